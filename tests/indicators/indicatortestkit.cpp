/*
 * Gives the indicator window tests one service fixture and a few widget helpers. Fixture signs in
 * a fresh account per test and clears the request log, so sent() sees only that test's traffic. It
 * creates packages and indicators by calling the service directly rather than through windows.
 * WindowTest keeps one Fixture for the whole class and, around each test, a new account and
 * message recorder. Its delete helpers run as a pair: answerDeleteQuestion forgets earlier
 * requests, then checkNothingDeleted or checkDeleted reads what followed.
 */
#include "indicatortestkit.h"

#include <QAbstractButton>
#include <QTest>

namespace indicatortest {

Fixture::Fixture()
{
    service().service().setTestHooksEnabled(true);
}

std::string Fixture::freshUser()
{
    // The counter is incremented first and lives as long as the Fixture, so names run analyst1,
    // analyst2 and never repeat within a run.
    const std::string name = "analyst" + std::to_string(++users);
    service().newUser(name);
    session.signInAs(name, "secret-" + name);
    // Clearing after sign-in keeps the sign-in's own requests and earlier failures away from the
    // test.
    service().service().clearRequestLog();
    service().service().clearFailures();
    return name;
}

std::vector<kservice::LoggedRequest> Fixture::sent(const std::string &method,
                                                   const std::string &path)
{
    std::vector<kservice::LoggedRequest> matching;
    for (const kservice::LoggedRequest &request : service().service().requestLog())
        if (request.method == method && request.path.rfind(path, 0) == 0)
            matching.push_back(request);
    return matching;
}

std::string Fixture::officialPackageId()
{
    return service().get("/api/fina-indic-list/?page=1", token()).value()["results"][0]["id"];
}

std::string Fixture::makePackage(const std::string &name, const std::string &desc)
{
    return service()
        .post("/api/fina-indic-list/", json{{"name", name}, {"desc", desc}}, token())
        .value()["id"];
}

std::string Fixture::makeIndicator(const std::string &package, const std::string &name,
                                   const std::string &code, const std::string &formula)
{
    return service()
        .post("/api/fina-indic-detail-list/?summary=" + package,
              json{{"name", name}, {"code", code}, {"formula", formula}, {"desc", ""}}, token())
        .value()["id"];
}

json bodyOf(const kservice::LoggedRequest &request)
{
    // With exceptions off, a body that is not JSON parses to a discarded value, which fails
    // comparisons instead of throwing.
    return json::parse(request.body, nullptr, false);
}

QTableView *tableOf(QWidget *form)
{
    return form->findChild<QTableView *>("tableView");
}

void clickButton(QWidget *form, const char *name)
{
    form->findChild<QAbstractButton *>(name)->click();
}

bool waitForPage(QWidget *list, int rows)
{
    auto *next = list->findChild<QAbstractButton *>("buttonNextPage");
    // Polls while processing events until both hold, returning false once qWaitFor's default
    // timeout passes.
    return QTest::qWaitFor(
        [&] { return next->isEnabled() && tableOf(list)->model()->rowCount() == rows; });
}

bool selectRowShowing(QWidget *list, int column, const QString &text)
{
    QAbstractItemModel *model = tableOf(list)->model();
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, column).data().toString() == text) {
            tableOf(list)->selectRow(row);
            return true;
        }
    return false;
}

void WindowTest::initTestCase()
{
    // A single Fixture for all tests keeps its account counter running across them.
    fixture = std::make_unique<Fixture>();
}

void WindowTest::init()
{
    fixture->freshUser();
    messages = std::make_unique<testing::MessageRecorder>();
}

void WindowTest::cleanup()
{
    // Windows close before the recorder is dropped, so messages raised while closing are still
    // caught.
    closeWindows();
    messages.reset();
}

void WindowTest::answerDeleteQuestion(QWidget *list, int column, const QString &rowText,
                                      const QString &questionText, bool yes)
{
    fixture->forgetRequests();
    QVERIFY(selectRowShowing(list, column, rowText));
    // The answer is queued before the click because the question is asked while the click is
    // handled, as the count check right after shows.
    messages->answerNext(yes ? QMessageBox::Yes : QMessageBox::No);
    clickButton(list, "buttonDel");

    QCOMPARE(messages->count(), 1);
    const vorn::MessageRequest &question = messages->requests().front();
    QCOMPARE(question.text, questionText);
    QCOMPARE(question.title, QStringLiteral("删除"));
    QCOMPARE(question.parent, list);
    QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
}

void WindowTest::checkNothingDeleted(QWidget *list, const std::string &listPath)
{
    const std::size_t pages = fixture->sent("GET", listPath).size();
    // Called by name, so refreshViewSlot must be invokable; the one extra GET shows the reload
    // happened after the answer.
    QVERIFY(QMetaObject::invokeMethod(list, "refreshViewSlot"));
    QTRY_COMPARE(fixture->sent("GET", listPath).size(), pages + 1);
    QVERIFY(fixture->sent("DELETE", "/api/").empty());
}

void WindowTest::checkDeleted(QWidget *list, int rowsLeft, const std::string &resourcePath)
{
    QTRY_COMPARE(tableOf(list)->model()->rowCount(), rowsLeft);
    const auto deletes = fixture->sent("DELETE", "/api/");
    // The DELETE path must equal resourcePath exactly, not merely start with it.
    QCOMPARE(deletes.size(), std::size_t(1));
    QCOMPARE(deletes.front().path, resourcePath);
}

void addDeleteAnswerRows()
{
    // clang-format off
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes deletes") << true;
    QTest::newRow("no keeps it") << false;
    // clang-format on
}

} // namespace indicatortest
