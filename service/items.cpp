#include "formula.h"
#include "parsegate.h"
#include "records.h"

#include <httplib.h>

#include <algorithm>
#include <set>
#include <vector>

namespace kservice {

namespace {
const char *const itemColumns =
    "id, name, code, parent_code, value, plus_sign, formula, compute_mode, immutable, description, "
    "sorting_factor, fina_stat, create_time, create_user";

// What an item's reply holds besides its texts: keys, ids, its address, amount and dates.
constexpr std::int64_t itemJsonOverheadBytes = 400;

json itemJson(const Call &call, const Query &q)
{
    return json{{"url", call.service.apiUrl() + "fina-stat-detail-list/" + q.text(0) + "/"},
                {"id", q.text(0)},
                {"name", q.text(1)},
                {"code", q.text(2)},
                {"parent_code", q.text(3)},
                {"value", amountText(q.real(4))},
                {"plus_sign", q.flag(5)},
                {"formula", q.text(6)},
                {"compute_mode", q.i64(7)},
                {"immutable", q.flag(8)},
                {"desc", q.text(9)},
                {"sorting_factor", q.i64(10)},
                {"fina_stat", q.text(11)},
                {"create_time", q.text(12)},
                {"create_user", q.isNull(13) ? json(nullptr) : json(q.i64(13))}};
}

json itemById(Call &call, const std::string &id)
{
    auto q = call.db.query(std::string("SELECT ") + itemColumns +
                           " FROM fina_stat_details WHERE id = ?");
    q.bind(1, id);
    if (!q.step())
        throw notFound();
    return itemJson(call, q);
}

// Codes and parent codes are stored trimmed, so these lookups go through the statement's indexes
// on (fina_stat, lower(code)) and (fina_stat, parent_code) and cost the same in a statement of any
// size.

// The parent codes of the items with exactly this code other than `skipId` (one, or none, but
// for codes stored twice before case was checked).
std::vector<std::string> parentsOf(Database &db, const std::string &stat, const std::string &code,
                                   const std::string &skipId = std::string())
{
    std::vector<std::string> parents;
    auto q = db.query("SELECT id, code, parent_code FROM fina_stat_details WHERE fina_stat = ? AND "
                      "lower(code) = ?");
    q.bindAll(stat, codeKey(code));
    while (q.step())
        if (q.text(1) == code && q.text(0) != skipId)
            parents.push_back(q.text(2));
    return parents;
}

// The items below the item with this code, the way the client's tree hangs them.
struct Branch
{
    std::set<std::string> ids;
    bool immutable = false; // one of them is
};

Branch branchBelow(Database &db, const std::string &stat, const std::string &code)
{
    Branch branch;
    std::set<std::string> codes{code};
    std::vector<std::string> pending{code};
    while (!pending.empty()) {
        const std::string parent = pending.back();
        pending.pop_back();
        auto q = db.query("SELECT id, code, immutable FROM fina_stat_details WHERE fina_stat = ? "
                          "AND parent_code = ?");
        q.bindAll(stat, parent);
        while (q.step()) {
            if (!branch.ids.insert(q.text(0)).second)
                continue;
            branch.immutable = branch.immutable || q.flag(2);
            if (codes.insert(q.text(1)).second)
                pending.push_back(q.text(1));
        }
    }
    return branch;
}

// Whether the item with code `code` is the one with code `top` or hangs below it: its parent codes
// followed up the tree.
bool isWithin(Database &db, const std::string &stat, const std::string &code,
              const std::string &top)
{
    std::set<std::string> seen;
    std::vector<std::string> pending{code};
    while (!pending.empty()) {
        const std::string current = pending.back();
        pending.pop_back();
        if (current == top)
            return true;
        if (current.empty() || !seen.insert(current).second)
            continue;
        for (std::string &parent : parentsOf(db, stat, current))
            pending.push_back(std::move(parent));
    }
    return false;
}

// The children of one parent keep the sorting factors 0, 1, 2, … in the order shown, so that a
// factor is always a position: an item written with a new factor (or under a new parent) takes
// that position among its siblings, and the others close up behind it.
void renumberSiblings(Database &db, const std::string &stat, const std::string &parentCode,
                      const std::string &placedId = std::string(), std::int64_t position = 0)
{
    std::vector<std::pair<std::string, std::int64_t>> siblings; // id, factor
    {
        auto q = db.query("SELECT id, sorting_factor FROM fina_stat_details WHERE fina_stat = ? "
                          "AND parent_code = ? AND id != ? ORDER BY sorting_factor, seq");
        q.bindAll(stat, trimmed(parentCode), placedId);
        while (q.step())
            siblings.emplace_back(q.text(0), q.i64(1));
    }
    if (!placedId.empty()) {
        const auto at =
            std::clamp<std::int64_t>(position, 0, static_cast<std::int64_t>(siblings.size()));
        siblings.emplace(siblings.begin() + at, placedId, -1);
    }
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].second != static_cast<std::int64_t>(i))
            db.run("UPDATE fina_stat_details SET sorting_factor = ? WHERE id = ?",
                   static_cast<std::int64_t>(i), siblings[i].first);
}

