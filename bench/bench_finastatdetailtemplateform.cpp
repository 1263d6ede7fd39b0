// Loads a 10,000-item statement (a third of the items formulas) into the line-item editor from a
// local server, expands and paints it, then repaints the visible rows; compares the load with
// parsing the reply's JSON and with the bare transfer of the same reply. With --log, the line
// items' log lines are on and written to the day's log file as the client writes them, and a
// reload is timed for the longest time the window's event loop is held up. Either way it tells the
// client's resident memory after the first load and after the last, each once the editor is idle.
// With --reopen, the editor is closed and opened again 12 times instead, as a user reopens a
// statement, and the resident memory is told after each open.
#include "benchtree.h"
#include "finastatdetailtemplateform.h"
#include "formulaengine.h"
#include "lineitemtreeworker.h"
#include "logging.h"
#include "session.h"

#include <httplib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

using benchtree::itemCount;
using benchtree::rounds;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool busy(QWidget *window)
{
    return window->cursor().shape() == Qt::BusyCursor;
}

// The resident memory in MB, from the kernel's account of this process.
double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

// Waits until the editor has shown its tree and the tree it replaced has been freed.
void settle(QApplication &app, QWidget *editor)
{
    while (busy(editor))
        app.processEvents(QEventLoop::WaitForMoreEvents);
    app.processEvents();
    QThreadPool::globalInstance()->waitForDone();
}

// As settle(), then waits until the editor has been idle long enough to give memory back.
void settleIdle(QApplication &app, QWidget *editor)
{
    settle(app, editor);
    QEventLoop idle;
    QTimer::singleShot(1500, &idle, &QEventLoop::quit);
    idle.exec();
    QThreadPool::globalInstance()->waitForDone();
}

// Times each event the window's thread handles from its event loop: the longest is the longest
// time the window did not answer.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (depth > 0)
            return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        ++depth;
        const bool handled = QApplication::notify(receiver, event);
        --depth;
        longest = std::max(longest, timer.nsecsElapsed() / 1e6);
        return handled;
    }

    double longest = 0;

private:
    int depth = 0;
};

} // namespace

