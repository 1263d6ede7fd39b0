// Every paged list of the client walks the same pages against a scripted server: the page count
// from page 1 only, the label, both ends refused without a request, and a page that fails for good
// leaving the rows as they were.
#include "checkedreply.h"
#include "companyform.h"
#include "constants.h"
#include "finaindicdetailform.h"
#include "finaindicsummaryform.h"
#include "finastatform.h"
#include "finastattemplateform.h"
#include "finastattemplateselectform.h"
#include "helpers.h"
#include "messagerecorder.h"
#include "pager.h"
#include "recordtablemodel.h"
#include "request.h"
#include "session.h"
#include "testserver.h"

#include <QJsonArray>
#include <QLabel>
#include <QTableView>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <map>

namespace {

// The smallest list window built on the shared mechanisms; it stands for the pager itself.
class ProbeList : public QWidget
{
    Q_OBJECT

public:
    // The pager is built with 10 and a callback that it calls with a page number, and the callback
    // sends the GET for that page. The model shows one column, "id", read from each row object as
    // a string.
    ProbeList()
        : pager(10, [this](int page) { requestPage(page); })
        , model({{QStringLiteral("id"),
                  [](const QJsonValue &row) { return row.toObject().value("id").toString(); }}},
                this)
    {
        auto *layout = new QVBoxLayout(this);
        auto *table = new QTableView(this);
        // walkThePages finds the four widgets by these object names. Renaming any of them makes
        // its QVERIFY of label, buttons and table fail.
        table->setObjectName("tableView");
        table->setModel(&model);
        vorn::setUpListView(table);
        auto *previous = new QToolButton(this);
        previous->setObjectName("buttonPreviousPage");
        auto *next = new QToolButton(this);
        next->setObjectName("buttonNextPage");
        // The label starts with the pager's own text. After setLabel the pager updates this label
        // itself as pages arrive.
        auto *label = new QLabel(pager.labelText(), this);
        label->setObjectName("labelPageDetail");
        for (QWidget *w : std::initializer_list<QWidget *>{table, previous, label, next})
            layout->addWidget(w);
        pager.setLabel(label);
        // The buttons only forward to the pager. Refusing a step past either end, with its message
        // and without a request, is left to Pager.
        connect(previous, &QToolButton::clicked, this, [this] { pager.previous(); });
        connect(next, &QToolButton::clicked, this, [this] { pager.next(); });
        // Loading page 1 comes last, so the first request goes out only after the label is
        // attached and both buttons are connected.
        pager.load(1);
    }

public slots:
    // Any reply that CheckedReply rejects returns before setRecords, so a failed page leaves the
    // previous rows in the table. Re-sends go through pager.reload() and are counted in resends.
    // On success the rows are replaced first, then the whole reply object goes to pageArrived,
    // which sees the page count.
    void gotResponseSlot(QNetworkReply *reply)
    {
        vorn::CheckedReply<vorn::GetRespChecker<>> checked(this, reply, resends,
                                                           [this] { pager.reload(); });
        if (!checked.ok())
            return;
        std::vector<QJsonValue> rows;
        for (const QJsonValue &row : checked.results())
            rows.push_back(row);
        model.setRecords(rows);
        pager.pageArrived(checked.object());
    }

private:
    void requestPage(int page)
    {
        // Page n is requested as "probe-list/?page=n" under apiRootUrl, which the test points at
        // its scripted server.
        vorn::sendGetRequest(apiRootUrl + "probe-list/?page=" + std::to_string(page), this, this,
                             &ProbeList::gotResponseSlot, true);
    }

