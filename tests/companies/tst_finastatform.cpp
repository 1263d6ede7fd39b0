// One company's statement list against the stand-in service: delete, the two-step creation from
// a template and the summary edit, through the windows. Paging is walked in tst_pagedlists.
#include "constants.h"
#include "finastatchangeform.h"
#include "finastatform.h"
#include "finastattemplateselectform.h"
#include "messagerecorder.h"
#include "scriptedsession.h"
#include "signedinsession.h"
#include "windowdriver.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

#include <tuple>

using servicetest::json;
using testing::child;

namespace {

// Upper bound in milliseconds for each wait on the service-backed windows below; a wait that
// succeeds returns as soon as its condition holds.
constexpr int waitMs = 20000;
// Display name handed to each FinaStatForm opened here; the service queries checked below are
// keyed by companyId, not by this name.
const char *const companyName = "华东精密制造股份有限公司";

// Reads the display text of one column for every row, in row order, so it can be compared against
// id lists taken from the service; an empty model gives an empty list.
QStringList column(QTableView *table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        texts << table->model()->index(row, column).data().toString();
    return texts;
}

// Selects the rows in this order, so that the first of them is the first selected.
void selectInOrder(QTableView *table, std::initializer_list<int> rows)
{
    // MultiSelection makes each selectRow add to the selection instead of replacing it, so both
    // rows stay selected and the first row passed is the first one selected.
    table->setSelectionMode(QAbstractItemView::MultiSelection);
    for (int row : rows)
        table->selectRow(row);
}

// The line items as the service keeps them, in their order, without ids and times.
using ItemShape = std::tuple<std::string, std::string, std::string, std::string, bool, int, int>;

} // namespace

// QtTest calls init before each test function and each data row, and cleanup after it, so every
// test gets a new session and message recorder.
class TestFinaStatForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void deleteAsksAboutTheFirstSelected_data();
    void deleteAsksAboutTheFirstSelected();
    void deletingTheOnlyRowOfTheLastPageShowsPage1();
    void deleteSkipsOnlyReleasedTemplates_data();
    void deleteSkipsOnlyReleasedTemplates();
    void refusedDeleteKeepsTheList_data();
    void refusedDeleteKeepsTheList();
    void newStatementCopiesTheTemplate_data();
    void newStatementCopiesTheTemplate();
    void emptyTemplateChoiceOpensNoSummary();
    void editSavesTheFirstSelectedSummary();

private:
    std::unique_ptr<FinaStatForm> openList();
    QTableView *tableOf(FinaStatForm *form) { return child<QTableView>(form, "tableView"); }
    std::vector<kservice::LoggedRequest> logged(const std::string &method,
                                                const std::string &path) const;
    json statementPage(int page);
    std::vector<ItemShape> itemsOnService(const std::string &statementId);

    std::unique_ptr<servicetest::SignedInSession> session;
    std::unique_ptr<testing::MessageRecorder> messages;
    std::string companyId;
};

// The session is built first because companyId is read through its service and token.
void TestFinaStatForm::init()
{
    session = std::make_unique<servicetest::SignedInSession>();
    session->service().service().setTestHooksEnabled(true);
    messages = std::make_unique<testing::MessageRecorder>();
    companyId = session->service().firstCompanyId(session->token());
}

void TestFinaStatForm::cleanup()
{
    // The recorder is dropped before the session, the reverse of the order init created them in.
    messages.reset();
    session.reset();
}

// Opens the list for companyId and returns once it shows at least one row and Add is pressable. A
// list that never loads only logs a warning, so the test goes on and fails at its own checks.
std::unique_ptr<FinaStatForm> TestFinaStatForm::openList()
{
    auto form = std::make_unique<FinaStatForm>(companyId, companyName);
    form->show();
    if (!QTest::qWaitFor([&] { return tableOf(form.get())->model()->rowCount() > 0; }, waitMs))
        qWarning("the statement list did not load");
    // The tests click Add, Del or Edit right away, so the form must first be ready for input.
    testing::waitPressable(form.get(), "buttonAdd");
    return form;
}

