/*
 * Keeps one line item of a statement tree. The item owns its children through raw pointers and
 * frees its whole subtree, level by level, when it is destroyed. Field edits end in changed(), and
 * inserts, removals and moves end in subtreeChanged(). Both reach the LineItemTree that the root
 * holds, which tree() creates on first use; that tree drops kept amounts depending on the touched
 * codes and tells listeners which items to show again. value() answers from a kept amount or runs
 * AmountComputation. A manual amount typed into the view goes to the service through a
 * FinaStatDetailTools object and this item's edit ledger.
 */
#include "finastatdetailtemplatetreeitem.h"

#include "amountcomputation.h"
#include "amounttext.h"
#include "applicationowner.h"
#include "constants.h"
#include "finastatdetailtools.h"
#include "helpers.h"
#include "lineitemtree.h"
#include "messagebox.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <unordered_set>

using vorn::text;

Q_LOGGING_CATEGORY(lcLineItem, "kavrelo.lineitem")

FinaStatDetailTemplateTreeItem::FinaStatDetailTemplateTreeItem(
    std::string id_, std::string name_, std::string code_, double value_, std::string parent_code_,
    bool plus_sign_, std::string formula_, int compute_mode_, bool immutable_, std::string desc_,
    int sorting_factor_, std::string fina_stat_, std::string create_time_, int create_user_,
    FinaStatDetailTemplateTreeItem *parent_)
    : parent(parent_)
    , code(std::move(code_))
    , plus_sign(plus_sign_)
    , compute_mode(compute_mode_)
    , stored_value(value_)
    , formula(std::move(formula_))
    , id(std::move(id_))
    , name(std::move(name_))
    , parent_code(std::move(parent_code_))
    , immutable(immutable_)
    , desc(std::move(desc_))
    , sorting_factor(sorting_factor_)
    , fina_stat(std::move(fina_stat_))
    , create_time(std::move(create_time_))
    , create_user(create_user_)
    , notifiedCode(code)
{
    qCDebug(lcLineItem).noquote()
        << QStringLiteral(
               "called FinaStatDetailTemplateTreeItem constructor --- name( %1 ), code( %2 )")
               .arg(text(name), text(code));
}

FinaStatDetailTemplateTreeItem::FinaStatDetailTemplateTreeItem(
    const FinaStatDetailTemplateTreeItem &other)
{
    assignFields(other);
    parent = other.parent;
    // Because notifiedCode starts equal to the copied code, the copy's first changed() reports no
    // code move. The copy starts with no children, no own tree and no ledger.
    notifiedCode = code;
}

FinaStatDetailTemplateTreeItem::~FinaStatDetailTemplateTreeItem()
{
    // A subtree leaves the lists of named codes of the tree it was in; a root takes its tree's
    // lists with it.
    const bool inTree = parent != nullptr;
    auto forgetNames = [this, inTree](const FinaStatDetailTemplateTreeItem *item) {
        if (inTree && (item->namesToListAt >= 0 || !item->namesUsed.empty()))
            tree().forgetNames(item);
    };
    forgetNames(this);
    // Level by level rather than recursively: a reply can chain items as deep as it likes.
    std::vector<FinaStatDetailTemplateTreeItem *> doomed;
    doomed.swap(children);
    while (!doomed.empty()) {
        FinaStatDetailTemplateTreeItem *item = doomed.back();
        doomed.pop_back();
        doomed.insert(doomed.end(), item->children.begin(), item->children.end());
        // Clearing the list first means the freed item's own destructor finds no children to walk;
        // this loop frees them instead.
        item->children.clear();
        forgetNames(item);
        item->parent = nullptr; // its whole tree goes with it
        delete item;
    }
    // Pending amount updates hold the ledger weakly and may outlive this item. With item null,
    // their replies are only reported and never write to freed memory.
    if (ledger)
        ledger->item = nullptr;
    qCDebug(lcLineItem).noquote()
        << QStringLiteral(
               "FinaStatDetailTemplateTreeItem destructor called --- name( %1 ), code( %2 )")
               .arg(text(name), text(code));
}

