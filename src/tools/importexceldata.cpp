#include "importexceldata.h"

#include "constants.h"
#include "desktop.h"
#include "filechooser.h"
#include "importworker.h"
#include "messagebox.h"
#include "request.h"
#include "showworksheetnamesworker.h"
#include "ui_importexceldata.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QUrl>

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
    // A run in progress ends first; the workers go with the thread's deferred deletes.
    workerThread.quit();
    workerThread.wait();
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
    auto *importWorker = new ImportWorker;
    importWorker->moveToThread(&workerThread);
    connect(&workerThread, &QThread::finished, importWorker, &QObject::deleteLater);
    connect(this, &ImportExcelData::import, importWorker, &ImportWorker::doWork);
    connect(importWorker, &ImportWorker::resultReady, this, &ImportExcelData::handleImportResults);

    auto *namesWorker = new ShowWorksheetNamesWorker;
    namesWorker->moveToThread(&workerThread);
    connect(&workerThread, &QThread::finished, namesWorker, &QObject::deleteLater);
    connect(this, &ImportExcelData::enumWorksheetNames, namesWorker,
            &ShowWorksheetNamesWorker::doWork);
    connect(namesWorker, &ShowWorksheetNamesWorker::resultReady, this,
            &ImportExcelData::handleEnumNamesResults);

    workerThread.start(QThread::InheritPriority);
}

void ImportExcelData::selectExcelFile()
{
    const QString path = vorn::chooseFileToOpen(this, QStringLiteral("请选择excel文件"), QString(),
                                                QStringLiteral("Excel(*.xlsx)"));
    if (path.isEmpty())
        return;
    ui->lineEditExcel->setText(path);
    vorn::setWidgetBusy(this);
    emit enumWorksheetNames(path);
}

void ImportExcelData::tryImport()
{
    // Nothing listed yet: nothing to import, and no busy bar left behind.
    if (ui->comboBoxSheets->currentIndex() < 0)
        return;
    ui->progressBar->show();
    setCursor(Qt::WaitCursor);
    emit import(QString::fromStdString(finaStatId), ui->lineEditExcel->text(),
                ui->comboBoxSheets->currentText());
}

void ImportExcelData::showTemplateFolder()
{
    vorn::openWithDesktop(QUrl::fromLocalFile(
        QDir(vorn::programFolder()).filePath(QString::fromStdString(dirExcelTemplates))));
}

void ImportExcelData::handleImportResults(int errCode, QString errMsg)
{
    ui->progressBar->hide();
    setCursor(Qt::ArrowCursor);
    if (errCode != 0) {
        vorn::showPlainMessage(errMsg);
        return;
    }
    vorn::showPlainMessage(msgExcelImportSucceeded);
    emit updateReport();
    close();
}

void ImportExcelData::handleEnumNamesResults(int errCode, QString errMsg, QString sheetNames)
{
    vorn::setWidgetIdle(this);
    if (errCode != 0) {
        vorn::showPlainMessage(errMsg);
        return;
    }
    ui->comboBoxSheets->clear();
    ui->comboBoxSheets->addItems(sheetNames.split(QStringLiteral(";;;")));
    ui->comboBoxSheets->setCurrentIndex(0);
}
