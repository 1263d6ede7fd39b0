/*
 * Generates the JSON reply the line-item benchmarks load, the same bytes on every run because the
 * random engine has a fixed seed. parentOf places each item by its index alone, itemsWithChildren
 * marks which items are parents, and generateReply uses those marks to give each item its compute
 * mode and to draw formula terms only from manual leaves, so no formula names another formula.
 */
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <random>
#include <vector>

// The statement both line-item benchmarks generate: item 0 is the root and every item has
// `fanOut` children, in order, until `itemCount` items are made; every third leaf is a formula
// over manual leaves, so a third of the items are formulas.
namespace benchtree {

constexpr int itemCount = 10000;
constexpr int fanOut = 10;
constexpr int rounds = 15;

inline int parentOf(int i)
{
    // Items 1 to 10 have parent 0, item 11 has parent 1, and item 23 has parent (23 - 1) / 10 = 2.
    return i == 0 ? -1 : (i - 1) / fanOut;
}

inline std::vector<bool> itemsWithChildren()
{
    std::vector<bool> hasChildren(itemCount, false);
    // Starts at 1 because the root's parent is -1, which is no index; with 10,000 items this marks
    // items 0 to 999 as parents.
    for (int i = 1; i < itemCount; ++i)
        hasChildren[static_cast<std::size_t>(parentOf(i))] = true;
    return hasChildren;
}

// The service's reply: {"count": ..., "results": [...]}.
inline QByteArray generateReply()
{
    std::mt19937 random(20261214);
    const std::vector<bool> hasChildren = itemsWithChildren();
    std::vector<int> leaves;
    for (int i = 0; i < itemCount; ++i)
        if (!hasChildren[static_cast<std::size_t>(i)] && i % 3 != 0)
            leaves.push_back(i);
    QJsonArray array;
    for (int i = 0; i < itemCount; ++i) {
        const bool leaf = !hasChildren[static_cast<std::size_t>(i)];
        const bool formula = leaf && i % 3 == 0;
        QString text;
        if (formula) {
            // Each formula has 2 to 4 terms.
            const int terms = 2 + static_cast<int>(random() % 3);
            for (int t = 0; t < terms; ++t) {
                if (t > 0)
                    text += (random() % 2) ? QStringLiteral(" + ") : QStringLiteral(" - ");
                // The placeholder names another item's code field, so it can be looked up by code.
                text += QStringLiteral("{{ c%1 }}").arg(leaves[random() % leaves.size()]);
            }
            // About half the formulas are wrapped as "(...) * 0.5".
            if (random() % 2)
                text = QStringLiteral("(%1) * 0.5").arg(text);
        }
        // The id is the index in hex, padded to 32 characters, and sorting_factor is the item's
        // place among its siblings: item 11 gets 0 and item 20 gets 9.
        array.append(QJsonObject{
            {"id", QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'))},
            {"name", QStringLiteral("项目%1").arg(i)},
            {"code", QStringLiteral("c%1").arg(i)},
            {"value", QString::number((random() % 10000000) / 100.0, 'f', 2)},
            {"parent_code", i == 0 ? QString() : QStringLiteral("c%1").arg(parentOf(i))},
            {"plus_sign", random() % 5 != 0},
            {"formula", text},
            {"compute_mode", formula ? 2 : (leaf ? 1 : 0)},
            {"immutable", false},
            {"desc", QString()},
            {"sorting_factor", i == 0 ? 0 : (i - 1) % fanOut},
            {"fina_stat", "statement-1"},
            {"create_time", "2026-12-14T08:00:00Z"},
            {"create_user", 1},
        });
    }
    // Compact, so the reply's size is the size of the data without indentation.
    return QJsonDocument(QJsonObject{{"count", itemCount}, {"results", array}})
        .toJson(QJsonDocument::Compact);
}

} // namespace benchtree
