#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>

class QWidget;

// Lets a frameless top-level window be resized from its edges and corners and, when enabled,
// dragged from anywhere else. Lives as a child of the window it watches.
class FramelessWidget : public QObject
{
    Q_OBJECT

public:
    explicit FramelessWidget(QObject *parent = nullptr);

public slots:
    void setPadding(int padding);
    void setMoveEnable(bool moveEnable);
    void setResizeEnable(bool resizeEnable);
    void setWidget(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void attachWidget(QWidget *widget);
    void updateZones();
    void pressed(const QPoint &pos);
    void released();
    void hovered(const QPoint &pos);
    void clearGrabs();

    int padding = 20;
    bool moveEnable = false;
    bool resizeEnable = true;
    QWidget *widget = nullptr; // not owned

    bool grabMove = false;
    bool grabLeft = false;
    bool grabRight = false;
    bool grabTop = false;
    bool grabBottom = false;
    bool grabLeftTop = false;
    bool grabRightTop = false;
    bool grabLeftBottom = false;
    bool grabRightBottom = false;

    int startX = 0;
    int startY = 0;
    int startWidth = 0;
    int startHeight = 0;
    QPoint pressPos;

    QRect zoneLeft;
    QRect zoneRight;
    QRect zoneTop;
    QRect zoneBottom;
    QRect zoneLeftTop;
    QRect zoneRightTop;
    QRect zoneLeftBottom;
    QRect zoneRightBottom;
};