// Uses rfind at position 0 as a starts-with test, so the prefix fina-stat-list/ also matches
// single-item paths such as /api/fina-stat-list/<id>/. The query is kept apart from the path and
// is compared separately.
std::vector<kservice::LoggedRequest> TestFinaStatForm::logged(const std::string &method,
                                                              const std::string &path) const
{
    std::vector<kservice::LoggedRequest> found;
    for (const auto &request : session->service().service().requestLog())
        if (request.method == method && request.path.rfind("/api/" + path, 0) == 0)
            found.push_back(request);
    return found;
}

// Reads a page of statements only (is_template=False) straight from the service, with the same
// query the form is expected to send, so its rows can be compared one for one with the table.
json TestFinaStatForm::statementPage(int page)
{
    return session->service()
        .get("/api/fina-stat-list/?company=" + companyId +
                 "&is_template=False&page=" + std::to_string(page),
             session->token())
        .value();
}

// Only the results of this one reply are read, and no next page is followed. The tuple order is
// code, name, parent code, formula, sign, compute mode and sorting factor, so a copy compares
// equal to its template item by item.
std::vector<ItemShape> TestFinaStatForm::itemsOnService(const std::string &statementId)
{
    std::vector<ItemShape> items;
    const json page =
        session->service()
            .get("/api/fina-stat-detail-list/?fina_stat=" + statementId, session->token())
            .value();
    for (const json &item : page["results"])
        items.emplace_back(item["code"].get<std::string>(), item["name"].get<std::string>(),
                           item["parent_code"].get<std::string>(),
                           item["formula"].get<std::string>(), item["plus_sign"].get<bool>(),
                           item["compute_mode"].get<int>(), item["sorting_factor"].get<int>());
    return items;
}

void TestFinaStatForm::deleteAsksAboutTheFirstSelected_data()
{
    // clang-format off
    QTest::addColumn<int>("page");
    // released marks the third row of the page as officially released before the list opens;
    // answer is the button the recorder returns to the delete question.
    QTest::addColumn<bool>("released");
    QTest::addColumn<int>("answer");
    QTest::newRow("yes deletes it and reloads page 1") << 1 << false << int(QMessageBox::Yes);
    QTest::newRow("yes on page 2 reloads page 2") << 2 << false << int(QMessageBox::Yes);
    QTest::newRow("a released statement goes as any other") << 1 << true << int(QMessageBox::Yes);
    QTest::newRow("no sends nothing") << 2 << false << int(QMessageBox::No);
    // clang-format on
}

