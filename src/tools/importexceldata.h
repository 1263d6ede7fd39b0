#pragma once

#include "framedwidget.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

class QThread;
class ImportWorker;
class ShowWorksheetNamesWorker;

namespace vorn {
class RunTurn;
}

namespace Ui {
class ImportExcelData;
}

// Fills one statement's figures from an Excel workbook: lists the workbook's worksheets and runs
// the import tool, both on one worker thread, so a listing and an import never overlap.
class ImportExcelData : public vorn::FramedWidget
{
    Q_OBJECT

public:
    explicit ImportExcelData(QWidget *parent = nullptr);
    ~ImportExcelData() override;

    bool isReady() const { return ready; }
    void setFinaStatId(const std::string &id);
    void setFinaStatName(const std::string &name);

signals:
    // After every import that wrote rows (or may have), failed or not.
    void updateReport();
    void import(QString finaStatId, QString excelFileFullPath, QString workSheetName);
    void enumWorksheetNames(QString excelFileFullPath);

protected:
    // Closing ends the runs in progress (see endRuns).
    void closeEvent(QCloseEvent *event) override;

private slots:
    void selectExcelFile();
    void tryImport();
    void showTemplateFolder();
    void handleImportResults(int errCode, QString errMsg, int importedRows);
    void handleEnumNamesResults(int errCode, QString errMsg, QString sheetNames);

private:
    void checkTools();
    void setupWorkers();
    void endRuns();

    Ui::ImportExcelData *ui;
    std::string finaStatId;
    std::string finaStatName;
    bool ready = true;
    // Let go when its runs are ended or the window goes, then deletes itself once ended; the
    // workers live on it and go with it.
    QThread *workerThread = nullptr;
    ImportWorker *importWorker = nullptr;
    ShowWorksheetNamesWorker *namesWorker = nullptr;
    int workerSet = 0; // counts the threads made; results of an earlier one are dropped
    // Requests sent to the current thread and not yet answered.
    int importsRunning = 0;
    int listingsRunning = 0;
    // The imports' turns among the statement's writes, oldest first; each holds its place until
    // its run has reported or its tool has ended.
    std::vector<std::shared_ptr<vorn::RunTurn>> importWrites;
};
