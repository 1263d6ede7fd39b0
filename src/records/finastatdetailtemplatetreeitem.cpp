#include "finastatdetailtemplatetreeitem.h"

#include "finastatdetailtools.h"
#include "formulaengine.h"
#include "helpers.h"
#include "jsonfields.h"

#include <QCborMap>
#include <QCborValue>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

using vorn::text;

Q_LOGGING_CATEGORY(lcLineItem, "kavrelo.lineitem")

namespace vorn {

// The first item of each code, breadth first. Open addressing over a power of two entries, each
// with the hash of the item's code as a key (trimmed, small letters).
struct CodeIndex
{
    struct Entry
    {
        std::size_t hash = 0;
        FinaStatDetailTemplateTreeItem *item = nullptr;
    };
    unsigned long long epoch = 0;
    std::vector<Entry> entries;
};

} // namespace vorn

namespace {

using Item = FinaStatDetailTemplateTreeItem;

// Bumped by every change that can move a code within a tree.
unsigned long long codeEpoch = 1;

// Which formulas named which code (trimmed, small letters) when they were last computed, by the
// code's hash: two codes of one hash only make a change drop a little more.
std::unordered_multimap<std::size_t, const Item *> namesInUse;
// Formulas computed since namesInUse was last read, whose names are not in it yet: only a change
// reads it, so a load need not build it. A formula forgotten meanwhile leaves a null behind.
std::vector<const Item *> namesToList;

// Set while a list is attached below a new root: nothing in that tree was computed yet.
bool attachingFreshTree = false;

struct Listener
{
    int id;
    vorn::LineItemsChangedListener call;
};
std::vector<Listener> listeners;
int lastListenerId = 0;

void notifyListeners(const std::vector<Item *> &items)
{
    if (items.empty())
        return;
    // A listener may add or remove listeners.
    const std::vector<Listener> current = listeners;
    for (const Listener &listener : current)
        listener.call(items);
}

using vorn::isBlankByte;
using vorn::trimmedView;

std::string trimmed(const std::string &text)
{
    return std::string(trimmedView(text));
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string codeKey(const std::string &code)
{
    std::string key = trimmed(code);
    for (char &c : key)
        c = lowerAscii(c);
    return key;
}

// Codes are matched regardless of ASCII case, in formulas as in the lookup.
bool isCodeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// The first match of \{\{\s*[A-Za-z0-9_-]+\s*\}\} in text from `from`, where none starts
// before: its position and length, and where its code stands.
bool findPlaceholder(const std::string &text, std::size_t from, std::size_t &pos,
                     std::size_t &length, std::size_t &codeStart, std::size_t &codeEnd)
{
    const std::size_t n = text.size();
    for (std::size_t p = from; p + 1 < n; ++p) {
        const void *brace = std::memchr(text.data() + p, '{', n - 1 - p);
        if (!brace)
            break;
        p = static_cast<std::size_t>(static_cast<const char *>(brace) - text.data());
        if (text[p + 1] != '{')
            continue;
        std::size_t i = p + 2;
        while (i < n && isBlankByte(text[i]))
            ++i;
        codeStart = i;
        while (i < n && isCodeChar(text[i]))
            ++i;
        if (i == codeStart)
            continue;
        codeEnd = i;
        while (i < n && isBlankByte(text[i]))
            ++i;
        if (i + 1 < n && text[i] == '}' && text[i + 1] == '}') {
            pos = p;
            length = i + 2 - p;
            return true;
        }
    }
    return false;
}

// Where the next placeholder is looked for once an amount of size characters replaced one at
// pos. An amount holds no brace, so only a "{{" whose code and blanks run up to it can read
// differently now.
std::size_t searchAgainFrom(const std::string &text, std::size_t pos, std::size_t size)
{
    std::size_t start = pos;
    while (start > 0 && (isBlankByte(text[start - 1]) || isCodeChar(text[start - 1])))
        --start;
    return start >= 2 && text[start - 1] == '{' && text[start - 2] == '{' ? start - 2 : pos + size;
}

// Whether two codes are the same once trimmed and in small letters.
bool sameKey(std::string_view a, std::string_view b)
{
    a = trimmedView(a);
    b = trimmedView(b);
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

// The hash of a code trimmed and in small letters (FNV-1a).
std::size_t keyHash(std::string_view code)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : trimmedView(code)) {
        hash ^= static_cast<unsigned char>(lowerAscii(c));
        hash *= 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}

// "00" to "99".
constexpr std::array<char, 200> digitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[std::size_t(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[std::size_t(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Writes the last two digits of n ending at begin.
void writePair(std::uint64_t n, char *&begin)
{
    begin -= 2;
    std::memcpy(begin, &digitPairs[std::size_t(2 * (n % 100))], 2);
}

// Writes amount with places decimals (2 or 6), correctly rounded, so that it ends at end; false
// for amounts of 10^(15 - places) or more, what is not finite, and an amount that may lie on a
// half (a whole number of 2^-(places+1), whole amounts too), which the callers leave to the
// library. Below 2^50 every half is a double, so the product is on a half only if the exact one
// is there (excluded) or its rounding error, which fma gives exactly, decides the side.
template<int places> bool writeFixed(double amount, char *end, char *&begin)
{
    static_assert(places == 2 || places == 6);
    const double unit = places == 2 ? 100.0 : 1e6;
    if (!(std::fabs(amount) < 1e15 / unit))
        return false;
    const double halves = amount * (places == 2 ? 8.0 : 128.0);
    if (halves == static_cast<double>(static_cast<std::int64_t>(halves)))
        return false;
    const double scaled = amount * unit;
    const auto whole = static_cast<std::int64_t>(scaled);
    const double fraction = std::fabs(scaled - static_cast<double>(whole));
    auto digits = static_cast<std::uint64_t>(whole < 0 ? -whole : whole);
    if (fraction > 0.5 ||
        (fraction == 0.5 && (std::fma(amount, unit, -scaled) > 0) == (amount > 0)))
        ++digits;
    constexpr std::uint64_t scale = places == 2 ? 100 : 1000000;
    std::uint64_t wholePart = digits / scale;
    std::uint64_t fractionPart = digits % scale;
    begin = end;
    for (int place = 0; place < places; place += 2) {
        writePair(fractionPart, begin);
        fractionPart /= 100;
    }
    *--begin = '.';
    for (; wholePart >= 100; wholePart /= 100)
        writePair(wholePart, begin);
    if (wholePart >= 10)
        writePair(wholePart, begin);
    else
        *--begin = static_cast<char>('0' + wholePart);
    if (amount < 0)
        *--begin = '-';
    return true;
}

// As QString::number(amount, 'f', 2) writes it.
QString amountShown(double amount)
{
    char buffer[32];
    char *const end = buffer + sizeof buffer;
    char *begin = nullptr;
    if (!writeFixed<2>(amount, end, begin))
        return QString::number(amount, 'f', 2);
    return QString::fromLatin1(begin, static_cast<int>(end - begin));
}

// As "%f" writes it, in the C locale whatever the user's locale. A non-finite amount comes out
// as "%f" spells it ("nan", "-inf"), which the script rejects, so the formula gives 0.
std::size_t amountText(double amount, char *buffer, std::size_t capacity)
{
    const char *special = nullptr;
    if (std::isnan(amount))
        special = std::signbit(amount) ? "-nan" : "nan";
    else if (std::isinf(amount))
        special = amount > 0 ? "inf" : "-inf";
    if (special) {
        const std::size_t size = std::strlen(special);
        std::memcpy(buffer, special, size);
        return size;
    }
    char digits[32];
    char *const end = digits + sizeof digits;
    char *begin = nullptr;
    if (writeFixed<6>(amount, end, begin)) {
        const auto size = static_cast<std::size_t>(end - begin);
        std::memcpy(buffer, begin, size);
        return size;
    }
    const auto result =
        std::to_chars(buffer, buffer + capacity, amount, std::chars_format::fixed, 6);
    return static_cast<std::size_t>(result.ptr - buffer);
}

// As QJsonValue::toString() and QString::toStdString() give it (anything but a string gives the
// empty text), without the byte array between for the all-ASCII texts most fields hold.
void readJsonText(const QCborValue &value, std::string &out)
{
    if (!value.isString())
        return;
    const QString text = value.toString();
    const QChar *chars = text.constData();
    const int n = text.size();
    out.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const char16_t u = chars[i].unicode();
        if (u >= 0x80) {
            out = text.toStdString();
            return;
        }
        out[static_cast<std::size_t>(i)] = static_cast<char>(u);
    }
}

// As QJsonValue reads a number: a whole one within the signed 32-bit range; anything else 0.
int readJsonInt(const QCborValue &value)
{
    double d = 0;
    if (value.isInteger())
        d = static_cast<double>(value.toInteger());
    else if (value.isDouble())
        d = value.toDouble();
    else
        return 0;
    if (!std::isfinite(d) || d != std::trunc(d) || d < std::numeric_limits<std::int32_t>::min() ||
        d > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<int>(d);
}

} // namespace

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
    notifiedCode = code;
}

FinaStatDetailTemplateTreeItem::~FinaStatDetailTemplateTreeItem()
{
    forgetNames();
    // Level by level rather than recursively: a reply can chain items as deep as it likes.
    std::vector<FinaStatDetailTemplateTreeItem *> doomed;
    doomed.swap(children);
    while (!doomed.empty()) {
        FinaStatDetailTemplateTreeItem *item = doomed.back();
        doomed.pop_back();
        doomed.insert(doomed.end(), item->children.begin(), item->children.end());
        item->children.clear();
        item->parent = nullptr; // its whole tree goes, and the code lookup of its root with it
        delete item;
    }
    if (ledger)
        ledger->item = nullptr;
    // Deleted from within a tree other than by removeChild(), which says so itself.
    if (parent)
        ++codeEpoch;
    qCDebug(lcLineItem).noquote()
        << QStringLiteral(
               "FinaStatDetailTemplateTreeItem destructor called --- name( %1 ), code( %2 )")
               .arg(text(name), text(code));
}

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

void FinaStatDetailTemplateTreeItem::appendChild(FinaStatDetailTemplateTreeItem *item)
{
    children.push_back(item);
    item->setParentItem(this);
    if (!attachingFreshTree)
        subtreeChanged({item});
}

bool FinaStatDetailTemplateTreeItem::insertChild(int position, FinaStatDetailTemplateTreeItem *item)
{
    // Callers pass 0 to childCount(); anything else lands at the nearer end.
    position = std::clamp(position, 0, childCount());
    children.insert(children.begin() + position, item);
    item->setParentItem(this);
    subtreeChanged({item});
    return true;
}

bool FinaStatDetailTemplateTreeItem::removeChild(int index)
{
    if (index < 0 || index >= childCount())
        return false;
    FinaStatDetailTemplateTreeItem *doomed = children[static_cast<std::size_t>(index)];
    children.erase(children.begin() + index);
    subtreeChanged({doomed}, doomed);
    return true;
}

void FinaStatDetailTemplateTreeItem::moveUp()
{
    const int r = row();
    if (r <= 0)
        return;
    std::swap(parent->children[static_cast<std::size_t>(r)],
              parent->children[static_cast<std::size_t>(r - 1)]);
    parent->subtreeChanged({this, parent->children[static_cast<std::size_t>(r)]});
}

void FinaStatDetailTemplateTreeItem::moveDown()
{
    const int r = row();
    if (r < 0 || r + 1 >= parent->childCount())
        return;
    std::swap(parent->children[static_cast<std::size_t>(r)],
              parent->children[static_cast<std::size_t>(r + 1)]);
    parent->subtreeChanged({this, parent->children[static_cast<std::size_t>(r)]});
}

void FinaStatDetailTemplateTreeItem::setParentItem(FinaStatDetailTemplateTreeItem *parentItem)
{
    if (!parentItem)
        return;
    if (parent) {
        qWarning().noquote()
            << QStringLiteral("(%1 : %2) already have a parent").arg(text(name), text(code));
    }
    parent = parentItem;
    ++codeEpoch;
    if (trimmedView(parent_code) != trimmedView(parentItem->code)) {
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

void FinaStatDetailTemplateTreeItem::changed()
{
    std::vector<std::string> keys{codeKey(code)};
    if (notifiedCode != code) {
        keys.push_back(codeKey(notifiedCode));
        notifiedCode = code;
        ++codeEpoch;
    }
    std::vector<FinaStatDetailTemplateTreeItem *> shown{this};
    dropAmounts({this}, keys, shown);
    notifyListeners(shown);
}

void FinaStatDetailTemplateTreeItem::subtreeChanged(
    const std::vector<const FinaStatDetailTemplateTreeItem *> &moved,
    const FinaStatDetailTemplateTreeItem *gone)
{
    ++codeEpoch;
    listNames();
    // Codes came, went or changed places in the breadth-first order: formulas naming them may
    // find another item now.
    std::vector<const FinaStatDetailTemplateTreeItem *> seeds{this};
    std::vector<std::string> keys;
    std::vector<const FinaStatDetailTemplateTreeItem *> pending(moved.begin(), moved.end());
    while (!pending.empty()) {
        const FinaStatDetailTemplateTreeItem *item = pending.back();
        pending.pop_back();
        seeds.push_back(item);
        if (!namesInUse.empty()) {
            keys.push_back(codeKey(item->code));
            if (item->notifiedCode != item->code)
                keys.push_back(codeKey(item->notifiedCode));
        }
        pending.insert(pending.end(), item->children.begin(), item->children.end());
    }
    std::vector<FinaStatDetailTemplateTreeItem *> shown;
    if (!gone) {
        for (const FinaStatDetailTemplateTreeItem *item : moved)
            if (item->parent == this)
                shown.push_back(const_cast<FinaStatDetailTemplateTreeItem *>(item));
    }
    dropAmounts(std::move(seeds), keys, shown);
    if (gone) {
        std::unordered_set<const FinaStatDetailTemplateTreeItem *> doomed;
        std::vector<const FinaStatDetailTemplateTreeItem *> walk{gone};
        while (!walk.empty()) {
            const FinaStatDetailTemplateTreeItem *item = walk.back();
            walk.pop_back();
            doomed.insert(item);
            walk.insert(walk.end(), item->children.begin(), item->children.end());
        }
        shown.erase(std::remove_if(shown.begin(), shown.end(),
                                   [&](FinaStatDetailTemplateTreeItem *item) {
                                       return doomed.count(item) > 0;
                                   }),
                    shown.end());
        delete gone;
    }
    notifyListeners(shown);
}

void FinaStatDetailTemplateTreeItem::dropAmounts(
    std::vector<const FinaStatDetailTemplateTreeItem *> queue,
    const std::vector<std::string> &codeKeys, std::vector<FinaStatDetailTemplateTreeItem *> &shown)
{
    listNames();
    auto addNamers = [&queue](const std::string &key) {
        const auto namers = namesInUse.equal_range(keyHash(key));
        for (auto i = namers.first; i != namers.second; ++i)
            queue.push_back(i->second);
    };
    for (const std::string &key : codeKeys)
        addNamers(key);
    // An item whose amount no computation used since its last drop has nothing kept, and nothing
    // kept depends on it: the walk stops there.
    while (!queue.empty()) {
        const FinaStatDetailTemplateTreeItem *item = queue.back();
        queue.pop_back();
        if (!item->used)
            continue;
        item->used = false;
        item->kept = Kept::nothing;
        shown.push_back(const_cast<FinaStatDetailTemplateTreeItem *>(item));
        if (item->parent && item->parent->compute_mode == 0)
            queue.push_back(item->parent);
        if (!namesInUse.empty()) {
            const std::string key = codeKey(item->code);
            addNamers(key);
            if (item->notifiedCode != item->code) {
                const std::string before = codeKey(item->notifiedCode);
                if (before != key)
                    addNamers(before);
            }
        }
    }
}

void FinaStatDetailTemplateTreeItem::listNames()
{
    for (const FinaStatDetailTemplateTreeItem *item : namesToList) {
        if (!item)
            continue;
        for (const std::size_t hash : item->namesUsed)
            namesInUse.emplace(hash, item);
        item->namesToListAt = -1;
    }
    namesToList.clear();
}

void FinaStatDetailTemplateTreeItem::forgetNames() const
{
    if (namesToListAt >= 0) {
        namesToList[static_cast<std::size_t>(namesToListAt)] = nullptr;
        namesToListAt = -1;
        namesUsed.clear();
        return;
    }
    for (const std::size_t hash : namesUsed) {
        const auto namers = namesInUse.equal_range(hash);
        for (auto i = namers.first; i != namers.second; ++i) {
            if (i->second == this) {
                namesInUse.erase(i);
                break;
            }
        }
    }
    namesUsed.clear();
}

FinaStatDetailTemplateTreeItem *
FinaStatDetailTemplateTreeItem::findItemByCode(const std::string &wanted) const
{
    return root()->findItemByKey(codeKey(wanted));
}

void FinaStatDetailTemplateTreeItem::indexCodes() const
{
    if (!codeIndex)
        codeIndex = std::make_unique<vorn::CodeIndex>();
    vorn::CodeIndex &index = *codeIndex;
    index.epoch = codeEpoch;
    // Breadth first, so that of two equal codes the one nearer the root wins.
    std::vector<FinaStatDetailTemplateTreeItem *> order{
        const_cast<FinaStatDetailTemplateTreeItem *>(this)};
    for (std::size_t i = 0; i < order.size(); ++i)
        order.insert(order.end(), order[i]->children.begin(), order[i]->children.end());
    std::size_t size = 16;
    while (size < 2 * order.size())
        size *= 2;
    index.entries.assign(size, {});
    for (FinaStatDetailTemplateTreeItem *item : order) {
        const std::size_t hash = keyHash(item->code);
        for (std::size_t s = hash & (size - 1);; s = (s + 1) & (size - 1)) {
            vorn::CodeIndex::Entry &entry = index.entries[s];
            if (!entry.item) {
                entry = {hash, item};
                break;
            }
            if (entry.hash == hash && sameKey(entry.item->code, item->code))
                break;
        }
    }
}

FinaStatDetailTemplateTreeItem *
FinaStatDetailTemplateTreeItem::findItemByKey(const std::string &key) const
{
    return findItemByKey(key, keyHash(key));
}

FinaStatDetailTemplateTreeItem *
FinaStatDetailTemplateTreeItem::findItemByKey(const std::string &key, std::size_t hash) const
{
    auto find = [this, &key, hash]() -> FinaStatDetailTemplateTreeItem * {
        const std::vector<vorn::CodeIndex::Entry> &entries = codeIndex->entries;
        for (std::size_t s = hash & (entries.size() - 1); entries[s].item;
             s = (s + 1) & (entries.size() - 1)) {
            // Codes mostly stand as written in formulas: equal bytes need no second look.
            if (entries[s].hash == hash &&
                (entries[s].item->code == key || sameKey(entries[s].item->code, key)))
                return entries[s].item;
        }
        return nullptr;
    };
    if (!codeIndex || codeIndex->epoch != codeEpoch)
        indexCodes();
    if (FinaStatDetailTemplateTreeItem *hit = find())
        return hit;
    // A code written straight into an item is not seen by the index: look again before missing.
    indexCodes();
    return find();
}

double FinaStatDetailTemplateTreeItem::value() const
{
    if (kept != Kept::nothing)
        return keptAmount;
    return computeAmount();
}

template<typename AmountOf>
bool FinaStatDetailTemplateTreeItem::substitutePlaceholders(std::string &text,
                                                            AmountOf &&amountOf) const
{
    const FinaStatDetailTemplateTreeItem *top = root();
    std::size_t pos = 0;
    std::size_t length = 0;
    std::size_t codeStart = 0;
    std::size_t codeEnd = 0;
    std::string key;
    while (findPlaceholder(text, pos, pos, length, codeStart, codeEnd)) {
        key.assign(text, codeStart, codeEnd - codeStart);
        for (char &c : key)
            c = lowerAscii(c);
        double amount = 0;
        const std::size_t hash = keyHash(key);
        const FinaStatDetailTemplateTreeItem *found = top->findItemByKey(key, hash);
        if (!amountOf(hash, found, amount))
            return false;
        // A code that no item bears counts as 0.
        std::size_t size = 1;
        if (found) {
            char buffer[400];
            size = amountText(amount, buffer, sizeof buffer);
            text.replace(pos, length, buffer, size);
        } else {
            text.replace(pos, length, 1, '0');
        }
        pos = searchAgainFrom(text, pos, size);
    }
    return true;
}

// Sums and formulas are worked through on a stack of our own: a reply can nest items, or chain
// formulas, as deep as it likes. An item met again while its own amount is being computed closes
// a cycle and has no amount (NaN). An amount whose computation met no item below it on the stack
// is the same wherever it is asked for, and is kept until a change drops it; one that met only
// itself is kept for being asked for at the top; the rest are computed again on the next call.
double FinaStatDetailTemplateTreeItem::computeAmount() const
{
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    struct Frame
    {
        const FinaStatDetailTemplateTreeItem *item = nullptr;
        std::size_t nextChild = 0;
        double sum = 0;
        std::string text;
        std::size_t low = none; // the lowest stack place its computation met
        const FinaStatDetailTemplateTreeItem *awaited = nullptr;
        double delivered = 0;
        bool hasDelivered = false;
    };
    std::vector<Frame> stack;
    stack.reserve(16);

    struct Unwind
    {
        std::vector<Frame> &stack;
        ~Unwind()
        {
            for (const Frame &f : stack)
                f.item->stackDepth = -1;
        }
    } unwind{stack};

    // The amount at once, or false when a frame was pushed to compute it.
    auto amountOf = [&](const FinaStatDetailTemplateTreeItem *item, double &amount) {
        if (item->kept == Kept::everywhere) {
            amount = item->keptAmount;
            return true;
        }
        if (item->compute_mode != 0 && item->compute_mode != 2) {
            amount = item->compute_mode == 1 ? item->stored_value : 0;
            item->keptAmount = amount;
            item->kept = Kept::everywhere;
            item->used = true;
            return true;
        }
        if (item->stackDepth >= 0) {
            stack.back().low = std::min(stack.back().low, std::size_t(item->stackDepth));
            amount = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
        item->stackDepth = static_cast<int>(stack.size());
        stack.emplace_back();
        stack.back().item = item;
        if (item->compute_mode == 2) {
            item->forgetNames();
            // Amounts are mostly longer than the placeholders they replace.
            stack.back().text.reserve(item->formula.size() + 64);
            stack.back().text = item->formula;
        }
        return false;
    };

    double amount = 0;
    if (amountOf(this, amount))
        return amount;
    bool delivering = false; // amount holds the result of the frame just finished
    while (!stack.empty()) {
        // amountOf() may grow the stack: frames are reached by index, never held by reference.
        const std::size_t top = stack.size() - 1;
        const FinaStatDetailTemplateTreeItem *item = stack[top].item;
        bool waiting = false;
        if (item->compute_mode == 0) {
            if (delivering) {
                const FinaStatDetailTemplateTreeItem *c = item->children[stack[top].nextChild - 1];
                stack[top].sum = c->plus_sign ? amount + stack[top].sum : stack[top].sum - amount;
            }
            while (!waiting && stack[top].nextChild < item->children.size()) {
                const FinaStatDetailTemplateTreeItem *c = item->children[stack[top].nextChild++];
                if (amountOf(c, amount))
                    stack[top].sum =
                        c->plus_sign ? amount + stack[top].sum : stack[top].sum - amount;
                else
                    waiting = true;
            }
            if (!waiting)
                amount = stack[top].sum;
        } else {
            if (delivering) {
                stack[top].delivered = amount;
                stack[top].hasDelivered = true;
            }
            std::string text = std::move(stack[top].text);
            const bool complete = item->substitutePlaceholders(
                text,
                [&](std::size_t hash, const FinaStatDetailTemplateTreeItem *found, double &named) {
                    std::vector<std::size_t> &names = item->namesUsed;
                    if (std::find(names.begin(), names.end(), hash) == names.end()) {
                        if (names.capacity() == 0)
                            names.reserve(4); // one allocation for most formulas, not three
                        names.push_back(hash);
                        if (item->namesToListAt < 0) {
                            // Items computed again and again (on a cycle) leave nulls: bounded.
                            if (namesToList.size() >= 65536)
                                listNames();
                            item->namesToListAt = static_cast<int>(namesToList.size());
                            namesToList.push_back(item);
                        }
                    }
                    if (!found) {
                        named = 0;
                        return true;
                    }
                    if (stack[top].hasDelivered && stack[top].awaited == found) {
                        stack[top].hasDelivered = false;
                        named = stack[top].delivered;
                        return true;
                    }
                    if (amountOf(found, named))
                        return true;
                    stack[top].awaited = found;
                    return false;
                });
            if (complete)
                amount = vorn::formulaengine::evaluate(QString::fromStdString(text));
            else {
                stack[top].text = std::move(text);
                waiting = true;
            }
        }
        delivering = !waiting;
        if (waiting)
            continue;
        const std::size_t low = stack[top].low;
        item->stackDepth = -1;
        item->used = true;
        if (low == none || low > top) {
            item->keptAmount = amount;
            item->kept = Kept::everywhere;
        } else if (low == top) {
            item->keptAmount = amount;
            item->kept = Kept::atTop;
        }
        stack.pop_back();
        if (!stack.empty())
            stack.back().low = std::min(stack.back().low, low);
    }
    return amount;
}

double FinaStatDetailTemplateTreeItem::evaluateFormula(std::string text) const
{
    substitutePlaceholders(
        text, [](std::size_t, const FinaStatDetailTemplateTreeItem *found, double &amount) {
            amount = found ? found->value() : 0;
            return true;
        });
    return vorn::formulaengine::evaluate(QString::fromStdString(text));
}

std::string FinaStatDetailTemplateTreeItem::placeholderCode(std::string placeholder)
{
    placeholder = codeKey(placeholder);
    const std::size_t open = placeholder.find("{{");
    if (open != std::string::npos)
        placeholder.erase(open, 2);
    const std::size_t close = placeholder.find("}}");
    if (close != std::string::npos)
        placeholder.erase(close, 2);
    return trimmed(placeholder);
}

QString FinaStatDetailTemplateTreeItem::computeModeText(int mode)
{
    switch (mode) {
    case 0:
        return QStringLiteral("子项目汇总");
    case 2:
        return QStringLiteral("根据公式进行计算");
    default:
        return QStringLiteral("手工输入");
    }
}

QVariant FinaStatDetailTemplateTreeItem::data(int column) const
{
    switch (column) {
    case 0:
        return text(name);
    case 1:
        return text(code);
    case 2:
        return amountShown(value());
    case 3:
        return computeModeText(compute_mode);
    case 4:
        return plus_sign ? QStringLiteral("正") : QStringLiteral("负");
    case 5:
        return text(formula);
    case 6:
        return immutable ? QStringLiteral("是") : QStringLiteral("否");
    case 7:
        return text(desc);
    default:
        return QVariant();
    }
}

bool FinaStatDetailTemplateTreeItem::setData(int column, const QVariant &v)
{
    switch (column) {
    case 0:
        name = v.toString().toStdString();
        break;
    case 1:
        code = v.toString().toStdString();
        break;
    case 2:
        updateValueOnServer(v); // the update says when the amount changed
        return true;
    case 3:
        compute_mode = v.toInt();
        break;
    case 4:
        plus_sign = v.toBool();
        break;
    case 5:
        formula = v.toString().toStdString();
        break;
    case 6:
        immutable = v.toBool();
        break;
    case 7:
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
    auto *tools = new vorn::FinaStatDetailTools();
    tools->updateAmount(this, v);
    // The update lives a fixed time; release() waits for a slot that is still running.
    QTimer::singleShot(vorn::FinaStatDetailTools::lifetimeMs(), tools,
                       &vorn::FinaStatDetailTools::release);
}

const std::shared_ptr<vorn::AmountEditLedger> &FinaStatDetailTemplateTreeItem::amountLedger()
{
    if (!ledger) {
        ledger = std::make_shared<vorn::AmountEditLedger>();
        ledger->item = this;
        ledger->confirmedAmount = stored_value;
    }
    return ledger;
}

namespace vorn {

int addLineItemsChangedListener(LineItemsChangedListener listener)
{
    listeners.push_back({++lastListenerId, std::move(listener)});
    return lastListenerId;
}

void removeLineItemsChangedListener(int id)
{
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [id](const Listener &l) { return l.id == id; }),
                    listeners.end());
}

bool readLeadingDouble(const std::string &text, double &result)
{
    std::size_t i = 0;
    while (i < text.size() && isBlankByte(text[i]))
        ++i;
    if (i < text.size() && text[i] == '+') {
        ++i;
        if (i < text.size() && text[i] == '-')
            return false;
    }
    double number = 0;
    const char *begin = text.data() + i;
    const auto parsed = std::from_chars(begin, text.data() + text.size(), number);
    if (parsed.ec != std::errc() || !std::isfinite(number))
        return false;
    result = number;
    return true;
}

} // namespace vorn

namespace {

// Appends one new parentless item per element of array[begin, end).
void readFinaStatDetails(const QJsonArray &array, int begin, int end,
                         vorn::FinaStatDetailPendingList &pending)
{
    // In the order a parsed object keeps its keys, so that each key is compared once.
    enum Field {
        code,
        computeMode,
        createTime,
        createUser,
        desc,
        finaStat,
        formula,
        id,
        immutable,
        name,
        parentCode,
        plusSign,
        sortingFactor,
        value,
        fieldCount
    };
    const std::array<QCborValue, fieldCount> keys{
        QCborValue(QLatin1String("code")),           QCborValue(QLatin1String("compute_mode")),
        QCborValue(QLatin1String("create_time")),    QCborValue(QLatin1String("create_user")),
        QCborValue(QLatin1String("desc")),           QCborValue(QLatin1String("fina_stat")),
        QCborValue(QLatin1String("formula")),        QCborValue(QLatin1String("id")),
        QCborValue(QLatin1String("immutable")),      QCborValue(QLatin1String("name")),
        QCborValue(QLatin1String("parent_code")),    QCborValue(QLatin1String("plus_sign")),
        QCborValue(QLatin1String("sorting_factor")), QCborValue(QLatin1String("value"))};

    pending.reserve(pending.size() + static_cast<std::size_t>(end - begin));
    std::array<std::string, fieldCount> texts;
    std::array<int, fieldCount> numbers{};
    for (int i = begin; i < end; ++i) {
        // One pass over the keys, without a text per key: looking up each field costs more
        // than parsing the JSON did. The map shares the object's data.
        const QCborMap obj = QCborMap::fromJsonObject(array.at(i).toObject());
        for (std::string &text : texts)
            text.clear();
        numbers.fill(0);
        std::size_t next = 0;
        for (auto it = obj.constBegin(); it != obj.constEnd(); ++it) {
            const QCborValue key = it.key();
            std::size_t field = next;
            if (field >= fieldCount || !(key == keys[field])) {
                field = 0;
                while (field < fieldCount && !(key == keys[field]))
                    ++field;
                if (field == fieldCount)
                    continue;
            }
            next = field + 1;
            const QCborValue v = it.value();
            switch (field) {
            case computeMode:
            case createUser:
            case sortingFactor:
                numbers[field] = readJsonInt(v);
                break;
            case immutable:
            case plusSign:
                numbers[field] = v.isTrue() ? 1 : 0;
                break;
            default:
                readJsonText(v, texts[field]);
                break;
            }
        }
        // The service sends amounts as decimal text. An amount that holds no number (also a
        // "value" that is no JSON string) reads as 0 and the item stays: the tree needs every item.
        double amount = 0;
        if (!vorn::readLeadingDouble(texts[value], amount))
            amount = 0;
        pending.push_back(new FinaStatDetailTemplateTreeItem(
            std::move(texts[id]), std::move(texts[name]), std::move(texts[code]), amount,
            std::move(texts[parentCode]), numbers[plusSign] != 0, std::move(texts[formula]),
            numbers[computeMode], numbers[immutable] != 0, std::move(texts[desc]),
            numbers[sortingFactor], std::move(texts[finaStat]), std::move(texts[createTime]),
            numbers[createUser]));
    }
}

} // namespace

namespace vorn {

void parseFinaStatDetails(const QJsonArray &array, FinaStatDetailPendingList &pending)
{
    // Reading the fields through Qt's JSON classes costs about as much as parsing them did: a
    // long list is read in parts on a few threads, each part in order. Each thread reads its own
    // copy of the array, which shares the data.
    const int count = array.size();
    const int parts = std::clamp(count / 2048, 1, std::clamp(QThread::idealThreadCount(), 1, 4));
    std::vector<FinaStatDetailPendingList> read(static_cast<std::size_t>(parts));
    std::vector<std::thread> readers;
    for (int part = 1; part < parts; ++part) {
        readers.emplace_back([&read, part, parts, count, copy = array] {
            readFinaStatDetails(copy, count / parts * part,
                                part + 1 == parts ? count : count / parts * (part + 1),
                                read[static_cast<std::size_t>(part)]);
        });
    }
    readFinaStatDetails(array, 0, parts == 1 ? count : count / parts, read[0]);
    for (std::thread &reader : readers)
        reader.join();
    pending.reserve(pending.size() + static_cast<std::size_t>(count));
    for (const FinaStatDetailPendingList &part : read)
        pending.insert(pending.end(), part.begin(), part.end());
}

void attachFinaStatDetailChildren(FinaStatDetailPendingList &pending,
                                  FinaStatDetailTemplateTreeItem *parent)
{
    if (!parent)
        return;
    // Below a root that holds nothing yet, nothing was computed: the items come without drops.
    const bool fresh = parent->childCount() == 0 && !parent->parent && !parent->used;
    struct FreshTree
    {
        bool before = attachingFreshTree;
        ~FreshTree() { attachingFreshTree = before; }
    } restore;
    attachingFreshTree = fresh;
    // Pending items grouped by trimmed parent code, each group in list order. A node takes its
    // whole group when it is served; nodes are served depth first in pre-order.
    std::unordered_map<std::string_view, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < pending.size(); ++i)
        groups[trimmedView(pending[i]->parent_code)].push_back(i);
    std::vector<bool> attached(pending.size(), false);
    std::vector<FinaStatDetailTemplateTreeItem *> toServe{parent};
    while (!toServe.empty()) {
        FinaStatDetailTemplateTreeItem *node = toServe.back();
        toServe.pop_back();
        const auto group = groups.find(trimmedView(node->code));
        if (group != groups.end()) {
            for (const std::size_t i : group->second) {
                node->appendChild(pending[i]);
                attached[i] = true;
            }
            groups.erase(group);
        }
        for (int c = node->childCount() - 1; c >= 0; --c)
            toServe.push_back(node->child(c));
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (!attached[i])
            pending[kept++] = pending[i];
    }
    pending.resize(kept);
    // The code lookup of a new tree comes with it: formulas look codes up as they are shown.
    if (fresh)
        parent->indexCodes();
}

void buildFinaStatDetailTree(const QJsonArray &array, FinaStatDetailTemplateTreeItem *root)
{
    FinaStatDetailPendingList pending;
    parseFinaStatDetails(array, pending);
    attachFinaStatDetailChildren(pending, root);
    for (FinaStatDetailTemplateTreeItem *orphan : pending)
        delete orphan;
}

void finaStatDetailToJson(const FinaStatDetailTemplateTreeItem &item, QJsonObject &obj)
{
    using namespace jsonfields;
    obj.insert(QStringLiteral("name"), textValue(item.name));
    obj.insert(QStringLiteral("code"), textValue(item.code));
    obj.insert(QStringLiteral("parent_code"), textValue(item.parent_code));
    obj.insert(QStringLiteral("compute_mode"), item.compute_mode);
    obj.insert(QStringLiteral("value"), item.stored_value);
    obj.insert(QStringLiteral("plus_sign"), item.plus_sign);
    obj.insert(QStringLiteral("formula"), textValue(item.formula));
    obj.insert(QStringLiteral("immutable"), item.immutable);
    obj.insert(QStringLiteral("desc"), textValue(item.desc));
    obj.insert(QStringLiteral("sorting_factor"), item.sorting_factor);
    obj.insert(QStringLiteral("fina_stat"), textValue(item.fina_stat));
}

void finaStatDetailToJson(const FinaStatDetailTemplateTreeItem *item, QJsonObject &obj)
{
    finaStatDetailToJson(*item, obj);
}

} // namespace vorn