void TestFinaStatForm::deleteAsksAboutTheFirstSelected()
{
    QFETCH(int, page);
    QFETCH(bool, released);
    QFETCH(int, answer);
    // Releases the row the test will select, index 2, through a PUT on the service, so the list
    // later loads it already released.
    if (released) {
        json stat = statementPage(page)["results"][2];
        stat["official_release"] = true;
        QCOMPARE(session->service()
                     .put("/api/fina-stat-list/" + stat["id"].get<std::string>() + "/", stat,
                          session->token())
                     .status,
                 200);
    }
    // The count covers every page, so it shows a delete on any page.
    const int countBefore = statementPage(1)["count"].get<int>();
    auto form = openList();
    QTableView *table = tableOf(form.get());
    auto *label = child<QLabel>(form.get(), "labelPageDetail");
    // Page 2 is reached through the Next button; the label shows the seeded data spreads over
    // three pages.
    if (page == 2) {
        child<QToolButton>(form.get(), "buttonNextPage")->click();
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("第2页/总3页"), waitMs);
        QVERIFY(testing::waitPressable(form.get(), "buttonDel"));
    }
    // Row 2 is selected before row 0, so a form that deleted the topmost selected row instead of
    // the first selected one would fail on chosenId and otherId.
    selectInOrder(table, {2, 0});
    const std::string chosenId = column(table, 0).at(2).toStdString();
    const QString chosenName = column(table, 1).at(2);
    const std::string otherId = column(table, 0).at(0).toStdString();
    // Clearing the log here leaves only the requests caused by the click below.
    session->service().service().clearRequestLog();
    // The answer is queued before the click because the question is asked during the click.
    messages->answerNext(QMessageBox::StandardButton(answer));
    child<QPushButton>(form.get(), "buttonDel")->click();

    QCOMPARE(messages->count(), 1);
    const vorn::MessageRequest &question = messages->requests().front();
    QCOMPARE(question.text, QString::fromStdString(msgConfirmDeleteStatement).arg(chosenName));
    QCOMPARE(question.title, QStringLiteral("删除"));
    QCOMPARE(question.parent, form.get());
    QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);

    // Reads one statement straight from the service: 404 once it is deleted, 200 while it exists.
    const auto statusOf = [&](const std::string &id) {
        return session->service().get("/api/fina-stat-list/" + id + "/", session->token()).status;
    };
    if (answer == QMessageBox::No) {
        // A reload asked for here is the first request the service sees.
        QVERIFY(QMetaObject::invokeMethod(form.get(), "refreshViewSlot"));
        QTRY_VERIFY_WITH_TIMEOUT(!session->service().service().requestLog().empty(), waitMs);
        QCOMPARE(logged("GET", "fina-stat-list/").size(), std::size_t(1));
        QCOMPARE(session->service().service().requestLog().size(), std::size_t(1));
        QCOMPARE(statementPage(1)["count"].get<int>(), countBefore);
        return;
    }
    // After Yes the form sends one DELETE and then reloads once.
    QTRY_COMPARE_WITH_TIMEOUT(logged("GET", "fina-stat-list/").size(), std::size_t(1), waitMs);
    QVERIFY(testing::waitPressable(form.get(), "buttonDel"));
    const auto deletes = logged("DELETE", "fina-stat-list/");
    QCOMPARE(deletes.size(), std::size_t(1));
    QCOMPARE(deletes.front().path, "/api/fina-stat-list/" + chosenId + "/");
    // The reload asks for the page that was shown, so deleting on page 2 stays on page 2.
    QCOMPARE(logged("GET", "fina-stat-list/").front().query,
             "company=" + companyId + "&is_template=False&page=" + std::to_string(page));
    // Only the first selected row is deleted, even though row 0 was selected too.
    QCOMPARE(statusOf(chosenId), 404);
    QCOMPARE(statusOf(otherId), 200);
    QCOMPARE(statementPage(1)["count"].get<int>(), countBefore - 1);

    // The page shown again is the service's page as it is now.
    QStringList onService;
    // The table is compared id for id with what the service now returns for that page.
    const json shownPage = statementPage(page);
    for (const json &stat : shownPage["results"])
        onService << QString::fromStdString(stat["id"].get<std::string>());
    QCOMPARE(column(table, 0), onService);
    // One row fewer still leaves three pages, so the label keeps its total.
    QCOMPARE(label->text(), QStringLiteral("第%1页/总3页").arg(page));
    QCOMPARE(messages->count(), 1);
}

