// Builds a statement tree from a generated flat list of line items and computes every amount
// once, as the tree view does; compares that with parsing the list's JSON.
#include "benchtree.h"
#include "finastatdetailtemplatetreeitem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

using benchtree::fanOut;
using benchtree::itemCount;
using benchtree::parentOf;
using benchtree::rounds;

QByteArray generateList()
{
    std::mt19937 random(20261214);
    auto depthOf = [&](int i) {
        int depth = 0;
        for (int p = parentOf(i); p >= 0; p = parentOf(p))
            ++depth;
        return depth;
    };
    const std::vector<bool> hasChildren = benchtree::itemsWithChildren();
    std::vector<bool> isFormula(itemCount, false);
    for (int i = 0; i < itemCount; ++i)
        isFormula[static_cast<std::size_t>(i)] = (random() % 10 == 0);

    std::vector<int> manual;
    std::vector<int> lowSums; // sums just above the leaves
    for (int i = 0; i < itemCount; ++i) {
        if (isFormula[static_cast<std::size_t>(i)])
            continue;
        if (!hasChildren[static_cast<std::size_t>(i)])
            manual.push_back(i);
        else if (depthOf(i) == 3)
            lowSums.push_back(i);
    }

    QJsonArray array;
    for (int i = 0; i < itemCount; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        int mode = hasChildren[at] ? 0 : 1;
        QString formula;
        if (isFormula[at]) {
            mode = 2;
            const int terms = 2 + static_cast<int>(random() % 3);
            const int ownSum = parentOf(i);
            for (int t = 0; t < terms; ++t) {
                int code = manual[random() % manual.size()];
                // Now and then a whole sum, always one listed before the own parent: no cycles.
                if (random() % 4 == 0) {
                    const int sum = lowSums[random() % lowSums.size()];
                    if (sum < ownSum)
                        code = sum;
                }
                if (t > 0)
                    formula += (random() % 2) ? QStringLiteral(" + ") : QStringLiteral(" - ");
                formula += QStringLiteral("{{ c%1 }}").arg(code);
            }
            if (random() % 2)
                formula = QStringLiteral("(%1) * 0.5").arg(formula);
        }
        const double amount = (random() % 10000000) / 100.0;
        array.append(QJsonObject{
            {"id", QStringLiteral("id-%1").arg(i)},
            {"name", QStringLiteral("项目%1").arg(i)},
            {"code", QStringLiteral("c%1").arg(i)},
            {"value", QString::number(amount, 'f', 2)},
            {"parent_code", i == 0 ? QString() : QStringLiteral("c%1").arg(parentOf(i))},
            {"plus_sign", random() % 5 != 0},
            {"formula", formula},
            {"compute_mode", mode},
            {"immutable", false},
            {"desc", QString()},
            {"sorting_factor", i % fanOut},
            {"fina_stat", "statement-1"},
            {"create_time", "2026-12-14T08:00:00Z"},
            {"create_user", 1},
        });
    }
    return QJsonDocument(QJsonObject{{"count", itemCount}, {"results", array}})
        .toJson(QJsonDocument::Compact);
}

double computeAll(const FinaStatDetailTemplateTreeItem *node, int &shown)
{
    double total = 0;
    for (int i = 0; i < node->childCount(); ++i) {
        const FinaStatDetailTemplateTreeItem *item = node->child(i);
        total += item->data(2).toString().size();
        ++shown;
        total += computeAll(item, shown);
    }
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // One log line per created and deleted item would measure the log, not the tree.
    QLoggingCategory::setFilterRules(QStringLiteral("kavrelo.lineitem.debug=false"));

    const QByteArray json = generateList();
    std::printf("list: %d line items, %.1f KiB of JSON\n", itemCount, json.size() / 1024.0);

    std::vector<double> parse;
    std::vector<double> build;
    std::vector<double> compute;
    int shown = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const QJsonArray results =
            QJsonDocument::fromJson(json).object().value("results").toArray();
        parse.push_back(timer.nsecsElapsed() / 1e6);

        auto root = std::make_unique<FinaStatDetailTemplateTreeItem>(
            "999999999999999", "rootItem(invisible)", "", 0, "", true, "temp_formula", 0, true,
            "temp_desc", 100, "statement-1", "", 0);
        timer.restart();
        vorn::buildFinaStatDetailTree(results, root.get());
        build.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        shown = 0;
        computeAll(root.get(), shown);
        compute.push_back(timer.nsecsElapsed() / 1e6);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double p = median(parse);
    const double b = median(build);
    const double c = median(compute);
    std::printf("amounts shown: %d (median of %d rounds)\n", shown, rounds);
    std::printf("parse JSON:      %8.2f ms\n", p);
    std::printf("build tree:      %8.2f ms\n", b);
    std::printf("compute amounts: %8.2f ms\n", c);
    std::printf("(build + compute) / parse = %.2f (aim: at most 3)\n", (b + c) / p);
    return 0;
}
