// A package's indicator list and the indicator form against the stand-in service: the query that
// names the package, the exact bodies, a formula sent as typed, and how a refusal leaves the form.
#include "constants.h"
#include "finaindicdetailaddoreditform.h"
#include "finaindicdetailform.h"
#include "helpers.h"
#include "indicatortestkit.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using indicatortest::bodyOf;
using indicatortest::clickButton;
using indicatortest::json;
using indicatortest::selectRowShowing;
using indicatortest::shownForm;
using indicatortest::tableOf;

// Each test creates its own package under the fresh account and opens a FinaIndicDetailForm on it.
// It drives the list and its add/edit form by object names and checks the logged requests.
class TestFinaIndicDetail : public indicatortest::WindowTest
{
    Q_OBJECT

private slots:
    void listShowsThePackagesIndicators();
    void addSendsTheFormulaAsTyped_data();
    void addSendsTheFormulaAsTyped();
    void editSendsToTheIndicatorsOwnResource();
    void everyEditEntryOpensTheFirstSelectedRow_data();
    void everyEditEntryOpensTheFirstSelectedRow();
    void deleteAsksFirst_data();
    void deleteAsksFirst();

private:
    void closeWindows() override;
    // A package of the signed-in account, shared as the package list shares it.
    std::shared_ptr<vorn::FinaIndicSummary> package(const std::string &id);
    // Shows a new list for the package, replacing any earlier one, and returns whether its first
    // page arrived with expectedRows rows.
    bool openList(const std::string &packageId, int expectedRows);

    std::unique_ptr<FinaIndicDetailForm> listForm;
};

void TestFinaIndicDetail::closeWindows()
{
    listForm.reset();
}

std::shared_ptr<vorn::FinaIndicSummary> TestFinaIndicDetail::package(const std::string &id)
{
    // Only id and name are filled; the list's query takes the package id from here.
    auto record = std::make_shared<vorn::FinaIndicSummary>();
    record->id = id;
    record->name = "测试包";
    return record;
}

bool TestFinaIndicDetail::openList(const std::string &packageId, int expectedRows)
{
    listForm = std::make_unique<FinaIndicDetailForm>(package(packageId));
    listForm->show();
    return indicatortest::waitForPage(listForm.get(), expectedRows);
}