// The page the deleted statement was alone on no longer exists: asking for it again would
// report an error after a delete that succeeded and keep the deleted row in the table.
void TestFinaStatForm::deletingTheOnlyRowOfTheLastPageShowsPage1()
{
    int count = statementPage(1)["count"].get<int>();
    // Posts statements until the count leaves exactly one row on the last page at ten rows a page.
    // Example: 23 posts eight, at counts 23 to 30, and stops at 31. Name and period are built from
    // the count, so each posted statement differs.
    for (; count % 10 != 1; ++count) {
        const json stat{{"is_template", false},
                        {"name", "补录报表" + std::to_string(count)},
                        {"type", 0},
                        {"company", companyId},
                        {"period_type", 0},
                        {"period", std::to_string(1900 + count) + "-12-31"}};
        QCOMPARE(session->service().post("/api/fina-stat-list/", stat, session->token()).status,
                 201);
    }
    // 31 gives 31 / 10 + 1 = 4 pages.
    const int pages = count / 10 + 1;
    auto form = openList();
    QTableView *table = tableOf(form.get());
    auto *label = child<QLabel>(form.get(), "labelPageDetail");
    // Walks Next up to the last page and checks the label at each step before clicking again.
    for (int page = 2; page <= pages; ++page) {
        child<QToolButton>(form.get(), "buttonNextPage")->click();
        QTRY_COMPARE_WITH_TIMEOUT(label->text(),
                                  QStringLiteral("第%1页/总%2页").arg(page).arg(pages), waitMs);
        QVERIFY(testing::waitPressable(form.get(), "buttonDel"));
    }
    QCOMPARE(table->model()->rowCount(), 1);
    const std::string lastId = column(table, 0).at(0).toStdString();
    table->selectRow(0);
    child<QPushButton>(form.get(), "buttonDel")->click();

    // With page 4 gone, the form shows page 1 of the remaining 3 instead of asking for the
    // vanished page.
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("第1页/总%1页").arg(pages - 1), waitMs);
    QVERIFY(testing::waitPressable(form.get(), "buttonDel"));
    QCOMPARE(messages->count(), 1); // the question only
    // Page 1 is full, so it shows ten rows.
    QCOMPARE(table->model()->rowCount(), 10);
    QVERIFY(!column(table, 0).contains(QString::fromStdString(lastId)));
    QCOMPARE(statementPage(1)["count"].get<int>(), count - 1);
}

void TestFinaStatForm::deleteSkipsOnlyReleasedTemplates_data()
{
    // The list asks for statements only; a template row comes from a service that sends one.
    // clang-format off
    QTest::addColumn<bool>("isTemplate");
    QTest::addColumn<bool>("released");
    QTest::addColumn<bool>("asked");
    // Only a row that is both a template and released is skipped: no question and no request.
    // Either flag alone still asks.
    QTest::newRow("released template: nothing at all") << true << true << false;
    QTest::newRow("template not released is asked") << true << false << true;
    QTest::newRow("released statement is asked") << false << true << true;
    // clang-format on
}

void TestFinaStatForm::deleteSkipsOnlyReleasedTemplates()
{
    QFETCH(bool, isTemplate);
    QFETCH(bool, released);
    QFETCH(bool, asked);
    messages.reset(); // the scripted session records the boxes itself
    testing::ScriptedSession scripted("tok-list");
    // Two rows, where only s-case carries the template and release flags; s-plain has neither.
    const json page = {{"count", 2},
                       {"results",
                        {{{"id", "s-plain"}, {"name", "2025-年度-利润表"}},
                         {{"id", "s-case"},
                          {"name", "2025-年度-资产负债表"},
                          {"is_template", isTemplate},
                          {"official_release", released}}}}};
    // Every DELETE gets 204, the trade list gets an empty array, and every other GET gets the same
    // page whatever its query, so the table always holds these two rows.
    scripted.server.setHandler([&](const testing::RecordedRequest &request) {
        testing::ScriptedReply reply;
        if (request.method == "DELETE")
            reply.status = 204;
        else
            reply.body = request.path == "/trade-list/" ? "[]" : page.dump();
        return reply;
    });
    FinaStatForm form("c1", companyName);
    QTRY_COMPARE_WITH_TIMEOUT(tableOf(&form)->model()->rowCount(), 2, waitMs);
    QVERIFY(testing::waitPressable(&form, "buttonDel"));
    // s-case, row 1, is selected first, so the form must judge that row.
    selectInOrder(tableOf(&form), {1, 0});
    scripted.server.clearRequests();
    child<QPushButton>(&form, "buttonDel")->click();

    if (!asked) {
        QVERIFY(scripted.server.waitForLaterRequest());
        // The recorder kept by the scripted session saw no box, and the server got no request
        // after the click.
        QCOMPARE(scripted.messages.count(), 0);
        QCOMPARE(scripted.server.requestCount(), std::size_t(0));
        return;
    }
    // The single question names s-case, the first selected row.
    QCOMPARE(scripted.messages.texts(),
             QStringList(QString::fromStdString(msgConfirmDeleteStatement)
                             .arg(QStringLiteral("2025-年度-资产负债表"))));
    QTRY_VERIFY_WITH_TIMEOUT(scripted.server.requestCount() >= 1, waitMs);
    QCOMPARE(scripted.server.requests().front().method, std::string("DELETE"));
    // The scripted server sees paths without the /api prefix.
    QCOMPARE(scripted.server.requests().front().path, std::string("/fina-stat-list/s-case/"));
}

