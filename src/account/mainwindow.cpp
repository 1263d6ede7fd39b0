#include "mainwindow.h"

#include "session.h"

#include <QApplication>

MainWindow::MainWindow(QWidget *parent) : QWidget(parent)
{
    userName.clear();
    userId = -1;
    setWindowTitle(QApplication::applicationName());
    resize(1200, 800);
}
