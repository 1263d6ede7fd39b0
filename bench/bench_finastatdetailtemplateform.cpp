// Loads a 10,000-item statement (a third of the items formulas) into the line-item editor from a
// local server, expands and paints it, then repaints the visible rows; compares the load with
// parsing the reply's JSON and with the bare transfer of the same reply.
#include "benchtree.h"
#include "finastatdetailtemplateform.h"
#include "formulaengine.h"
#include "session.h"

#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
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

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("kavrelo.lineitem.debug=false\n"
                                                    "default.info=false"));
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

    FinaStatDetailTemplateForm editor("statement-1", "基准报表", false, false, "(基准公司)");
    editor.resize(1360, 758);
    editor.show();
    auto *tree = editor.findChild<QTreeView *>("treeView");
    for (int round = 0; round < rounds; ++round) {
        while (busy(&editor))
            app.processEvents(QEventLoop::WaitForMoreEvents);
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
    }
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
    return 0;
}
