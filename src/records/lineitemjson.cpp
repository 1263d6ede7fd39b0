#include "lineitemjson.h"

#include "amounttext.h"
#include "finastatdetailtemplatetreeitem.h"
#include "helpers.h"
#include "jsonfields.h"
#include "lineitemtree.h"

#include <QCborMap>
#include <QCborValue>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace {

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

// An item's "value": a JSON number as it is, a text that reads as one amount as a whole (blanks
// around it, groups of three digits); anything else is no number. Amounts are never guessed from
// part of a text: an item whose amount reads so is shown as unreadable and not written back.
double readJsonAmount(const QCborValue &value)
{
    const double none = std::numeric_limits<double>::quiet_NaN();
    double amount = none;
    if (value.isInteger())
        amount = static_cast<double>(value.toInteger());
    else if (value.isDouble())
        amount = value.toDouble();
    else if (!value.isString() || !vorn::readAmountText(value.toString(), amount))
        return none;
    return std::isfinite(amount) ? amount : none;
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

namespace {

// Where a list page's "results" array lies, and the commas between its elements.
struct ResultsLayout
{
    int open = -1;  // its "["
    int close = -1; // its "]"
    std::vector<int> commas;
};

// Reads the layout of a page that is one object with one "results" array among its members,
// trusting the parse to refuse what is not JSON; nothing for any other page.
std::optional<ResultsLayout> resultsLayout(const QByteArray &page)
{
    const char *const p = page.constData();
    const int n = page.size();
    int i = 0;
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const auto skipBlanks = [&] {
        while (i < n && isBlank(p[i]))
            ++i;
    };
    // From the opening quote to past the closing one; a quote after an odd run of backslashes
    // is escaped.
    const auto skipString = [&] {
        for (++i;;) {
            const void *quote = std::memchr(p + i, '"', static_cast<std::size_t>(n - i));
            if (!quote)
                return false;
            const int at = static_cast<int>(static_cast<const char *>(quote) - p);
            int backslashes = 0;
            while (at - backslashes > i && p[at - backslashes - 1] == '\\')
                ++backslashes;
            i = at + 1;
            if (backslashes % 2 == 0)
                return true;
        }
    };
    // Any value; the commas between its own elements are noted in commas when given.
    const auto skipValue = [&](std::vector<int> *commas) {
        if (i < n && p[i] == '"')
            return skipString();
        if (i < n && p[i] != '{' && p[i] != '[') {
            while (i < n && p[i] != ',' && p[i] != '}' && p[i] != ']' && !isBlank(p[i]))
                ++i;
            return true;
        }
        int depth = 0;
        while (i < n) {
            const char c = p[i];
            if (c == '"') {
                if (!skipString())
                    return false;
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) {
                    ++i;
                    return true;
                }
            } else if (c == ',' && commas && depth == 1) {
                commas->push_back(i);
            }
            ++i;
        }
        return false;
    };

    ResultsLayout layout;
    skipBlanks();
    if (i >= n || p[i] != '{')
        return std::nullopt;
    ++i;
    for (;;) {
        skipBlanks();
        if (i >= n || p[i] != '"')
            return std::nullopt;
        const int keyStart = i + 1;
        if (!skipString())
            return std::nullopt;
        const QByteArray key = QByteArray::fromRawData(p + keyStart, i - 1 - keyStart);
        if (key.contains('\\'))
            return std::nullopt; // an escaped name may read "results"
        skipBlanks();
        if (i >= n || p[i] != ':')
            return std::nullopt;
        ++i;
        skipBlanks();
        if (key == "results") {
            if (layout.open >= 0 || i >= n || p[i] != '[')
                return std::nullopt;
            layout.open = i;
            if (!skipValue(&layout.commas) || p[i - 1] != ']')
                return std::nullopt;
            layout.close = i - 1;
        } else if (!skipValue(nullptr)) {
            return std::nullopt;
        }
        skipBlanks();
        if (i < n && p[i] == ',') {
            ++i;
            continue;
        }
        if (i >= n || p[i] != '}')
            return std::nullopt;
        ++i;
        break;
    }
    skipBlanks();
    if (i != n || layout.open < 0)
        return std::nullopt;
    return layout;
}

// How many threads read a list of that many elements.
int partsFor(int count)
{
    return std::clamp(count / 2048, 1, std::clamp(QThread::idealThreadCount(), 1, 4));
}

QJsonArray resultsOf(const QByteArray &page)
{
    return QJsonDocument::fromJson(page).object().value(QLatin1String("results")).toArray();
}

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
        double amount = 0; // no "value" at all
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
            case value:
                amount = readJsonAmount(v);
                break;
            default:
                readJsonText(v, texts[field]);
                break;
            }
        }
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
    const int parts = partsFor(count);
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

