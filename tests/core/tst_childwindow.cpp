// The windows that write, closed while their write is out and opened again, against a slowed
// stand-in service: the write's reply is handled and the list shows what the service holds.
#include "childwindow.h"
#include "companyaddform.h"
#include "companyeditform.h"
#include "companyform.h"
#include "constants.h"
#include "finaindicdetailaddoreditform.h"
#include "finaindicdetailform.h"
#include "finaindicsummaryaddform.h"
#include "finaindicsummaryform.h"
#include "finastatchangeform.h"
#include "finastatform.h"
#include "finastattemplateselectform.h"
#include "messagerecorder.h"
#include "request.h"
#include "signedinsession.h"
#include "windowdriver.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

using nlohmann::json;
using testing::child;
using testing::onlyVisible;

namespace {

constexpr int writeDelayMs = 1500;
constexpr int waitMs = 30000;

// One kind of writing window: how its list opens, how the window is opened and filled, where its
// write goes and what the list then shows.
struct Road
{
    std::function<QWidget *(servicetest::SignedInSession &)> openList;
    std::function<QWidget *(QWidget *list)> openWriter;
    const char *saveButton;
    std::string method;
    std::function<std::string(QWidget *list)> path;
    // What the list shows once the write's reply is handled and the list reloaded.
    std::function<bool(QWidget *list, int rowsBefore, servicetest::SignedInSession &)> shows;
    // Runs once the list shows the write; nothing to run when empty.
    std::function<void(QWidget *list, servicetest::SignedInSession &)> then;
};

QTableView *tableOf(QWidget *list)
{
    return child<QTableView>(list, "tableView");
}

int rowsOf(QWidget *list)
{
    return tableOf(list)->model()->rowCount();
}

QWidget *companyList(servicetest::SignedInSession &)
{
    return new CompanyForm;
}

// The second company, edited: only its description changes.
QWidget *editSecondCompany(QWidget *list)
{
    tableOf(list)->selectRow(1);
    child<QPushButton>(list, "buttonEdit")->click();
    return onlyVisible<CompanyEditForm>();
}

std::string secondCompanyPath(QWidget *list)
{
    return "/api/company-list/" +
           tableOf(list)->model()->index(1, 0).data().toString().toStdString() + "/";
}

// Opened again once the list has reloaded, a second save of the name alone keeps the description
// the first save sent.
void nameOnlySaveKeepsTheDescription(QWidget *list, servicetest::SignedInSession &session)
{
    QWidget *edit = editSecondCompany(list);
    QVERIFY(edit);
    QCOMPARE(child<QPlainTextEdit>(edit, "descEdit")->toPlainText(), QStringLiteral("first-edit"));
    child<QLineEdit>(edit, "nameEdit")->setText(QStringLiteral("second-edit"));
    session.service().service().clearRequestLog();
    child<QPushButton>(edit, "confirmBtn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!edit->isVisible(), waitMs);
    for (const auto &request : session.service().service().requestLog()) {
        if (request.method == "PUT")
            QCOMPARE(json::parse(request.body)["desc"], json("first-edit"));
    }
}

bool oneRowMore(QWidget *list, int rowsBefore, servicetest::SignedInSession &)
{
    return rowsOf(list) == rowsBefore + 1;
}

bool sameRows(QWidget *list, int rowsBefore, servicetest::SignedInSession &)
{
    return rowsOf(list) == rowsBefore;
}

// A full page: its ids are those of the service's page the list asked for last (the template
// picker asks the same path for templates).
bool showsTheServicePage(QWidget *list, int, servicetest::SignedInSession &session)
{
    std::string target;
    for (const auto &request : session.service().service().requestLog())
        if (request.method == "GET" && request.path == "/api/fina-stat-list/" &&
            request.query.find("company=") != std::string::npos)
            target = request.path + "?" + request.query;
    const json page = session.service().get(target, session.token()).value();
    QStringList ids;
    for (const json &stat : page.at("results"))
        ids << QString::fromStdString(stat.at("id").get<std::string>());
    QStringList shown;
    for (int row = 0; row < rowsOf(list); ++row)
        shown << tableOf(list)->model()->index(row, 0).data().toString();
    return !target.empty() && shown == ids;
}

std::shared_ptr<vorn::FinaIndicSummary> newPackage(servicetest::SignedInSession &session)
{
    const servicetest::Reply made = session.service().post("/api/fina-indic-list/",
                                                           json{{"name", "包"},
                                                                {"is_staff_only", false},
                                                                {"sorting_factor", 0},
                                                                {"create_time", ""},
                                                                {"create_user", session.userId()},
                                                                {"desc", ""}},
                                                           session.token());
    auto package = std::make_shared<vorn::FinaIndicSummary>();
    package->id = made.value()["id"].is_string() ? made.value()["id"].get<std::string>()
                                                 : std::to_string(made.value()["id"].get<int>());
    package->name = "包";
    return package;
}

// One list that deletes rows itself: opens it with a row of the user's selected, and gives the
// selected row's path on the service and the path the list reads.
struct ListDelete
{
    std::function<QWidget *(servicetest::SignedInSession &, std::string &deletePath)> open;
    std::string listPath;
};

// Selects the row whose first column reads text; false when none does once the list is loaded.
bool selectRowReading(QWidget *list, const QString &text)
{
    if (!testing::waitPressable(list, "buttonDel", waitMs))
        return false;
    for (int row = 0; row < rowsOf(list); ++row) {
        if (tableOf(list)->model()->index(row, 0).data().toString() == text) {
            tableOf(list)->selectRow(row);
            return true;
        }
    }
    return false;
}

std::string idOf(const json &made)
{
    return made["id"].is_string() ? made["id"].get<std::string>()
                                  : std::to_string(made["id"].get<int>());
}

} // namespace

Q_DECLARE_METATYPE(Road)
Q_DECLARE_METATYPE(ListDelete)

class TestChildWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void closedWhileWritingThenOpenedAgain_data();
    void closedWhileWritingThenOpenedAgain();
    void unansweredWriteReloadsTheList_data();
    void unansweredWriteReloadsTheList();
    void unansweredDeleteReloadsTheList_data();
    void unansweredDeleteReloadsTheList();

private:
    std::unique_ptr<servicetest::SignedInSession> session;
    std::unique_ptr<testing::MessageRecorder> messages;
};

