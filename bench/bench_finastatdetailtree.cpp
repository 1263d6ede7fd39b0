// Builds a statement tree from the generated reply (from its parsed list, and from the page as
// the editor does), computes every amount once and shows every
// amount as the tree view asks for it; reports each as a ratio to parsing the reply's JSON in the
// same round. The cost of evaluating each formula once (natively or by the script) is timed apart.
#include "benchtree.h"
#include "finastatdetailtemplatetreeitem.h"
#include "formulaengine.h"
#include "lineitemjson.h"
#include "placeholders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Item = FinaStatDetailTemplateTreeItem;

void showAll(const Item *node, std::vector<const Item *> &items)
{
    std::vector<const Item *> pending{node};
    while (!pending.empty()) {
        const Item *item = pending.back();
        pending.pop_back();
        if (item != node)
            items.push_back(item);
        for (int i = item->childCount() - 1; i >= 0; --i)
            pending.push_back(item->child(i));
    }
}

// Each formula with its placeholders replaced by the amounts, as it is evaluated.
QStringList scriptTexts(const std::vector<const Item *> &items)
{
    QStringList texts;
    for (const Item *item : items) {
        if (item->compute_mode != 2)
            continue;
        std::string text = item->formula;
        for (std::size_t open = text.find("{{"); open != std::string::npos;
             open = text.find("{{")) {
            const std::size_t close = text.find("}}", open);
            const std::string code = vorn::placeholderCode(text.substr(open, close + 2 - open));
            const Item *named = item->findItemByCode(code);
            text.replace(open, close + 2 - open,
                         QString::asprintf("%f", named ? named->value() : 0.0).toStdString());
        }
        texts << QString::fromStdString(text);
    }
    return texts;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // One log line per created and deleted item would measure the log, not the tree.
    QLoggingCategory::setFilterRules(QStringLiteral("kavrelo.lineitem.debug=false"));

    const QByteArray json = benchtree::generateReply();
    std::printf("reply: %d line items, a third formulas, %.1f KiB of JSON\n", benchtree::itemCount,
                json.size() / 1024.0);

    std::vector<double> parse, build, fromPage, compute, engine, show;
    std::size_t shown = 0;
    int formulas = 0;
    for (int round = 0; round < benchtree::rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const QJsonArray results =
            QJsonDocument::fromJson(json).object().value("results").toArray();
        parse.push_back(timer.nsecsElapsed() / 1e6);

        auto root =
            std::make_unique<Item>("999999999999999", "rootItem(invisible)", "", 0, "", true,
                                   "temp_formula", 0, true, "temp_desc", 100, "statement-1", "", 0);
        timer.restart();
        vorn::buildFinaStatDetailTree(results, root.get());
        build.push_back(timer.nsecsElapsed() / 1e6);

        // As the editor builds it: parsed and read in parts side by side.
        auto pageRoot =
            std::make_unique<Item>("999999999999999", "rootItem(invisible)", "", 0, "", true,
                                   "temp_formula", 0, true, "temp_desc", 100, "statement-1", "", 0);
        timer.restart();
        vorn::buildFinaStatDetailTree(json, pageRoot.get());
        fromPage.push_back(timer.nsecsElapsed() / 1e6);
        pageRoot.reset();

        std::vector<const Item *> items;
        showAll(root.get(), items);
        shown = items.size();
        vorn::formulaengine::forgetResults();
        timer.restart();
        for (const Item *item : items)
            item->value();
        compute.push_back(timer.nsecsElapsed() / 1e6);

        // Shown, as the view asks: the amounts are kept, each is written as text.
        timer.restart();
        for (const Item *item : items)
            item->data(2);
        show.push_back(timer.nsecsElapsed() / 1e6);

        const QStringList texts = scriptTexts(items);
        formulas = texts.size();
        vorn::formulaengine::forgetResults();
        timer.restart();
        for (const QString &text : texts)
            vorn::formulaengine::evaluate(text);
        engine.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double p = median(parse), b = median(build), g = median(fromPage), c = median(compute),
                 e = median(engine), a = median(show);
    std::printf("amounts shown: %zu, formulas: %d (median of %d rounds)\n", shown, formulas,
                benchtree::rounds);
    std::printf("parse JSON:                      %8.2f ms\n", p);
    std::printf("build tree:                      %8.2f ms = %.2f x parse (aim: at most 0.7)\n", b,
                b / p);
    std::printf("parse and build from the page:   %8.2f ms = %.2f x parse\n", g, g / p);
    std::printf("compute every amount:            %8.2f ms = %.2f x parse\n", c, c / p);
    std::printf("  each formula evaluated once:   %8.2f ms = %.2f x parse\n", e, e / p);
    std::printf("  compute less the evaluations:  %8.2f ms = %.2f x parse (aim: at most 0.3)\n",
                c - e, (c - e) / p);
    std::printf("show every amount:               %8.2f ms = %.2f x parse\n", a, a / p);
    return 0;
}
