// Runs an import in the real window against the stand-in service in process, with a worksheet
// whose rows the import partly skips, and leaves the result message on screen until it is closed
// (a look under a real display; see the screenshot step).
#include "desktop.h"
#include "filechooser.h"
#include "importexceldata.h"
#include "signedinsession.h"
#include "workbookfixture.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTimer>
#include <QToolButton>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    vorn::setProgramFolder(QString::fromLocal8Bit(qgetenv("KAVRELO_BIN_DIR")));
    servicetest::SignedInSession session;
    servicetest::Harness &service = session.service();
    const std::string company = service.firstCompanyId(session.token());
    const QJsonDocument list = QJsonDocument::fromJson(QByteArray::fromStdString(
        service.get("/api/fina-stat-list/?company=" + company, session.token()).body));
    const QJsonArray statements =
        list.isArray() ? list.array() : list.object().value("results").toArray();
    std::string statementId;
    for (const QJsonValue &value : statements) {
        if (value.toObject().value("name").toString().contains(QStringLiteral("资产负债表")))
            statementId = value.toObject().value("id").toString().toStdString();
    }

    QTemporaryDir scratch;
    const QString workbook = scratch.filePath(QStringLiteral("2023年报.xlsx"));
    if (statementId.empty() ||
        !testing::writeHandMadeWorkbook(workbook, QStringLiteral("资产负债表"),
                                        testing::skippedRowsWorksheet()))
        return 2;
    vorn::setFileChooser(
        [&](QWidget *, const QString &, const QString &, const QString &) { return workbook; });

    ImportExcelData window;
    window.setFinaStatId(statementId);
    window.setFinaStatName("2023年资产负债表");
    window.move(40, 40);
    window.show();
    QObject::connect(&window, &ImportExcelData::updateReport, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    QTimer::singleShot(300, [&window] {
        window.findChild<QToolButton *>("btnSelectExcel")->click();
        QTimer::singleShot(1500,
                           [&window] { window.findChild<QPushButton *>("btnImport")->click(); });
    });
    return app.exec();
}