void TestChildWindow::init()
{
    session = std::make_unique<servicetest::SignedInSession>();
    session->service().service().setTestHooksEnabled(true);
    messages = std::make_unique<testing::MessageRecorder>();
}

void TestChildWindow::cleanup()
{
    messages.reset();
    session.reset();
}

void TestChildWindow::closedWhileWritingThenOpenedAgain_data()
{
    QTest::addColumn<Road>("road");

    Road companyAdd{companyList,
                    [](QWidget *list) -> QWidget * {
                        child<QPushButton>(list, "buttonAdd")->click();
                        auto *add = onlyVisible<CompanyAddForm>();
                        child<QLineEdit>(add, "nameEdit")->setText(QStringLiteral("新公司"));
                        return add;
                    },
                    "addButton",
                    "POST",
                    [](QWidget *) { return std::string("/api/company-list/"); },
                    oneRowMore,
                    {}};
    QTest::newRow("a new company") << companyAdd;

    Road companyEdit{
        companyList,
        [](QWidget *list) -> QWidget * {
            QWidget *edit = editSecondCompany(list);
            child<QPlainTextEdit>(edit, "descEdit")->setPlainText(QStringLiteral("first-edit"));
            return edit;
        },
        "confirmBtn",
        "PUT",
        secondCompanyPath,
        sameRows,
        nameOnlySaveKeepsTheDescription};
    QTest::newRow("a company's description") << companyEdit;

    Road statementAdd{[](servicetest::SignedInSession &s) -> QWidget * {
                          return new FinaStatForm(s.service().firstCompanyId(s.token()), "公司");
                      },
                      [](QWidget *list) -> QWidget * {
                          auto *form = static_cast<FinaStatForm *>(list);
                          child<QPushButton>(form, "buttonAdd")->click();
                          FinaStatTemplateSelectForm *picker = form->templatePicker();
                          if (!QTest::qWaitFor([&] { return rowsOf(picker) > 0; }, waitMs) ||
                              !testing::waitPressable(picker, "buttonNextStep"))
                              return nullptr;
                          tableOf(picker)->selectRow(0);
                          child<QPushButton>(picker, "buttonNextStep")->click();
                          return form->createForm();
                      },
                      "buttonUpdate",
                      "POST",
                      [](QWidget *) { return std::string("/api/fina-stat-list/"); },
                      showsTheServicePage,
                      {}};
    QTest::newRow("a new statement") << statementAdd;

    Road packageAdd{
        [](servicetest::SignedInSession &) -> QWidget * { return new FinaIndicSummaryForm; },
        [](QWidget *list) -> QWidget * {
            child<QPushButton>(list, "buttonAdd")->click();
            auto *add = onlyVisible<FinaIndicSummaryAddForm>();
            child<QLineEdit>(add, "lineEditName")->setText(QStringLiteral("新包"));
            return add;
        },
        "buttonSave",
        "POST",
        [](QWidget *) { return std::string("/api/fina-indic-list/"); },
        oneRowMore,
        {}};
    QTest::newRow("a new indicator package") << packageAdd;

    Road indicatorAdd{
        [](servicetest::SignedInSession &s) -> QWidget * {
            return new FinaIndicDetailForm(newPackage(s));
        },
        [](QWidget *list) -> QWidget * {
            child<QPushButton>(list, "buttonAdd")->click();
            auto *add = onlyVisible<FinaIndicDetailAddOrEditForm>();
            child<QLineEdit>(add, "lineEditName")->setText(QStringLiteral("比率"));
            child<QLineEdit>(add, "lineEditCode")->setText(QStringLiteral("bl"));
            child<QLineEdit>(add, "lineEditFormula")->setText(QStringLiteral("{{jlr}} / {{zczj}}"));
            return add;
        },
        "buttonSave",
        "POST",
        [](QWidget *) { return std::string("/api/fina-indic-detail-list/"); },
        oneRowMore,
        {}};
    QTest::newRow("a new indicator") << indicatorAdd;
}

