// The template picker against the stand-in service: paging label, the next step's signal and the
// read-only preview.
#include "constants.h"
#include "finastatdetailtemplateform.h"
#include "finastatdetailtemplatetreemodel.h"
#include "finastattemplateselectform.h"
#include "messagerecorder.h"
#include "scriptedsession.h"
#include "signedinsession.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

// Declaring std::string as a metatype lets QSignalSpy keep the signal's std::string argument in a
// QVariant; initTestCase registers it by name.
Q_DECLARE_METATYPE(std::string)

class TestFinaStatTemplateSelectForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<std::string>("std::string"); }
    void nextStepNeedsASelection();
    void nextStepHandsOnIdAndKind();
    void previewIsReadOnlyAndReplacesTheLastOne();
    void previewOpensTheRowAskedAboutWhilePage2Lands_data();
    void previewOpensTheRowAskedAboutWhilePage2Lands();

private:
    // Waits for at least one row and for the next-step button to become enabled, which the tests
    // take as the end of the load.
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
    // The service's templates fit on one page, so the label reads page 1 of 1.
    QCOMPARE(form.findChild<QLabel *>("labelPageDetail")->text(), QStringLiteral("第1页/总1页"));
    QSignalSpy chosen(&form, &FinaStatTemplateSelectForm::finishSelectingTemplateSignal);
    form.findChild<QPushButton *>("buttonNextStep")->click();
    // Without a selection, the click only shows the select-first message: no signal is emitted and
    // the form stays open.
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
    // Column 0 holds the id and column 2 the kind; row 1 is a 利润表, whose kind goes out as 1.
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
    // With no selection, no preview is made and no message is shown.
    QVERIFY(!form.previewEditor()); // nothing selected: nothing happens
    QVERIFY(messages.texts().isEmpty());

    selectRow(form, 0);
    form.findChild<QPushButton *>("buttonPreview")->click();
    // Opening a preview first shows the read-only note.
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
    // The QPointer is null once a second preview opens, so the first one has been destroyed.
    QVERIFY(!first);
    QVERIFY(form.previewEditor());
}

void TestFinaStatTemplateSelectForm::previewOpensTheRowAskedAboutWhilePage2Lands_data()
{
    // clang-format off
    QTest::addColumn<int>("row");
    // Page 2 has only two rows, 0 and 1, so row 9 exists on page 1 alone.
    QTest::newRow("a row page 2 has too") << 1;
    QTest::newRow("a row past page 2's end") << 9;
    // clang-format on
}

// Ten templates on page 1, two on a slow page 2: the preview asked for on page 1 shows the
// template double-clicked, whatever arrives while its note is open.
void TestFinaStatTemplateSelectForm::previewOpensTheRowAskedAboutWhilePage2Lands()
{
    QFETCH(int, row);
    testing::ScriptedSession session("token");
    // Any other path gets 404; page 2 holds t11 and t12 and is answered 300 later, while page 1
    // holds t1 to t10 with no delay, and both report a count of 12.
    session.server.setHandler([](const testing::RecordedRequest &request) {
        if (request.path != "/fina-stat-list/")
            return testing::ScriptedReply{404, "{}"};
        const bool second = request.target.find("page=2") != std::string::npos;
        std::string results;
        for (int i = second ? 11 : 1; i <= (second ? 12 : 10); ++i) {
            const std::string n = std::to_string(i);
            results += (results.empty() ? "" : ", ") + std::string(R"({"id": "t)") + n +
                       R"(", "name": "模板)" + n + R"(", "is_template": true, "trade": 1})";
        }
        return testing::ScriptedReply{200, R"({"count": 12, "results": [)" + results + "]}",
                                      "application/json", second ? 300 : 0};
    });
    FinaStatTemplateSelectForm form({});
    form.show();
    waitForRows(form);
    auto *table = form.findChild<QTableView *>("tableView");
    // The name on page 1 at this row, for example 模板10 for row 9.
    const QString asked = table->model()->index(row, 1).data().toString();
    QCOMPARE(asked, QStringLiteral("模板%1").arg(row + 1));

    // Page 2 is requested but is slow, so the row is selected on page 1, which is still shown.
    form.findChild<QToolButton *>("buttonNextPage")->click();
    selectRow(form, row);
    bool landed = false;
    // While the read-only note is open, waits up to 10000 for page 2's two rows to replace page 1.
    session.messages.setDuringBox([&](const vorn::MessageRequest &) {
        landed = QTest::qWaitFor([&] { return table->model()->rowCount() == 2; }, 10000);
    });
    // The double click names the page-1 index, before page 2 lands.
    emit table->doubleClicked(table->model()->index(row, 1));
    QVERIFY(landed);
    QVERIFY(form.previewEditor());
    const QString title = form.previewEditor()->windowTitle();
    // The title, split on spaces, must contain the name asked for on page 1, not the name of
    // whatever row page 2 put in that place.
    QVERIFY2(title.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(asked), qPrintable(title));
}

QTEST_MAIN(TestFinaStatTemplateSelectForm)
#include "tst_finastattemplateselectform.moc"
