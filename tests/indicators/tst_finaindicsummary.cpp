// The package list and the package form against the stand-in service: what they show, the exact
// bodies they send, and how a refusal leaves the form.
#include "constants.h"
#include "finaindicdetailform.h"
#include "finaindicsummaryaddform.h"
#include "finaindicsummaryform.h"
#include "helpers.h"
#include "indicatortestkit.h"
#include "session.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

using indicatortest::bodyOf;
using indicatortest::clickButton;
using indicatortest::json;
using indicatortest::selectRowShowing;
using indicatortest::shownForm;
using indicatortest::tableOf;

// Drives the package list and the package form. The fixture, the messages recorder and the helpers
// answerDeleteQuestion, checkDeleted, checkNothingDeleted and saveAndWaitClosed are not declared
// here, so they come from indicatortest::WindowTest.
class TestFinaIndicSummary : public indicatortest::WindowTest
{
    Q_OBJECT

private slots:
    void listShowsTheVisiblePackages();
    void addSendsTheFormsBody();
    void editSendsTheRecordWithTheNewName();
    void failureKeepsTheFormAndTheNextPressSendsAgain_data();
    void failureKeepsTheFormAndTheNextPressSendsAgain();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
    void refusedDeleteKeepsThePackage();
    void withoutSelectionNothingHappens();
    void enterOpensTheIndicatorsOfTheSelectedPackage();

private:
    // Hook of the base class that this test implements by destroying the list form it owns.
    void closeWindows() override;
    // Opens the list and waits for page 1 with that many rows.
    bool openList(int expectedRows);

    // Owned here so that openList can replace it: assigning a new form destroys any list window an
    // earlier call opened.
    std::unique_ptr<FinaIndicSummaryForm> listForm;
};

void TestFinaIndicSummary::closeWindows()
{
    listForm.reset();
}

bool TestFinaIndicSummary::openList(int expectedRows)
{
    // A fresh form for each call, so every test starts from page 1 and a request log that holds
    // only this form's load.
    listForm = std::make_unique<FinaIndicSummaryForm>();
    listForm->show();
    // waitForPage gives a bool rather than failing by itself, so callers wrap it in QVERIFY and
    // the test stops when the page never arrives.
    return indicatortest::waitForPage(listForm.get(), expectedRows);
}

void TestFinaIndicSummary::listShowsTheVisiblePackages()
{
    // Made under the account in use before freshUser switches accounts, so the expected two rows
    // are the official package and "我的包".
    fixture->makePackage("别人的包", "说明");
    const std::string me = fixture->freshUser(); // another account's package is not listed
    fixture->makePackage("我的包", "我的说明");
    QVERIFY(openList(2));
    FinaIndicSummaryForm *form = listForm.get();
    // Kept alive for the whole function, the tester checks the table model's consistency on every
    // change and reports any breach as a QtTest failure.
    QAbstractItemModelTester tester(tableOf(form)->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);

    QCOMPARE(form->windowTitle(), QString::fromStdString(titleFinaIndicSummaryList));
    QCOMPARE(form->windowFlags(), Qt::Window | Qt::FramelessWindowHint);
    // "第1页/总1页" shows page 1 of 1: two rows fit on one page.
    QCOMPARE(form->findChild<QLabel *>("labelPageDetail")->text(), QStringLiteral("第1页/总1页"));
    QAbstractItemModel *model = tableOf(form)->model();
    QCOMPARE(model->columnCount(), 4);
    QStringList headers;
    for (int c = 0; c < 4; ++c)
        headers << model->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"名称", "创建时间", "创建者", "简介"}));
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("常用财务比率"));
    // The official package's creator column shows "官方", not an account name.
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("官方"));
    QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("我的包"));
    // A package the current account made shows that account's name as its creator.
    QCOMPARE(model->index(1, 2).data().toString(), QString::fromStdString(me));
    QCOMPARE(model->index(1, 3).data().toString(), QStringLiteral("我的说明"));
    // Only checks that the create time converted; the exact local time text depends on when the
    // fixture ran.
    QVERIFY(model->index(1, 1).data().toString() != QString::fromStdString(msgTimeFormatError));
    // The first list request asks for exactly "page=1" and nothing else in its query.
    QCOMPARE(fixture->sent("GET", "/api/fina-indic-list/").front().query, std::string("page=1"));
}

