/*
 * Drives the login-history table model and form against a scripted server. The model tests fill
 * LoginHistoryTableModel directly and read its cells and headers by role. The form tests queue a
 * canned reply for GET on historyPath, build LoginHistoryForm with no further trigger, and wait
 * for the table to fill or stay empty. Each test function gets a fresh ScriptedSession with its
 * own server, message recorder and token "tok-h". cleanup drops the session so no reply script
 * carries into the next case.
 */
#include "constants.h"
#include "helpers.h"
#include "loginhistoryform.h"
#include "loginhistorytablemodel.h"
#include "scriptedsession.h"
#include "session.h"

#include <QAbstractItemModelTester>
#include <QTableView>
#include <QtTest>

namespace {

// Used both as the scripted reply key and as the exact expected request target, so the form must
// request this path with no query string added.
const std::string historyPath = "/login-history-list/";

// Every item gets id "1"; the model tests only read time and version, so the ids never need to
// differ.
vorn::LoginHistory history(const std::string &time, const std::string &version)
{
    vorn::LoginHistory item;
    item.id = "1";
    item.login_time = time;
    item.vorn_version = version;
    return item;
}

} // namespace

class TestLoginHistory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void modelCells_data();
    void modelCells();
    void modelHeaders();
    void formListsTheBareArray();
    void formShowsNothingFor_data();
    void formShowsNothingFor();

private:
    // Owns the server and recorder; the two raw pointers below point into it and are only valid
    // until cleanup resets it.
    std::unique_ptr<testing::ScriptedSession> session;
    testing::TestServer *server = nullptr;
    testing::MessageRecorder *recorder = nullptr;
};

void TestLoginHistory::init()
{
    session = std::make_unique<testing::ScriptedSession>("tok-h");
    server = &session->server;
    recorder = &session->messages;
}

void TestLoginHistory::cleanup()
{
    session.reset();
}

void TestLoginHistory::modelCells_data()
{
    // clang-format off
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");
    // Converted with vorn::isoToLocalTimeText, so the expected cell text follows the time zone of
    // the machine running the test.
    const QString localTime =
        QString::fromStdString(vorn::isoToLocalTimeText("2026-03-01T08:30:00Z"));
    QTest::newRow("time as local text") << 0 << int(Qt::DisplayRole) << QVariant(localTime);
    QTest::newRow("version") << 1 << int(Qt::DisplayRole) << QVariant(QStringLiteral("3.1.7"));
    // Only two columns exist, so column 2 gives an empty variant, as do roles other than
    // DisplayRole on a valid cell.
    QTest::newRow("third column") << 2 << int(Qt::DisplayRole) << QVariant();
    QTest::newRow("edit role") << 0 << int(Qt::EditRole) << QVariant();
    QTest::newRow("tool tip role") << 1 << int(Qt::ToolTipRole) << QVariant();
    // clang-format on
}

void TestLoginHistory::modelCells()
{
    QFETCH(int, column);
    QFETCH(int, role);
    QFETCH(QVariant, expected);
    LoginHistoryTableModel model;
    // Watches the model while setItems resets it and fails the test on any inconsistent row or
    // index bookkeeping.
    QAbstractItemModelTester tester(&model);
    model.setItems({history("2026-03-01T08:30:00Z", "3.1.7"), history("yesterday", "3.1.6")});
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.data(model.index(0, column), role), expected);
    // "yesterday" is not an ISO time, so row 1 shows the fixed conversion-error text in place of a
    // date.
    QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("**时间格式化或转换错误**"));
    QVERIFY(!model.data(QModelIndex(), role).isValid());
}

void TestLoginHistory::modelHeaders()
{
    LoginHistoryTableModel model;
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("登录时间"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("版本号（Kavrelo）"));
    // Headers exist only for the two horizontal sections and only for DisplayRole; vertical
    // sections and other roles give invalid variants.
    QVERIFY(!model.headerData(2, Qt::Horizontal).isValid());
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

void TestLoginHistory::formListsTheBareArray()
{
    // The reply is a bare JSON array, the shape that fills the table; formShowsNothingFor shows
    // that a paged object does not.
    server->reply(
        "GET", historyPath,
        {200, R"([{"id": "a", "vorn_version": "3.1.7", "login_time": "2026-03-02T10:00:00Z"},
                            {"id": "b", "vorn_version": "3.1.5", "login_time": "2026-03-01T09:00:00Z"}])"});
    LoginHistoryForm form;
    QTableView *table = form.findChild<QTableView *>("tableView");
    // The reply is handled asynchronously after construction, so the row count is polled; rows
    // keep the array's order.
    QTRY_COMPARE(table->model()->rowCount(), 2);
    QCOMPARE(table->model()->index(0, 1).data().toString(), QStringLiteral("3.1.7"));
    QCOMPARE(table->model()->index(1, 1).data().toString(), QStringLiteral("3.1.5"));
    // The first column is sized to 300 pixels once the data is in.
    QCOMPARE(table->columnWidth(0), 300);
    const auto requests = server->requests();
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests[0].target, historyPath);
    QCOMPARE(requests[0].header("authorization"), std::string("Token tok-h"));
    // A successful load shows no message.
    QCOMPARE(recorder->count(), 0);
}

void TestLoginHistory::formShowsNothingFor_data()
{
    // clang-format off
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    // Only 401 and 403 produce a message; an empty array, a paged object and text that is not JSON
    // all leave the table empty without one.
    QTest::newRow("empty array") << 200 << QByteArray("[]") << QString();
    QTest::newRow("paged object") << 200 << QByteArray(R"({"count": 1, "results": [{}]})")
                                  << QString();
    QTest::newRow("no json") << 200 << QByteArray("oops") << QString();
    QTest::newRow("unauthorised") << 401 << QByteArray("[{}]")
                                  << QString::fromStdString(msgAuthFailed);
    QTest::newRow("forbidden") << 403 << QByteArray("[{}]")
                               << QString::fromStdString(msgNoOperationPermission);
    // clang-format on
}

void TestLoginHistory::formShowsNothingFor()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    server->reply("GET", historyPath, {status, body.toStdString()});
    LoginHistoryForm form;
    QTableView *table = form.findChild<QTableView *>("tableView");
    // The form is given back once the reply has been handled.
    QTRY_COMPARE(form.cursor().shape(), Qt::ArrowCursor);
    // Gives any follow-up request time to arrive before the table and messages are checked.
    QVERIFY(server->waitForLaterRequest());
    QCOMPARE(table->model()->rowCount(), 0);
    // The column count stays 2 with no rows, so the headers still show.
    QCOMPARE(table->model()->columnCount(), 2);
    // An empty expected message means nothing at all may have been shown.
    QCOMPARE(recorder->texts(), message.isEmpty() ? QStringList() : QStringList(message));
}

QTEST_MAIN(TestLoginHistory)
#include "tst_loginhistory.moc"
