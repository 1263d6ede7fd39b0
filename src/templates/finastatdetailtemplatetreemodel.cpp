/*
 * Adapts a line-item tree to Qt's item views without owning it. The invisible root's children are
 * the top-level rows, and each index carries its node pointer. Reads and writes go straight to the
 * nodes. The model listens on the shown tree's change channel and turns each reported node into a
 * dataChanged for its whole row. While rows are being inserted or removed, those reports are held
 * back and only sent after the end call, with removed nodes left out.
 */
#include "finastatdetailtemplatetreemodel.h"

#include "finastatdetailtemplatetreeitem.h"
#include "lineitemtree.h"

#include <QFont>

#include <algorithm>
#include <unordered_map>

namespace {

// Header texts indexed by column, one for each of the item's columns.
const char *const headers[FinaStatDetailTemplateTreeItem::columnCount] = {
    "报表项目名称", "报表项目代码", "数值金额", "取值方式",
    "正负号",       "计算公式",     "不可更改", "简介(描述)"};

} // namespace

FinaStatDetailTemplateTreeModel::FinaStatDetailTemplateTreeModel(QObject *parent)
    : QAbstractItemModel(parent)
{}

FinaStatDetailTemplateTreeModel::~FinaStatDetailTemplateTreeModel()
{
    // Unhooks the lambda that captures this, so the channel cannot call into a destroyed model.
    stopListening();
}

void FinaStatDetailTemplateTreeModel::setRootItem(FinaStatDetailTemplateTreeItem *newRoot)
{
    // The reset spans the whole swap, so views drop every index into the old tree before root
    // changes.
    beginResetModel();
    // Only one subscription is kept: the old tree's listener goes before the new one is added.
    stopListening();
    root = newRoot;
    // Held-back reports name nodes of the old tree and must not be signalled against the new one.
    heldBack.clear();
    if (root) {
        const std::shared_ptr<vorn::LineItemsChannel> &changes = root->tree().changes();
        listenerId =
            changes->add([this](const std::vector<FinaStatDetailTemplateTreeItem *> &items) {
                itemsChanged(items);
            });
        // Kept weak because the tree's channel may be destroyed before the model; stopListening
        // then has nothing to remove.
        channel = changes;
    }
    endResetModel();
}

void FinaStatDetailTemplateTreeModel::stopListening()
{
    if (const std::shared_ptr<vorn::LineItemsChannel> changes = channel.lock())
        changes->remove(listenerId);
    channel.reset();
}

void FinaStatDetailTemplateTreeModel::itemsChanged(
    const std::vector<FinaStatDetailTemplateTreeItem *> &items)
{
    if (!root)
        return;
    // Between beginInsertRows/endInsertRows or beginRemoveRows/endRemoveRows, rows are in flux, so
    // reports are queued in heldBack until the end call.
    if (changingRows) {
        heldBack.insert(heldBack.end(), items.begin(), items.end());
        return;
    }
    signalRows(items);
}

void FinaStatDetailTemplateTreeModel::signalRows(
    const std::vector<FinaStatDetailTemplateTreeItem *> &items)
{
    // Only the shown tree's items come: its channel tells of nothing else.
    for (FinaStatDetailTemplateTreeItem *item : items) {
        // The root has no index, and the node being edited gets a single-cell signal from setData
        // instead.
        if (item == root || item == editing)
            continue;
        const int row = item->row();
        // Covers every column of the row, because any shown field of the node may have changed.
        emit dataChanged(createIndex(row, 0, item),
                         createIndex(row, FinaStatDetailTemplateTreeItem::columnCount - 1, item),
                         {Qt::DisplayRole, Qt::EditRole});
    }
}

FinaStatDetailTemplateTreeItem *
FinaStatDetailTemplateTreeModel::itemFor(const QModelIndex &index) const
{
    // Index columns other than 0 carry the same node pointer, so any column resolves to its row's
    // node. May return null when no root is set.
    if (index.isValid() && index.internalPointer())
        return static_cast<FinaStatDetailTemplateTreeItem *>(index.internalPointer());
    return root;
}

QModelIndex FinaStatDetailTemplateTreeModel::index(int row, int column,
                                                   const QModelIndex &parent) const
{
    // Only column 0 has children, following the usual Qt tree convention.
    if (parent.isValid() && parent.column() != 0)
        return QModelIndex();
    FinaStatDetailTemplateTreeItem *parentItem = itemFor(parent);
    if (!parentItem || column < 0)
        return QModelIndex();
    // A null child, as when the row is beyond the parent's children, gives an invalid index.
    if (FinaStatDetailTemplateTreeItem *child = parentItem->child(row))
        return createIndex(row, column, child);
    return QModelIndex();
}

QModelIndex FinaStatDetailTemplateTreeModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    FinaStatDetailTemplateTreeItem *parentItem = itemFor(index)->parentItem();
    // Top-level nodes report the hidden root as their parent, which views must see as the invalid
    // index.
    if (!parentItem || parentItem == root)
        return QModelIndex();
    // Parent indexes always use column 0 and the parent's own row among its siblings.
    return createIndex(parentItem->row(), 0, parentItem);
}

int FinaStatDetailTemplateTreeModel::rowCount(const QModelIndex &parent) const
{
    // Cells beyond column 0 have no children, matching index().
    if (parent.column() > 0)
        return 0;
    FinaStatDetailTemplateTreeItem *item = itemFor(parent);
    return item ? item->childCount() : 0;
}