// Copies data fields only. Children, parent, the root's tree, the ledger, notifiedCode and the
// kept-amount state stay as they were.
void FinaStatDetailTemplateTreeItem::assignFields(const FinaStatDetailTemplateTreeItem &other)
{
    id = other.id;
    name = other.name;
    code = other.code;
    stored_value = other.stored_value;
    parent_code = other.parent_code;
    plus_sign = other.plus_sign;
    formula = other.formula;
    compute_mode = other.compute_mode;
    immutable = other.immutable;
    desc = other.desc;
    sorting_factor = other.sorting_factor;
    fina_stat = other.fina_stat;
    create_time = other.create_time;
    create_user = other.create_user;
}

// Calls changed() even when other is this, so listeners are told in every case. If the copied code
// differs from notifiedCode, the old and new codes are both reported.
FinaStatDetailTemplateTreeItem *
FinaStatDetailTemplateTreeItem::copyFieldsFrom(const FinaStatDetailTemplateTreeItem &other)
{
    if (&other != this) {
        assignFields(other);
        parent = other.parent;
    }
    changed();
    return this;
}

FinaStatDetailTemplateTreeItem *FinaStatDetailTemplateTreeItem::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    return children[static_cast<std::size_t>(index)];
}

int FinaStatDetailTemplateTreeItem::childCount() const
{
    return static_cast<int>(children.size());
}

// Searches the parent's children linearly. A root, or an item missing from its parent's list, logs
// and returns -1.
int FinaStatDetailTemplateTreeItem::row() const
{
    if (parent) {
        const auto &siblings = parent->children;
        for (std::size_t i = 0; i < siblings.size(); ++i) {
            if (siblings[i] == this)
                return static_cast<int>(i);
        }
    }
    qCritical().noquote()
        << QStringLiteral("can not locate position of item(%1 : %2)").arg(text(name), text(code));
    return -1;
}

// linkParent sets the link, and subtreeChanged then refreshes the code lookup, drops dependent
// amounts and names the new child to listeners.
void FinaStatDetailTemplateTreeItem::appendChild(FinaStatDetailTemplateTreeItem *item)
{
    children.push_back(item);
    item->linkParent(this);
    subtreeChanged({item});
}

// Skips subtreeChanged entirely, so codesMoved, the amount drop and the notification are left out.
void FinaStatDetailTemplateTreeItem::adoptFresh(FinaStatDetailTemplateTreeItem *item)
{
    children.push_back(item);
    item->linkParent(this);
}

bool FinaStatDetailTemplateTreeItem::insertChild(int position, FinaStatDetailTemplateTreeItem *item)
{
    // Callers pass 0 to childCount(); anything else lands at the nearer end.
    position = std::clamp(position, 0, childCount());
    // Example: with 3 children, position 7 becomes 3 and appends, and -2 becomes 0.
    children.insert(children.begin() + position, item);
    item->linkParent(this);
    subtreeChanged({item});
    return true;
}

bool FinaStatDetailTemplateTreeItem::removeChild(int index)
{
    if (index < 0 || index >= childCount())
        return false;
    // doomed keeps its parent pointer. When subtreeChanged deletes it, its destructor therefore
    // still reaches this tree and drops the names it had listed.
    FinaStatDetailTemplateTreeItem *doomed = children[static_cast<std::size_t>(index)];
    children.erase(children.begin() + index);
    subtreeChanged({doomed}, doomed);
    return true;
}

