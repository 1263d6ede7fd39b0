/*
 * Exercises the vorn message box functions against a real QMessageBox and against the recording
 * seam. ModalBoxAnswer presses a chosen button on the real box and keeps the request it saw; its
 * callback runs while the box is open, so a test can sample state from inside the box. The first
 * test compares each kind of box with what was asked and checks that messageBoxOpen holds only
 * while the box is up. The second checks when an object handed to deleteLater() before a box opens
 * is deleted.
 */
#include "messagebox.h"
#include "messagerecorder.h"
#include "modalboxanswer.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>
#include <memory>

using testing::MessageRecorder;
using testing::ModalBoxAnswer;

namespace {

using Ask = std::function<QMessageBox::StandardButton(QWidget *parent)>;

// The parent is told apart in its own column: the window is made by the test.
vorn::MessageRequest requestOf(QMessageBox::Icon icon, const QString &title, const QString &text,
                               QMessageBox::StandardButtons buttons)
{
    vorn::MessageRequest request;
    request.icon = icon;
    request.title = title;
    request.text = text;
    request.buttons = buttons;
    return request;
}

} // namespace

// These declarations let QTest::addColumn and QFETCH carry the lambda, the button and the request
// as column data.
Q_DECLARE_METATYPE(Ask)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)
Q_DECLARE_METATYPE(vorn::MessageRequest)

class TestMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void realBoxShowsTheRequest_data();
    void realBoxShowsTheRequest();
    void boxKeepsWhatItsSlotLetGo_data();
    void boxKeepsWhatItsSlotLetGo();
};

// Each kind of box the seam offers, shown for real and answered by a press of its button.
void TestMessageBox::realBoxShowsTheRequest_data()
{
    QTest::addColumn<Ask>("ask");
    QTest::addColumn<vorn::MessageRequest>("expected");
    // True when the shown box must have the test's window as parent; otherwise it must have none.
    QTest::addColumn<bool>("onWindow");
    QTest::addColumn<QMessageBox::StandardButton>("press");
    QTest::addColumn<QMessageBox::StandardButton>("result");

    const QString markup = QStringLiteral("<b>不是</b> markup");
    // showPlainMessage returns nothing, so the row's result is fixed at Ok and only the recorded
    // box is checked: no icon, no title, no parent and Ok as its only button.
    QTest::newRow("plain message") << Ask([markup](QWidget *) {
        vorn::showPlainMessage(markup);
        return QMessageBox::Ok;
    }) << requestOf(QMessageBox::NoIcon, QString(), markup, QMessageBox::Ok)
                                   << false << QMessageBox::Ok << QMessageBox::Ok;
    // No buttons are set on this request; the expected Ok is what the shown box must end up with.
    QTest::newRow("message on a window") << Ask([markup](QWidget *parent) {
        vorn::MessageRequest request;
        request.icon = QMessageBox::Information;
        request.parent = parent;
        request.title = QStringLiteral("info");
        request.text = markup;
        return vorn::showMessage(request);
    }) << requestOf(QMessageBox::Information, QStringLiteral("info"), markup, QMessageBox::Ok)
                                         << true << QMessageBox::Ok << QMessageBox::Ok;
    // Maps the bool answer to Yes or No, so the two question rows differ only in the button
    // pressed.
    const auto question = [markup](QWidget *parent) {
        return vorn::askYesNo(parent, QStringLiteral("删除"), markup) ? QMessageBox::Yes
                                                                      : QMessageBox::No;
    };
    const vorn::MessageRequest asked = requestOf(QMessageBox::Question, QStringLiteral("删除"),
                                                 markup, QMessageBox::Yes | QMessageBox::No);
    QTest::newRow("question, Yes")
        << Ask(question) << asked << true << QMessageBox::Yes << QMessageBox::Yes;
    QTest::newRow("question, No") << Ask(question) << asked << true << QMessageBox::No
                                  << QMessageBox::No;
}