int main(int argc, char **argv)
{
    vorn::mapLargeBlocksApart(); // as the client does at start-up
    TimedApplication app(argc, argv);
    const bool logOn = app.arguments().contains(QStringLiteral("--log"));
    const bool reopen = app.arguments().contains(QStringLiteral("--reopen"));
    QTemporaryDir logDir;
    if (logOn) {
        // As the client logs: every line into the day's file below the working folder.
        QDir::setCurrent(logDir.path());
        qInstallMessageHandler(vorn::logMessageHandler);
    } else {
        QLoggingCategory::setFilterRules(QStringLiteral("kavrelo.lineitem.debug=false\n"
                                                        "default.info=false"));
    }
    const QByteArray body = benchtree::generateReply();
    std::printf("statement: %d line items, %.1f KiB of JSON\n", itemCount, body.size() / 1024.0);

    httplib::Server server;
    const std::string reply = body.toStdString();
    server.Get("/api/fina-stat-detail-list/",
               [&](const httplib::Request &, httplib::Response &res) {
                   res.set_content(reply, "application/json");
               });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    vorn::setApiRootUrl("http://127.0.0.1:" + std::to_string(port) + "/api/");
    vorn::setApiToken("bench");
    isLoggedIn = true;

    std::vector<double> parse, transfer, load, repaint;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const QJsonArray results =
            QJsonDocument::fromJson(body).object().value("results").toArray();
        parse.push_back(timer.nsecsElapsed() / 1e6);
        if (results.size() != itemCount)
            return 1;

        QNetworkAccessManager manager;
        timer.restart();
        QNetworkReply *bare = manager.get(QNetworkRequest(
            QUrl(QString::fromStdString(apiRootUrl + "fina-stat-detail-list/?fina_stat=s1"))));
        while (!bare->isFinished())
            app.processEvents(QEventLoop::WaitForMoreEvents);
        bare->readAll();
        transfer.push_back(timer.nsecsElapsed() / 1e6);
        delete bare;
    }

    if (reopen) {
        constexpr int reopens = 12;
        std::vector<double> resident, opened;
        for (int round = 0; round <= reopens; ++round) {
            vorn::formulaengine::forgetResults();
            QElapsedTimer timer;
            timer.start();
            auto editor = std::make_unique<FinaStatDetailTemplateForm>("statement-1", "基准报表",
                                                                       false, false, "(基准公司)");
            editor->resize(1360, 758);
            editor->show();
            while (busy(editor.get()))
                app.processEvents(QEventLoop::WaitForMoreEvents);
            editor->findChild<QTreeView *>("treeView")->viewport()->repaint();
            opened.push_back(timer.nsecsElapsed() / 1e6);
            settleIdle(app, editor.get());
            resident.push_back(residentMb());
            editor.reset();
            app.processEvents();
            QThreadPool::globalInstance()->waitForDone();
        }
        server.stop();
        serving.join();
        const double p = median(parse), t = median(transfer);
        const double o = median(std::vector<double>(opened.begin() + 1, opened.end()));
        const auto [low, high] = std::minmax_element(resident.begin() + 1, resident.end());
        std::printf("parse JSON:                  %8.2f ms\n", p);
        std::printf("open less the transfer:      %8.2f ms = %.2f x parse (median of %d reopens)\n",
                    o - t, (o - t) / p, reopens);
        std::printf("resident after the first open: %.0f MB, after each of %d reopens: %.0f to "
                    "%.0f MB, the last %.0f MB\n",
                    resident.front(), reopens, *low, *high, resident.back());
        std::printf("resident after each open:");
        for (const double mb : resident)
            std::printf(" %.0f", mb);
        std::printf(" MB\n");
        return 0;
    }

    FinaStatDetailTemplateForm editor("statement-1", "基准报表", false, false, "(基准公司)");
    editor.resize(1360, 758);
    editor.show();
    auto *tree = editor.findChild<QTreeView *>("treeView");
    double firstMb = 0;
    if (logOn) {
        // Each round a reload of the statement shown, and what follows it for half a second.
        std::vector<double> reload, blocked;
        for (int round = 0; round < rounds + 1; ++round) {
            while (busy(&editor))
                app.processEvents(QEventLoop::WaitForMoreEvents);
            QThreadPool::globalInstance()->waitForDone();
            vorn::formulaengine::forgetResults();
            app.longest = 0;
            QElapsedTimer timer;
            timer.start();
            editor.refreshTreeViewSlot();
            while (busy(&editor))
                app.processEvents(QEventLoop::WaitForMoreEvents);
            const double loaded = timer.nsecsElapsed() / 1e6;
            QEventLoop settling;
            QTimer::singleShot(500, &settling, &QEventLoop::quit);
            settling.exec();
            if (round == 0) {
                settleIdle(app, &editor);
                firstMb = residentMb();
                continue; // the first load: nothing shown before to free
            }
            reload.push_back(loaded);
            blocked.push_back(app.longest);
        }
        settleIdle(app, &editor);
        const double lastMb = residentMb();
        server.stop();
        serving.join();
        const double p = median(parse), l = median(reload), b = median(blocked);
        std::printf("log on, median of %d reloads\n", rounds);
        std::printf("parse JSON:                  %8.2f ms\n", p);
        std::printf("reload (request to shown):   %8.2f ms\n", l);
        std::printf("longest the window waits:    %8.2f ms = %.2f x parse (aim: at most 100 ms)\n",
                    b, b / p);
        std::printf("resident after the first load: %.0f MB, after %d more: %.0f MB\n", firstMb,
                    rounds, lastMb);
        return 0;
    }
    for (int round = 0; round < rounds; ++round) {
        while (busy(&editor))
            app.processEvents(QEventLoop::WaitForMoreEvents);
        // The tree the last round replaced is freed on a pool thread: not part of this load.
        QThreadPool::globalInstance()->waitForDone();
        // Every load evaluates its formulas afresh, as the first one does.
        vorn::formulaengine::forgetResults();
        QElapsedTimer timer;
        timer.start();
        editor.refreshTreeViewSlot();
        while (busy(&editor))
            app.processEvents(QEventLoop::WaitForMoreEvents);
        tree->viewport()->repaint();
        load.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        tree->viewport()->repaint();
        repaint.push_back(timer.nsecsElapsed() / 1e6);
        if (round == 0) {
            settleIdle(app, &editor);
            firstMb = residentMb();
        }
    }
    settleIdle(app, &editor);
    const double lastMb = residentMb();
    server.stop();
    serving.join();

    const double p = median(parse), t = median(transfer), l = median(load), r = median(repaint);
    std::printf("median of %d rounds\n", rounds);
    std::printf("parse JSON:                  %8.2f ms\n", p);
    std::printf("bare transfer of the reply:  %8.2f ms\n", t);
    std::printf("load (request to painted):   %8.2f ms\n", l);
    std::printf("load less the transfer:      %8.2f ms = %.2f x parse (aim: at most 3)\n", l - t,
                (l - t) / p);
    std::printf("repaint of the visible rows: %8.2f ms = %.2f x parse (aim: at most 0.2)\n", r,
                r / p);
    std::printf("resident after the first load: %.0f MB, after %d more: %.0f MB\n", firstMb,
                rounds - 1, lastMb);
    return 0;
}
