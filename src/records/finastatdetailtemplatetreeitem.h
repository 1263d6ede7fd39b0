#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class FinaStatDetailTemplateTreeItem;

namespace vorn {

class FinaStatDetailTools;
struct CodeIndex;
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
// children. Texts are UTF-8.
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
    static constexpr int columnCount = 8;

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

    // The amount: the signed sum of the children, the stored amount, or the formula's result.
    // Amounts are kept until something they depend on changes (see changed()).
    double value() const;
    double evaluateFormula(std::string text) const;
    static std::string placeholderCode(std::string placeholder);
    static QString computeModeText(int mode);

    QVariant data(int column) const;
    bool setData(int column, const QVariant &v);
    void updateValueOnServer(const QVariant &v);

    // The fields are public: whoever writes one (amount, sign, mode, formula, code, name...) says
    // so here. It drops the amounts that depend on this item, refreshes the code lookup and tells
    // the listeners which items to show again. Children and moves made through this class do
    // the same by themselves.
    void changed();

    // Created on first use; see vorn::AmountEditLedger.
    const std::shared_ptr<vorn::AmountEditLedger> &amountLedger();

    std::string code;
    bool plus_sign = true;
    int compute_mode = 0;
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
    struct AmountWalk;
    friend struct AmountWalk;

    void assignFields(const FinaStatDetailTemplateTreeItem &other);
    double computeAmount() const;
    const FinaStatDetailTemplateTreeItem *root() const;
    // On the root: the item of that code, trimmed and in small letters.
    FinaStatDetailTemplateTreeItem *findItemByKey(const std::string &key) const;
    FinaStatDetailTemplateTreeItem *findItemByKey(const std::string &key, std::size_t hash) const;
    void indexCodes() const;
    // The placeholder rule: replaces placeholders from the start of text, one after the other,
    // by what amountOf gives for the item named (false: not known yet, text kept from there).
    template<typename AmountOf>
    bool substitutePlaceholders(std::string &text, AmountOf &&amountOf) const;
    void forgetNames() const;
    static void listNames();
    // The children of this item changed: the moved subtrees came or went, or changed places.
    void subtreeChanged(const std::vector<const FinaStatDetailTemplateTreeItem *> &moved,
                        const FinaStatDetailTemplateTreeItem *gone = nullptr);
    // Drops the kept amounts of the seeds, of the formulas naming the codes, and of everything
    // that used them; appends the items dropped to shown.
    static void dropAmounts(std::vector<const FinaStatDetailTemplateTreeItem *> queue,
                            const std::vector<std::string> &codeKeys,
                            std::vector<FinaStatDetailTemplateTreeItem *> &shown);
    friend void vorn::attachFinaStatDetailChildren(std::vector<FinaStatDetailTemplateTreeItem *> &,
                                                   FinaStatDetailTemplateTreeItem *);

    mutable std::unique_ptr<vorn::CodeIndex> codeIndex;
    std::shared_ptr<vorn::AmountEditLedger> ledger;
    std::string notifiedCode;                   // the code when changed() was last called
    mutable std::vector<std::size_t> namesUsed; // codes the formula named when last computed
    mutable int namesToListAt = -1;             // its place in the names still to list
};

namespace vorn {

// Called with the items whose shown amount (or other field) changed, after the change.
using LineItemsChangedListener =
    std::function<void(const std::vector<FinaStatDetailTemplateTreeItem *> &items)>;
int addLineItemsChangedListener(LineItemsChangedListener listener);
void removeLineItemsChangedListener(int id);

using FinaStatDetailPendingList = std::vector<FinaStatDetailTemplateTreeItem *>;

// The longest leading decimal number after white space, read in the C locale whatever the
// user's locale; false for no number, one out of range, or infinity and NaN.
bool readLeadingDouble(const std::string &text, double &result);

// Appends one new parentless item per element.
void parseFinaStatDetails(const QJsonArray &array, FinaStatDetailPendingList &pending);
// Moves every pending item that belongs below parent, at any depth, into the tree.
void attachFinaStatDetailChildren(FinaStatDetailPendingList &pending,
                                  FinaStatDetailTemplateTreeItem *parent);
// Reads the array and hangs it below root; items that find no place are deleted.
void buildFinaStatDetailTree(const QJsonArray &array, FinaStatDetailTemplateTreeItem *root);
// The body of a create or update of one item; "value" is the stored amount.
void finaStatDetailToJson(const FinaStatDetailTemplateTreeItem &item, QJsonObject &obj);
void finaStatDetailToJson(const FinaStatDetailTemplateTreeItem *item, QJsonObject &obj);

} // namespace vorn
