/*
 * Serves the statement list API over the fina_stats table, whose rows are either templates or
 * statements that belong to a company. Handlers that act on one row first read its access facts
 * with findStat, check them with canRead or writableStat, and answer with statById, which renders
 * the row through statJson. readStat validates a request body for either kind. requireNoTwin keeps
 * a company's statements distinct. Creating or changing a template needs a staff caller.
 * addStatementRoutes binds the five handlers to their paths.
 */
#include "records.h"

#include <httplib.h>

#include <algorithm>

namespace kservice {

namespace {
// statJson reads these columns by position 0 to 14, so their order and statJson's indexes must
// change together. The COALESCE puts a fixed label in place of the user name when the join finds
// no user.
const char *const statColumns =
    "s.id, s.name, s.is_template, s.is_listed_company_template, s.type, s.trade, "
    "s.official_release, s.company, s.period_type, s.period, s.currency_type, "
    "COALESCE(u.username, '官方'), s.create_time, s.description, s.create_user";

// The LEFT JOIN keeps rows whose create_user is null or names no user.
const char *const statFrom = " FROM fina_stats s LEFT JOIN users u ON u.id = s.create_user ";

// Renders the current row of a query built on statColumns. company and create_user come out as
// JSON null when the column is null, and url is the service's API URL joined with the row id.
json statJson(const Call &call, const Query &q)
{
    return json{{"url", call.service.apiUrl() + "fina-stat-list/" + q.text(0) + "/"},
                {"id", q.text(0)},
                {"name", q.text(1)},
                {"is_template", q.flag(2)},
                {"is_listed_company_template", q.flag(3)},
                {"type", q.i64(4)},
                {"trade", q.i64(5)},
                {"official_release", q.flag(6)},
                {"company", q.isNull(7) ? json(nullptr) : json(q.text(7))},
                {"period_type", q.i64(8)},
                {"period", q.text(9)},
                {"currency_type", q.i64(10)},
                {"create_user_name", q.text(11)},
                {"create_time", q.text(12)},
                {"desc", q.text(13)},
                {"create_user", q.isNull(14) ? json(nullptr) : json(q.i64(14))}};
}

// Reads the stored row again, so replies after an insert or update show what the database holds. A
// missing id becomes notFound.
json statById(Call &call, const std::string &id)
{
    auto q = call.db.query(std::string("SELECT ") + statColumns + statFrom + "WHERE s.id = ?");
    q.bind(1, id);
    if (!q.step())
        throw notFound();
    return statJson(call, q);
}

// An absent parameter gives the fallback. Only the four spellings checked below are accepted, and
// any other value is a 400.
bool flagParam(const Call &call, const char *name, bool fallback)
{
    const auto text = call.queryParam(name);
    if (!text)
        return fallback;
    if (*text == "True" || *text == "true")
        return true;
    if (*text == "False" || *text == "false")
        return false;
    throw badRequest(std::string("查询参数“") + name + "”必须是True或False");
}

// Lists in one of two modes. In template mode it shows templates that are public, official, or
// made by the caller. Otherwise it shows statements of companies the caller owns, optionally
// narrowed to one company. The total is counted with the same WHERE text, then one page of 10 is
// read.
void listStats(Call &call)
{
    const int page = pageParam(call);
    const bool templates = flagParam(call, "is_template", false);
    const auto company = call.queryParam("company");
    std::string where;
    if (templates) {
        where = "WHERE s.is_template = 1 AND (s.is_public = 1 OR s.official_release = 1 OR "
                "s.create_user = ?1)";
    } else {
        // A company the caller does not own gets the same 404 as one that does not exist.
        if (company && !ownsCompany(call.db, call.caller().id, *company))
            throw notFound();
        where =
            "WHERE s.is_template = 0 AND s.company IN (SELECT id FROM companies WHERE owner = ?1)";
        if (company)
            where += " AND s.company = ?2";
    }
    auto count = call.db.query("SELECT COUNT(*)" + std::string(statFrom) + where);
    count.bind(1, call.caller().id);
    if (!templates && company)
        count.bind(2, *company);
    // COUNT(*) always yields one row, so the step result needs no check.
    count.step();
    const std::int64_t total = count.i64(0);
    // The page size of 10 here must match the LIMIT 10 below.
    const std::int64_t offset = pageOffset(page, total, 10);

    const std::string order =
        templates ? " ORDER BY s.type, s.seq" : " ORDER BY s.period DESC, s.type, s.seq";
    // Parameters are numbered. ?1 is the caller, ?2 the optional company, and ?3 the offset, so
    // the offset stays at slot 3 whether or not ?2 appears in the WHERE text.
    auto q = call.db.query(std::string("SELECT ") + statColumns + statFrom + where + order +
                           " LIMIT 10 OFFSET ?3");
    q.bind(1, call.caller().id);
    if (!templates && company)
        q.bind(2, *company);
    else
        q.bindNull(2);
    q.bind(3, offset);
    json results = json::array();
    while (q.step())
        results.push_back(statJson(call, q));
    call.reply(200, pageJson(total, std::move(results)));
}

// Holds the validated body. Fields that one kind does not read keep these defaults and are stored
// as they are, except company, which an inserted template stores as null.
struct StatInput
{
    bool isTemplate = false;
    std::string name;
    bool listedTemplate = false;
    std::int64_t type = 0;
    std::int64_t trade = 1;
    bool officialRelease = false;
    std::string company;
    std::int64_t periodType = 0;
    std::string period = "2021-12-31";
    std::string desc;
};

// Reads the fields both kinds share, then the fields of the kind given by is_template. type and
// period_type are bounded by 0 and 3, the range statementText's name tables cover.
StatInput readStat(Call &call)
{
    const json &body = call.body();
    StatInput input;
    input.isTemplate = requireBool(body, "is_template");
    input.name = requireString(body, "name");
    // A name of only whitespace is refused like an empty one.
    if (trimmed(input.name).empty())
        throw badRequest("名称不能为空");
    input.type = requireIntIn(body, "type", 0, 3);
    input.desc = optString(body, "desc").value_or("");
    input.listedTemplate = optBool(body, "is_listed_company_template").value_or(false);
    if (input.isTemplate) {
        input.trade = requireInt(body, "trade");
        // A template's trade must name an existing row of trades, or the request is a 400.
        auto q = call.db.query("SELECT 1 FROM trades WHERE id = ?");
        q.bind(1, input.trade);
        if (!q.step())
            throw badRequest("所属行业不存在");
    } else {
        input.officialRelease = optBool(body, "official_release").value_or(false);
        input.company = requireString(body, "company");
        input.periodType = requireIntIn(body, "period_type", 0, 3);
        input.period = requireString(body, "period");
        if (!isValidPeriod(input.period))
            throw badRequest("报表期间必须是有效日期（YYYY-MM-DD）");
        // Comes last, after the body checks, and answers 404 for both a foreign and a missing
        // company.
        if (!ownsCompany(call.db, call.caller().id, input.company))
            throw notFound();
    }
    return input;
}

// A company holds one statement of each type and period: an analysis could not tell two apart.
void requireNoTwin(Call &call, const StatInput &input, const std::string &self)
{
    auto q = call.db.query("SELECT 1 FROM fina_stats WHERE is_template = 0 AND company = ? AND "
                           "type = ? AND period_type = ? AND period = ? AND id <> ? LIMIT 1");
    // On update, self is the row's own id, so the row being changed does not count as its own
    // twin.
    q.bindAll(input.company, input.type, input.periodType, input.period, self);
    if (q.step())
        throw badRequest("该公司已有" +
                         statementText(static_cast<int>(input.type),
                                       static_cast<int>(input.periodType), input.period) +
                         "，同一期间的每种报表只能有一张");
}

// Every template change passes through here, from createStat and from writableStat.
void requireStaff(const Call &call)
{
    if (!call.caller().isStaff)
        throw forbidden("普通用户暂时不能新增及修改模板");
}

// The order is: validate the body, then check staff rights or twins, then check the source
// template, then insert. The source must exist, be a template and be readable by the caller;
// otherwise the answer is 404.
void createStat(Call &call)
{
    const StatInput input = readStat(call);
    const auto source = call.queryParam("source_template_id");
    std::optional<StatAccess> sourceStat;
    if (input.isTemplate)
        requireStaff(call);
    else
        requireNoTwin(call, input, {});
    if (source) {
        sourceStat = findStat(call.db, *source);
        if (!sourceStat || !sourceStat->isTemplate || !canRead(call.db, call.caller(), *sourceStat))
            throw notFound();
    }
    const std::string id = randomHex(16);
    // A template made here belongs to its staff author until it is published; it is not official.
    auto insert = call.db.query(
        "INSERT INTO fina_stats (id, name, is_template, is_listed_company_template, type, trade, "
        "official_release, is_public, company, period_type, period, create_user, create_time, "
        "description) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?)");
    // A template made here belongs to its staff author; it is neither official nor public.
    insert.bindAll(id, input.name, input.isTemplate, input.listedTemplate, input.type, input.trade,
                   input.isTemplate ? false : input.officialRelease, input.company,
                   input.periodType, input.period, call.caller().id, nowIso(), input.desc);
    // Placeholder 8 is company. A template stores null instead of the empty string, and findStat
    // turns that null back into an empty string.
    if (input.isTemplate)
        insert.bindNull(8);
    insert.run();
    // Items are copied only after the insert, so the new row they belong to exists.
    if (sourceStat)
        copyItems(call.db, sourceStat->id, id, call.caller().id);
    call.reply(201, statById(call, id));
}

// writableStat runs before the body is read, so a missing, unreadable or staff-only row fails
// before any validation. A row can never switch kind.
void updateStat(Call &call)
{
    const std::string id = call.pathArgs.at(0);
    const StatAccess stat = writableStat(call, id);
    const StatInput input = readStat(call);
    if (input.isTemplate != stat.isTemplate)
        throw badRequest("不能把报表改为模板，也不能把模板改为报表");
    if (stat.isTemplate) {
        // Template updates leave official_release, is_public, company and period untouched.
        // Statement updates leave trade untouched.
        call.db.run("UPDATE fina_stats SET name = ?, is_listed_company_template = ?, type = ?, "
                    "trade = ?, description = ? WHERE id = ?",
                    input.name, input.listedTemplate, input.type, input.trade, input.desc, id);
    } else {
        requireNoTwin(call, input, id);
        call.db.run("UPDATE fina_stats SET name = ?, official_release = ?, type = ?, company = ?, "
                    "period_type = ?, period = ?, description = ? WHERE id = ?",
                    input.name, input.officialRelease, input.type, input.company, input.periodType,
                    input.period, input.desc, id);
    }
    call.reply(200, statById(call, id));
}

// A statement can be deleted whatever its release mark is, while a shared template cannot.
void deleteStat(Call &call)
{
    const std::string id = call.pathArgs.at(0);
    const StatAccess stat = writableStat(call, id);
    // Official and public templates are shared; a statement's release mark is its owner's own.
    if (stat.isTemplate && (stat.official || stat.isPublic))
        throw forbidden("官方发布或公开的报表不能删除");
    // Only the fina_stats row is deleted here.
    call.db.run("DELETE FROM fina_stats WHERE id = ?", id);
    call.replyNoContent();
}

// An unreadable row gets the same 404 as a missing one.
void getStat(Call &call)
{
    const auto stat = findStat(call.db, call.pathArgs.at(0));
    if (!stat || !canRead(call.db, call.caller(), *stat))
        throw notFound();
    call.reply(200, statById(call, stat->id));
}
} // namespace

std::optional<StatAccess> findStat(Database &db, const std::string &id)
{
    // The COALESCEs map a null company to the empty string and a null creator to 0, so StatAccess
    // always holds plain values.
    auto q = db.query("SELECT id, is_template, official_release, is_public, COALESCE(company, ''), "
                      "COALESCE(create_user, 0) FROM fina_stats WHERE id = ?");
    q.bind(1, id);
    if (!q.step())
        return std::nullopt;
    return StatAccess{q.text(0), q.flag(1), q.flag(2), q.flag(3), q.text(4), q.i64(5)};
}

std::string statementText(int type, int periodType, const std::string &period)
{
    static const char *const periodKinds[] = {"年报", "半年报", "季报", "月报"};
    static const char *const kinds[] = {"资产负债表", "利润表", "现金流量表", "所有者权益变动表"};
    // The clamps keep indexes inside the tables. For example, periodType 5 becomes 3 and shows the
    // last period kind, and type -1 becomes 0.
    return period + periodKinds[std::clamp(periodType, 0, 3)] + "的" +
           kinds[std::clamp(type, 0, 3)];
}

// A template is readable when it is official, public or made by the user. A statement is readable
// only through ownership of its company.
bool canRead(Database &db, const User &user, const StatAccess &stat)
{
    if (stat.isTemplate)
        return stat.official || stat.isPublic || stat.createUser == user.id;
    return ownsCompany(db, user.id, stat.company);
}

// Readability is checked first, so a row the caller cannot see is a 404 and never a 403.
StatAccess writableStat(Call &call, const std::string &id)
{
    const auto stat = findStat(call.db, id);
    if (!stat || !canRead(call.db, call.caller(), *stat))
        throw notFound();
    if (stat->isTemplate)
        requireStaff(call);
    return *stat;
}

void deleteCompanyRecords(Database &db, const std::string &companyId)
{
    // Only the companies row is removed here; no fina_stats row is touched by this statement.
    db.run("DELETE FROM companies WHERE id = ?", companyId);
}

void addStatementRoutes(Service &service)
{
    // Every route needs a token. The id routes match only 32 lowercase hex digits, so any other id
    // finds no route.
    service.route("GET", "/api/fina-stat-list/", Access::Token, listStats);
    service.route("POST", "/api/fina-stat-list/", Access::Token, createStat);
    service.route("GET", "/api/fina-stat-list/([0-9a-f]{32})/", Access::Token, getStat);
    service.route("PUT", "/api/fina-stat-list/([0-9a-f]{32})/", Access::Token, updateStat);
    service.route("DELETE", "/api/fina-stat-list/([0-9a-f]{32})/", Access::Token, deleteStat);
}

} // namespace kservice
