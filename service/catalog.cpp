/*
 * Serves the trade and stock-market lists to callers with a token. Both tables have the same
 * columns, so one query, ordered by sorting factor and then id, turns each row into JSON with a
 * link.
 */
#include "service.h"

namespace kservice {

namespace {
void listCatalog(Call &call, const std::string &table, const std::string &path)
{
    json list = json::array();
    auto q = call.db.query("SELECT id, name, sorting_factor, description FROM " + table +
                           " ORDER BY sorting_factor, id");
    // For id 7 in trades, the url is apiUrl() followed by trade-list/7/.
    while (q.step())
        list.push_back(
            json{{"id", q.i64(0)},
                 {"name", q.text(1)},
                 {"sorting_factor", q.i64(2)},
                 {"desc", q.text(3)},
                 {"url", call.service.apiUrl() + path + std::to_string(q.i64(0)) + "/"}});
    call.reply(200, list);
}
} // namespace

void addCatalogRoutes(Service &service)
{
    service.route("GET", "/api/trade-list/", Access::Token,
                  [](Call &call) { listCatalog(call, "trades", "trade-list/"); });
    service.route("GET", "/api/stock-market-list/", Access::Token,
                  [](Call &call) { listCatalog(call, "stock_markets", "stock-market-list/"); });
}

} // namespace kservice