void TestFinaIndicSummary::addSendsTheFormsBody()
{
    // Only the official package exists at the start, so the new package must land on row 1.
    QVERIFY(openList(1));
    FinaIndicSummaryForm *list = listForm.get();
    clickButton(list, "buttonAdd");
    auto *form = shownForm<FinaIndicSummaryAddForm>();
    QVERIFY(form);
    QCOMPARE(form->windowTitle(), QStringLiteral("新建财务指标公式包"));
    QCOMPARE(form->findChild<QPushButton *>("buttonSave")->text(), QStringLiteral("新建"));
    QVERIFY(form->findChild<QLineEdit *>("lineEditName")->isVisible());
    // In add mode the creation time and creator fields are hidden, because nothing has been stored
    // yet.
    for (const char *hidden :
         {"lineEditCreateTime", "lineEditUser", "labelCreateTime", "labelCreateUser"})
        QVERIFY(!form->findChild<QWidget *>(hidden)->isVisible());

    // Blanks and quotes go as typed; nothing is trimmed.
    const QString name = QStringLiteral(" 偿债 \"核心\" 指标 ");
    form->findChild<QLineEdit *>("lineEditName")->setText(name);
    // The spy must exist before the click, or an emit made during the reply would be missed.
    QSignalSpy done(form, &FinaIndicSummaryAddForm::addOrUpdateItemSignal);
    clickButton(form, "buttonSave");
    // The save goes out asynchronously, so the count is polled until the signal has fired once.
    QTRY_COMPARE(done.count(), 1);
    QVERIFY(!form->isVisible());

    const auto posts = fixture->sent("POST", "/api/fina-indic-list/");
    QCOMPARE(posts.size(), std::size_t(1));
    // The add body has a fixed shape: is_staff_only false, sorting_factor 0, empty create_time and
    // desc, and the fixture's user id as create_user.
    QCOMPARE(bodyOf(posts.front()), (json{{"name", name.toStdString()},
                                          {"is_staff_only", false},
                                          {"sorting_factor", 0},
                                          {"create_time", ""},
                                          {"create_user", fixture->userId()},
                                          {"desc", ""}}));
    // The list reloads after the add; the name comes back unchanged, including its outer blanks
    // and inner quotes.
    QTRY_COMPARE(tableOf(list)->model()->rowCount(), 2);
    QCOMPARE(tableOf(list)->model()->index(1, 0).data().toString(), name);
    // A successful add shows no message at all.
    QVERIFY(messages->texts().isEmpty());
}

void TestFinaIndicSummary::editSendsTheRecordWithTheNewName()
{
    const std::string id = fixture->makePackage("旧名字", "保留的说明");
    // The record is read straight from the service, so that the form's fields and the PUT body can
    // be compared against what is actually stored.
    const json stored =
        fixture->service().get("/api/fina-indic-list/" + id + "/", fixture->token()).value();
    QVERIFY(openList(2));
    FinaIndicSummaryForm *list = listForm.get();
    QVERIFY(selectRowShowing(list, 0, QStringLiteral("旧名字")));
    clickButton(list, "buttonEdit");
    auto *form = shownForm<FinaIndicSummaryAddForm>();
    QVERIFY(form);
    QCOMPARE(form->windowTitle(), QStringLiteral("编辑财务指标公式包"));
    QCOMPARE(form->findChild<QPushButton *>("buttonSave")->text(), QStringLiteral("保存"));
    QCOMPARE(form->findChild<QLineEdit *>("lineEditName")->text(), QStringLiteral("旧名字"));
    QCOMPARE(form->findChild<QLineEdit *>("lineEditUser")->text(),
             QString::fromStdString(stored["create_user_name"]));
    QCOMPARE(form->findChild<QLineEdit *>("lineEditCreateTime")->text(),
             QString::fromStdString(vorn::isoToLocalTimeText(stored["create_time"])));
    // In edit mode the creation time field is shown, the opposite of add mode.
    QVERIFY(form->findChild<QLineEdit *>("lineEditCreateTime")->isVisible());

    form->findChild<QLineEdit *>("lineEditName")->setText(QStringLiteral("新名字"));
    saveAndWaitClosed(form);

    const auto puts = fixture->sent("PUT", "/api/fina-indic-list/");
    QCOMPARE(puts.size(), std::size_t(1));
    // The PUT goes to the record's own path, made from its id.
    QCOMPARE(puts.front().path, "/api/fina-indic-list/" + id + "/");
    // Only the name differs from the stored record; create_time and desc are sent back exactly as
    // the service holds them.
    QCOMPARE(bodyOf(puts.front()), (json{{"name", "新名字"},
                                         {"is_staff_only", false},
                                         {"sorting_factor", 0},
                                         {"create_time", stored["create_time"]},
                                         {"create_user", fixture->userId()},
                                         {"desc", "保留的说明"}}));
    QTRY_COMPARE(tableOf(list)->model()->index(1, 0).data().toString(), QStringLiteral("新名字"));
    // The reload after an edit asks for page 1 again.
    QCOMPARE(fixture->sent("GET", "/api/fina-indic-list/").back().query, std::string("page=1"));
}