void TestChildWindow::closedWhileWritingThenOpenedAgain()
{
    QFETCH(Road, road);
    std::unique_ptr<QWidget> list(road.openList(*session));
    list->show();
    QVERIFY(testing::waitPressable(list.get(), "buttonAdd", waitMs));
    const int rowsBefore = rowsOf(list.get());

    QPointer<QWidget> first = road.openWriter(list.get());
    QVERIFY(first);
    session->service().service().injectFailure(road.method, road.path(list.get()),
                                               {0, writeDelayMs, false});
    child<QPushButton>(first, road.saveButton)->click();
    QVERIFY(vorn::writeOut(first));

    // Closed as the window manager does it, then the same kind of window opened again.
    QVERIFY(!first->close());
    QVERIFY(first->isVisible());
    QPointer<QWidget> second = road.openWriter(list.get());
    QVERIFY(second);
    QVERIFY(second != first);

    // The first window's reply is handled and the list shows what the service holds.
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), waitMs);
    QVERIFY(!vorn::retiredWindowWriting());
    QTRY_VERIFY_WITH_TIMEOUT(road.shows(list.get(), rowsBefore, *session), waitMs);
    QVERIFY(testing::waitPressable(list.get(), "buttonAdd", waitMs));
    QVERIFY(messages->texts().isEmpty());
    second->close();
    if (road.then)
        road.then(list.get(), *session);
}

void TestChildWindow::unansweredWriteReloadsTheList_data()
{
    // clang-format off
    QTest::addColumn<int>("timeLimitMs");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("drop");
    QTest::newRow("the connection is lost") << 10000 << 0 << true;
    QTest::newRow("the time limit is reached") << 300 << 1500 << false;
    // clang-format on
}

