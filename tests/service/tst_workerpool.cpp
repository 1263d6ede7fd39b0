// The service's connection workers when the system starts no more threads.
#include "workerpool.h"

#include <QtTest>

#include <atomic>
#include <cstddef>

class TestWorkerPool : public QObject
{
    Q_OBJECT

private slots:
    void jobWaitsWhenNoThreadStarts();
};

// The pool goes on, the job waits for a worker, and the pool ends cleanly (a thread that could not
// start used to end the process).
void TestWorkerPool::jobWaitsWhenNoThreadStarts()
{
    // No system maps a stack this large: every start fails.
    constexpr std::size_t impossibleStackBytes = std::size_t(1) << 46;
    kservice::WorkerPool pool(0, 4, impossibleStackBytes);
    std::atomic<bool> ran{false};
    pool.enqueue([&ran] { ran = true; });
    pool.enqueue([&ran] { ran = true; });
    QVERIFY(!ran);
    pool.shutdown();
    QVERIFY(!ran);
}

QTEST_GUILESS_MAIN(TestWorkerPool)
#include "tst_workerpool.moc"
