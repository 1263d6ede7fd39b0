// Every request that puts an id from a reply into its address sends the id as one path segment
// or one query value, whatever characters the reply gave it: the address the service sees is
// recorded by a scripted server.
#include "companyeditform.h"
#include "companyform.h"
#include "finaindicdetailaddoreditform.h"
#include "finaindicdetailform.h"
#include "finaindicsummaryaddform.h"
#include "finaindicsummaryform.h"
#include "finastatchangeform.h"
#include "finastatform.h"
#include "scriptedsession.h"
#include "urlid.h"
#include "windowdriver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>

namespace {

using testing::ScriptedReply;
using testing::TestServer;

// A non-array value is wrapped as an object, so any other JSON value becomes an empty object. The
// reply always has status 200 and a compact body.
ScriptedReply jsonReply(const QJsonValue &value)
{
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return {200, document.toJson(QJsonDocument::Compact).toStdString()};
}

// One page of a list holding one row with that id.
ScriptedReply pageWithRow(const std::string &id)
{
    const QJsonObject row{{"id", QString::fromStdString(id)}, {"name", "row"}};
    return jsonReply(QJsonObject{{"count", 1}, {"results", QJsonArray{row}}});
}

// A list window: its page arrives holding the row, the row is chosen and deleted (the question is
// answered yes by the recorder).
std::unique_ptr<QWidget> deleteFromList(std::unique_ptr<QWidget> list)
{
    list->show();
    // The wait allows 10 seconds for the single row and a pressable delete button. On timeout the
    // test only warns, and the later check on the recorded requests fails instead.
    auto *table = testing::child<QTableView>(list.get(), "tableView");
    if (!QTest::qWaitFor([table] { return table->model()->rowCount() == 1; }, 10000) ||
        !testing::waitPressable(list.get(), "buttonDel"))
        qWarning("the list did not load");
    // The row must be selected first, or the delete button has no target carrying the hostile id.
    table->selectRow(0);
    testing::child<QPushButton>(list.get(), "buttonDel")->click();
    // The window is handed back so that it outlives its request; the caller holds it until the
    // test ends.
    return list;
}

std::unique_ptr<QWidget> clickOn(std::unique_ptr<QWidget> form, const char *button)
{
    form->show();
    testing::child<QPushButton>(form.get(), button)->click();
    return form;
}

// The summary acts as the parent package of indicator forms, or as the record being saved.
std::shared_ptr<vorn::FinaIndicSummary> packageWithId(const std::string &id)
{
    auto package = std::make_shared<vorn::FinaIndicSummary>();
    package->id = id;
    return package;
}

// One place where the program builds a request address from an id that came in a reply.
struct Site
{
    // The HTTP method used to pick this site's requests out of everything the server recorded.
    std::string method;
    // The address up to the id, and what follows it.
    std::string before;
    // For example "/" after a path segment, "&page=1" after a query value, or "" when the id ends
    // the address.
    std::string after;
    // Opens the window with the id as a reply gave it and starts the request.
    std::function<std::unique_ptr<QWidget>(TestServer &, const std::string &)> start;