void TestFinaIndicSummary::failureKeepsTheFormAndTheNextPressSendsAgain_data()
{
    // clang-format off
    QTest::addColumn<bool>("addMode");
    // status is the HTTP code injected for the first save; message is the single text the user
    // must then see.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // A 400 shows the service's own text, while a 500 falls back to msgNetworkError and a 403 on
    // update shows msgNoOperationPermission.
    QTest::newRow("create refused with a reason") << true << 400 << "模拟的故障";
    QTest::newRow("create hits a server error") << true << 500 << QString::fromStdString(msgNetworkError);
    QTest::newRow("update not allowed") << false << 403 << QString::fromStdString(msgNoOperationPermission);
    // clang-format on
}

void TestFinaIndicSummary::failureKeepsTheFormAndTheNextPressSendsAgain()
{
    QFETCH(bool, addMode);
    QFETCH(int, status);
    QFETCH(QString, message);
    const std::string id = fixture->makePackage("待改");
    // Clears what the package creation sent, so the counts below only see this test's saves.
    fixture->forgetRequests();
    QVERIFY(openList(2));
    FinaIndicSummaryForm *list = listForm.get();
    const std::string method = addMode ? "POST" : "PUT";
    const std::string path = addMode ? "/api/fina-indic-list/" : "/api/fina-indic-list/" + id + "/";
    // Fails only the first matching request: the second press below succeeds against the same
    // method and path.
    fixture->service().service().injectFailure(method, path, {status, 0, false});
    if (!addMode)
        QVERIFY(selectRowShowing(list, 0, QStringLiteral("待改")));
    clickButton(list, addMode ? "buttonAdd" : "buttonEdit");
    auto *form = shownForm<FinaIndicSummaryAddForm>();
    QVERIFY(form);
    form->findChild<QLineEdit *>("lineEditName")->setText(QStringLiteral("第二次"));
    QSignalSpy done(form, &FinaIndicSummaryAddForm::addOrUpdateItemSignal);
    auto *save = form->findChild<QPushButton *>("buttonSave");
    save->click();
    // QTRY is needed because the failure arrives asynchronously.
    QTRY_COMPARE(messages->count(), 1);
    QCOMPARE(messages->texts().front(), message);
    // The save button is disabled while a request is out and must come back enabled.
    QTRY_VERIFY(save->isEnabled());
    QVERIFY(form->isVisible());
    // After a failure the form stays open and keeps what the user typed.
    QCOMPARE(form->findChild<QLineEdit *>("lineEditName")->text(), QStringLiteral("第二次"));
    QCOMPARE(done.count(), 0);
    // A failed save is sent once; nothing is resent until the user presses again.
    QCOMPARE(fixture->sent(method, path).size(), std::size_t(1));

    save->click();
    QTRY_COMPARE(done.count(), 1);
    QVERIFY(!form->isVisible());
    const auto sent = fixture->sent(method, path);
    QCOMPARE(sent.size(), std::size_t(2));
    // The second press rebuilds an identical body from the form.
    QCOMPARE(sent[1].body, sent[0].body);
    // Still one message: the successful retry adds none.
    QCOMPARE(messages->count(), 1);
}

void TestFinaIndicSummary::deleteAsksFirst_data()
{
    // Rows come from the shared kit; each gives the answer "yes" to the delete question.
    indicatortest::addDeleteAnswerRows();
}