void FinaStatDetailTemplateTreeItem::moveUp()
{
    const int r = row();
    // r is 0 for the first child and -1 without a parent, so both cases return before parent is
    // touched.
    if (r <= 0)
        return;
    std::swap(parent->children[static_cast<std::size_t>(r)],
              parent->children[static_cast<std::size_t>(r - 1)]);
    // Both swapped items are passed because breadth-first order changed. For example, siblings [A,
    // B] with B moving up become [B, A], and formulas naming either code may now find another item
    // first.
    parent->subtreeChanged({this, parent->children[static_cast<std::size_t>(r)]});
}

void FinaStatDetailTemplateTreeItem::moveDown()
{
    const int r = row();
    // The short-circuit on r < 0 keeps a parentless item, whose row() is -1, from dereferencing a
    // null parent.
    if (r < 0 || r + 1 >= parent->childCount())
        return;
    std::swap(parent->children[static_cast<std::size_t>(r)],
              parent->children[static_cast<std::size_t>(r + 1)]);
    parent->subtreeChanged({this, parent->children[static_cast<std::size_t>(r)]});
}

// Only sets the link; the item is not added to parentItem's children. A null parentItem is
// ignored.
void FinaStatDetailTemplateTreeItem::setParentItem(FinaStatDetailTemplateTreeItem *parentItem)
{
    if (!parentItem)
        return;
    linkParent(parentItem);
    parentItem->tree().codesMoved();
}

void FinaStatDetailTemplateTreeItem::linkParent(FinaStatDetailTemplateTreeItem *parentItem)
{
    if (parent) {
        qWarning().noquote()
            << QStringLiteral("(%1 : %2) already have a parent").arg(text(name), text(code));
    }
    parent = parentItem;
    // Clearing namesToListAt and namesUsed across the subtree keeps positions that belong to the
    // discarded tree from being read against the tree being joined.
    if (ownTree) {
        // What this item kept as a root of its own goes: the tree it joins keeps its own.
        std::vector<const FinaStatDetailTemplateTreeItem *> walk{this};
        while (!walk.empty()) {
            const FinaStatDetailTemplateTreeItem *item = walk.back();
            walk.pop_back();
            item->namesToListAt = -1;
            item->namesUsed.clear();
            walk.insert(walk.end(), item->children.begin(), item->children.end());
        }
        ownTree.reset();
    }
    // Comparison is after trimming, so " A1 " matches "A1". A mismatch only logs a warning, and
    // the link stays.
    if (vorn::trimmedView(parent_code) != vorn::trimmedView(parentItem->code)) {
        qWarning().noquote()
            << QStringLiteral("parent code of (%1 : %2) is not equal with its parent (%3 : %4)")
                   .arg(text(name), text(code), text(parentItem->name), text(parentItem->code));
    }
}

const FinaStatDetailTemplateTreeItem *FinaStatDetailTemplateTreeItem::root() const
{
    const FinaStatDetailTemplateTreeItem *top = this;
    while (top->parent)
        top = top->parent;
    return top;
}

// Creates the tree lazily on the root. It is mutable, so a const call can create it; after
// linkParent drops a former root's tree, the next call reaches the new root's.
vorn::LineItemTree &FinaStatDetailTemplateTreeItem::tree() const
{
    const FinaStatDetailTemplateTreeItem *top = root();
    if (!top->ownTree) {
        top->ownTree =
            std::make_unique<vorn::LineItemTree>(const_cast<FinaStatDetailTemplateTreeItem *>(top));
    }
    return *top->ownTree;
}

void FinaStatDetailTemplateTreeItem::changed()
{
    vorn::LineItemTree &in = tree();
    // Amounts are dropped for formulas naming the current code and, after a rename, the old one.
    // For example, A1 renamed to A2 gives keys {A2, A1}, and notifiedCode becomes A2.
    std::vector<std::string> keys{vorn::codeKey(code)};
    if (notifiedCode != code) {
        keys.push_back(vorn::codeKey(notifiedCode));
        notifiedCode = code;
        in.codesMoved();
    }
    std::vector<FinaStatDetailTemplateTreeItem *> shown{this};
    // shown starts with this item and is passed to dropAmounts, which receives it for changing;
    // whatever it then holds is what listeners are told to show again.
    in.dropAmounts({this}, keys, shown);
    in.changes()->notify(shown);
}

