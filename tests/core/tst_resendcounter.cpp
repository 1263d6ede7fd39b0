#include "resendcounter.h"

#include <QElapsedTimer>
#include <QtTest>

class TestResendCounter : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void waitsBeforeAResend();
};

void TestResendCounter::outcomes_data()
{
    // clang-format off
    // Each letter is one reply: f failed, o ok. Expected: r re-sent, R reported, - nothing.
    QTest::addColumn<QString>("replies");
    QTest::addColumn<QString>("expected");
    QTest::newRow("fail, fail, ok: three sends, no message") << "ffo" << "rr-";
    QTest::newRow("three failures: one message") << "fff" << "rrR";
    QTest::newRow("after a final failure the next is reported at once") << "ffff" << "rrRR";
    QTest::newRow("a success resets the counter") << "fffoff" << "rrR-rr";
    QTest::newRow("success alone") << "oo" << "--";
    // clang-format on
}

void TestResendCounter::outcomes()
{
    QFETCH(QString, replies);
    QFETCH(QString, expected);
    vorn::ResendCounter counter;
    QString seen;
    for (QChar reply : replies) {
        if (reply == 'o') {
            counter.succeeded();
            seen += '-';
        } else {
            seen += counter.mayResend() ? 'r' : 'R';
        }
    }
    QCOMPARE(seen, expected);
}

void TestResendCounter::waitsBeforeAResend()
{
    vorn::ResendCounter counter(120);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(counter.mayResend());
    QVERIFY(clock.elapsed() >= 120);
    QVERIFY(counter.mayResend());
    counter.setWaitMs(24 * 3600 * 1000); // a report does not wait: this one would hang the run
    QVERIFY(!counter.mayResend());
}

QTEST_MAIN(TestResendCounter)
#include "tst_resendcounter.moc"