    vorn::Pager pager;
    vorn::ResendCounter resends;
    vorn::RecordTableModel<QJsonValue> model;
};

// A list window under test: its list path, its page size and how it is opened (answering the
// requests that come before its first page, where it has any), and how often it re-sends a page
// that failed.
struct PagedList
{
    std::string path;
    int pageSize;
    // Builds and returns the window. It gets the server, although none of the entries below uses
    // it.
    std::function<QWidget *(testing::TestServer &)> open;
    // How often a failing page is sent before it is reported (lists without re-sends: 1).
    int sendsPerFailure = 3;
    // Replies (path to body) of the requests a list sends before its first page.
    std::map<std::string, std::string> otherReplies = {};
    // A failed page is re-sent as page 1, which becomes the current page and is named by the
    // label; otherwise the failed page is re-sent and the label stays.
    bool resendsPage1 = false;
};

// Keys become the data-row names of walkThePages. Being a std::map, the rows run in key order, not
// in the order written here. Entries give 1 as sendsPerFailure for the lists that do not re-send.
// Only "statements of a company" sets resendsPage1.
const std::map<QString, PagedList> &pagedLists()
{
    static const std::map<QString, PagedList> lists = {
        {"probe", {"/probe-list/", 10, [](testing::TestServer &) { return new ProbeList(); }}},
        {"indicator packages",
         {"/fina-indic-list/", FinaIndicSummaryForm::pageSize,
          [](testing::TestServer &) { return new FinaIndicSummaryForm(); }, 1}},
        {"indicators of a package",
         {"/fina-indic-detail-list/", FinaIndicDetailForm::pageSize,
          [](testing::TestServer &) {
              auto package = std::make_shared<vorn::FinaIndicSummary>();
              package->id = "0123456789abcdef0123456789abcdef";
              return new FinaIndicDetailForm(package);
          },
          1}},
        {"template list",
         {"/fina-stat-list/",
          FinaStatTemplateForm::pageSize,
          [](testing::TestServer &) { return new FinaStatTemplateForm(); },
          1,
          {{"/trade-list/", R"([{"id": 1, "name": "制造业"}])"}}}},
        {"template picker",
         {"/fina-stat-list/", FinaStatTemplateSelectForm::pageSize,
          [](testing::TestServer &) { return new FinaStatTemplateSelectForm({}); }, 1}},
        {"companies",
         {"/company-list/",
          10,
          [](testing::TestServer &) { return new CompanyForm(); },
          3,
          {{"/trade-list/", "[]"}, {"/stock-market-list/", "[]"}}}},
        {"statements of a company",
         {"/fina-stat-list/",
          FinaStatForm::pageSize,
          [](testing::TestServer &) {
              return new FinaStatForm("0123456789abcdef0123456789abcdef", "测试公司");
          },
          3,
          {{"/trade-list/", R"([{"id": 1, "name": "制造业"}])"}},
          true}},
    };
    return lists;
}

// Returns 0 when the target has no query, or when "page" is missing or not a number. For example,
// "/probe-list/?page=3" gives 3.
int pageOf(const testing::RecordedRequest &request)
{
    const auto query = request.target.find('?');
    if (query == std::string::npos)
        return 0;
    return QUrlQuery(QString::fromStdString(request.target.substr(query + 1)))
        .queryItemValue("page")
        .toInt();
}

} // namespace

class TestPagedLists : public QObject
{
    Q_OBJECT

private slots:
    void pageCount_data();
    void pageCount();
    void walkThePages_data();
    void walkThePages();
    void failedStatementPageShowsPage1();

private:
    std::vector<int> requestedPages(const testing::TestServer &server, const std::string &path);
};

void TestPagedLists::pageCount_data()
{
    // clang-format off
    QTest::addColumn<qint64>("count");
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<int>("pages");
    QTest::newRow("empty list has one page") << qint64(0) << 10 << 1;
    QTest::newRow("one full page") << qint64(10) << 10 << 1;
    // 11 rows at 10 per page need a second page, and 41 at 20 need a third.
    QTest::newRow("one more starts page two") << qint64(11) << 10 << 2;
    QTest::newRow("twenty-one make three") << qint64(21) << 10 << 3;
    QTest::newRow("41 packages of 20") << qint64(41) << 20 << 3;
    QTest::newRow("101 indicators of 100") << qint64(101) << 100 << 2;
    // Counts at or below zero still give one page, so the label never reads zero pages.
    QTest::newRow("a negative count still has one page") << qint64(-25) << 10 << 1;
    QTest::newRow("a huge count stays in range") << qint64(1) << 1 << 1;
    // clang-format on
}

void TestPagedLists::pageCount()
{
    QFETCH(qint64, count);
    QFETCH(int, pageSize);
    QFETCH(int, pages);
    QCOMPARE(vorn::Pager::pageCountFor(count, pageSize), pages);
    // Checked on every data row: the largest qint64 with page size 1 must be clamped to the
    // largest int rather than wrap.
    QCOMPARE(vorn::Pager::pageCountFor(std::numeric_limits<qint64>::max(), 1),
             std::numeric_limits<int>::max());
}

