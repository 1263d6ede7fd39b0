// The windows that write, closed while their write is out and opened again, against a slowed
// stand-in service: the write's reply is handled, the list shows what the service holds, and only
// then does the list open the window again.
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
#include "listroads.h"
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

using listroads::newPackage;
using listroads::rowsOf;
using listroads::tableOf;
using listroads::waitMs;
using nlohmann::json;
using testing::child;
using testing::onlyVisible;

namespace {

constexpr int writeDelayMs = 1500;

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

} // namespace

Q_DECLARE_METATYPE(Road)

class TestChildWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void closedWhileWritingThenOpenedAgain_data();
    void closedWhileWritingThenOpenedAgain();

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

    // Closed as the window manager does it: refused. Asked for again, the list opens nothing
    // while the write into it is unanswered.
    QVERIFY(!first->close());
    QVERIFY(first->isVisible());
    QCOMPARE(road.openWriter(list.get()), first.data());

    // The first window's reply is handled and the list shows what the service holds; then the
    // same kind of window opens afresh in place of the first.
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull() || !first->isVisible(), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(road.shows(list.get(), rowsBefore, *session), waitMs);
    QVERIFY(testing::waitPressable(list.get(), "buttonAdd", waitMs));
    QVERIFY(messages->texts().isEmpty());
    QPointer<QWidget> second = road.openWriter(list.get());
    QVERIFY(second);
    QVERIFY(second != first);
    QVERIFY(first.isNull());
    QVERIFY(!vorn::retiredWindowWriting());
    second->close();
    if (road.then)
        road.then(list.get(), *session);
}

QTEST_MAIN(TestChildWindow)
#include "tst_childwindow.moc"
