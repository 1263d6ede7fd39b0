#include "finastatdetailtemplatetreemodel.h"

#include "finastatdetailtemplatetreeitem.h"

#include <QFont>

namespace {

const char *const headers[FinaStatDetailTemplateTreeItem::columnCount] = {
    "报表项目名称", "报表项目代码", "数值金额", "取值方式",
    "正负号",       "计算公式",     "不可更改", "简介(描述)"};

} // namespace

FinaStatDetailTemplateTreeModel::FinaStatDetailTemplateTreeModel(QObject *parent)
    : QAbstractItemModel(parent)
{}

FinaStatDetailTemplateTreeModel::~FinaStatDetailTemplateTreeModel() = default;

void FinaStatDetailTemplateTreeModel::setRootItem(FinaStatDetailTemplateTreeItem *newRoot)
{
    beginResetModel();
    root = newRoot;
    endResetModel();
}

FinaStatDetailTemplateTreeItem *
FinaStatDetailTemplateTreeModel::itemFor(const QModelIndex &index) const
{
    if (index.isValid() && index.internalPointer())
        return static_cast<FinaStatDetailTemplateTreeItem *>(index.internalPointer());
    return root;
}

QModelIndex FinaStatDetailTemplateTreeModel::index(int row, int column,
                                                   const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return QModelIndex();
    FinaStatDetailTemplateTreeItem *parentItem = itemFor(parent);
    if (!parentItem || column < 0)
        return QModelIndex();
    if (FinaStatDetailTemplateTreeItem *child = parentItem->child(row))
        return createIndex(row, column, child);
    return QModelIndex();
}

QModelIndex FinaStatDetailTemplateTreeModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    FinaStatDetailTemplateTreeItem *parentItem = itemFor(index)->parentItem();
    if (!parentItem || parentItem == root)
        return QModelIndex();
    return createIndex(parentItem->row(), 0, parentItem);
}

int FinaStatDetailTemplateTreeModel::rowCount(const QModelIndex &parent) const
{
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
    if (role == Qt::FontRole) {
        QFont font;
        font.setPixelSize(18);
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
    if (!item || !item->setData(index.column(), value))
        return false;
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

QVariant FinaStatDetailTemplateTreeModel::headerData(int section, Qt::Orientation orientation,
                                                     int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= FinaStatDetailTemplateTreeItem::columnCount)
        return QVariant();
    return QString::fromUtf8(headers[section]);
}

bool FinaStatDetailTemplateTreeModel::insertRows(int row, int count, const QModelIndex &parent)
{
    FinaStatDetailTemplateTreeItem *parentItem = itemFor(parent);
    if (!parentItem || count < 1 || row < 0 || row > parentItem->childCount())
        return false;
    beginInsertRows(parent, row, row + count - 1);
    for (int i = 0; i < count; ++i)
        parentItem->insertChild(row, new FinaStatDetailTemplateTreeItem(
                                         "99999", "temp_name", "temp_code", 0, parentItem->code,
                                         true, "temp_formula", 0, true, "temp_desc", 100,
                                         parentItem->fina_stat, "2020-01-11T01:00:00Z", 1));
    endInsertRows();
    return true;
}

bool FinaStatDetailTemplateTreeModel::removeRows(int row, int count, const QModelIndex &parent)
{
    FinaStatDetailTemplateTreeItem *parentItem = itemFor(parent);
    if (!parentItem || count < 1 || row < 0 || row + count > parentItem->childCount())
        return false;
    beginRemoveRows(parent, row, row + count - 1);
    for (int i = 0; i < count; ++i)
        parentItem->removeChild(row);
    endRemoveRows();
    return true;
}

Qt::ItemFlags FinaStatDetailTemplateTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = QAbstractItemModel::flags(index);
    if (index.column() == amountColumn)
        result |= Qt::ItemIsEditable;
    return result;
}