// Keeps only GET requests for the list's own path, in the order the server saw them. Requests a
// window sends before its first page, such as "/trade-list/", are left out.
std::vector<int> TestPagedLists::requestedPages(const testing::TestServer &server,
                                                const std::string &path)
{
    std::vector<int> pages;
    for (const testing::RecordedRequest &request : server.requests()) {
        if (request.method == "GET" && request.path == path)
            pages.push_back(pageOf(request));
    }
    return pages;
}

void TestPagedLists::walkThePages_data()
{
    QTest::addColumn<QString>("list");
    for (const auto &entry : pagedLists())
        QTest::newRow(qPrintable(entry.first)) << entry.first;
}

void TestPagedLists::walkThePages()
{
    QFETCH(QString, list);
    const PagedList &under = pagedLists().at(list);
    testing::TestServer server;
    testing::MessageRecorder messages;
    apiRootUrl = server.baseUrl();
    vorn::setApiToken("tok-paging");
    isLoggedIn = true;

    // Page 1 says three pages; later pages claim more, which must not count. Page n lists n rows.
    std::atomic<bool> failing{false};
    // Paths that are not the list's own are answered from otherReplies, or with 404 when they are
    // not listed there. While failing is set, every list request gets 500.
    server.setHandler([&](const testing::RecordedRequest &request) {
        testing::ScriptedReply reply;
        if (request.path != under.path) {
            const auto other = under.otherReplies.find(request.path);
            if (other == under.otherReplies.end())
                return reply.status = 404, reply;
            reply.body = other->second;
            return reply;
        }
        if (failing)
            return reply.status = 500, reply;
        const int page = pageOf(request);
        QJsonArray rows;
        // Page n returns n rows, so the table's row count shows which page the model holds.
        for (int i = 0; i < page; ++i)
            rows.append(QJsonObject{{"id", QStringLiteral("p%1-%2").arg(page).arg(i)},
                                    {"name", QStringLiteral("row %1").arg(i)}});
        // Page 1 reports 2 × pageSize + 1 rows, which makes three pages (21 at page size 10).
        // Later pages claim 50 × pageSize. The label staying at "/总3页" proves that only page 1's
        // count is used.
        const int count = page == 1 ? 2 * under.pageSize + 1 : 50 * under.pageSize;
        reply.body =
            QJsonDocument(QJsonObject{{"count", count}, {"results", rows}}).toJson().toStdString();
        return reply;
    });

    std::unique_ptr<QWidget> window(under.open(server));
    window->show();
    auto *label = window->findChild<QLabel *>("labelPageDetail");
    auto *next = window->findChild<QAbstractButton *>("buttonNextPage");
    auto *previous = window->findChild<QAbstractButton *>("buttonPreviousPage");
    auto *table = window->findChild<QTableView *>("tableView");
    QVERIFY(label && next && previous && table);
    // The next button becoming enabled is taken as the end of a load before the test clicks again.
    const auto settle = [&] { QTRY_VERIFY(next->isEnabled()); };

    QTRY_COMPARE(label->text(), QStringLiteral("第1页/总3页"));
    settle();
    QCOMPARE(table->model()->rowCount(), 1);

    // On page 1, stepping back must show msgFirstPage and send nothing. Only the page 1 request is
    // recorded.
    previous->click();
    QCOMPARE(messages.texts(), QStringList{QString::fromStdString(msgFirstPage)});
    QCOMPARE(requestedPages(server, under.path), std::vector<int>{1});

    next->click();
    QTRY_COMPARE(label->text(), QStringLiteral("第2页/总3页"));
    settle();
    next->click();
    QTRY_COMPARE(label->text(), QStringLiteral("第3页/总3页"));
    settle();
    QCOMPARE(table->model()->rowCount(), 3);
    // On page 3, stepping forward must show msgLastPage, and no request for page 4 is recorded.
    next->click();
    QCOMPARE(messages.texts().last(), QString::fromStdString(msgLastPage));
    QCOMPARE(requestedPages(server, under.path), (std::vector<int>{1, 2, 3}));

    // Page 2 fails for good: sent as often as the list re-sends, one message, rows of page 3
    // kept.
    failing = true;
    messages.clear();
    previous->click();
    QTRY_COMPARE(messages.count(), 1);
    settle();
    // Expected requests: the failed page 2, then sendsPerFailure − 1 re-sends. For example, the
    // companies list expects {1,2,3,2,2,2}, the statements list {1,2,3,2,1,1}, and a list without
    // re-sends {1,2,3,2}.
    std::vector<int> expected{1, 2, 3, 2};
    expected.insert(expected.end(), static_cast<std::size_t>(under.sendsPerFailure - 1),
                    under.resendsPage1 ? 1 : 2);
    QCOMPARE(requestedPages(server, under.path), expected);
    // Three rows are still page 3's rows, so the failed page did not touch the model.
    QCOMPARE(table->model()->rowCount(), 3);
    failing = false;

    if (under.resendsPage1) {
        // Page 1 is the current page, as the label says: nothing before it, page 2 after it.
        QCOMPARE(label->text(), QStringLiteral("第1页/总3页"));
        previous->click();
        QCOMPARE(messages.texts().last(), QString::fromStdString(msgFirstPage));
        QCOMPARE(requestedPages(server, under.path), expected);
        next->click();
        QTRY_COMPARE(label->text(), QStringLiteral("第2页/总3页"));
        // The forward step from page 1 must ask for page 2.
        QCOMPARE(requestedPages(server, under.path).back(), 2);
    } else {
        // The current page is the one requested: the next step back asks for page 1.
        QCOMPARE(label->text(), QStringLiteral("第3页/总3页"));
        previous->click();
        QTRY_COMPARE(label->text(), QStringLiteral("第1页/总3页"));
        // The step back from the unchanged page 3 skips page 2 and asks for page 1.
        QCOMPARE(requestedPages(server, under.path).back(), 1);
    }

    // Reset of the globals set at the start, so the next data row begins logged out without a
    // token.
    vorn::setApiToken(std::string());
    isLoggedIn = false;
}