int FinaStatDetailTemplateTreeModel::columnCount(const QModelIndex &) const
{
    return FinaStatDetailTemplateTreeItem::columnCount;
}

QVariant FinaStatDetailTemplateTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // Every valid cell uses the same 18-pixel font, whatever its column.
    if (role == Qt::FontRole) {
        // Asked for every cell of every paint.
        static const QFont font = [] {
            QFont f;
            f.setPixelSize(18);
            return f;
        }();
        return font;
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    FinaStatDetailTemplateTreeItem *item = itemFor(index);
    return item ? item->data(index.column()) : QVariant();
}

bool FinaStatDetailTemplateTreeModel::setData(const QModelIndex &index, const QVariant &value,
                                              int role)
{
    if (role != Qt::EditRole)
        return false;
    FinaStatDetailTemplateTreeItem *item = itemFor(index);
    // The edited cell is signalled below; the rows depending on it as the item reports them.
    editing = item;
    // A false write, or a null node, leaves no signal and returns false to the view.
    const bool written = item && item->setData(index.column(), value);
    editing = nullptr;
    if (!written)
        return false;
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

QVariant FinaStatDetailTemplateTreeModel::headerData(int section, Qt::Orientation orientation,
                                                     int role) const
{
    // Only horizontal display headers exist; a section outside 0 to columnCount-1 gets an empty
    // variant.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= FinaStatDetailTemplateTreeItem::columnCount)
        return QVariant();
    return QString::fromUtf8(headers[section]);
}

bool FinaStatDetailTemplateTreeModel::insertRows(int row, int count, const QModelIndex &parent)
{
    FinaStatDetailTemplateTreeItem *parentItem = itemFor(parent);
    // row may equal childCount to append. For example, with 3 children, row 3 and count 2 adds
    // rows 3 and 4.
    if (!parentItem || count < 1 || row < 0 || row > parentItem->childCount())
        return false;
    beginInsertRows(parent, row, row + count - 1);
    changingRows = true;
    // Each new node goes in at the same row, so later ones push earlier ones down. It takes the
    // parent's code and fina_stat, with the other fields set to fixed values.
    for (int i = 0; i < count; ++i)
        parentItem->insertChild(row, new FinaStatDetailTemplateTreeItem(
                                         "99999", "temp_name", "temp_code", 0, parentItem->code,
                                         true, "temp_formula", 0, true, "temp_desc", 100,
                                         parentItem->fina_stat, "2020-01-11T01:00:00Z", 1));
    changingRows = false;
    endInsertRows();
    // std::exchange empties heldBack while passing its reports on, so they are sent exactly once.
    signalRows(std::exchange(heldBack, {}));
    return true;
}

bool FinaStatDetailTemplateTreeModel::removeRows(int row, int count, const QModelIndex &parent)
{
    FinaStatDetailTemplateTreeItem *parentItem = itemFor(parent);
    // The span must lie within the existing children. For example, 4 children allow row 2 with
    // count 2, but not row 3 with count 2.
    if (!parentItem || count < 1 || row < 0 || row + count > parentItem->childCount())
        return false;
    // A later removal can take an item that an earlier one reported as changed.
    std::unordered_map<const FinaStatDetailTemplateTreeItem *, bool> removed;
    // A stack walk collects each removed row and all of its descendants, before anything is taken
    // out.
    std::vector<const FinaStatDetailTemplateTreeItem *> walk;
    for (int i = 0; i < count; ++i)
        walk.push_back(parentItem->child(row + i));
    while (!walk.empty()) {
        const FinaStatDetailTemplateTreeItem *item = walk.back();
        walk.pop_back();
        removed.emplace(item, true);
        for (int c = 0; c < item->childCount(); ++c)
            walk.push_back(item->child(c));
    }
    // The removed set was built above because only the pointers are compared afterwards; the nodes
    // are not read again.
    beginRemoveRows(parent, row, row + count - 1);
    changingRows = true;
    // Removing at the same row each time takes consecutive children, since later siblings shift
    // up. Row 1 with count 2 removes the former children 1 and 2.
    for (int i = 0; i < count; ++i)
        parentItem->removeChild(row);
    changingRows = false;
    endRemoveRows();
    std::vector<FinaStatDetailTemplateTreeItem *> changed = std::exchange(heldBack, {});
    // Reports for nodes that were removed, directly or as descendants, are dropped, because those
    // nodes no longer have a row to signal.
    changed.erase(std::remove_if(changed.begin(), changed.end(),
                                 [&](FinaStatDetailTemplateTreeItem *item) {
                                     return removed.count(item) > 0;
                                 }),
                  changed.end());
    signalRows(changed);
    return true;
}

Qt::ItemFlags FinaStatDetailTemplateTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Starts from the base flags, which make the cell selectable and enabled.
    Qt::ItemFlags result = QAbstractItemModel::flags(index);
    // Only an amount entered by hand is typed; the others are computed.
    if (index.column() == FinaStatDetailTemplateTreeItem::AmountColumn &&
        itemFor(index)->compute_mode == FinaStatDetailTemplateTreeItem::ManualInput)
        result |= Qt::ItemIsEditable;
    // Asked again after every change: without it, expanding the whole tree keeps a persistent
    // index for every leaf as well.
    if (itemFor(index)->childCount() == 0)
        result |= Qt::ItemNeverHasChildren;
    return result;
}