void TestFinaIndicDetail::listShowsThePackagesIndicators()
{
    const std::string id = fixture->makePackage("两项");
    const std::string first = fixture->makeIndicator(id, "甲", "a1", "{{yysr}} + 1");
    fixture->makeIndicator(id, "乙", "a2", "{{yysr}} * 2");
    // The log is cleared after setup, so the single GET counted below is the list's own.
    fixture->forgetRequests();
    QVERIFY(openList(id, 2));
    FinaIndicDetailForm *list = listForm.get();
    // Checks the table model's consistency for as long as the tester lives, reporting breaches as
    // QtTest failures.
    QAbstractItemModelTester tester(tableOf(list)->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(list->windowTitle(), QString::fromStdString(titleFinaIndicList));
    QCOMPARE(list->findChild<QLabel *>("labelPageDetail")->text(), QStringLiteral("第1页/总1页"));
    const auto gets = fixture->sent("GET", "/api/fina-indic-detail-list/");
    QCOMPARE(gets.size(), std::size_t(1));
    // The package travels in the query as summary, ahead of the page number.
    QCOMPARE(gets.front().query, "summary=" + id + "&page=1");

    QAbstractItemModel *model = tableOf(list)->model();
    QStringList headers, cells;
    for (int c = 0; c < model->columnCount(); ++c) {
        headers << model->headerData(c, Qt::Horizontal).toString();
        cells << model->index(0, c).data().toString();
    }
    QCOMPARE(headers,
             (QStringList{"id", "名称", "代码(code)", "求值公式", "创建时间", "创建者", "简介"}));
    // Column 4, the creation time, is not compared; column 5 must show the account's username as
    // the service reports it.
    QCOMPARE(cells.mid(0, 4),
             (QStringList{QString::fromStdString(first), "甲", "a1", "{{yysr}} + 1"}));
    QCOMPARE(
        cells[5],
        QString::fromStdString(
            fixture->service().get("/api/user-extra-info/", fixture->token()).value()["username"]));
}

void TestFinaIndicDetail::addSendsTheFormulaAsTyped_data()
{
    // Whether the service takes the formula is its own business; the body carries it unchanged.
    // clang-format off
    QTest::addColumn<QString>("formula");
    // Of these formulas the service takes the first two and refuses the last three.
    QTest::addColumn<bool>("accepted");
    QTest::newRow("blanks inside the braces") << "{{ jlr }}  /  {{zczj}} * 100" << true;
    QTest::newRow("nested parentheses") << "(({{ldzc}} - {{ch}})) / {{ldfz}}" << true;
    QTest::newRow("quotes") << R"("{{jlr}}" + '1')" << false;
    QTest::newRow("chinese text") << "{{jlr}} / 资产总计" << false;
    QTest::newRow("a stray brace") << "{{jlr}} / {zczj}}" << false;
    // clang-format on
}

void TestFinaIndicDetail::addSendsTheFormulaAsTyped()
{
    QFETCH(QString, formula);
    QFETCH(bool, accepted);
    const std::string id = fixture->makePackage("新增");
    // A new package has no indicators, so the first page must arrive empty.
    QVERIFY(openList(id, 0));
    FinaIndicDetailForm *list = listForm.get();
    clickButton(list, "buttonAdd");
    auto *form = shownForm<FinaIndicDetailAddOrEditForm>();
    QVERIFY(form);
    QCOMPARE(form->windowTitle(), QStringLiteral("新建财务指标"));
    QCOMPARE(form->findChild<QPushButton *>("buttonSave")->text(), QStringLiteral("新建"));
    // A new indicator shows only the four editable fields, all empty, while the id and creation
    // rows and their labels stay hidden.
    for (const char *shown : {"lineEditName", "lineEditCode", "lineEditFormula", "lineEditDesc"}) {
        QVERIFY(form->findChild<QLineEdit *>(shown)->isVisible());
        QVERIFY(form->findChild<QLineEdit *>(shown)->text().isEmpty());
    }
    for (const char *hidden : {"lineEditId", "lineEditCreateTime", "lineEditCreateUser", "labelID",
                               "labelCreateTime", "labelCreateUser"})
        QVERIFY(!form->findChild<QWidget *>(hidden)->isVisible());

    form->findChild<QLineEdit *>("lineEditName")->setText(QStringLiteral("自定义 比率"));
    form->findChild<QLineEdit *>("lineEditCode")->setText(QStringLiteral("zdy"));
    form->findChild<QLineEdit *>("lineEditFormula")->setText(formula);
    form->findChild<QLineEdit *>("lineEditDesc")->setText(QStringLiteral("说明"));
    QSignalSpy done(form, &FinaIndicDetailAddOrEditForm::addOrUpdateItemSignal);
    fixture->forgetRequests();
    auto *save = form->findChild<QPushButton *>("buttonSave");
    save->click();

    // Waits for either outcome: the form's signal when the service accepts, or one message when it
    // refuses.
    QTRY_VERIFY(done.count() == 1 || messages->count() == 1);
    const auto posts = fixture->sent("POST", "/api/fina-indic-detail-list/");
    QCOMPARE(posts.size(), std::size_t(1));
    QCOMPARE(posts.front().query, "summary=" + id);
    // The body is identical either way. The package id appears in both query and body, and
    // sorting_factor, create_time and create_user are zero or empty for a new record.
    QCOMPARE(bodyOf(posts.front()), (json{{"name", "自定义 比率"},
                                          {"code", "zdy"},
                                          {"summary", id},
                                          {"formula", formula.toStdString()},
                                          {"sorting_factor", 0},
                                          {"create_time", ""},
                                          {"create_user", 0},
                                          {"desc", "说明"}}));
    if (accepted) {
        QCOMPARE(done.count(), 1);
        QVERIFY(!form->isVisible());
        // After acceptance the list reloads and shows the formula in column 3 exactly as typed.
        QTRY_COMPARE(tableOf(list)->model()->rowCount(), 1);
        QCOMPARE(tableOf(list)->model()->index(0, 3).data().toString(), formula);
        return;
    }

    // Refused: the service's reason, the form as typed, and the next press sends again.
    QVERIFY(messages->texts().front().startsWith(QStringLiteral("求值公式")));
    QTRY_VERIFY(save->isEnabled());
    QVERIFY(form->isVisible());
    QCOMPARE(form->findChild<QLineEdit *>("lineEditFormula")->text(), formula);
    // A formula of the accepted kind, so the second press must succeed.
    form->findChild<QLineEdit *>("lineEditFormula")->setText(QStringLiteral("{{jlr}} / {{zczj}}"));
    save->click();
    QTRY_COMPARE(done.count(), 1);
    QVERIFY(!form->isVisible());
    // Both presses reached the service: the refused one and this one.
    QCOMPARE(fixture->sent("POST", "/api/fina-indic-detail-list/").size(), std::size_t(2));
    QTRY_COMPARE(tableOf(list)->model()->rowCount(), 1);
}

void TestFinaIndicDetail::editSendsToTheIndicatorsOwnResource()
{
    const std::string id = fixture->makePackage("修改");
    const std::string indicator = fixture->makeIndicator(id, "旧", "old", "{{yysr}} + 1");
    // The stored record is read straight from the service to learn the creation time and creator
    // name the form should show.
    const json stored = fixture->service()
                            .get("/api/fina-indic-detail-list/?summary=" + id, fixture->token())
                            .value()["results"][0];
    QVERIFY(openList(id, 1));
    FinaIndicDetailForm *list = listForm.get();
    tableOf(list)->selectRow(0);
    clickButton(list, "buttonEdit");
    auto *form = shownForm<FinaIndicDetailAddOrEditForm>();
    QVERIFY(form);
    QCOMPARE(form->windowTitle(), QStringLiteral("编辑财务指标"));
    QCOMPARE(form->findChild<QPushButton *>("buttonSave")->text(), QStringLiteral("保存"));
    const auto text = [form](const char *name) {
        return form->findChild<QLineEdit *>(name)->text().toStdString();
    };
    QCOMPARE(text("lineEditId"), indicator);
    QCOMPARE(text("lineEditName"), std::string("旧"));
    QCOMPARE(text("lineEditCode"), std::string("old"));
    QCOMPARE(text("lineEditFormula"), std::string("{{yysr}} + 1"));
    // The form shows the creation time as local time text, while the PUT body below must carry the
    // stored value unchanged.
    QCOMPARE(text("lineEditCreateTime"), vorn::isoToLocalTimeText(stored["create_time"]));
    QCOMPARE(text("lineEditCreateUser"), stored["create_user_name"].get<std::string>());
    QVERIFY(form->findChild<QLineEdit *>("lineEditId")->isVisible());

    form->findChild<QLineEdit *>("lineEditName")->setText(QStringLiteral("新"));
    form->findChild<QLineEdit *>("lineEditFormula")->setText(QStringLiteral("{{yysr}} - {{yycb}}"));
    // What is typed into the read-only rows is never sent.
    form->findChild<QLineEdit *>("lineEditId")->setText(QStringLiteral("other"));
    saveAndWaitClosed(form);
    const auto puts = fixture->sent("PUT", "/api/");
    QCOMPARE(puts.size(), std::size_t(1));
    // The path comes from the indicator's real id, not the edited lineEditId, and the empty query
    // leaves the package id to the body.
    QCOMPARE(puts.front().path, "/api/fina-indic-detail-list/" + indicator + "/");
    QCOMPARE(puts.front().query, std::string());
    // create_user is the account's numeric id, although the form shows its name.
    QCOMPARE(bodyOf(puts.front()), (json{{"name", "新"},
                                         {"code", "old"},
                                         {"summary", id},
                                         {"formula", "{{yysr}} - {{yycb}}"},
                                         {"sorting_factor", 0},
                                         {"create_time", stored["create_time"]},
                                         {"create_user", fixture->userId()},
                                         {"desc", ""}}));
    QTRY_COMPARE(tableOf(list)->model()->index(0, 1).data().toString(), QStringLiteral("新"));
    // After the save the list reloads page 1 of the same package.
    QCOMPARE(fixture->sent("GET", "/api/fina-indic-detail-list/").back().query,
             "summary=" + id + "&page=1");
}

void TestFinaIndicDetail::everyEditEntryOpensTheFirstSelectedRow_data()
{
    // clang-format off
    QTest::addColumn<QString>("entry");
    QTest::newRow("edit button") << "buttonEdit";
    QTest::newRow("enter button") << "buttonEnter";
    QTest::newRow("double click") << "doubleClick";
    // clang-format on
}

void TestFinaIndicDetail::everyEditEntryOpensTheFirstSelectedRow()
{
    QFETCH(QString, entry);
    const std::string id = fixture->makePackage("入口");
    fixture->makeIndicator(id, "甲", "a1", "{{yysr}} + 1");
    fixture->makeIndicator(id, "乙", "a2", "{{yysr}} + 2");
    QVERIFY(openList(id, 2));
    FinaIndicDetailForm *list = listForm.get();
    const auto open = [&] {
        // The double click passes row 0's index, so this entry passes only if the form follows the
        // selection rather than the clicked index.
        if (entry == "doubleClick")
            emit tableOf(list)->doubleClicked(tableOf(list)->model()->index(0, 2));
        else
            clickButton(list, qPrintable(entry));
    };
    open(); // nothing selected: nothing opens
    QVERIFY(!shownForm<FinaIndicDetailAddOrEditForm>());
    QVERIFY(messages->texts().isEmpty());

    QVERIFY(selectRowShowing(list, 1, QStringLiteral("乙")));
    open();
    // QPointer turns null when its form is deleted, which lets the next step see the first form
    // go.
    QPointer<FinaIndicDetailAddOrEditForm> first = shownForm<FinaIndicDetailAddOrEditForm>();
    QVERIFY(first);
    QCOMPARE(first->findChild<QLineEdit *>("lineEditName")->text(), QStringLiteral("乙"));
    open(); // the second one replaces the first
    QVERIFY(first.isNull());
    // shownForm returns null when two forms are visible, so this also proves that only one is
    // left.
    QVERIFY(shownForm<FinaIndicDetailAddOrEditForm>());
}

void TestFinaIndicDetail::deleteAsksFirst_data()
{
    indicatortest::addDeleteAnswerRows();
}

void TestFinaIndicDetail::deleteAsksFirst()
{
    QFETCH(bool, yes);
    const std::string id = fixture->makePackage("删除");
    const std::string indicator = fixture->makeIndicator(id, "将删除", "d1", "{{yysr}}");
    // A second indicator ensures that after a Yes one row remains to check.
    fixture->makeIndicator(id, "留下", "d2", "{{yysr}}");
    QVERIFY(openList(id, 2));
    FinaIndicDetailForm *list = listForm.get();
    answerDeleteQuestion(list, 1, QStringLiteral("将删除"),
                         QStringLiteral("确定要删除这项财务指标（将删除）吗? "), yes);
    // A failed check inside the helper returns only from the helper, so the test must stop here
    // itself.
    if (QTest::currentTestFailed())
        return;
    if (!yes) {
        checkNothingDeleted(list, "/api/fina-indic-detail-list/");
        return;
    }
    checkDeleted(list, 1, "/api/fina-indic-detail-list/" + indicator + "/");
    QCOMPARE(tableOf(list)->model()->index(0, 1).data().toString(), QStringLiteral("留下"));
}

// Runs the slots under a QApplication; the moc include is needed because Q_OBJECT is declared in
// this .cpp.
QTEST_MAIN(TestFinaIndicDetail)
#include "tst_finaindicdetail.moc"
