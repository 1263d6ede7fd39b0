#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

#include <string>
#include <vector>

class FinaStatDetailTemplateTreeItem;

namespace vorn {

using FinaStatDetailPendingList = std::vector<FinaStatDetailTemplateTreeItem *>;

// Appends one new parentless item per element.
void parseFinaStatDetails(const QJsonArray &array, FinaStatDetailPendingList &pending);
// The same for the "results" of a list page, as its whole parse gives them: a long page is
// parsed in that many parts side by side (by its length when 0). True when it was.
bool parseFinaStatDetailPage(const QByteArray &page, FinaStatDetailPendingList &pending,
                             int parts = 0);
// Moves every pending item that belongs below parent, at any depth, into the tree.
void attachFinaStatDetailChildren(FinaStatDetailPendingList &pending,
                                  FinaStatDetailTemplateTreeItem *parent);
// Reads the array and hangs it below root; items that find no place are deleted.
void buildFinaStatDetailTree(const QJsonArray &array, FinaStatDetailTemplateTreeItem *root);
void buildFinaStatDetailTree(const QByteArray &page, FinaStatDetailTemplateTreeItem *root);
// The body of a create or update of one item; "value" is the stored amount. False, and no
// "value" in the body, for an item whose stored amount is no number (the service sent one that
// does not read as an amount): such an item is not written, as any amount would be a guess.
bool finaStatDetailToJson(const FinaStatDetailTemplateTreeItem &item, QJsonObject &obj);
bool finaStatDetailToJson(const FinaStatDetailTemplateTreeItem *item, QJsonObject &obj);

} // namespace vorn
