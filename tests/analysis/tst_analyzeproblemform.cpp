/*
 * Checks AnalyzeProblemForm, which shows the problems of an AnalyzeAction in a read-only
 * two-column table of kind text and detail under its own header labels. Codes 1 to 3 map to fixed
 * kind texts, and any other code, zero and negatives included, is shown as its number. The form
 * copies the problems when built, so the action may be freed at once, and both of its buttons only
 * hide it.
 */
#include "analyzeproblemform.h"
#include "analyzeproblemmodel.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace {

// Sets only code and detail, the two fields the table shows.
vorn::AnalyzeProblem problem(int code, const std::string &detail)
{
    vorn::AnalyzeProblem p;
    p.problem_code = code;
    p.detail = detail;
    return p;
}

} // namespace

class TestAnalyzeProblemForm : public QObject
{
    Q_OBJECT

private slots:
    void showsEveryProblemWithItsCode();
    void problemKindText_data();
    void problemKindText();
    void keepsItsOwnCopy();
    void bothButtonsOnlyClose_data();
    void bothButtonsOnlyClose();
};

void TestAnalyzeProblemForm::showsEveryProblemWithItsCode()
{
    vorn::AnalyzeAction action;
    action.problems = {problem(1, "缺少2021年报的资产负债表"), problem(0, "代码为零"),
                       problem(2, "资产总计与负债和所有者权益总计不相等")};
    AnalyzeProblemForm form(&action);
    // The table is found by object name, and its model is read as a view would read it.
    auto *view = form.findChild<QTableView *>(QStringLiteral("tableView"));
    QAbstractItemModel *model = view->model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    QCOMPARE(form.windowTitle(), QStringLiteral("发现以下问题"));
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(model->columnCount(), 2);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("错误类型"));
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("详情"));
    // Rows carry no vertical header text.
    QVERIFY(!model->headerData(0, Qt::Vertical).isValid());
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("缺少财务报表"));
    QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("0")); // not an empty cell
    QCOMPARE(model->index(2, 1).data().toString(),
             QStringLiteral("资产总计与负债和所有者权益总计不相等"));
    QVERIFY(!model->index(0, 0).data(Qt::EditRole).isValid());
    // The kind column is given a width of 200.
    QCOMPARE(view->columnWidth(0), 200);
}

void TestAnalyzeProblemForm::problemKindText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("missing statement") << 1 << QStringLiteral("缺少财务报表");
    QTest::newRow("statements do not add up") << 2 << QStringLiteral("报表数据异常");
    QTest::newRow("time limit") << 3 << QStringLiteral("分析超时");
    // A code with no text of its own is shown in decimal, and so is a negative one.
    QTest::newRow("unknown code: the number") << 7 << QStringLiteral("7");
    QTest::newRow("negative code") << -1 << QStringLiteral("-1");
}

void TestAnalyzeProblemForm::problemKindText()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    vorn::AnalyzeAction action;
    action.problems = {problem(code, "x")};
    AnalyzeProblemForm form(&action);
    QAbstractItemModel *model = form.findChild<QTableView *>(QStringLiteral("tableView"))->model();
    QCOMPARE(model->index(0, 0).data().toString(), text);
}

void TestAnalyzeProblemForm::keepsItsOwnCopy()
{
    auto action = std::make_unique<vorn::AnalyzeAction>();
    action->problems = {problem(5, "第一条")};
    AnalyzeProblemForm form(action.get());
    // The action is freed before the model is read. The row and its detail remain, so the form
    // holds its own copy.
    action.reset();
    QAbstractItemModel *model = form.findChild<QTableView *>(QStringLiteral("tableView"))->model();
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("第一条"));
}

void TestAnalyzeProblemForm::bothButtonsOnlyClose_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("确定") << QStringLiteral("buttonOk");
    QTest::newRow("关闭") << QStringLiteral("buttonClose");
}

void TestAnalyzeProblemForm::bothButtonsOnlyClose()
{
    QFETCH(QString, button);
    vorn::AnalyzeAction action;
    action.problems = {problem(1, "x")};
    // The form is made on the heap and watched through a QPointer, so after the click the test can
    // tell hiding from deletion. It is deleted by hand at the end.
    QPointer<AnalyzeProblemForm> form = new AnalyzeProblemForm(&action);
    form->show();
    form->findChild<QPushButton *>(button)->click();
    QVERIFY(!form.isNull());
    QVERIFY(!form->isVisible());
    delete form.data();
}

QTEST_MAIN(TestAnalyzeProblemForm)
#include "tst_analyzeproblemform.moc"