void TestFinaStatForm::refusedDeleteKeepsTheList_data()
{
    // clang-format off
    QTest::addColumn<bool>("goneMeanwhile");
    QTest::addColumn<QString>("message");
    // A statement deleted on the service beforehand makes the form's DELETE fail with 404; the
    // other row injects a 403 for that DELETE. Each case expects its own message.
    QTest::newRow("deleted elsewhere meanwhile (404)") << true << QString::fromStdString(msgOperationRefused);
    QTest::newRow("refused by the service (403)") << false << QString::fromStdString(msgNoDeletePermission);
    // clang-format on
}

void TestFinaStatForm::refusedDeleteKeepsTheList()
{
    QFETCH(bool, goneMeanwhile);
    QFETCH(QString, message);
    auto form = openList();
    QTableView *table = tableOf(form.get());
    const QStringList rowsBefore = column(table, 0);
    // Row 1's id is the statement both cases act on.
    const std::string chosenId = rowsBefore.at(1).toStdString();
    const std::string path = "/api/fina-stat-list/" + chosenId + "/";
    if (goneMeanwhile)
        QCOMPARE(session->service().del(path, session->token()).status, 204);
    else
        session->service().service().injectFailure("DELETE", path, {403, 0, false});
    table->selectRow(1);
    session->service().service().clearRequestLog();
    child<QPushButton>(form.get(), "buttonDel")->click();

    // Two messages: the delete question, then the error after the refusal.
    QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 2, waitMs);
    QCOMPARE(messages->texts().at(1), message);
    QVERIFY(testing::waitPressable(form.get(), "buttonDel"));
    // One DELETE was sent and no reload followed, so the table and label stay as they were.
    QCOMPARE(logged("DELETE", "fina-stat-list/").size(), std::size_t(1));
    QVERIFY(logged("GET", "fina-stat-list/").empty());
    QCOMPARE(column(table, 0), rowsBefore);
    QCOMPARE(child<QLabel>(form.get(), "labelPageDetail")->text(), QStringLiteral("第1页/总3页"));
}

void TestFinaStatForm::newStatementCopiesTheTemplate_data()
{
    // The year is taken from the UTC date when the data is built, and the expected names and
    // period ends are built from it. Example: kind 2 with 二季度 gives <year>年-二季度-资产负债表 ending
    // <year>-06-30.
    const QString year = QString::number(QDateTime::currentDateTimeUtc().date().year());
    // clang-format off
    QTest::addColumn<QString>("templateName");
    QTest::addColumn<int>("periodKind");
    QTest::addColumn<QString>("periodChoice");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("period");
    // An empty periodChoice with kind 0 leaves the summary's period as it opened: annual, ending
    // December 31.
    QTest::newRow("income statement, annual as opened") << "一般企业利润表" << 0 << "" << year + "-年度-利润表" << year + "-12-31";
    QTest::newRow("balance sheet, second quarter") << "一般企业资产负债表" << 2 << "二季度" << year + "年-二季度-资产负债表" << year + "-06-30";
    QTest::newRow("equity statement, first half") << "一般企业所有者权益变动表" << 1 << "上半年" << year + "年-上半年-所有者权益变动表" << year + "-06-30";
    // clang-format on
}