void FinaStatDetailTemplateTreeItem::subtreeChanged(
    const std::vector<const FinaStatDetailTemplateTreeItem *> &moved,
    const FinaStatDetailTemplateTreeItem *gone)
{
    vorn::LineItemTree &in = tree();
    in.codesMoved();
    // When the tree has no names listed, keys stays empty and only the seed items drive the drop.
    const bool named = in.namesKnown();
    // Codes came, went or changed places in the breadth-first order: formulas naming them may
    // find another item now.
    std::vector<const FinaStatDetailTemplateTreeItem *> seeds{this};
    std::vector<std::string> keys;
    std::vector<const FinaStatDetailTemplateTreeItem *> pending(moved.begin(), moved.end());
    while (!pending.empty()) {
        const FinaStatDetailTemplateTreeItem *item = pending.back();
        pending.pop_back();
        seeds.push_back(item);
        if (named) {
            keys.push_back(vorn::codeKey(item->code));
            if (item->notifiedCode != item->code)
                keys.push_back(vorn::codeKey(item->notifiedCode));
        }
        pending.insert(pending.end(), item->children.begin(), item->children.end());
    }
    std::vector<FinaStatDetailTemplateTreeItem *> shown;
    // For inserts and moves, only moved items directly under this item are shown again; for a
    // removal none are.
    if (!gone) {
        for (const FinaStatDetailTemplateTreeItem *item : moved)
            if (item->parent == this)
                shown.push_back(const_cast<FinaStatDetailTemplateTreeItem *>(item));
    }
    in.dropAmounts(std::move(seeds), keys, shown);
    if (gone) {
        std::unordered_set<const FinaStatDetailTemplateTreeItem *> doomed;
        std::vector<const FinaStatDetailTemplateTreeItem *> walk{gone};
        while (!walk.empty()) {
            const FinaStatDetailTemplateTreeItem *item = walk.back();
            walk.pop_back();
            doomed.insert(item);
            walk.insert(walk.end(), item->children.begin(), item->children.end());
        }
        // Items inside the removed subtree are taken out of shown before it is freed, so listeners
        // never receive a freed pointer.
        shown.erase(std::remove_if(shown.begin(), shown.end(),
                                   [&](FinaStatDetailTemplateTreeItem *item) {
                                       return doomed.count(item) > 0;
                                   }),
                    shown.end());
        // The destructor frees the whole subtree, and since gone still points at this item, it
        // drops that subtree's names from this tree.
        delete gone;
    }
    in.changes()->notify(shown);
}

FinaStatDetailTemplateTreeItem *
FinaStatDetailTemplateTreeItem::findItemByCode(const std::string &wanted) const
{
    // The wanted code is normalised by codeKey, so lookup matches on the key rather than on the
    // raw text.
    const std::string key = vorn::codeKey(wanted);
    return tree().find(key, vorn::keyHash(key));
}

double FinaStatDetailTemplateTreeItem::value() const
{
    // Any kept state, everywhere or atTop, returns the kept amount; otherwise the computation
    // runs.
    if (kept != Kept::nothing)
        return keptAmount;
    return vorn::AmountComputation(*this).run();
}

QString FinaStatDetailTemplateTreeItem::computeModeText(int mode)
{
    switch (mode) {
    case SumOfChildren:
        return QStringLiteral("子项目汇总");
    case ByFormula:
        return QStringLiteral("根据公式进行计算");
    default:
        // ManualInput and any unknown number share this label.
        return QStringLiteral("手工输入");
    }
}

