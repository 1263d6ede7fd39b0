#pragma once

#include <QObject>
#include <QString>

// Lists a workbook's worksheet names through "show_worksheet_names.exe" on the import window's
// worker thread.
class ShowWorksheetNamesWorker : public QObject
{
    Q_OBJECT

public slots:
    void doWork(QString excelFileFullPath);

signals:
    void resultReady(int errCode, QString errMsg, QString sheetNames);
};
