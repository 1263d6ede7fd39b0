#pragma once

#include <QAbstractItemModel>

#include <memory>
#include <vector>

class FinaStatDetailTemplateTreeItem;

namespace vorn {
class LineItemsChannel;
}

// Shows a line-item tree below an invisible root, eight columns a row. The model asks the nodes
// for every text and hands every write to them; it never owns or copies a node.
class FinaStatDetailTemplateTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    explicit FinaStatDetailTemplateTreeModel(QObject *parent = nullptr);
    ~FinaStatDetailTemplateTreeModel() override;

    // The caller keeps the tree alive while it is shown and sets a new root before deleting it.
    void setRootItem(FinaStatDetailTemplateTreeItem *root);
    FinaStatDetailTemplateTreeItem *rootItem() const { return root; }

    // The node of an index, or the root for an index that carries none.
    FinaStatDetailTemplateTreeItem *itemFor(const QModelIndex &index) const;

    QModelIndex index(int row, int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    // Signals the rows of the items whose shown fields changed.
    void itemsChanged(const std::vector<FinaStatDetailTemplateTreeItem *> &items);
    void signalRows(const std::vector<FinaStatDetailTemplateTreeItem *> &items);

    void stopListening();

    FinaStatDetailTemplateTreeItem *root = nullptr;
    std::weak_ptr<vorn::LineItemsChannel> channel; // the shown tree's, which may go first
    int listenerId = 0;
    bool changingRows = false; // between begin and end of an insert or removal
    FinaStatDetailTemplateTreeItem *editing = nullptr; // in setData
    std::vector<FinaStatDetailTemplateTreeItem *> heldBack;
};