struct ItemInput
{
    std::string finaStat;
    std::string name;
    std::string code;
    std::string parentCode;
    double value = 0;
    bool plusSign = true;
    std::string formula;
    std::int64_t computeMode = 1;
    bool immutable = false;
    std::string desc;
    std::int64_t sortingFactor = 0;
};

ItemInput readItem(const json &body)
{
    ItemInput input;
    input.finaStat = requireString(body, "fina_stat");
    input.name = requireString(body, "name");
    if (trimmed(input.name).empty())
        throw badRequest("项目名称不能为空");
    input.code = trimmed(requireString(body, "code"));
    if (input.code.empty())
        throw badRequest("项目代码不能为空");
    input.parentCode = trimmed(optString(body, "parent_code").value_or(""));
    input.value = requireNumber(body, "value");
    input.plusSign = optBool(body, "plus_sign").value_or(true);
    input.formula = optString(body, "formula").value_or("");
    if (formulaLength(input.formula) > maxFormulaLength)
        throw badRequest("计算公式太长：最多" + std::to_string(maxFormulaLength) + "个字符");
    input.computeMode = requireIntIn(body, "compute_mode", 0, 2);
    input.immutable = optBool(body, "immutable").value_or(false);
    input.desc = optString(body, "desc").value_or("");
    input.sortingFactor = optInt(body, "sorting_factor").value_or(0);
    if (input.sortingFactor < INT32_MIN || input.sortingFactor > INT32_MAX)
        throw badRequest("“sorting_factor”超出范围");
    return input;
}

constexpr std::int64_t formulaMode = 2;

// A formula item without a formula would have no amount to show.
void checkFormulaGiven(const ItemInput &input)
{
    if (input.computeMode == formulaMode && trimmed(input.formula).empty())
        throw badRequest("取值方式为公式计算时，计算公式不能为空");
}

// Codes are unique within a statement (formulas name items by code, case aside); a parent code
// must name another item of the same statement.
void checkCodes(Database &db, const ItemInput &input, const std::string &selfId)
{
    auto taken = db.query("SELECT 1 FROM fina_stat_details WHERE fina_stat = ? AND lower(code) = ? "
                          "AND id != ? LIMIT 1");
    taken.bindAll(input.finaStat, codeKey(input.code), selfId);
    if (taken.step())
        throw badRequest("项目代码“" + input.code + "”已经存在");
    if (!input.parentCode.empty() &&
        parentsOf(db, input.finaStat, input.parentCode, selfId).empty())
        throw badRequest("上级项目代码“" + input.parentCode + "”不存在");
}

void listItems(Call &call)
{
    const auto statId = call.queryParam("fina_stat");
    if (!statId)
        throw badRequest("缺少查询参数“fina_stat”");
    const auto stat = findStat(call.db, *statId);
    if (!stat || !canRead(call.db, call.caller(), *stat))
        throw notFound();
    // The whole list in one reply (10,000 items make some 4 MB): written out an item at a time,
    // the same text as pageJson() of them all, without holding every item as a JSON value. Its
    // length is told beforehand from the texts the items hold, and it is built when the replies
    // being built leave room for it.
    auto counted = call.db.query(
        "SELECT COUNT(*), COALESCE(SUM(length(CAST(name AS BLOB)) + length(CAST(code AS BLOB)) + "
        "length(CAST(parent_code AS BLOB)) + length(CAST(formula AS BLOB)) + "
        "length(CAST(description AS BLOB))), 0) FROM fina_stat_details WHERE fina_stat = ?");
    counted.bind(1, *statId);
    counted.step();
    const std::int64_t count = counted.i64(0);
    const std::size_t expected = std::size_t(counted.i64(1) + count * itemJsonOverheadBytes);
    auto pass = std::make_shared<ParseGate::Pass>(call.service.replyBuilding(), call.caller().id,
                                                  expected, Service::replyBudgetWait);
    if (!pass->admitted())
        throw HttpError(503, "服务器繁忙，请稍后再试");
    std::string text = "{\"count\":" + std::to_string(count) + ",\"results\":[";
    text.reserve(expected + 64);
    auto q =
        call.db.query(std::string("SELECT ") + itemColumns +
                      " FROM fina_stat_details WHERE fina_stat = ? ORDER BY sorting_factor, seq");
    q.bind(1, *statId);
    bool first = true;
    while (q.step()) {
        if (!first)
            text += ',';
        first = false;
        text += itemJson(call, q).dump();
    }
    text += "]}";
    call.replyHeld(200, std::move(text), std::move(pass));
}