void TestFinaStatForm::newStatementCopiesTheTemplate()
{
    QFETCH(QString, templateName);
    QFETCH(int, periodKind);
    QFETCH(QString, periodChoice);
    QFETCH(QString, name);
    QFETCH(QString, period);
    auto form = openList();
    child<QPushButton>(form.get(), "buttonAdd")->click();
    // Add opens the template picker as the first step, owned by the form and reached through
    // templatePicker.
    FinaStatTemplateSelectForm *picker = form->templatePicker();
    QVERIFY(picker);
    QVERIFY(picker->isVisible());
    auto *templates = child<QTableView>(picker, "tableView");
    // The template's id is in column 0 and its kind in column 2 of the picker's table.
    QTRY_VERIFY_WITH_TIMEOUT(column(templates, 1).contains(templateName), waitMs);
    QVERIFY(testing::waitPressable(picker, "buttonNextStep"));
    const int templateRow = column(templates, 1).indexOf(templateName);
    const std::string templateId = column(templates, 0).at(templateRow).toStdString();
    const QString kind = column(templates, 2).at(templateRow);

    // Records each emission, so the check below shows that exactly one signal carried the chosen
    // id.
    std::vector<std::pair<std::string, uint>> chosen;
    connect(picker, &FinaStatTemplateSelectForm::finishSelectingTemplateSignal, this,
            [&](std::string id, uint type) { chosen.emplace_back(id, type); });
    templates->selectRow(templateRow);
    child<QPushButton>(picker, "buttonNextStep")->click();
    // Next step hides the picker and opens the summary as the second step.
    QVERIFY(!picker->isVisible());
    QCOMPARE(chosen.size(), std::size_t(1));
    QCOMPARE(chosen.front().first, templateId);

    FinaStatChangeForm *summary = form->createForm();
    QVERIFY(summary);
    QVERIFY(summary->isVisible());
    QCOMPARE(summary->windowTitle(), QString::fromStdString(titleNewFinaStatStep2));
    QCOMPARE(child<QComboBox>(summary, "comboType")->currentText(), kind);
    // The type emitted with the template id becomes the index of the type combo.
    QCOMPARE(child<QComboBox>(summary, "comboType")->currentIndex(), int(chosen.front().second));
    if (periodKind != 0) {
        auto *kinds = child<QComboBox>(summary, "comboPeriodType");
        kinds->setCurrentIndex(periodKind);
        // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the
        // signal is emitted by hand to make the form react as it would to a user. The period combo
        // is read only after that.
        emit kinds->activated(periodKind);
        auto *periods = child<QComboBox>(summary, "comboPeriod");
        const int index = periods->findText(periodChoice);
        // A negative index means the chosen kind offers no such period.
        QVERIFY(index >= 0);
        periods->setCurrentIndex(index);
        emit periods->activated(index);
    }
    session->service().service().clearRequestLog();
    child<QPushButton>(summary, "buttonUpdate")->click();

    // The summary hides once the save has gone through.
    QTRY_VERIFY_WITH_TIMEOUT(!summary->isVisible(), waitMs);
    const auto posts = logged("POST", "fina-stat-list/");
    QCOMPARE(posts.size(), std::size_t(1));
    // The new statement is posted with the template's id in the query, and its line items come
    // from the service's copy of the template.
    QCOMPARE(posts.front().query, "source_template_id=" + templateId);
    const json body = json::parse(posts.front().body);
    QCOMPARE(QString::fromStdString(body["name"].get<std::string>()), name);
    QCOMPARE(QString::fromStdString(body["period"].get<std::string>()), period);
    QCOMPARE(body["company"], json(companyId));

    // The list reloads page 1, where this year's statement comes first.
    QTableView *table = tableOf(form.get());
    QTRY_VERIFY_WITH_TIMEOUT(column(table, 1).contains(name), waitMs);
    const std::string statementId =
        column(table, 0).at(column(table, 1).indexOf(name)).toStdString();
    QVERIFY(messages->texts().isEmpty());

    const std::vector<ItemShape> copied = itemsOnService(statementId);
    // Checking for items first keeps two empty lists from passing as a copy.
    QVERIFY(!copied.empty());
    QCOMPARE(copied, itemsOnService(templateId));
}

