/*
 * Serves, as HTTP routes over the database, the indicator formula packages (summaries), the
 * formulas inside them (details), each user's common settings and the creation of analysis period
 * settings. Visibility rests on findSummary: a package is seen when it is official or owned by the
 * caller, and otherwise it answers as missing. writableSummary adds that only staff may change an
 * official package. Every write to a detail is checked against the rights on its package. Summary
 * and detail writes reply with the row read back through the same column list and JSON builder
 * that the lists use.
 */
#include "formula.h"
#include "records.h"

#include <set>

namespace kservice {

namespace {
// Comparison periods of one setting: the analysis wizard offers at most 395 (its monthly list of
// 33 years, less the analysed period).
constexpr std::size_t maxComparers = 400;

// The column order must match the indices read in summaryJson. A package without an owner reads as
// owner 0 with a fixed display name.
const char *const summaryColumns =
    "s.id, s.name, s.is_official, s.sorting_factor, s.create_time, COALESCE(s.create_user, 0), "
    "COALESCE(u.username, '官方'), s.description";

json summaryJson(const Call &call, const Query &q)
{
    return json{{"url", call.service.apiUrl() + "fina-indic-list/" + q.text(0) + "/"},
                {"id", q.text(0)},
                {"name", q.text(1)},
                {"is_staff_only", q.flag(2)},
                {"sorting_factor", q.i64(3)},
                {"create_time", q.text(4)},
                {"create_user", q.i64(5)},
                {"create_user_name", q.text(6)},
                {"desc", q.text(7)}};
}

struct SummaryAccess
{
    std::string id;
    bool official = false;
    std::int64_t owner = 0;
};

// Reads only the fields that access needs. summaryById fetches the full row and checks no access
// itself.
std::optional<SummaryAccess> findSummary(Call &call, const std::string &id)
{
    auto q =
        call.db.query("SELECT id, is_official, COALESCE(create_user, 0) FROM fina_indic_summaries "
                      "WHERE id = ?");
    q.bind(1, id);
    if (!q.step())
        return std::nullopt;
    SummaryAccess access{q.text(0), q.flag(1), q.i64(2)};
    if (!access.official && access.owner != call.caller().id)
        return std::nullopt; // another user's package does not exist for this caller
    return access;
}

// Answers 404 for a package the caller cannot see, and 403 when the package is official and the
// caller is not staff.
SummaryAccess writableSummary(Call &call, const std::string &id)
{
    const auto summary = findSummary(call, id);
    if (!summary)
        throw notFound();
    if (summary->official && !call.caller().isStaff)
        throw forbidden("官方指标公式包只有管理员可以修改");
    return *summary;
}

json summaryById(Call &call, const std::string &id)
{
    auto q = call.db.query(std::string("SELECT ") + summaryColumns +
                           " FROM fina_indic_summaries s LEFT JOIN users u ON u.id = s.create_user "
                           "WHERE s.id = ?");
    q.bind(1, id);
    if (!q.step())
        throw notFound();
    return summaryJson(call, q);
}

// The same FROM and WHERE text feeds both the count and the page, so the total matches the rows.
// ?1 is the caller and ?2 the offset, bound in that order by bindAll.
void listSummaries(Call &call)
{
    const int page = pageParam(call);
    const std::string where =
        " FROM fina_indic_summaries s LEFT JOIN users u ON u.id = s.create_user "
        "WHERE s.is_official = 1 OR s.create_user = ?1";
    auto count = call.db.query("SELECT COUNT(*)" + where);
    count.bind(1, call.caller().id);
    count.step();
    const std::int64_t total = count.i64(0);
    // The page size of 20 must agree with the LIMIT below.
    const std::int64_t offset = pageOffset(page, total, 20);
    auto q =
        call.db.query(std::string("SELECT ") + summaryColumns + where +
                      " ORDER BY s.is_official DESC, s.sorting_factor, s.seq LIMIT 20 OFFSET ?2");
    q.bindAll(call.caller().id, offset);
    json results = json::array();
    while (q.step())
        results.push_back(summaryJson(call, q));
    call.reply(200, pageJson(total, std::move(results)));
}

struct SummaryInput
{
    std::string name;
    std::int64_t sorting = 0;
    std::string desc;
    bool staffOnly = false;
};

SummaryInput readSummary(const Call &call)
{
    const json &body = call.body();
    SummaryInput input;
    input.name = requireString(body, "name");
    // The name must hold more than whitespace, but it is stored as sent, untrimmed.
    if (trimmed(input.name).empty())
        throw badRequest("公式包名称不能为空");
    input.sorting = optInt(body, "sorting_factor").value_or(0);
    // The value must fit an unsigned 32-bit number, 0 through 4294967295.
    if (input.sorting < 0 || input.sorting > UINT32_MAX)
        throw badRequest("“sorting_factor”超出范围");
    input.desc = optString(body, "desc").value_or("");
    // "create_user" and "create_time" are the service's own: the owner is the caller. Only staff
    // mark a package staff-only (shown to everyone, changed by staff alone); from anyone else the
    // flag is ignored.
    const bool askedStaffOnly = optBool(body, "is_staff_only").value_or(false);
    input.staffOnly = call.caller().isStaff && askedStaffOnly;
    return input;
}

void createSummary(Call &call)
{
    const SummaryInput input = readSummary(call);
    // 16 random bytes give the 32 lowercase hex digits that the item routes accept.
    const std::string id = randomHex(16);
    call.db.run(
        "INSERT INTO fina_indic_summaries (id, name, is_official, sorting_factor, create_time, "
        "create_user, description) VALUES (?, ?, ?, ?, ?, ?, ?)",
        id, input.name, input.staffOnly, input.sorting, nowIso(), call.caller().id, input.desc);
    call.reply(201, summaryById(call, id));
}

void updateSummary(Call &call)
{
    const std::string id = call.pathArgs.at(0);
    // Access is checked before the body is validated, so a caller without rights gets 404 or 403
    // rather than a validation error.
    writableSummary(call, id);
    const SummaryInput input = readSummary(call);
    call.db.run("UPDATE fina_indic_summaries SET name = ?, sorting_factor = ?, description = ? "
                "WHERE id = ?",
                input.name, input.sorting, input.desc, id);
    // A staff member sets the flag either way; a package without an owner (a seeded one) that
    // stops being staff-only becomes theirs, so that somebody still sees it.
    if (call.caller().isStaff)
        call.db.run("UPDATE fina_indic_summaries SET is_official = ?, create_user = CASE WHEN ? "
                    "THEN create_user ELSE COALESCE(create_user, ?) END WHERE id = ?",
                    input.staffOnly, input.staffOnly, call.caller().id, id);
    call.reply(200, summaryById(call, id));
}

void deleteSummary(Call &call)
{
    const std::string id = call.pathArgs.at(0);
    writableSummary(call, id);
    call.db.run("DELETE FROM fina_indic_summaries WHERE id = ?", id);
    call.replyNoContent();
}

// The column order must match the indices read in detailJson.
const char *const detailColumns =
    "d.id, d.name, d.code, d.summary, d.formula, d.sorting_factor, d.create_time, "
    "COALESCE(d.create_user, 0), COALESCE(u.username, '官方'), d.description";

json detailJson(const Call &call, const Query &q)
{
    return json{{"url", call.service.apiUrl() + "fina-indic-detail-list/" + q.text(0) + "/"},
                {"id", q.text(0)},
                {"name", q.text(1)},
                {"code", q.text(2)},
                {"summary", q.text(3)},
                {"formula", q.text(4)},
                {"sorting_factor", q.i64(5)},
                {"create_time", q.text(6)},
                {"create_user", q.i64(7)},
                {"create_user_name", q.text(8)},
                {"desc", q.text(9)}};
}

json detailById(Call &call, const std::string &id)
{
    auto q = call.db.query(std::string("SELECT ") + detailColumns +
                           " FROM fina_indic_details d LEFT JOIN users u ON u.id = d.create_user "
                           "WHERE d.id = ?");
    q.bind(1, id);
    if (!q.step())
        throw notFound();
    return detailJson(call, q);
}

void listDetails(Call &call)
{
    const auto summaryId = call.queryParam("summary");
    if (!summaryId)
        throw badRequest("缺少查询参数“summary”");
    // Details of a package the caller cannot see answer 404, the same as for a missing package.
    if (!findSummary(call, *summaryId))
        throw notFound();
    const int page = pageParam(call);
    auto count = call.db.query("SELECT COUNT(*) FROM fina_indic_details WHERE summary = ?");
    count.bind(1, *summaryId);
    count.step();
    const std::int64_t total = count.i64(0);
    // Details come 100 to a page, matching the LIMIT below.
    const std::int64_t offset = pageOffset(page, total, 100);
    auto q =
        call.db.query(std::string("SELECT ") + detailColumns +
                      " FROM fina_indic_details d LEFT JOIN users u ON u.id = d.create_user "
                      "WHERE d.summary = ? ORDER BY d.sorting_factor, d.seq LIMIT 100 OFFSET ?");
    q.bindAll(*summaryId, offset);
    json results = json::array();
    while (q.step())
        results.push_back(detailJson(call, q));
    call.reply(200, pageJson(total, std::move(results)));
}

struct DetailInput
{
    std::string name, code, formula, desc;
    std::optional<std::string> summary;
    std::int64_t sorting = 0;
};

DetailInput readDetail(const json &body)
{
    DetailInput input;
    input.name = requireString(body, "name");
    // The code is stored trimmed. Name and formula are checked in trimmed form but stored as sent.
    input.code = trimmed(requireString(body, "code"));
    input.formula = requireString(body, "formula");
    input.desc = optString(body, "desc").value_or("");
    input.summary = optString(body, "summary");
    input.sorting = optInt(body, "sorting_factor").value_or(0);
    if (trimmed(input.name).empty())
        throw badRequest("指标名称不能为空");
    if (input.code.empty())
        throw badRequest("指标代码不能为空");
    if (trimmed(input.formula).empty())
        throw badRequest("求值公式不能为空");
    // Length is checked before syntax, so an overlong formula is refused without being parsed.
    if (formulaLength(input.formula) > maxFormulaLength)
        throw badRequest("求值公式太长：最多" + std::to_string(maxFormulaLength) + "个字符");
    // formulaSyntax accepts any placeholder code, so a formula that names codes absent from a
    // statement still saves.
    switch (formulaSyntax(input.formula)) {
    case FormulaSyntax::Readable:
        break;
    case FormulaSyntax::TooDeep:
        throw badRequest("求值公式嵌套太深：括号和正负号最多嵌套" +
                         std::to_string(maxFormulaNesting) + "层");
    case FormulaSyntax::Unreadable:
        throw badRequest("求值公式无法识别：只能使用数字、+ - * /、括号和{{项目代码}}");
    }
    if (input.sorting < 0 || input.sorting > UINT32_MAX)
        throw badRequest("“sorting_factor”超出范围");
    return input;
}

void createDetail(Call &call, const DetailInput &input)
{
    const auto summaryId = call.queryParam("summary");
    if (!summaryId)
        throw badRequest("缺少查询参数“summary”");
    writableSummary(call, *summaryId);
    // The target package comes from the query parameter. A summary in the body, when present and
    // non-empty, must name the same package.
    if (input.summary && !input.summary->empty() && *input.summary != *summaryId)
        throw badRequest("“summary”与查询参数不一致");
    const std::string id = randomHex(16);
    call.db.run("INSERT INTO fina_indic_details (id, summary, name, code, formula, sorting_factor, "
                "create_time, create_user, description) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                id, *summaryId, input.name, input.code, input.formula, input.sorting, nowIso(),
                call.caller().id, input.desc);
    call.reply(201, detailById(call, id));
}

// Finds the package that owns a detail, so write rights are checked against that package. Answers
// 404 when the detail does not exist.
std::string detailSummary(Call &call, const std::string &id)
{
    auto q = call.db.query("SELECT summary FROM fina_indic_details WHERE id = ?");
    q.bind(1, id);
    if (!q.step())
        throw notFound();
    return q.text(0);
}

void updateDetail(Call &call, const DetailInput &input)
{
    const std::string id = call.pathArgs.at(0);
    writableSummary(call, detailSummary(call, id));
    // The package is not among the updated columns, so a detail stays in the package it was
    // created in.
    call.db.run(
        "UPDATE fina_indic_details SET name = ?, code = ?, formula = ?, sorting_factor = ?, "
        "description = ? WHERE id = ?",
        input.name, input.code, input.formula, input.sorting, input.desc, id);
    call.reply(200, detailById(call, id));
}

void deleteDetail(Call &call)
{
    const std::string id = call.pathArgs.at(0);
    writableSummary(call, detailSummary(call, id));
    call.db.run("DELETE FROM fina_indic_details WHERE id = ?", id);
    call.replyNoContent();
}

// Reads the caller's row and creates a default one first when none exists, which is why the GET
// route is registered as write work. create_user comes from the caller, not from a column.
json settingJson(Call &call)
{
    auto read = [&call]() {
        auto q =
            call.db.query("SELECT id, currency_unit_type, use_thousand_separator, "
                          "enable_compare_multiple_companies, my_company_name, my_company_phone, "
                          "my_company_fax, my_company_address, my_company_postcode, create_time "
                          "FROM common_settings WHERE user_id = ?");
        q.bind(1, call.caller().id);
        if (!q.step())
            return json();
        return json{{"id", q.text(0)},
                    {"currency_unit_type", q.i64(1)},
                    {"use_thousand_separator", q.flag(2)},
                    {"enable_compare_multiple_companies", q.flag(3)},
                    {"my_company_name", q.text(4)},
                    {"my_company_phone", q.text(5)},
                    {"my_company_fax", q.text(6)},
                    {"my_company_address", q.text(7)},
                    {"my_company_postcode", q.text(8)},
                    {"create_time", q.text(9)},
                    {"create_user", call.caller().id}};
    };
    json setting = read();
    // A null json means there is no row yet. After the insert, the second read finds it.
    if (setting.is_null()) {
        call.db.run("INSERT INTO common_settings (user_id, id, create_time) VALUES (?, ?, ?)",
                    call.caller().id, randomHex(16), nowIso());
        setting = read();
    }
    return setting;
}

void putSetting(Call &call)
{
    const json &body = call.body();
    // Runs before validation, so a refused PUT still leaves the default row in place.
    settingJson(call); // made on first use
    const std::int64_t unit = requireIntIn(body, "currency_unit_type", 0, 4);
    const bool separator = requireBool(body, "use_thousand_separator");
    const bool compare = requireBool(body, "enable_compare_multiple_companies");
    // Filled in the same order as the company columns in the UPDATE. A missing text becomes empty.
    std::vector<std::string> texts;
    for (const char *key : {"my_company_name", "my_company_phone", "my_company_fax",
                            "my_company_address", "my_company_postcode"})
        texts.push_back(optString(body, key).value_or(""));
    call.db.run(
        "UPDATE common_settings SET currency_unit_type = ?, use_thousand_separator = ?, "
        "enable_compare_multiple_companies = ?, my_company_name = ?, my_company_phone = ?, "
        "my_company_fax = ?, my_company_address = ?, my_company_postcode = ? WHERE user_id = ?",
        unit, separator, compare, texts[0], texts[1], texts[2], texts[3], texts[4],
        call.caller().id);
    call.reply(200, settingJson(call));
}

struct PeriodSettingInput
{
    std::string name;
    bool isTemplate = false;
    std::int64_t periodType = 0;
    std::string period;
    std::vector<std::pair<std::string, std::int64_t>> comparers;
};

PeriodSettingInput readPeriodSetting(const json &body)
{
    PeriodSettingInput input;
    input.name = requireString(body, "name");
    input.isTemplate = optBool(body, "is_template").value_or(false);
    // Both this type and each comparer's type must lie in 0 through 3.
    input.periodType = requireIntIn(body, "period_type", 0, 3);
    input.period = requireString(body, "period");
    if (!isValidPeriod(input.period))
        throw badRequest("分析期间必须是有效日期（YYYY-MM-DD）");
    const auto comparers = body.find("comparers");
    if (comparers == body.end() || !comparers->is_array() || comparers->empty())
        throw badRequest("至少需要一个对比期间");
    if (comparers->size() > maxComparers)
        throw badRequest("对比期间太多：最多" + std::to_string(maxComparers) + "个");
    // A duplicate is the same period with the same type. One period given with types 0 and 1
    // passes, while the same period given twice with type 0 is refused.
    std::set<std::pair<std::string, std::int64_t>> seen;
    for (const json &comparer : *comparers) {
        if (!comparer.is_object())
            throw badRequest("对比期间必须是JSON对象");
        const std::string p = requireString(comparer, "period");
        if (!isValidPeriod(p))
            throw badRequest("对比期间必须是有效日期（YYYY-MM-DD）");
        const std::int64_t type = requireIntIn(comparer, "period_type", 0, 3);
        if (!seen.emplace(p, type).second)
            throw badRequest("对比期间“" + p + "”重复");
        input.comparers.emplace_back(p, type);
    }
    return input;
}

void createPeriodSetting(Call &call, const PeriodSettingInput &input)
{
    const std::string id = randomHex(16);
    const std::string time = nowIso();
    call.db.run("INSERT INTO period_settings (id, user_id, name, is_template, period_type, period, "
                "create_time) VALUES (?, ?, ?, ?, ?, ?, ?)",
                id, call.caller().id, input.name, input.isTemplate, input.periodType, input.period,
                time);
    json list = json::array();
    // position records the request order, starting at 0.
    int position = 0;
    for (const auto &entry : input.comparers) {
        const std::string comparerId = randomHex(16);
        call.db.run("INSERT INTO period_comparers (id, setting_id, position, period, period_type) "
                    "VALUES (?, ?, ?, ?, ?)",
                    comparerId, id, position++, entry.first, entry.second);
        list.push_back(
            json{{"id", comparerId}, {"period", entry.first}, {"period_type", entry.second}});
    }
    // The reply is built from the input and the new ids, not read back from the database.
    call.reply(201,
               json{{"url", call.service.apiUrl() + "analyze-period-setting-core-list/" + id + "/"},
                    {"id", id},
                    {"name", input.name},
                    {"is_template", input.isTemplate},
                    {"period_type", input.periodType},
                    {"period", input.period},
                    {"comparers", list},
                    {"create_time", time},
                    {"create_user", call.caller().id}});
}
} // namespace

void addIndicatorRoutes(Service &service)
{
    // Each item route accepts exactly 32 lowercase hex digits, the form that randomHex(16)
    // produces for new ids.
    service.route("GET", "/api/fina-indic-list/", Access::Token, listSummaries);
    service.route("POST", "/api/fina-indic-list/", Access::Token, createSummary);
    // summaryById checks no access, so findSummary first hides another user's private package as
    // 404.
    service.route("GET", "/api/fina-indic-list/([0-9a-f]{32})/", Access::Token, [](Call &call) {
        if (!findSummary(call, call.pathArgs.at(0)))
            throw notFound();
        call.reply(200, summaryById(call, call.pathArgs.at(0)));
    });
    service.route("PUT", "/api/fina-indic-list/([0-9a-f]{32})/", Access::Token, updateSummary);
    service.route("DELETE", "/api/fina-indic-list/([0-9a-f]{32})/", Access::Token, deleteSummary);
    service.route("GET", "/api/fina-indic-detail-list/", Access::Token, listDetails);
    service.routeWithInput("POST", "/api/fina-indic-detail-list/", Access::Token, readDetail,
                           createDetail);
    service.routeWithInput("PUT", "/api/fina-indic-detail-list/([0-9a-f]{32})/", Access::Token,
                           readDetail, updateDetail);
    service.route("DELETE", "/api/fina-indic-detail-list/([0-9a-f]{32})/", Access::Token,
                  deleteDetail);
    // Made on first use.
    service.route(
        "GET", "/api/common-setting/", Access::Token,
        [](Call &call) { call.reply(200, settingJson(call)); }, Work::Write);
    service.route("PUT", "/api/common-setting/", Access::Token, putSetting);
    service.routeWithInput("POST", "/api/analyze-period-setting-core-list/", Access::Token,
                           readPeriodSetting, createPeriodSetting);
}

} // namespace kservice