void createItem(Call &call, const ItemInput &input)
{
    writableStat(call, input.finaStat);
    auto held = call.db.query("SELECT COUNT(*) FROM fina_stat_details WHERE fina_stat = ?");
    held.bind(1, input.finaStat);
    held.step();
    if (held.i64(0) >= maxStatementItems)
        throw badRequest("一张报表最多" + std::to_string(maxStatementItems) + "个项目");
    checkFormulaGiven(input);
    checkCodes(call.db, input, std::string());
    const std::string id = randomHex(16);
    call.db.run("INSERT INTO fina_stat_details (id, fina_stat, name, code, parent_code, value, "
                "plus_sign, formula, compute_mode, immutable, description, sorting_factor, "
                "create_time, create_user) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                id, input.finaStat, input.name, input.code, input.parentCode, input.value,
                input.plusSign, input.formula, input.computeMode, input.immutable, input.desc,
                input.sortingFactor, nowIso(), call.caller().id);
    renumberSiblings(call.db, input.finaStat, input.parentCode, id, input.sortingFactor);
    call.reply(201, itemById(call, id));
}

std::pair<std::string, std::string> itemOwner(Call &call, const std::string &id)
{
    auto q = call.db.query("SELECT fina_stat, code FROM fina_stat_details WHERE id = ?");
    q.bind(1, id);
    if (!q.step())
        throw notFound();
    return {q.text(0), trimmed(q.text(1))};
}

struct ItemPlace
{
    std::string parentCode;
    std::int64_t sortingFactor = 0;
};

ItemPlace itemPlace(Call &call, const std::string &id)
{
    auto q =
        call.db.query("SELECT parent_code, sorting_factor FROM fina_stat_details WHERE id = ?");
    q.bind(1, id);
    if (!q.step())
        throw notFound();
    return {trimmed(q.text(0)), q.i64(1)};
}

// An immutable item is neither changed nor deleted: only its amount and its place among its
// siblings (a neighbour's move renumbers it) may change. A formula item stored empty before this
// was checked may still take an amount.
void checkUpdateAllowed(Database &db, const std::string &id, const ItemInput &input)
{
    auto q =
        db.query("SELECT name, code, parent_code, plus_sign, immutable, compute_mode, formula, "
                 "description FROM fina_stat_details WHERE id = ?");
    q.bind(1, id);
    if (!q.step())
        throw notFound();
    if (q.flag(4) && (q.text(0) != input.name || trimmed(q.text(1)) != input.code ||
                      trimmed(q.text(2)) != input.parentCode || q.flag(3) != input.plusSign ||
                      !input.immutable || q.i64(5) != input.computeMode ||
                      q.text(6) != input.formula || q.text(7) != input.desc))
        throw badRequest("不可更改的报表项目只能修改金额");
    if (q.i64(5) != input.computeMode || q.text(6) != input.formula)
        checkFormulaGiven(input);
}