void TestFinaStatForm::emptyTemplateChoiceOpensNoSummary()
{
    auto form = openList();
    child<QPushButton>(form.get(), "buttonAdd")->click();
    QVERIFY(form->templatePicker());
    // The signal is emitted straight away with an empty id, as a picker would with nothing chosen;
    // no summary window may follow.
    emit form->templatePicker()->finishSelectingTemplateSignal(std::string(), 1);
    QVERIFY(!form->createForm());
}

void TestFinaStatForm::editSavesTheFirstSelectedSummary()
{
    auto form = openList();
    QTableView *table = tableOf(form.get());
    // Row 3 is selected before row 1, so the editor must show row 3.
    selectInOrder(table, {3, 1});
    const std::string chosenId = column(table, 0).at(3).toStdString();
    const QString chosenName = column(table, 1).at(3);
    child<QPushButton>(form.get(), "buttonEdit")->click();

    FinaStatChangeForm *edit = form->summaryEditForm();
    QVERIFY(edit);
    QVERIFY(edit->isVisible());
    QCOMPARE(edit->windowTitle(), QString::fromStdString(titleEditFinaStat));
    QCOMPARE(child<QLineEdit>(edit, "lineEditName")->text(), chosenName);
    QCOMPARE(child<QLineEdit>(edit, "lineEditCreator")->text(), QStringLiteral("demo"));
    QCOMPARE(child<QComboBox>(edit, "comboType")->currentText(), column(table, 2).at(3));
    // The period combo shows the first four characters of the row's period cell; a cell starting
    // with 2025 expects 2025.
    QCOMPARE(child<QComboBox>(edit, "comboPeriod")->currentText(), column(table, 4).at(3).left(4));

    // Only the description changes, so the name must come back unchanged after the save.
    child<QTextEdit>(edit, "textEditDesc")->setPlainText(QStringLiteral("审计后的数字"));
    session->service().service().clearRequestLog();
    child<QPushButton>(edit, "buttonUpdate")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!edit->isVisible(), waitMs);
    const auto puts = logged("PUT", "fina-stat-list/");
    QCOMPARE(puts.size(), std::size_t(1));
    QCOMPARE(puts.front().path, "/api/fina-stat-list/" + chosenId + "/");

    // The list reloads after the save, and the new description appears in column 8.
    QTRY_VERIFY_WITH_TIMEOUT(column(table, 8).contains(QStringLiteral("审计后的数字")), waitMs);
    // The row is looked up again by id because the reload may place it at another index.
    const int row = column(table, 0).indexOf(QString::fromStdString(chosenId));
    QCOMPARE(column(table, 8).at(row), QStringLiteral("审计后的数字"));
    QCOMPARE(column(table, 1).at(row), chosenName);
    const json stored =
        session->service().get("/api/fina-stat-list/" + chosenId + "/", session->token()).value();
    QCOMPARE(stored["desc"], json("审计后的数字"));
    QVERIFY(messages->texts().isEmpty());
}

QTEST_MAIN(TestFinaStatForm)
#include "tst_finastatform.moc"