QVariant FinaStatDetailTemplateTreeItem::data(int column) const
{
    switch (column) {
    case NameColumn:
        return text(name);
    case CodeColumn:
        return text(code);
    case AmountColumn: {
        // A manual item whose stored amount is not finite shows textAmountUnreadable. A computed
        // amount that is not finite shows empty.
        if (compute_mode == ManualInput && !std::isfinite(stored_value))
            return text(textAmountUnreadable);
        // What computes no number (an empty formula, a cycle) shows no amount.
        const double amount = value();
        return std::isfinite(amount) ? vorn::shownAmountText(amount) : QString();
    }
    case ComputeModeColumn:
        return computeModeText(compute_mode);
    case SignColumn:
        return plus_sign ? QStringLiteral("正") : QStringLiteral("负");
    case FormulaColumn:
        return text(formula);
    case ImmutableColumn:
        return immutable ? QStringLiteral("是") : QStringLiteral("否");
    case DescColumn:
        return text(desc);
    default:
        return QVariant();
    }
}

bool FinaStatDetailTemplateTreeItem::setData(int column, const QVariant &v)
{
    switch (column) {
    case NameColumn:
        name = v.toString().toStdString();
        break;
    case CodeColumn:
        code = v.toString().toStdString();
        break;
    case AmountColumn: {
        // Returning false leaves computed amounts unedited, and no changed() is called.
        if (compute_mode != ManualInput)
            return false; // a computed amount is not stored
        double amount = 0;
        if (!vorn::FinaStatDetailTools::readAmount(v, amount)) {
            // Shown once the cell's editor has closed, not inside the view's commit of it.
            QMetaObject::invokeMethod(
                qApp, [] { vorn::showPlainMessage(msgAmountNotNumber); }, Qt::QueuedConnection);
            return false;
        }
        // changed() is skipped here because updateAmount writes stored_value and calls changed()
        // itself.
        updateValueOnServer(v); // the update says when the amount changed
        return true;
    }
    case ComputeModeColumn:
        // The number is stored unchecked; computeModeText and data() show any unknown mode under
        // the manual-input label.
        compute_mode = v.toInt();
        break;
    case SignColumn:
        plus_sign = v.toBool();
        break;
    case FormulaColumn:
        formula = v.toString().toStdString();
        break;
    case ImmutableColumn:
        immutable = v.toBool();
        break;
    case DescColumn:
        desc = v.toString().toStdString();
        break;
    default:
        return false;
    }
    changed();
    return true;
}

void FinaStatDetailTemplateTreeItem::updateValueOnServer(const QVariant &v)
{
    auto *tools = new vorn::FinaStatDetailTools(vorn::ApplicationOwner::current());
    tools->updateAmount(this, v);
    // The update goes after its last reply, at the latest after a fixed time; release() waits
    // for a slot that is still running.
    QTimer::singleShot(vorn::FinaStatDetailTools::lifetimeMs(), tools,
                       &vorn::FinaStatDetailTools::release);
}

const std::shared_ptr<vorn::AmountEditLedger> &FinaStatDetailTemplateTreeItem::amountLedger()
{
    if (!ledger) {
        ledger = std::make_shared<vorn::AmountEditLedger>();
        ledger->item = this;
        // confirmedAmount is seeded once, when the ledger is created; after that the update
        // objects move it as replies arrive.
        ledger->confirmedAmount = stored_value;
    }
    return ledger;
}

void FinaStatDetailTemplateTreeItem::releaseLedgers()
{
    std::vector<FinaStatDetailTemplateTreeItem *> walk{this};
    while (!walk.empty()) {
        FinaStatDetailTemplateTreeItem *item = walk.back();
        walk.pop_back();
        if (item->ledger) {
            // Clearing item first makes any update that still holds the ledger treat its item as
            // gone. The reset then drops this item's share of it.
            item->ledger->item = nullptr;
            item->ledger.reset();
        }
        walk.insert(walk.end(), item->children.begin(), item->children.end());
    }
}