void TestMessageBox::realBoxShowsTheRequest()
{
    QFETCH(Ask, ask);
    QFETCH(vorn::MessageRequest, expected);
    QFETCH(bool, onWindow);
    QFETCH(QMessageBox::StandardButton, press);
    QFETCH(QMessageBox::StandardButton, result);

    QWidget window;
    window.show();
    bool openInBox = false;
    // The callback runs while the box is up, so it records messageBoxOpen from inside; the check
    // after ask() requires the flag to have dropped once the box closed.
    ModalBoxAnswer answer(press, [&](QMessageBox &) { openInBox = vorn::messageBoxOpen(); });
    QCOMPARE(ask(&window), result);
    QVERIFY(answer.answered());
    QVERIFY(openInBox);
    QVERIFY(!vorn::messageBoxOpen());
    const vorn::MessageRequest &shown = answer.shown();
    QCOMPARE(shown.icon, expected.icon);
    QCOMPARE(shown.parent, onWindow ? &window : nullptr);
    QCOMPARE(shown.title, expected.title);
    QCOMPARE(shown.text, expected.text);
    QCOMPARE(shown.buttons, expected.buttons);
    // The text must be shown as plain text, so the bold tags in the markup row appear literally.
    QCOMPARE(answer.textFormat(), Qt::PlainText);
}

// What the slot that opened a box handed to deleteLater() is deleted inside the box only when that
// slot was not run by an event loop, for the recorded box as for the real one, however the box's
// events are waited on.
void TestMessageBox::boxKeepsWhatItsSlotLetGo_data()
{
    QTest::addColumn<bool>("real");
    QTest::addColumn<bool>("fromEventLoop");
    QTest::addColumn<bool>("keptInBox");

    QTest::newRow("real box, slot run by the event loop") << true << true << true;
    QTest::newRow("recorded box, slot run by the event loop") << false << true << true;
    QTest::newRow("real box, slot run outside any loop") << true << false << false;
    QTest::newRow("recorded box, slot run outside any loop") << false << false << false;
}

void TestMessageBox::boxKeepsWhatItsSlotLetGo()
{
    QFETCH(bool, real);
    QFETCH(bool, fromEventLoop);
    QFETCH(bool, keptInBox);

    QPointer<QObject> letGo = new QObject;
    bool kept = false;
    bool slotReturned = false;
    // Waits 50 ms the way a test waits, with QTRY_VERIFY spinning events, then records whether
    // letGo still exists.
    const auto inBox = [&] {
        // Waited on as a test waits: events, and the deletes of the level it runs at.
        QObject clock;
        bool ticked = false;
        QTimer::singleShot(50, &clock, [&] { ticked = true; });
        QTRY_VERIFY(ticked);
        kept = !letGo.isNull();
    };
    std::unique_ptr<ModalBoxAnswer> answer;
    std::unique_ptr<MessageRecorder> recorder;
    if (real) {
        answer =
            std::make_unique<ModalBoxAnswer>(QMessageBox::Yes, [&](QMessageBox &) { inBox(); });
    } else {
        recorder = std::make_unique<MessageRecorder>();
        recorder->setDuringBox([&](const vorn::MessageRequest &) { inBox(); });
    }
    // The delete is scheduled before the box opens, so it is pending for the whole time the box is
    // up.
    const auto slot = [&] {
        letGo->deleteLater();
        QVERIFY(vorn::askYesNo(nullptr, QStringLiteral("删除"), QStringLiteral("确定?")));
        slotReturned = true;
    };
    QObject context;
    // A zero singleShot makes the slot run from the event loop, while the direct call runs it
    // outside any loop; per the data rows, only the direct call lets the wait inside the box
    // delete letGo.
    if (fromEventLoop) {
        QTimer::singleShot(0, &context, slot);
        QTRY_VERIFY(slotReturned);
    } else {
        slot();
    }
    QVERIFY(slotReturned);
    QCOMPARE(kept, keptInBox);
    // In every row letGo is deleted in the end, once events run after the slot.
    QTRY_VERIFY(letGo.isNull());
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