void updateItem(Call &call, const ItemInput &input)
{
    const std::string id = call.pathArgs.at(0);
    const auto [statId, oldCode] = itemOwner(call, id);
    writableStat(call, statId);
    if (input.finaStat != statId)
        throw badRequest("项目不能移到另一张报表");
    checkUpdateAllowed(call.db, id, input);
    checkCodes(call.db, input, id);
    if (!input.parentCode.empty() && isWithin(call.db, statId, input.parentCode, oldCode))
        throw badRequest("不能把项目移到它自己或它的下级项目之下");
    const ItemPlace before = itemPlace(call, id);
    call.db.run("UPDATE fina_stat_details SET name = ?, code = ?, parent_code = ?, value = ?, "
                "plus_sign = ?, formula = ?, compute_mode = ?, immutable = ?, description = ?, "
                "sorting_factor = ? WHERE id = ?",
                input.name, input.code, input.parentCode, input.value, input.plusSign,
                input.formula, input.computeMode, input.immutable, input.desc, input.sortingFactor,
                id);
    // The children follow a renamed code instead of dropping out of the tree.
    if (input.code != oldCode)
        call.db.run("UPDATE fina_stat_details SET parent_code = ? WHERE fina_stat = ? AND "
                    "parent_code = ? AND id != ?",
                    input.code, statId, oldCode, id);
    if (before.parentCode != input.parentCode || before.sortingFactor != input.sortingFactor) {
        renumberSiblings(call.db, statId, input.parentCode, id, input.sortingFactor);
        if (before.parentCode != input.parentCode)
            renumberSiblings(call.db, statId, before.parentCode);
    }
    call.reply(200, itemById(call, id));
}

void deleteItem(Call &call)
{
    const std::string id = call.pathArgs.at(0);
    const auto [statId, code] = itemOwner(call, id);
    writableStat(call, statId);
    // The items below go with it: without their parent they would vanish from the tree anyway.
    std::set<std::string> doomed{id};
    bool immutable = false;
    {
        auto q = call.db.query("SELECT immutable FROM fina_stat_details WHERE id = ?");
        q.bind(1, id);
        immutable = q.step() && q.flag(0);
    }
    if (parentsOf(call.db, statId, code, id).empty()) { // no other item of its code
        Branch branch = branchBelow(call.db, statId, code);
        doomed.merge(branch.ids);
        immutable = immutable || branch.immutable;
    }
    if (immutable)
        throw forbidden("不可删除的报表项目不能删除");
    const ItemPlace place = itemPlace(call, id);
    for (const std::string &doomedId : doomed)
        call.db.run("DELETE FROM fina_stat_details WHERE id = ?", doomedId);
    renumberSiblings(call.db, statId, place.parentCode);
    call.replyNoContent();
}
} // namespace

void copyItems(Database &db, const std::string &fromStat, const std::string &toStat,
               std::int64_t userId)
{
    struct Row
    {
        std::string name, code, parent, formula, desc;
        double value;
        bool plus, immutable;
        std::int64_t mode, sorting;
    };
    std::vector<Row> rows;
    {
        auto q = db.query("SELECT name, code, parent_code, formula, description, value, plus_sign, "
                          "immutable, compute_mode, sorting_factor FROM fina_stat_details WHERE "
                          "fina_stat = ? ORDER BY sorting_factor, seq");
        q.bind(1, fromStat);
        while (q.step())
            rows.push_back({q.text(0), q.text(1), q.text(2), q.text(3), q.text(4), q.real(5),
                            q.flag(6), q.flag(7), q.i64(8), q.i64(9)});
    }
    const std::string time = nowIso();
    for (const Row &row : rows)
        db.run("INSERT INTO fina_stat_details (id, fina_stat, name, code, parent_code, value, "
               "plus_sign, formula, compute_mode, immutable, description, sorting_factor, "
               "create_time, create_user) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               randomHex(16), toStat, row.name, row.code, row.parent, row.value, row.plus,
               row.formula, row.mode, row.immutable, row.desc, row.sorting, time, userId);
}

void addItemRoutes(Service &service)
{
    service.route("GET", "/api/fina-stat-detail-list/", Access::Token, listItems);
    service.routeWithInput("POST", "/api/fina-stat-detail-list/", Access::Token, readItem,
                           createItem);
    service.route("GET", "/api/fina-stat-detail-list/([0-9a-f]{32})/", Access::Token,
                  [](Call &call) {
                      const auto [statId, code] = itemOwner(call, call.pathArgs.at(0));
                      (void)code;
                      const auto stat = findStat(call.db, statId);
                      if (!stat || !canRead(call.db, call.caller(), *stat))
                          throw notFound();
                      call.reply(200, itemById(call, call.pathArgs.at(0)));
                  });
    service.routeWithInput("PUT", "/api/fina-stat-detail-list/([0-9a-f]{32})/", Access::Token,
                           readItem, updateItem);
    service.route("DELETE", "/api/fina-stat-detail-list/([0-9a-f]{32})/", Access::Token,
                  deleteItem);
}

} // namespace kservice
