// Runs an import in the real window against the stand-in service in process, with a listed
// company's balance sheet as copied from a web page, many of whose rows the import cannot place,
// and leaves the result message on screen until it is closed (a look under a real display; see
// the screenshot step).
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
    // Local 8-bit text is read as UTF-8, so the Chinese workbook name and any path taken through
    // fromLocal8Bit keep their characters.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    // The tools are looked up under this folder, so KAVRELO_BIN_DIR must name the folder the
    // program was built into.
    vorn::setProgramFolder(QString::fromLocal8Bit(qgetenv("KAVRELO_BIN_DIR")));
    // The session signs in once; its token authorizes the listing below, and the session lives
    // until main returns.
    servicetest::SignedInSession session;
    servicetest::Harness &service = session.service();
    const std::string company = service.firstCompanyId(session.token());
    // The listing may come back as a bare JSON array or as an object whose "results" field holds
    // the array; both forms are read.
    const QJsonDocument list = QJsonDocument::fromJson(QByteArray::fromStdString(
        service.get("/api/fina-stat-list/?company=" + company, session.token()).body));
    const QJsonArray statements =
        list.isArray() ? list.array() : list.object().value("results").toArray();
    std::string statementId;
    // Each statement whose name contains 资产负债表 is checked and the last match wins; with none,
    // statementId stays empty and main returns 2 below.
    for (const QJsonValue &value : statements) {
        if (value.toObject().value("name").toString().contains(QStringLiteral("资产负债表")))
            statementId = value.toObject().value("id").toString().toStdString();
    }

    // The workbook lives in a temporary folder that is removed when main returns.
    QTemporaryDir scratch;
    const QString workbook = scratch.filePath(QStringLiteral("2023年报.xlsx"));
    // Each pair is a first-column label and an amount. Heading rows such as 流动资产： have no amount,
    // 应交税费 holds the text — instead of a number, and 存货 appears a second time among the
    // liabilities, so the import meets rows it cannot place and lists them in its result.
    const QVector<QPair<QVariant, QVariant>> rows{{"项目", "2023-12-31"},
                                                  {"流动资产：", {}},
                                                  {"货币资金", 196500000.0},
                                                  {"交易性金融资产", 25000000.0},
                                                  {"应收票据", 31000000.0},
                                                  {"应收账款", 146000000.0},
                                                  {"应收款项融资", 12000000.0},
                                                  {"预付款项", 18500000.0},
                                                  {"其他应收款", 9200000.0},
                                                  {"存货", 167000000.0},
                                                  {"合同资产", 8000000.0},
                                                  {"一年内到期的非流动资产", 3000000.0},
                                                  {"其他流动资产", 4100000.0},
                                                  {"流动资产合计", 620300000.0},
                                                  {"非流动资产：", {}},
                                                  {"长期股权投资", 42000000.0},
                                                  {"其他权益工具投资", 7000000.0},
                                                  {"投资性房地产", 12000000.0},
                                                  {"固定资产", 268000000.0},
                                                  {"在建工程", 37000000.0},
                                                  {"使用权资产", 5200000.0},
                                                  {"无形资产", 54000000.0},
                                                  {"开发支出", 3300000.0},
                                                  {"商誉", 15000000.0},
                                                  {"长期待摊费用", 6100000.0},
                                                  {"递延所得税资产", 4400000.0},
                                                  {"其他非流动资产", 2100000.0},
                                                  {"非流动资产合计", 502200000.0},
                                                  {"资产总计", 1122500000.0},
                                                  {"流动负债：", {}},
                                                  {"短期借款", 96000000.0},
                                                  {"交易性金融负债", 1000000.0},
                                                  {"应付票据", 28000000.0},
                                                  {"应付账款", 121000000.0},
                                                  {"预收款项", 15800000.0},
                                                  {"合同负债", 9900000.0},
                                                  {"应付职工薪酬", 21400000.0},
                                                  {"应交税费", "—"},
                                                  {"其他应付款", 6000000.0},
                                                  {"存货", 170000000.0},
                                                  {"长期应付款", 3500000.0},
                                                  {"预计负债", 1200000.0},
                                                  {"递延收益", 2600000.0},
                                                  {"递延所得税负债", 900000.0},
                                                  {"其他非流动负债", 700000.0}};
    // Exit code 2 means that no balance sheet was found or the workbook could not be written;
    // either way no window is shown.
    if (statementId.empty() ||
        !testing::writeWorkbook(workbook, {{QStringLiteral("资产负债表"), rows}}))
        return 2;
    // The file dialog is replaced, so pressing the select button returns this workbook's path at
    // once with no dialog to answer.
    vorn::setFileChooser(
        [&](QWidget *, const QString &, const QString &, const QString &) { return workbook; });

    ImportExcelData window;
    window.setFinaStatId(statementId);
    window.setFinaStatName("2023年资产负债表");
    window.move(40, 40);
    window.show();
    // The run ends once the window asks for the report to be reloaded; the queued connection makes
    // quit run later from the event loop rather than inside the window's emit.
    QObject::connect(&window, &ImportExcelData::updateReport, &app, &QApplication::quit,
                     Qt::QueuedConnection);
    // The clicks are timed: 300 ms after start the workbook is selected, which starts the
    // worksheet listing, and 1500 ms after that the import is pressed, giving the listing time to
    // fill the worksheet box and enable the button.
    QTimer::singleShot(300, [&window] {
        window.findChild<QToolButton *>("btnSelectExcel")->click();
        QTimer::singleShot(1500,
                           [&window] { window.findChild<QPushButton *>("btnImport")->click(); });
    });
    return app.exec();
}