// A page that fails once is asked for as page 1, which arrives with a fresh page count.
void TestPagedLists::failedStatementPageShowsPage1()
{
    const PagedList &under = pagedLists().at("statements of a company");
    testing::TestServer server;
    testing::MessageRecorder messages;
    apiRootUrl = server.baseUrl();
    vorn::setApiToken("tok-paging");
    isLoggedIn = true;

    // The handler reads both counters. The test changes them between clicks to alter the reported
    // count and to make page 3 fail a set number of times.
    std::atomic<int> statements{21};
    std::atomic<int> page3Failures{0};
    server.setHandler([&](const testing::RecordedRequest &request) {
        testing::ScriptedReply reply;
        if (request.path != under.path) {
            reply.body = under.otherReplies.at(request.path);
            return reply;
        }
        const int page = pageOf(request);
        if (page == 3 && page3Failures > 0) {
            --page3Failures;
            return reply.status = 500, reply;
        }
        QJsonArray rows;
        for (int i = 0; i < page; ++i)
            rows.append(QJsonObject{{"id", QStringLiteral("p%1-%2").arg(page).arg(i)}});
        reply.body = QJsonDocument(QJsonObject{{"count", statements.load()}, {"results", rows}})
                         .toJson()
                         .toStdString();
        return reply;
    });

    std::unique_ptr<QWidget> window(under.open(server));
    window->show();
    auto *label = window->findChild<QLabel *>("labelPageDetail");
    auto *next = window->findChild<QAbstractButton *>("buttonNextPage");
    auto *table = window->findChild<QTableView *>("tableView");
    QTRY_COMPARE(label->text(), QStringLiteral("第1页/总3页"));
    QTRY_VERIFY(next->isEnabled());
    next->click();
    QTRY_COMPARE(label->text(), QStringLiteral("第2页/总3页"));
    QTRY_VERIFY(next->isEnabled());

    // Page 3 will fail once. The reply for the page 1 request that follows reports 11 statements,
    // and the label must show two pages from that fresh count.
    statements = 11;
    page3Failures = 1;
    next->click();
    QTRY_COMPARE(label->text(), QStringLiteral("第1页/总2页"));
    QTRY_VERIFY(next->isEnabled());
    QCOMPARE(table->model()->rowCount(), 1);
    // After the single failure, page 1 is requested instead of page 3 again. Because that request
    // succeeds, no message is recorded.
    QCOMPARE(requestedPages(server, under.path), (std::vector<int>{1, 2, 3, 1}));
    QVERIFY(messages.texts().isEmpty());

    vorn::setApiToken(std::string());
    isLoggedIn = false;
}

QTEST_MAIN(TestPagedLists)
#include "tst_pagedlists.moc"
