#pragma once

#include <QWidget>

// The empty main frame shown after start-up.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
};