    // Only the sites whose id fills a whole path segment end in "/". Query sites have some other
    // tail.
    bool inPath() const { return after == "/"; }
};

const std::map<QString, Site> &sites()
{
    // The map is built once, and its keys become the site part of each data row name.
    static const std::map<QString, Site> all = {
        {"company list delete",
         {"DELETE", "/company-list/", "/",
          [](TestServer &server, const std::string &id) {
              // These lookups are scripted with empty arrays so that the list form finishes
              // loading.
              server.reply("GET", "/trade-list/", jsonReply(QJsonArray()));
              server.reply("GET", "/stock-market-list/", jsonReply(QJsonArray()));
              // The listed page is what hands the hostile id to the form as a row id.
              server.reply("GET", "/company-list/", pageWithRow(id));
              return deleteFromList(std::make_unique<CompanyForm>());
          }}},
        {"company edit save",
         {"PUT", "/company-list/", "/",
          [](TestServer &, const std::string &id) {
              // The edit form takes the id directly; the other constructor arguments are
              // placeholders.
              return clickOn(std::make_unique<CompanyEditForm>(std::vector<vorn::Trade>(),
                                                               std::vector<vorn::StockMarket>(), id,
                                                               "c", 0, 0, false, ""),
                             "confirmBtn");
          }}},
        {"statement list delete",
         {"DELETE", "/fina-stat-list/", "/",
          [](TestServer &server, const std::string &id) {
              server.reply("GET", "/trade-list/", jsonReply(QJsonArray()));
              server.reply("GET", "/fina-stat-list/", pageWithRow(id));
              return deleteFromList(std::make_unique<FinaStatForm>("c1", "company"));
          }}},
        {"statements of a company",
         {"GET", "/fina-stat-list/?company=", "&is_template=False&page=1",
          [](TestServer &server, const std::string &id) {
              server.reply("GET", "/trade-list/", jsonReply(QJsonArray()));
              // Showing the list is what sends the request, so no button is pressed here.
              auto list = std::make_unique<FinaStatForm>(id, "company");
              list->show();
              return std::unique_ptr<QWidget>(std::move(list));
          }}},
        {"statement edit save",
         {"PUT", "/fina-stat-list/", "/",
          [](TestServer &, const std::string &id) {
              vorn::FinaStat record;
              record.id = id;
              return clickOn(std::make_unique<FinaStatChangeForm>(false, "", record, "c1"),
                             "buttonUpdate");
          }}},
        {"package list delete",
         {"DELETE", "/fina-indic-list/", "/",
          [](TestServer &server, const std::string &id) {
              // One scripted page serves both the loading of the list and the row to delete.
              server.reply("GET", "/fina-indic-list/", pageWithRow(id));
              return deleteFromList(std::make_unique<FinaIndicSummaryForm>());
          }}},
        {"package edit save",
         {"PUT", "/fina-indic-list/", "/",
          [](TestServer &, const std::string &id) {
              return clickOn(
                  std::make_unique<FinaIndicSummaryAddForm>(false, packageWithId(id), nullptr),
                  "buttonSave");
          }}},
        {"indicators of a package",
         {"GET", "/fina-indic-detail-list/?summary=", "&page=1",
          [](TestServer &, const std::string &id) {
              // The package id is sent as the summary query value when the list loads.
              auto list = std::make_unique<FinaIndicDetailForm>(packageWithId(id));
              list->show();
              return std::unique_ptr<QWidget>(std::move(list));
          }}},
        {"indicator list delete",
         {"DELETE", "/fina-indic-detail-list/", "/",
          [](TestServer &server, const std::string &id) {
              server.reply("GET", "/fina-indic-detail-list/", pageWithRow(id));
              // The package id here is harmless. The hostile id belongs to the indicator row that
              // gets deleted.
              return deleteFromList(std::make_unique<FinaIndicDetailForm>(packageWithId("p1")));
          }}},
        {"indicator add into a package",
         {"POST", "/fina-indic-detail-list/?summary=", "",
          [](TestServer &, const std::string &id) {
              return clickOn(
                  std::make_unique<FinaIndicDetailAddOrEditForm>(
                      true, std::make_shared<vorn::FinaIndicDetail>(), packageWithId(id), nullptr),
                  "buttonSave");
          }}},
        {"indicator edit save",
         {"PUT", "/fina-indic-detail-list/", "/",
          [](TestServer &, const std::string &id) {
              // The indicator's own id is the one placed in the path; the package id p1 is
              // harmless.
              auto indicator = std::make_shared<vorn::FinaIndicDetail>();
              indicator->id = id;
              return clickOn(std::make_unique<FinaIndicDetailAddOrEditForm>(
                                 false, indicator, packageWithId("p1"), nullptr),
                             "buttonSave");
          }}},
    };
    return all;
}

} // namespace

class TestUrlId : public QObject
{
    Q_OBJECT

private slots:
    void encodesEveryDelimiter_data();
    void encodesEveryDelimiter();
    void dotSegmentsAreNotSent_data();
    void dotSegmentsAreNotSent();
    void replyIdStaysInItsPlace_data();
    void replyIdStaysInItsPlace();
};

void TestUrlId::encodesEveryDelimiter_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("encoded");
    // Unreserved characters pass through unchanged.
    QTest::newRow("plain") << "5a-_.~"
                           << "5a-_.~";
    // Slashes become %2F, so the id stays one segment; the dots are kept as they are.
    QTest::newRow("slash and dots") << "../company-list/7"
                                    << "..%2Fcompany-list%2F7";
    QTest::newRow("query and fragment") << "p1&page=7#"
                                        << "p1%26page%3D7%23";
    QTest::newRow("question mark") << "5?x=1"
                                   << "5%3Fx%3D1";
    // Percent is encoded as %25, so an id can never smuggle in an escape of its own.
    QTest::newRow("space and percent") << "a b%"
                                       << "a%20b%25";
}

