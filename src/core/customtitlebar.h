#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>

namespace Ui {
class CustomTitleBar;
}

namespace vorn {

// Hands a window to the window system's own move loop; false when the system refused.
using SystemMoveHandler = std::function<bool(QWidget *window)>;

bool startSystemMove(QWidget *window);
// Replaces the native move (tests record it instead); an empty handler restores the native one.
// Returns the previous handler.
SystemMoveHandler setSystemMoveHandler(SystemMoveHandler handler);

} // namespace vorn

// The title bar at the top of every form: icon, title, minimise, maximise/restore and close.
class CustomTitleBar : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool hasMax READ hasMax WRITE setHasMax)
    Q_PROPERTY(bool hasMin READ hasMin WRITE setHasMin)
    Q_PROPERTY(bool hasClose READ hasClose WRITE setHasClose)
    Q_PROPERTY(QString title READ title WRITE setTitle)
    Q_PROPERTY(QFont fontTitle READ fontTitle WRITE setFontTitle)
    Q_PROPERTY(QString icon READ icon WRITE setIcon)
    Q_PROPERTY(Qt::Alignment titleAlignment READ titleAlignment WRITE setTitleAlignment)

public:
    explicit CustomTitleBar(QWidget *parent = nullptr);
    ~CustomTitleBar() override;

    bool hasMax() const { return m_hasMax; }
    bool hasMin() const { return m_hasMin; }
    bool hasClose() const { return m_hasClose; }
    QString title() const { return m_title; }
    QFont fontTitle() const { return m_fontTitle; }
    QString icon() const { return m_icon; }
    Qt::Alignment titleAlignment() const { return m_titleAlignment; }

    void setHasMax(bool value);
    void setHasMin(bool value);
    void setHasClose(bool value);
    void setTitle(const QString &text);
    void setFontTitle(const QFont &font);
    void setIcon(const QString &path);
    void setTitleAlignment(Qt::Alignment alignment);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void on_ButtonClicked();

private:
    QWidget *hostWindow() const;
    // Once the user has dragged the window, every move of it keeps this bar on the screen.
    void boundMoves(QWidget *window);
    void keepReachable();

    Ui::CustomTitleBar *ui;
    QString m_title;
    QFont m_fontTitle;
    Qt::Alignment m_titleAlignment = Qt::AlignLeft;
    bool m_hasMin = true;
    bool m_hasMax = true;
    bool m_hasClose = true;
    QString m_icon;
    QWidget *boundWindow = nullptr; // not owned: the window this bar sits in
};