void TestFinaIndicSummary::deleteAsksFirst()
{
    QFETCH(bool, yes);
    const std::string id = fixture->makePackage("将删除");
    QVERIFY(openList(2));
    FinaIndicSummaryForm *list = listForm.get();
    // The question text must match exactly, including the package name in brackets and the
    // trailing blank.
    answerDeleteQuestion(list, 0, QStringLiteral("将删除"),
                         QStringLiteral("确定要删除这份财务指标公式包（将删除）吗? "), yes);
    // Stops here because the helper failed inside; the checks below would only add confusing
    // failures.
    if (QTest::currentTestFailed())
        return;
    if (!yes) {
        // Declining sends no DELETE and keeps both rows.
        checkNothingDeleted(list, "/api/fina-indic-list/");
        QTRY_COMPARE(tableOf(list)->model()->rowCount(), 2);
        return;
    }
    checkDeleted(list, 1, "/api/fina-indic-list/" + id + "/");
    // After a delete the list reloads from page 1.
    QCOMPARE(fixture->sent("GET", "/api/fina-indic-list/").back().query, std::string("page=1"));
}

void TestFinaIndicSummary::refusedDeleteKeepsThePackage()
{
    QVERIFY(openList(1));
    FinaIndicSummaryForm *list = listForm.get();
    // Row 0 is the official package, which this account may not delete.
    tableOf(list)->selectRow(0); // the official package: staff only
    clickButton(list, "buttonDel");
    // Two messages are recorded, and the refusal must be the last of them.
    QTRY_COMPARE(messages->count(), 2);
    QCOMPARE(messages->texts().last(), QString::fromStdString(msgNoDeletePermission));
    // The delete button becomes usable again after the refusal.
    QTRY_VERIFY(list->findChild<QAbstractButton *>("buttonDel")->isEnabled());
    QCOMPARE(tableOf(list)->model()->rowCount(), 1);
    // Only the first load: a refused delete triggers no reload.
    QCOMPARE(fixture->sent("GET", "/api/fina-indic-list/").size(), std::size_t(1));
}

void TestFinaIndicSummary::withoutSelectionNothingHappens()
{
    QVERIFY(openList(1));
    FinaIndicSummaryForm *list = listForm.get();
    // Counting top-level widgets catches any window that opens, whatever its type.
    const int windows = QApplication::topLevelWidgets().size();
    // Edit, enter and delete each need a selected row; with none selected they must do nothing.
    for (const char *button : {"buttonEdit", "buttonEnter", "buttonDel"})
        clickButton(list, button);
    QCOMPARE(QApplication::topLevelWidgets().size(), windows);
    QVERIFY(messages->texts().isEmpty());
    // A reload asked for here is the second request the service sees.
    QVERIFY(QMetaObject::invokeMethod(list, "refreshViewSlot"));
    // Two requests in the whole log, both list loads, proves the three clicks sent nothing.
    QTRY_COMPARE(fixture->service().service().requestLog().size(), std::size_t(2));
    QCOMPARE(fixture->sent("GET", "/api/fina-indic-list/").size(), std::size_t(2));
}

void TestFinaIndicSummary::enterOpensTheIndicatorsOfTheSelectedPackage()
{
    const std::string id = fixture->makePackage("两项");
    // Two indicators in the new package, so the detail window must show exactly two rows.
    fixture->makeIndicator(id, "甲", "a1", "{{yysr}} + 1");
    fixture->makeIndicator(id, "乙", "a2", "{{yysr}} + 2");
    QVERIFY(openList(2));
    FinaIndicSummaryForm *list = listForm.get();
    QVERIFY(selectRowShowing(list, 0, QStringLiteral("两项")));
    clickButton(list, "buttonEnter");
    // QPointer turns null when the window is deleted, which the check after the double click
    // relies on.
    QPointer<FinaIndicDetailForm> first = shownForm<FinaIndicDetailForm>();
    QVERIFY(first);
    QTRY_COMPARE(tableOf(first)->model()->rowCount(), 2);
    // The detail request is filtered by the package id and starts at page 1.
    QCOMPARE(fixture->sent("GET", "/api/fina-indic-detail-list/").back().query,
             "summary=" + id + "&page=1");

    // A double click on the official package replaces the window opened first.
    tableOf(list)->selectRow(0);
    // The signal is emitted directly, without simulating mouse events; column 1 is enough because
    // the whole row is selected.
    emit tableOf(list)->doubleClicked(tableOf(list)->model()->index(0, 1));
    // Checked at once, not polled: the first detail window is deleted before the new one is
    // opened.
    QVERIFY(first.isNull());
    auto *second = shownForm<FinaIndicDetailForm>();
    QVERIFY(second);
    // The official package holds at least 15 indicators, so the new window shows different content
    // from the first.
    QTRY_VERIFY(tableOf(second)->model()->rowCount() >= 15);
}

QTEST_MAIN(TestFinaIndicSummary)
#include "tst_finaindicsummary.moc"
