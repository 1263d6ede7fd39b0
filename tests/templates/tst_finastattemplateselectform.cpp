// The template picker against the stand-in service: paging label, the next step's signal and the
// read-only preview.
#include "constants.h"
#include "finastatdetailtemplateform.h"
#include "finastatdetailtemplatetreemodel.h"
#include "finastattemplateselectform.h"
#include "messagerecorder.h"
#include "signedinsession.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTreeView>
#include <QtTest>

Q_DECLARE_METATYPE(std::string)

class TestFinaStatTemplateSelectForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<std::string>("std::string"); }
    void nextStepNeedsASelection();
    void nextStepHandsOnIdAndKind();
    void previewIsReadOnlyAndReplacesTheLastOne();

private:
    static void waitForRows(FinaStatTemplateSelectForm &form)
    {
        auto *table = form.findChild<QTableView *>("tableView");
        QTRY_VERIFY(table->model()->rowCount() > 0);
        QTRY_VERIFY(form.findChild<QPushButton *>("buttonNextStep")->isEnabled());
    }
    static void selectRow(FinaStatTemplateSelectForm &form, int row)
    {
        auto *table = form.findChild<QTableView *>("tableView");
        table->selectRow(row);
    }
};

void TestFinaStatTemplateSelectForm::nextStepNeedsASelection()
{
    servicetest::SignedInSession session;
    testing::MessageRecorder messages;
    FinaStatTemplateSelectForm form({});
    form.show();
    waitForRows(form);
    QCOMPARE(form.findChild<QLabel *>("labelPageDetail")->text(), QStringLiteral("第1页/总1页"));
    QSignalSpy chosen(&form, &FinaStatTemplateSelectForm::finishSelectingTemplateSignal);
    form.findChild<QPushButton *>("buttonNextStep")->click();
    QCOMPARE(messages.texts(), QStringList{QString::fromStdString(msgSelectTemplateFirst)});
    QCOMPARE(chosen.count(), 0);
    QVERIFY(form.isVisible());
}

void TestFinaStatTemplateSelectForm::nextStepHandsOnIdAndKind()
{
    servicetest::SignedInSession session;
    testing::MessageRecorder messages;
    FinaStatTemplateSelectForm form({});
    form.show();
    waitForRows(form);
    auto *table = form.findChild<QTableView *>("tableView");
    const QString id = table->model()->index(1, 0).data().toString();
    QCOMPARE(table->model()->index(1, 2).data().toString(), QStringLiteral("利润表"));
    selectRow(form, 1);
    QSignalSpy chosen(&form, &FinaStatTemplateSelectForm::finishSelectingTemplateSignal);
    form.findChild<QPushButton *>("buttonNextStep")->click();
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(QString::fromStdString(chosen.at(0).at(0).value<std::string>()), id);
    QCOMPARE(chosen.at(0).at(1).toUInt(), 1u);
    QVERIFY(!form.isVisible());
    QVERIFY(messages.texts().isEmpty());
}

void TestFinaStatTemplateSelectForm::previewIsReadOnlyAndReplacesTheLastOne()
{
    servicetest::SignedInSession session;
    testing::MessageRecorder messages;
    FinaStatTemplateSelectForm form({});
    form.show();
    waitForRows(form);

    form.findChild<QPushButton *>("buttonPreview")->click();
    QVERIFY(!form.previewEditor()); // nothing selected: nothing happens
    QVERIFY(messages.texts().isEmpty());

    selectRow(form, 0);
    form.findChild<QPushButton *>("buttonPreview")->click();
    QCOMPARE(messages.texts(), QStringList{QString::fromStdString(msgPreviewReadOnly)});
    QPointer<FinaStatDetailTemplateForm> first = form.previewEditor();
    QVERIFY(first);
    auto *tree = first->findChild<QTreeView *>("treeView");
    QTRY_VERIFY(tree->model()->rowCount() > 0);
    QTRY_VERIFY(!first->findChild<QPushButton *>("buttonDelete")->isVisible());
    // The reply gave the window back; the tree stays without edit triggers.
    QCOMPARE(tree->editTriggers(), QAbstractItemView::NoEditTriggers);
    for (QPushButton *button : first->findChildren<QPushButton *>(QRegularExpression("^button")))
        QVERIFY2(!button->isVisible(), qPrintable(button->objectName()));

    selectRow(form, 1);
    form.findChild<QPushButton *>("buttonPreview")->click();
    QVERIFY(!first);
    QVERIFY(form.previewEditor());
}

QTEST_MAIN(TestFinaStatTemplateSelectForm)
#include "tst_finastattemplateselectform.moc"
