/*
 * Serves the create, list, read, update and delete routes for companies, each limited to companies
 * the caller owns. companyById is both the ownership check and the reply builder. Update and
 * delete call it first, so a company that is missing or belongs to another user ends in notFound
 * before anything changes. Create and update call it again to answer with the stored row.
 * readCompany checks the body the same way for create and update.
 */
#include "records.h"
#include "service.h"

namespace kservice {

namespace {
constexpr std::size_t maxCompanyNameLength = 200;

const char *const companyColumns =
    "c.id, c.name, c.trade_code, c.stock_market, c.is_consolidated, c.create_time, c.description, "
    "c.official_approved, c.owner, u.username";

// Column positions follow companyColumns, so the two must change together.
json companyJson(const Call &call, const Query &q)
{
    return json{{"id", q.text(0)},
                {"name", q.text(1)},
                {"trade_code", q.i64(2)},
                {"stock_market", q.i64(3)},
                {"is_consolidated", q.flag(4)},
                {"create_time", q.text(5)},
                {"desc", q.text(6)},
                {"official_approved", q.flag(7)},
                {"owner", q.i64(8)},
                {"owner_name", q.text(9)},
                {"url", call.service.apiUrl() + "company-list/" + q.text(0) + "/"}};
}

json companyById(Call &call, const std::string &id)
{
    auto q = call.db.query(std::string("SELECT ") + companyColumns +
                           " FROM companies c JOIN users u ON u.id = c.owner WHERE c.id = ? AND "
                           "c.owner = ?");
    // Binding the caller's id makes another user's company look missing rather than forbidden.
    q.bindAll(id, call.caller().id);
    if (!q.step())
        throw notFound();
    return companyJson(call, q);
}

bool exists(Database &db, const std::string &table, std::int64_t id)
{
    // The table name is joined into the SQL text; readCompany passes only the two fixed names.
    auto q = db.query("SELECT 1 FROM " + table + " WHERE id = ?");
    q.bind(1, id);
    return q.step();
}

struct CompanyInput
{
    std::string name;
    std::int64_t trade = 0;
    std::int64_t market = 0;
    bool consolidated = false;
    std::string desc;
};

CompanyInput readCompany(Call &call)
{
    const json &body = call.body();
    CompanyInput input;
    input.name = requireString(body, "name");
    // A name made only of blanks is refused, but the name is stored as sent, not trimmed.
    if (trimmed(input.name).empty())
        throw badRequest("公司名称不能为空");
    // Characters as the client counts them.
    if (utf16Length(input.name) > maxCompanyNameLength)
        throw badRequest("公司名称太长");
    if (hasControlCharacter(input.name))
        throw badRequest("公司名称不能包含控制字符");
    input.trade = requireInt(body, "trade_code");
    // Each reference id is looked up, so an unknown one is refused with its own message.
    if (!exists(call.db, "trades", input.trade))
        throw badRequest("所属行业不存在");
    input.market = requireInt(body, "stock_market");
    if (!exists(call.db, "stock_markets", input.market))
        throw badRequest("上市板块不存在");
    // Because update rewrites the whole record, leaving out is_consolidated or desc on update
    // resets them to false and empty.
    input.consolidated = optBool(body, "is_consolidated").value_or(false);
    input.desc = optString(body, "desc").value_or("");
    return input;
}

void listCompanies(Call &call)
{
    const int page = pageParam(call);
    // The total is counted first because pageOffset takes it along with the page number and the
    // page size of 10, which must match the LIMIT below.
    auto count = call.db.query("SELECT COUNT(*) FROM companies WHERE owner = ?");
    count.bind(1, call.caller().id);
    count.step();
    const std::int64_t total = count.i64(0);
    const std::int64_t offset = pageOffset(page, total, 10);
    json results = json::array();
    // Newest first by seq, since the id is random and carries no order.
    auto q = call.db.query(std::string("SELECT ") + companyColumns +
                           " FROM companies c JOIN users u ON u.id = c.owner WHERE c.owner = ? "
                           "ORDER BY c.seq DESC LIMIT 10 OFFSET ?");
    q.bindAll(call.caller().id, offset);
    while (q.step())
        results.push_back(companyJson(call, q));
    call.reply(200, pageJson(total, std::move(results)));
}

void createCompany(Call &call)
{
    const CompanyInput input = readCompany(call);
    const std::string id = randomHex(16);
    // official_approved starts at 0 and no route here changes it; create_time is set at insert and
    // left alone by update.
    call.db.run(
        "INSERT INTO companies (id, name, trade_code, stock_market, is_consolidated, "
        "create_time, description, official_approved, owner) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)",
        id, input.name, input.trade, input.market, input.consolidated, nowIso(), input.desc,
        call.caller().id);
    call.reply(201, companyById(call, id));
}

void updateCompany(Call &call)
{
    const std::string id = call.pathArgs.at(0);
    // Throws notFound before the body is read when the caller does not own the company.
    companyById(call, id);
    const CompanyInput input = readCompany(call);
    call.db.run(
        "UPDATE companies SET name = ?, trade_code = ?, stock_market = ?, is_consolidated = ?, "
        "description = ? WHERE id = ?",
        input.name, input.trade, input.market, input.consolidated, input.desc, id);
    call.reply(200, companyById(call, id));
}

void deleteCompany(Call &call)
{
    const std::string id = call.pathArgs.at(0);
    // The same ownership check as in update, done before anything is deleted.
    companyById(call, id);
    deleteCompanyRecords(call.db, id);
    call.replyNoContent();
}
} // namespace

bool ownsCompany(Database &db, std::int64_t userId, const std::string &companyId)
{
    auto q = db.query("SELECT 1 FROM companies WHERE id = ? AND owner = ?");
    q.bindAll(companyId, userId);
    return q.step();
}

void addCompanyRoutes(Service &service)
{
    service.route("GET", "/api/company-list/", Access::Token, listCompanies);
    service.route("POST", "/api/company-list/", Access::Token, createCompany);
    // The id is the first path argument and must be 32 lowercase hex digits; any other path
    // matches none of these routes.
    service.route("GET", "/api/company-list/([0-9a-f]{32})/", Access::Token,
                  [](Call &call) { call.reply(200, companyById(call, call.pathArgs.at(0))); });
    service.route("PUT", "/api/company-list/([0-9a-f]{32})/", Access::Token, updateCompany);
    service.route("DELETE", "/api/company-list/([0-9a-f]{32})/", Access::Token, deleteCompany);
}

} // namespace kservice
