#include "formulaengine.h"

#include <QCoreApplication>
#include <QHash>
#include <QScriptEngine>
#include <QScriptValueIterator>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vorn::formulaengine {

namespace {

std::atomic<int> limitMs{200};

// Numbers, operators, brackets and blanks: such a program cannot loop, call anything or define
// anything, so it runs at once on the caller's engine. "e" stays for exponents.
bool isPlainArithmetic(const QString &program)
{
    for (const QChar c : program) {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            continue;
        switch (u) {
        case '.':
        case '+':
        case '-':
        case '*':
        case '/':
        case '%':
        case '(':
        case ')':
        case ',':
        case '<':
        case '>':
        case '!':
        case '&':
        case '|':
        case '^':
        case '~':
        case '?':
        case ':':
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        case '\v':
        case '\f':
        case 'e':
        case 'E':
            continue;
        default:
            return false;
        }
    }
    return true;
}

QSet<QString> globalNames(QScriptEngine &engine)
{
    QSet<QString> names;
    QScriptValueIterator it(engine.globalObject());
    while (it.hasNext()) {
        it.next();
        names.insert(it.name());
    }
    return names;
}

// Everything else runs on a thread of its own: the engine can only be interrupted while it
// processes events, which must never happen on the GUI thread in the middle of a paint.
class Worker : public QThread
{
public:
    std::mutex mutex;
    std::condition_variable wake;
    QString program;
    quint64 posted = 0;
    quint64 finished = 0;
    bool busy = false;
    bool stopping = false;
    enum class Outcome { Value, Threw, Aborted };
    Outcome outcome = Outcome::Value;
    double result = 0;

protected:
    void run() override
    {
        std::unique_ptr<QScriptEngine> engine;
        QSet<QString> baseline;
        for (;;) {
            QString text;
            quint64 id = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stopping || posted != finished; });
                if (stopping)
                    return;
                text = program;
                id = posted;
            }
            if (!engine) {
                engine = std::make_unique<QScriptEngine>();
                engine->setProcessEventsInterval(10);
                baseline = globalNames(*engine);
            }
            bool aborted = false;
            QTimer timer;
            timer.setSingleShot(true);
            QObject::connect(&timer, &QTimer::timeout, [&] {
                aborted = true;
                engine->abortEvaluation();
            });
            timer.start(limitMs.load());
            engine->pushContext();
            const QScriptValue value = engine->evaluate(text, QString(), 1);
            const bool threw = engine->hasUncaughtException();
            const double number = value.toNumber();
            engine->clearExceptions();
            engine->popContext();
            timer.stop();
            // A formula that left globals behind would change the next one: start afresh.
            if (globalNames(*engine) != baseline)
                engine.reset();
            std::lock_guard<std::mutex> lock(mutex);
            outcome = aborted ? Outcome::Aborted : threw ? Outcome::Threw : Outcome::Value;
            result = number;
            finished = id;
            busy = false;
            wake.notify_all();
        }
    }
};

struct Engines
{
    std::unique_ptr<QScriptEngine> plain;
    // Plain arithmetic always gives the same result: a display pass evaluates each text once.
    QHash<QString, double> plainResults;
    Worker *worker = nullptr;
    QSet<QString> runaways; // programs that hit the time limit once
};

Engines *engines = nullptr;

void releaseEngines()
{
    if (!engines)
        return;
    if (engines->worker) {
        {
            std::lock_guard<std::mutex> lock(engines->worker->mutex);
            engines->worker->stopping = true;
        }
        engines->worker->wake.notify_all();
        // A program stuck inside a native call is left to the end of the process.
        if (engines->worker->wait(2000))
            delete engines->worker;
    }
    delete engines;
    engines = nullptr;
}

Engines &theEngines()
{
    if (!engines) {
        engines = new Engines;
        qAddPostRoutine(releaseEngines);
    }
    return *engines;
}

double evaluateOnWorker(Engines &e, const QString &program)
{
    if (e.runaways.contains(program))
        return 0;
    if (!e.worker) {
        e.worker = new Worker;
        e.worker->start();
    }
    Worker &w = *e.worker;
    std::unique_lock<std::mutex> lock(w.mutex);
    if (w.busy) // an abandoned program is still running
        return 0;
    w.program = program;
    w.busy = true;
    const quint64 id = ++w.posted;
    w.wake.notify_all();
    const auto patience = std::chrono::milliseconds(limitMs.load() + 1000);
    const bool done = w.wake.wait_for(lock, patience, [&] { return w.finished == id; });
    if (!done || w.outcome == Worker::Outcome::Aborted) {
        qWarning().noquote() << QStringLiteral("formula stopped after %1 ms, counted as 0: %2")
                                    .arg(limitMs.load())
                                    .arg(program.left(200));
        if (e.runaways.size() < 256)
            e.runaways.insert(program);
        return 0;
    }
    return w.outcome == Worker::Outcome::Value ? w.result : 0;
}

} // namespace

double evaluate(const QString &program)
{
    Engines &e = theEngines();
    const QCoreApplication *app = QCoreApplication::instance();
    if (isPlainArithmetic(program) && (!app || QThread::currentThread() == app->thread())) {
        const auto known = e.plainResults.constFind(program);
        if (known != e.plainResults.constEnd())
            return known.value();
        if (!e.plain)
            e.plain = std::make_unique<QScriptEngine>();
        const QScriptValue value = e.plain->evaluate(program, QString(), 1);
        double result = value.toNumber();
        if (e.plain->hasUncaughtException()) {
            e.plain->clearExceptions();
            result = 0;
        }
        if (e.plainResults.size() >= 8192)
            e.plainResults.clear();
        e.plainResults.insert(program, result);
        return result;
    }
    return evaluateOnWorker(e, program);
}

int timeLimitMs()
{
    return limitMs.load();
}

void setTimeLimitMs(int ms)
{
    limitMs.store(ms);
}

} // namespace vorn::formulaengine
