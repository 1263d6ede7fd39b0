#pragma once

#include <QObject>
#include <QString>

// Imports a worksheet's figures into a statement through "import_from_excel.exe" on the import
// window's worker thread; the tool writes to the service itself.
class ImportWorker : public QObject
{
    Q_OBJECT

public slots:
    void doWork(QString finaStatId, QString excelFileFullPath, QString workSheetName);

signals:
    // `importedRows` is how many rows the tool wrote to the service, -1 when it is not known
    // (the tool left no result line).
    void resultReady(int errCode, QString errMsg, int importedRows);
};