// The write may have been made: the user is told so, the add window goes rather than offer to
// make the company twice, and the list asks the service again.
void TestChildWindow::unansweredWriteReloadsTheList()
{
    QFETCH(int, timeLimitMs);
    QFETCH(int, delayMs);
    QFETCH(bool, drop);
    std::unique_ptr<QWidget> list(new CompanyForm);
    list->show();
    QVERIFY(testing::waitPressable(list.get(), "buttonAdd", waitMs));
    child<QPushButton>(list.get(), "buttonAdd")->click();
    auto *add = onlyVisible<CompanyAddForm>();
    child<QLineEdit>(add, "nameEdit")->setText(QStringLiteral("新公司"));
    auto &service = session->service().service();
    service.injectFailure("POST", "/api/company-list/", {0, delayMs, drop});
    service.clearRequestLog();
    const int limit = vorn::requestTransferTimeoutMs();
    vorn::setRequestTransferTimeoutMs(timeLimitMs);
    child<QPushButton>(add, "addButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 1, waitMs);
    vorn::setRequestTransferTimeoutMs(limit);
    QCOMPARE(messages->texts().front(), QString::fromStdString(msgWriteOutcomeUnknown));
    QTRY_VERIFY(!add->isVisible());
    auto listLoads = [&] {
        int n = 0;
        for (const auto &request : service.requestLog())
            n += request.method == "GET" && request.path == "/api/company-list/" ? 1 : 0;
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(listLoads(), 1, waitMs);
}

void TestChildWindow::unansweredDeleteReloadsTheList_data()
{
    QTest::addColumn<ListDelete>("road");

    QTest::newRow("a company") << ListDelete{
        [](servicetest::SignedInSession &s, std::string &path) -> QWidget * {
            auto *list = new CompanyForm;
            list->show();
            const QString id = QString::fromStdString(s.service().firstCompanyId(s.token()));
            path = "/api/company-list/" + id.toStdString() + "/";
            return selectRowReading(list, id) ? list : nullptr;
        },
        "/api/company-list/"};
    QTest::newRow("a statement") << ListDelete{
        [](servicetest::SignedInSession &s, std::string &path) -> QWidget * {
            auto *list = new FinaStatForm(s.service().firstCompanyId(s.token()), "公司");
            list->show();
            if (!testing::waitPressable(list, "buttonDel", waitMs) || rowsOf(list) == 0)
                return nullptr;
            tableOf(list)->selectRow(0);
            path = "/api/fina-stat-list/" +
                   tableOf(list)->model()->index(0, 0).data().toString().toStdString() + "/";
            return list;
        },
        "/api/fina-stat-list/"};
    QTest::newRow("an indicator package")
        << ListDelete{[](servicetest::SignedInSession &s, std::string &path) -> QWidget * {
                          path = "/api/fina-indic-list/" + newPackage(s)->id + "/";
                          auto *list = new FinaIndicSummaryForm;
                          list->show();
                          return selectRowReading(list, QStringLiteral("包")) ? list : nullptr;
                      },
                      "/api/fina-indic-list/"};
    QTest::newRow("an indicator") << ListDelete{
        [](servicetest::SignedInSession &s, std::string &path) -> QWidget * {
            const auto package = newPackage(s);
            const servicetest::Reply made =
                s.service().post("/api/fina-indic-detail-list/?summary=" + package->id,
                                 json{{"name", "比率"},
                                      {"code", "bl"},
                                      {"formula", "{{jlr}} / {{zczj}}"},
                                      {"desc", ""}},
                                 s.token());
            const std::string id = idOf(made.value());
            path = "/api/fina-indic-detail-list/" + id + "/";
            auto *list = new FinaIndicDetailForm(package);
            list->show();
            return selectRowReading(list, QString::fromStdString(id)) ? list : nullptr;
        },
        "/api/fina-indic-detail-list/"};
}

// A delete sent by a list itself that gets no answer may have been made: the list asks again.
void TestChildWindow::unansweredDeleteReloadsTheList()
{
    QFETCH(ListDelete, road);
    std::string path;
    std::unique_ptr<QWidget> list(road.open(*session, path));
    QVERIFY(list);
    auto &service = session->service().service();
    service.injectFailure("DELETE", path, {0, 0, true});
    service.clearRequestLog();
    messages->answerNext(QMessageBox::Yes);
    child<QPushButton>(list.get(), "buttonDel")->click();
    QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 2, waitMs);
    QCOMPARE(messages->texts().back(), QString::fromStdString(msgWriteOutcomeUnknown));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const auto &request : service.requestLog())
                if (request.method == "GET" && request.path == road.listPath)
                    return true;
            return false;
        }(),
        waitMs);
}

QTEST_MAIN(TestChildWindow)
#include "tst_childwindow.moc"