void TestUrlId::encodesEveryDelimiter()
{
    QFETCH(QString, id);
    QFETCH(QString, encoded);
    QCOMPARE(QString::fromStdString(vorn::urlId(id.toStdString())), encoded);
}

void TestUrlId::dotSegmentsAreNotSent_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("sent");
    // requestUrl gives an invalid or empty QUrl for an address that must not be sent.
    QTest::newRow("item") << "http://127.0.0.1:1/api/list/5/" << true;
    // An encoded slash is accepted because it stays inside one segment.
    QTest::newRow("encoded slash") << "http://127.0.0.1:1/api/list/..%2Fx/" << true;
    QTest::newRow("dots in a query") << "http://127.0.0.1:1/api/list/?id=.." << true;
    // Dot segments are refused whether they are written literally or percent-encoded.
    QTest::newRow("dot-dot") << "http://127.0.0.1:1/api/list/../" << false;
    QTest::newRow("encoded dot-dot") << "http://127.0.0.1:1/api/list/%2E%2E/" << false;
    QTest::newRow("dot") << "http://127.0.0.1:1/api/list/./" << false;
}

void TestUrlId::dotSegmentsAreNotSent()
{
    QFETCH(QString, url);
    QFETCH(bool, sent);
    const QUrl address = vorn::requestUrl(url.toStdString());
    QCOMPARE(address.isValid() && !address.isEmpty(), sent);
    if (sent)
        QCOMPARE(address.toString(QUrl::FullyEncoded), url);
}

void TestUrlId::replyIdStaysInItsPlace_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("encoded");
    struct HostileId
    {
        const char *what;
        QString id;
        QString encoded;
    };
    // The ".." id encodes to itself, because dots are unreserved.
    const HostileId ids[] = {
        {"climbs to another list", "../company-list/7", "..%2Fcompany-list%2F7"},
        {"adds a page and a fragment", "p1&page=7#", "p1%26page%3D7%23"},
        {"adds a query", "5?page=3", "5%3Fpage%3D3"},
        {"is dot-dot", "..", ".."},
    };
    // Every site is crossed with every hostile id: 11 sites times 4 ids gives 44 rows.
    for (const auto &entry : sites()) {
        for (const HostileId &hostile : ids)
            QTest::newRow(qPrintable(entry.first + ", id " + hostile.what))
                << entry.first << hostile.id << hostile.encoded;
    }
}

void TestUrlId::replyIdStaysInItsPlace()
{
    QFETCH(QString, site);
    QFETCH(QString, id);
    QFETCH(QString, encoded);
    const Site &at = sites().at(site);
    testing::ScriptedSession session("t");
    // Any request answered by this handler gets an empty page, a shape that both list and save
    // requests accept.
    session.server.setHandler([](const testing::RecordedRequest &) {
        return ScriptedReply{200, R"({"count": 0, "results": []})"};
    });
    // The window is held until the test returns, so its pending requests can still finish.
    const std::unique_ptr<QWidget> window = at.start(session.server, id.toStdString());

    // Collects the recorded targets that use the site's method and start with the given prefix;
    // rfind(under, 0) == 0 is a prefix test.
    const auto sent = [&](const std::string &under) {
        std::vector<std::string> targets;
        for (const auto &request : session.server.requests()) {
            if (request.method == at.method && request.target.rfind(under, 0) == 0)
                targets.push_back(request.target);
        }
        return targets;
    };
    // An id that would be resolved away from its segment is sent nowhere.
    if (at.inPath() && id == "..") {
        // The wait must succeed before the empty result is checked.
        QVERIFY(session.server.waitForLaterRequest());
        QCOMPARE(sent("/"), std::vector<std::string>());
        return;
    }
    // The request is polled for, since the forms send it asynchronously.
    QTRY_VERIFY(!sent(at.before).empty());
    // This waits for a later request, so that any extra request would be recorded before exactly
    // one is required.
    QVERIFY(session.server.waitForLaterRequest());
    // For example, company list delete with "../company-list/7" expects
    // "/company-list/..%2Fcompany-list%2F7/". Statements of a company with "p1&page=7#" expects
    // "/fina-stat-list/?company=p1%26page%3D7%23&is_template=False&page=1".
    const std::string expected = at.before + encoded.toStdString() + at.after;
    QCOMPARE(sent(at.before), std::vector<std::string>{expected});
}

QTEST_MAIN(TestUrlId)
#include "tst_urlid.moc"
