// Pictures the client's windows for the README, against the stand-in service in process, and
// leaves the Word report of a demo analysis beside them.
// usage: readmeshots OUTPUT_FOLDER  (writes *.png and report.docx there)
#include "analyzesettingform.h"
#include "companyaddform.h"
#include "companyeditform.h"
#include "companyform.h"
#include "customtitlebar.h"
#include "desktop.h"
#include "finaindicdetailform.h"
#include "finaindicsummaryform.h"
#include "finastatchangeform.h"
#include "finastatdetailtemplateform.h"
#include "finastatdetailtemplatetreeitem.h"
#include "finastatform.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "pollingreportform.h"
#include "seededtask.h"
#include "signedinsession.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

// Set once in main from the first argument before any picture is saved; save joins each file name
// onto it.
QString outputFolder;

// The window laid over a light backdrop, as a compositing desktop shows its translucent frame.
bool save(QWidget *window, const QString &name)
{
    const QPixmap grabbed = window->grab();
    // The image is 32 pixels wider and taller than the grab, leaving a 16-pixel border of backdrop
    // on each side, so an 800x600 window gives an 832x632 picture. The format has no alpha, so
    // translucent pixels of the grab blend onto the fill.
    QImage shot(grabbed.size() + QSize(32, 32), QImage::Format_RGB32);
    shot.fill(QColor(0xD8, 0xDC, 0xE0));
    QPainter painter(&shot);
    painter.drawPixmap(16, 16, grabbed);
    painter.end();
    const QString path = QDir(outputFolder).filePath(name + QStringLiteral(".png"));
    const bool ok = shot.save(path);
    // A failed write does not stop the run: the false return is folded into main's ok and only
    // changes the exit code.
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Runs the event loop until the condition holds or the time is up.
bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before each round, and each round processes events for up to 50 ms
    // and then sleeps 10 ms. The last check after the loop lets a condition that turns true at the
    // deadline still count.
    while (!condition() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return condition();
}

void settle(QWidget *window)
{
    window->show();
    // The condition never holds, so this always pumps events for the full 400 ms, letting layout,
    // painting and pending replies land before a grab.
    waitFor([] { return false; }, 400);
}

// Shows the window, waits until its data is in, lets it settle and saves it.
bool shoot(QWidget *window, const QString &name, const std::function<bool()> &ready = {})
{
    window->show();
    // Running out of the 30-second wait is only reported: the window is still settled and saved,
    // and only the save's result reaches ok.
    if (ready && !waitFor(ready, 30000))
        std::printf("not ready: %s\n", qPrintable(name));
    settle(window);
    return save(window, name);
}

std::function<bool()> hasRows(QWidget *window)
{
    // The table is looked up by object name on every call, so the check still works if the table
    // or its model appears after the window is shown. It is false until at least one row is in.
    return [window] {
        auto *table = window->findChild<QTableView *>(QStringLiteral("tableView"));
        return table && table->model() && table->model()->rowCount() > 0;
    };
}

template<typename Form> Form *visibleWindow()
{
    // Used just after a button click opens a dialog; when no visible window of that type exists it
    // gives nullptr, and the caller then skips that picture.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *form = qobject_cast<Form *>(w); form && form->isVisible())
            return form;
    return nullptr;
}

// The "results" of a page of the stand-in, as the client's records read them.
QJsonArray results(servicetest::SignedInSession &session, const std::string &path)
{
    const QByteArray body =
        QByteArray::fromStdString(session.service().get(path, session.token()).body);
    // A body that is not a JSON object, or one without "results", comes out as an empty array.
    return QJsonDocument::fromJson(body).object().value(QStringLiteral("results")).toArray();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Text from argv and text printed through qPrintable both go through the locale codec, so
    // setting it to UTF-8 keeps the Chinese names and paths intact.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: readmeshots OUTPUT_FOLDER\n");
        return 2;
    }
    outputFolder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outputFolder);
    // Message boxes would wait for a hand: they are printed instead.
    vorn::setMessageHandler([](const vorn::MessageRequest &request) {
        std::printf("message: %s\n", qPrintable(request.text));
        return QMessageBox::Ok;
    });
    vorn::setDesktopOpener([](const QUrl &) { return true; });

    // The client runs its helper tools from a tools folder under its program folder. That folder
    // is a temporary one holding links to the built tools, and it is removed when main returns.
    QTemporaryDir programFolder;
    QDir().mkpath(programFolder.filePath(QStringLiteral("tools")));
    for (const char *tool : {"download_file.exe", "my_unzip.exe", "export_to_word.exe"})
        QFile::link(QStringLiteral(KAVRELO_BUILD_BIN_DIR "/tools/") + QLatin1String(tool),
                    programFolder.filePath(QStringLiteral("tools/")) + QLatin1String(tool));
    vorn::setProgramFolder(programFolder.path());

    servicetest::SignedInSession session;
    bool ok = true;
    QCursor::setPos(0, 0); // no row under the pointer is lit up

    MainWindow mainWindow;
    settle(&mainWindow);
    ok &= save(&mainWindow, QStringLiteral("mainwindow"));

    std::vector<vorn::Company> companyList;
    vorn::parseCompanies(results(session, "/api/company-list/?page=1"), companyList);
    // The first company listed is used for every later form.
    const vorn::Company &company = companyList.front();

    CompanyForm companies;
    ok &= shoot(&companies, QStringLiteral("companies"), hasRows(&companies));
    companies.findChild<QPushButton *>(QStringLiteral("buttonAdd"))->click();
    if (auto *add = visibleWindow<CompanyAddForm>()) {
        add->findChild<QLineEdit *>(QStringLiteral("nameEdit"))
            ->setText(QStringLiteral("临江新材料有限公司"));
        ok &= shoot(add, QStringLiteral("company-add"));
        add->close();
    }
    // A row is selected before Edit is clicked so that the edit form opens on a company.
    companies.findChild<QTableView *>(QStringLiteral("tableView"))->selectRow(0);
    companies.findChild<QPushButton *>(QStringLiteral("buttonEdit"))->click();
    if (auto *edit = visibleWindow<CompanyEditForm>()) {
        ok &= shoot(edit, QStringLiteral("company-edit"));
        edit->close();
    }
    companies.close();

    FinaStatForm statements(company.id, company.name);
    ok &= shoot(&statements, QStringLiteral("statements"), hasRows(&statements));
    statements.close();

    std::vector<vorn::FinaStat> templates;
    vorn::parseFinaStats(results(session, "/api/fina-stat-list/?is_template=True&page=1"),
                         templates);
    // Only the type is copied from the first template; the template's id goes in separately, with
    // true marking a new statement.
    vorn::FinaStat fromTemplate;
    fromTemplate.type = templates.front().type;
    FinaStatChangeForm statementNew(true, templates.front().id, fromTemplate, company.id);
    ok &= shoot(&statementNew, QStringLiteral("statement-new"));
    statementNew.close();

    std::vector<vorn::FinaStat> stats;
    vorn::parseFinaStats(results(session, "/api/fina-stat-list/?company=" + company.id +
                                              "&is_template=False&page=1"),
                         stats);
    // The description is changed only in this local copy, so the edit form shows it without
    // anything being stored.
    vorn::FinaStat stored = stats.front();
    stored.desc = "经审计的年度报表";
    FinaStatChangeForm statementEdit(false, std::string(), stored, company.id);
    ok &= shoot(&statementEdit, QStringLiteral("statement-edit"));
    statementEdit.close();

    FinaStatDetailTemplateForm items(stats.front().id, stats.front().name, false, false,
                                     "(" + company.name + ")");
    ok &= shoot(&items, QStringLiteral("statement-items"),
                [&] { return items.rootItem() && items.rootItem()->childCount() > 0; });
    items.close();

    FinaIndicSummaryForm indicators;
    ok &= shoot(&indicators, QStringLiteral("indicators"), hasRows(&indicators));
    indicators.close();

    std::vector<vorn::FinaIndicSummary> packages;
    vorn::parseFinaIndicSummaries(results(session, "/api/fina-indic-list/?page=1"), packages);
    FinaIndicDetailForm indicatorDetails(
        std::make_shared<vorn::FinaIndicSummary>(packages.front()));
    ok &= shoot(&indicatorDetails, QStringLiteral("indicator-details"), hasRows(&indicatorDetails));
    indicatorDetails.close();

    AnalyzeSettingForm wizard;
    // The slot is called through the meta-object by its name as spelled, with the company chosen
    // ahead of time.
    QMetaObject::invokeMethod(&wizard, "setSelectComanyID",
                              Q_ARG(QString, QString::fromStdString(company.id)),
                              Q_ARG(QString, QString::fromStdString(company.name)));
    ok &= shoot(&wizard, QStringLiteral("wizard"));
    wizard.close();

    kservice::AnalysisScenario scenario;
    // The seeded task reports ready after three polls. The interval is set before the form is
    // built and polling starts, so the done page should appear after about 4.5 seconds. The
    // waiting picture is taken after the first 400 ms settle.
    scenario.readyAfterPolls = 3;
    const std::string taskId = testing::seededTask(session.service(), session.token(), scenario);
    PollingReportForm::setPollIntervalForTesting(1500);
    PollingReportForm polling;
    polling.setAnalyzeActionId(QString::fromStdString(taskId));
    polling.startPolling();
    settle(&polling);
    ok &= save(&polling, QStringLiteral("polling-waiting"));
    auto *pages = polling.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    // Page 1 of the stack is taken to be the finished state; running out of the two-minute wait is
    // folded into ok.
    ok &= waitFor([&] { return pages->currentIndex() == 1; }, 120000);
    settle(&polling);
    ok &= save(&polling, QStringLiteral("polling-done"));

    const QString document = polling.reportFolderPath() + QStringLiteral("/分析报告.docx");
    const QString copy = QDir(outputFolder).filePath(QStringLiteral("report.docx"));
    // QFile::copy does not overwrite an existing file, so a report left by an earlier run is
    // removed first.
    QFile::remove(copy);
    ok &= QFile::copy(document, copy);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(copy));
    // Exits with 0 only when every save, the wait for the report and the copy all succeeded, and
    // with 1 otherwise.
    return ok ? 0 : 1;
}
