#pragma once

#include <QPointer>
#include <QVariant>

#include <memory>
#include <string>
#include <vector>

class FinaStatDetailTemplateTreeItem;

namespace vorn {

class AmountComputation;
class FinaStatDetailTools;
class LineItemTree;
void attachFinaStatDetailChildren(std::vector<FinaStatDetailTemplateTreeItem *> &pending,
                                  FinaStatDetailTemplateTreeItem *parent);

// What the amount updates of one item share. The item owns it; the updates hold it weakly, so a
// reply can tell that its item is gone, and a newer edit can supersede an older one.
struct AmountEditLedger
{
    FinaStatDetailTemplateTreeItem *item = nullptr;
    unsigned long long latestEdit = 0;
    double confirmedAmount = 0;            // what the service holds, as far as we know
    QPointer<FinaStatDetailTools> sending; // the update whose request is out
    QPointer<FinaStatDetailTools> waiting; // the newest edit, sent once that request is done
};

} // namespace vorn

// One line item of a statement or template and its place in the line-item tree. An item owns its
// children; the root of a tree also holds what the tree keeps beside its items (see tree()).
// Texts are UTF-8.
class FinaStatDetailTemplateTreeItem
{
    // First, with the fields below that amounts are computed from: a computation reads a few
    // neighbouring bytes of each item rather than several cache lines.
    std::vector<FinaStatDetailTemplateTreeItem *> children;
    FinaStatDetailTemplateTreeItem *parent = nullptr;
    // The amount kept: valid everywhere, or only when asked for at the top (an item on a cycle,
    // whose amount depends on where the computation started).
    enum class Kept : unsigned char { nothing, everywhere, atTop };
    mutable double keptAmount = 0;
    mutable Kept kept = Kept::nothing;
    mutable bool used = false;   // some amount computed since the last drop used this one
    mutable int stackDepth = -1; // on the computation's stack: a second visit closes a cycle

public:
    // The columns the tree shows, in their order.
    enum Column {
        NameColumn,
        CodeColumn,
        AmountColumn,
        ComputeModeColumn,
        SignColumn,
        FormulaColumn,
        ImmutableColumn,
        DescColumn,
        ColumnCount
    };
    static constexpr int columnCount = ColumnCount;

    FinaStatDetailTemplateTreeItem(std::string id, std::string name, std::string code, double value,
                                   std::string parent_code, bool plus_sign, std::string formula,
                                   int compute_mode, bool immutable, std::string desc,
                                   int sorting_factor, std::string fina_stat,
                                   std::string create_time, int create_user,
                                   FinaStatDetailTemplateTreeItem *parent = nullptr);
    // Copies the data fields and the parent link; the copy has no children.
    FinaStatDetailTemplateTreeItem(const FinaStatDetailTemplateTreeItem &other);
    FinaStatDetailTemplateTreeItem &operator=(const FinaStatDetailTemplateTreeItem &) = delete;
    ~FinaStatDetailTemplateTreeItem();

    FinaStatDetailTemplateTreeItem *copyFieldsFrom(const FinaStatDetailTemplateTreeItem &other);

    FinaStatDetailTemplateTreeItem *child(int index) const;
    int childCount() const;
    FinaStatDetailTemplateTreeItem *parentItem() const { return parent; }
    int row() const;
    void appendChild(FinaStatDetailTemplateTreeItem *child);
    bool insertChild(int position, FinaStatDetailTemplateTreeItem *child);
    bool removeChild(int index);
    void moveUp();
    void moveDown();
    void setParentItem(FinaStatDetailTemplateTreeItem *parentItem);
    FinaStatDetailTemplateTreeItem *findItemByCode(const std::string &wanted) const;

    // What the tree this item is in keeps: its root's, made on first use. Its change channel
    // tells who shows the tree which items to show again.
    vorn::LineItemTree &tree() const;

    // The amount: the signed sum of the children, the stored amount, or the formula's result.
    // Amounts are kept until something they depend on changes (see changed()).
    double value() const;
    static QString computeModeText(int mode);

    QVariant data(int column) const;
    bool setData(int column, const QVariant &v);
    void updateValueOnServer(const QVariant &v);

    // The fields are public: whoever writes one (amount, sign, mode, formula, code, name...) says
    // so here. It drops the amounts that depend on this item, refreshes the code lookup and tells
    // the tree's listeners which items to show again. Children and moves made through this class
    // do the same by themselves.
    void changed();

    // Created on first use; see vorn::AmountEditLedger.
    const std::shared_ptr<vorn::AmountEditLedger> &amountLedger();
    // An update of this item's amount is out or waits to go.
    bool amountUpdateOut() const
    {
        return ledger && (!ledger->sending.isNull() || !ledger->waiting.isNull());
    }
    // Tells the updates of the amounts of this item and those below that their items are gone,
    // before the subtree is freed on another thread.
    void releaseLedgers();

    // How compute_mode says the amount is found; the service stores these numbers.
    enum ComputeMode { SumOfChildren = 0, ManualInput = 1, ByFormula = 2 };

    std::string code;
    bool plus_sign = true;
    int compute_mode = SumOfChildren;
    double stored_value = 0; // JSON "value"; value() gives the amount shown
    std::string formula;
    std::string id;
    std::string name;
    std::string parent_code;
    bool immutable = false;
    std::string desc;
    int sorting_factor = 0;
    std::string fina_stat;
    std::string create_time;
    int create_user = 0;

private:
    friend class vorn::AmountComputation;
    friend class vorn::LineItemTree;
    friend void vorn::attachFinaStatDetailChildren(std::vector<FinaStatDetailTemplateTreeItem *> &,
                                                   FinaStatDetailTemplateTreeItem *);

    void assignFields(const FinaStatDetailTemplateTreeItem &other);
    const FinaStatDetailTemplateTreeItem *root() const;
    // Takes a child from a reply into a tree that nothing was computed in yet.
    void adoptFresh(FinaStatDetailTemplateTreeItem *child);
    void linkParent(FinaStatDetailTemplateTreeItem *parentItem);
    // The children of this item changed: the moved subtrees came or went, or changed places.
    void subtreeChanged(const std::vector<const FinaStatDetailTemplateTreeItem *> &moved,
                        const FinaStatDetailTemplateTreeItem *gone = nullptr);

    mutable std::unique_ptr<vorn::LineItemTree> ownTree; // on a root, once asked for
    std::shared_ptr<vorn::AmountEditLedger> ledger;
    std::string notifiedCode;                   // the code when changed() was last called
    mutable std::vector<std::size_t> namesUsed; // codes the formula named when last computed
    mutable int namesToListAt = -1;             // its place in the names still to list
};