bool parseFinaStatDetailPage(const QByteArray &page, FinaStatDetailPendingList &pending, int parts)
{
    // The parse takes as long as the reading: a long page is parsed in parts too, each on the
    // thread that reads it. A part is a page of its own around some of the elements, as deep as
    // the page, so that each element parses as it would in the whole page. A few threads take the
    // parts in turn, so that one thread held up holds up little.
    const std::optional<ResultsLayout> layout = resultsLayout(page);
    const int count = layout ? static_cast<int>(layout->commas.size()) + 1 : 0;
    const int threads = partsFor(count);
    parts = std::min(parts > 0 ? parts : threads == 1 ? 1 : 4 * threads, count);
    if (parts <= 1) {
        parseFinaStatDetails(resultsOf(page), pending);
        return false;
    }
    std::vector<FinaStatDetailPendingList> read(static_cast<std::size_t>(parts));
    std::vector<char> parsed(static_cast<std::size_t>(parts), 0);
    std::atomic<int> nextPart{0};
    const auto readParts = [&] {
        for (int part = nextPart++; part < parts; part = nextPart++) {
            const int first = count * part / parts;
            const int last = count * (part + 1) / parts;
            const int from =
                first == 0 ? layout->open + 1 : layout->commas[std::size_t(first - 1)] + 1;
            const int to = last == count ? layout->close : layout->commas[std::size_t(last - 1)];
            QByteArray own;
            own.reserve(to - from + 16);
            own.append("{\"results\":[").append(page.constData() + from, to - from).append("]}");
            const QJsonArray array = resultsOf(own);
            own.clear();
            if (array.size() != last - first)
                continue;
            readFinaStatDetails(array, 0, array.size(), read[std::size_t(part)]);
            parsed[std::size_t(part)] = 1;
        }
    };
    std::vector<std::thread> readers;
    for (int thread = 1; thread < threads; ++thread)
        readers.emplace_back(readParts);
    // The page around the array must parse as well.
    const bool framed =
        QJsonDocument::fromJson(page.left(layout->open + 1) + page.mid(layout->close)).isObject();
    readParts();
    for (std::thread &reader : readers)
        reader.join();
    const bool whole =
        framed && std::all_of(parsed.begin(), parsed.end(), [](char done) { return done; });
    for (FinaStatDetailPendingList &part : read) {
        if (whole) {
            pending.insert(pending.end(), part.begin(), part.end());
        } else {
            for (FinaStatDetailTemplateTreeItem *item : part)
                delete item;
        }
    }
    if (!whole) // not JSON after all: as the page parses whole
        parseFinaStatDetails(resultsOf(page), pending);
    return whole;
}

void attachFinaStatDetailChildren(FinaStatDetailPendingList &pending,
                                  FinaStatDetailTemplateTreeItem *parent)
{
    if (!parent)
        return;
    // Below a root that holds nothing yet, nothing was computed: the items come without drops.
    const bool fresh = parent->childCount() == 0 && !parent->parent && !parent->used;
    // Pending items grouped by trimmed parent code, each group in list order. A node takes its
    // whole group when it is served; nodes are served depth first in pre-order.
    std::unordered_map<std::string_view, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < pending.size(); ++i)
        groups[vorn::trimmedView(pending[i]->parent_code)].push_back(i);
    std::vector<bool> attached(pending.size(), false);
    std::vector<FinaStatDetailTemplateTreeItem *> toServe{parent};
    while (!toServe.empty()) {
        FinaStatDetailTemplateTreeItem *node = toServe.back();
        toServe.pop_back();
        const auto group = groups.find(vorn::trimmedView(node->code));
        if (group != groups.end()) {
            for (const std::size_t i : group->second) {
                if (fresh)
                    node->adoptFresh(pending[i]);
                else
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
        parent->tree().indexCodes();
}

namespace {

void attachAll(FinaStatDetailPendingList &pending, FinaStatDetailTemplateTreeItem *root)
{
    attachFinaStatDetailChildren(pending, root);
    for (FinaStatDetailTemplateTreeItem *orphan : pending)
        delete orphan;
}

} // namespace

void buildFinaStatDetailTree(const QJsonArray &array, FinaStatDetailTemplateTreeItem *root)
{
    FinaStatDetailPendingList pending;
    parseFinaStatDetails(array, pending);
    attachAll(pending, root);
}

void buildFinaStatDetailTree(const QByteArray &page, FinaStatDetailTemplateTreeItem *root)
{
    FinaStatDetailPendingList pending;
    parseFinaStatDetailPage(page, pending);
    attachAll(pending, root);
}

bool finaStatDetailToJson(const FinaStatDetailTemplateTreeItem &item, QJsonObject &obj)
{
    using namespace jsonfields;
    const bool readable = std::isfinite(item.stored_value);
    obj.insert(QStringLiteral("name"), textValue(item.name));
    obj.insert(QStringLiteral("code"), textValue(item.code));
    obj.insert(QStringLiteral("parent_code"), textValue(item.parent_code));
    obj.insert(QStringLiteral("compute_mode"), item.compute_mode);
    if (readable)
        obj.insert(QStringLiteral("value"), item.stored_value);
    else
        obj.remove(QStringLiteral("value"));
    obj.insert(QStringLiteral("plus_sign"), item.plus_sign);
    obj.insert(QStringLiteral("formula"), textValue(item.formula));
    obj.insert(QStringLiteral("immutable"), item.immutable);
    obj.insert(QStringLiteral("desc"), textValue(item.desc));
    obj.insert(QStringLiteral("sorting_factor"), item.sorting_factor);
    obj.insert(QStringLiteral("fina_stat"), textValue(item.fina_stat));
    return readable;
}

bool finaStatDetailToJson(const FinaStatDetailTemplateTreeItem *item, QJsonObject &obj)
{
    return finaStatDetailToJson(*item, obj);
}

} // namespace vorn
