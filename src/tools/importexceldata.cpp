#include "importexceldata.h"

#include "constants.h"
#include "desktop.h"
#include "filechooser.h"
#include "importworker.h"
#include "messagebox.h"
#include "request.h"
#include "showworksheetnamesworker.h"
#include "statementwrites.h"
#include "toolthreads.h"
#include "ui_importexceldata.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <algorithm>

ImportExcelData::ImportExcelData(QWidget *parent)
    : vorn::FramedWidget(parent)
    , ui(new Ui::ImportExcelData)
{
    ui->setupUi(this);
    ui->progressBar->hide();
    vorn::setFormTitle(this, ui->customTitleBar, titleImportExcel);
    checkTools();
    ui->comboBoxSheets->lineEdit()->setPlaceholderText(QStringLiteral("请选择工作表"));

    connect(ui->btnSelectExcel, &QToolButton::clicked, this, &ImportExcelData::selectExcelFile);
    connect(ui->btnImport, &QPushButton::clicked, this, &ImportExcelData::tryImport);
    connect(ui->btnTemplate, &QPushButton::clicked, this, &ImportExcelData::showTemplateFolder);
    setupWorkers();
}

ImportExcelData::~ImportExcelData()
{
    // A tool still running is ended, not waited for; the workers go with the thread. Rows an
    // import wrote before that stay on the service.
    vorn::releaseToolThreads({workerThread}, [writes = std::move(importWrites)] {});
    delete ui;
}

void ImportExcelData::setFinaStatId(const std::string &id)
{
    finaStatId = id;
}

void ImportExcelData::setFinaStatName(const std::string &name)
{
    finaStatName = name;
    ui->labelFinaStatName->setText(QStringLiteral("数据会被导入到") + QString::fromStdString(name));
}

void ImportExcelData::checkTools()
{
    for (const std::string &tool : {toolShowWorksheetNames, toolImportFromExcel}) {
        if (QFileInfo::exists(vorn::toolPath(tool)))
            continue;
        vorn::MessageRequest box;
        box.icon = QMessageBox::Information;
        box.parent = this;
        box.title = QStringLiteral("info");
        box.text = QStringLiteral("缺少%1").arg(QString::fromStdString(tool));
        vorn::showMessage(box);
        close();
        ready = false;
        return;
    }
}

void ImportExcelData::setupWorkers()
{
    workerThread = new QThread;
    const int set = ++workerSet;

    importWorker = new ImportWorker;
    importWorker->moveToThread(workerThread);
    connect(workerThread, &QThread::finished, importWorker, &QObject::deleteLater);
    connect(this, &ImportExcelData::import, importWorker, &ImportWorker::doWork);
    connect(importWorker, &ImportWorker::resultReady, this,
            [this, set](int errCode, QString errMsg, int importedRows) {
                if (set == workerSet)
                    handleImportResults(errCode, errMsg, importedRows);
            });

    namesWorker = new ShowWorksheetNamesWorker;
    namesWorker->moveToThread(workerThread);
    connect(workerThread, &QThread::finished, namesWorker, &QObject::deleteLater);
    connect(this, &ImportExcelData::enumWorksheetNames, namesWorker,
            &ShowWorksheetNamesWorker::doWork);
    connect(namesWorker, &ShowWorksheetNamesWorker::resultReady, this,
            [this, set](int errCode, QString errMsg, QString sheetNames) {
                if (set == workerSet)
                    handleEnumNamesResults(errCode, errMsg, sheetNames);
            });

    workerThread->start(QThread::InheritPriority);
}

// The runs in progress end as when the client quits: the thread is let go, which stops its tool,
// and a new one takes later requests. Nothing an ended run would still report is shown; an ended
// import may have written rows, so the editor reloads once its tool has stopped.
void ImportExcelData::endRuns()
{
    if (importsRunning == 0 && listingsRunning == 0)
        return;
    const bool importing = importsRunning > 0;
    if (listingsRunning > 0)
        vorn::setWidgetIdle(this);
    importsRunning = 0;
    listingsRunning = 0;
    ui->progressBar->hide();
    setCursor(Qt::ArrowCursor);
    disconnect(this, nullptr, importWorker, nullptr);
    disconnect(this, nullptr, namesWorker, nullptr);
    QPointer<ImportExcelData> window(this);
    vorn::releaseToolThreads({workerThread},
                             [window, importing, writes = std::move(importWrites)]() mutable {
                                 writes.clear();
                                 if (window && importing)
                                     emit window->updateReport();
                             });
    importWrites.clear();
    setupWorkers();
}

void ImportExcelData::closeEvent(QCloseEvent *event)
{
    endRuns();
    vorn::FramedWidget::closeEvent(event);
}

void ImportExcelData::selectExcelFile()
{
    const QString path = vorn::chooseFileToOpen(this, QStringLiteral("请选择excel文件"), QString(),
                                                QStringLiteral("Excel(*.xlsx)"));
    if (path.isEmpty())
        return;
    ui->lineEditExcel->setText(path);
    vorn::setWidgetBusy(this);
    ++listingsRunning;
    emit enumWorksheetNames(path);
}

void ImportExcelData::tryImport()
{
    // Nothing listed yet: nothing to import, and no busy bar left behind.
    if (ui->comboBoxSheets->currentIndex() < 0)
        return;
    ui->progressBar->show();
    setCursor(Qt::WaitCursor);
    ++importsRunning;
    // The tool writes rows into the statement: it waits for the writes sent before it, and those
    // sent meanwhile wait for it.
    importWrites.push_back(std::make_shared<vorn::RunTurn>(
        vorn::statementWrites(finaStatId),
        [window = QPointer<ImportExcelData>(this), set = workerSet,
         statement = QString::fromStdString(finaStatId), file = ui->lineEditExcel->text(),
         sheet = ui->comboBoxSheets->currentText()] {
            if (window && window->workerSet == set)
                emit window->import(statement, file, sheet);
        }));
}

void ImportExcelData::showTemplateFolder()
{
    const QString folder =
        QDir(vorn::programFolder()).filePath(QString::fromStdString(dirExcelTemplates));
    if (!vorn::openWithDesktop(QUrl::fromLocalFile(folder)))
        vorn::showPlainMessage(
            QStringLiteral("无法打开文件夹 %1").arg(QDir::toNativeSeparators(folder)));
}

void ImportExcelData::handleImportResults(int errCode, QString errMsg, int importedRows)
{
    importsRunning = std::max(0, importsRunning - 1);
    if (!importWrites.empty())
        importWrites.erase(importWrites.begin());
    ui->progressBar->hide();
    setCursor(Qt::ArrowCursor);
    if (errCode != 0) {
        vorn::showPlainMessage(errMsg);
        // Rows written before the failure must show in the editor too.
        if (importedRows != 0)
            emit updateReport();
        return;
    }
    QString message = QString::fromStdString(msgExcelImportSucceeded);
    if (!errMsg.isEmpty())
        message += QLatin1Char('\n') + errMsg;
    vorn::showPlainMessage(message);
    emit updateReport();
    // An import asked for meanwhile still runs: closing would end it.
    if (importsRunning == 0)
        close();
}

void ImportExcelData::handleEnumNamesResults(int errCode, QString errMsg, QString sheetNames)
{
    listingsRunning = std::max(0, listingsRunning - 1);
    vorn::setWidgetIdle(this);
    if (errCode != 0) {
        vorn::showPlainMessage(errMsg);
        return;
    }
    ui->comboBoxSheets->clear();
    ui->comboBoxSheets->addItems(sheetNames.split(QStringLiteral(";;;")));
    ui->comboBoxSheets->setCurrentIndex(0);
}
