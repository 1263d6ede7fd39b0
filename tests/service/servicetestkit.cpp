#include "servicetestkit.h"

#include <httplib.h>

#include <stdexcept>

namespace servicetest {

json Reply::value() const
{
    // allow_exceptions is false, so a body that isn't JSON, including the empty body of a failed
    // request, gives a discarded value instead of throwing.
    return json::parse(body, nullptr, false);
}

Harness::Harness(kservice::ServiceOptions options,
                 std::function<void(kservice::Service &)> testRoutes)
    : opts(std::move(options))
    , routes(std::move(testRoutes))
{
    // Set before the first start, so the first run and every restart use the file in the temporary
    // folder whatever path the caller passed.
    opts.dataPath = dataPath();
    restart();
}

Harness::~Harness() = default;

std::string Harness::dataPath() const
{
    return dir.filePath("service.sqlite").toStdString();
}

void Harness::restart()
{
    // The old service is destroyed before the new one is built, so two services never exist at
    // once on the same data file.
    svc.reset();
    svc = std::make_unique<kservice::Service>(opts);
    // Test routes are added before bind, ahead of the service's own fallbacks.
    if (routes)
        routes(*svc);
    if (!svc->bind())
        throw std::runtime_error("cannot bind the service");
    svc->startInBackground();
}

Reply Harness::send(const std::string &method, const std::string &path, const std::string &rawBody,
                    const std::string &token)
{
    // A fresh client for each call reads port() anew, so requests follow the service across a
    // restart.
    httplib::Client client("127.0.0.1", svc->port());
    client.set_read_timeout(20, 0);
    httplib::Headers headers;
    if (!token.empty())
        headers.emplace("Authorization", "Token " + token);
    // Starts as a failed result; a method other than these four leaves it failed, and the reply
    // keeps status 0.
    httplib::Result result(nullptr, httplib::Error::Unknown);
    if (method == "GET")
        result = client.Get(path.c_str(), headers);
    else if (method == "POST")
        result = client.Post(path.c_str(), headers, rawBody, "application/json");
    else if (method == "PUT")
        result = client.Put(path.c_str(), headers, rawBody, "application/json");
    else if (method == "DELETE")
        result = client.Delete(path.c_str(), headers);
    Reply reply;
    if (result) {
        reply.status = result->status;
        reply.body = result->body;
        reply.contentType = result->get_header_value("Content-Type");
    }
    return reply;
}

Reply Harness::get(const std::string &path, const std::string &token)
{
    return send("GET", path, {}, token);
}

Reply Harness::post(const std::string &path, const json &body, const std::string &token)
{
    return send("POST", path, body.dump(), token);
}

Reply Harness::put(const std::string &path, const json &body, const std::string &token)
{
    return send("PUT", path, body.dump(), token);
}

Reply Harness::del(const std::string &path, const std::string &token)
{
    return send("DELETE", path, {}, token);
}

std::string Harness::login(const std::string &user, const std::string &password)
{
    const Reply reply = post("/api/user/login/", json{{"username", user}, {"password", password}});
    if (reply.status != 200)
        return {};
    return reply.value().value("token", "");
}

std::string Harness::demoToken()
{
    // A failed sign-in leaves demo empty, so the next call tries again.
    if (demo.empty())
        demo = login("demo", KAVRELO_DEMO_PASSWORD);
    return demo;
}

std::string Harness::newUser(const std::string &name, bool staff)
{
    const std::string password = "secret-" + name;
    // The registration reply is not checked; a refusal shows up as an empty token from the login
    // below.
    post("/api/user/register/",
         json{{"username", name}, {"password", password}, {"email", name + "@example.test"}});
    if (staff) {
        // Staff is set directly in the database, under its recursive mutex, without going through
        // HTTP.
        std::lock_guard<std::recursive_mutex> guard(svc->database().mutex());
        svc->database().run("UPDATE users SET is_staff = 1 WHERE username = ?", name);
    }
    return login(name, password);
}

std::string Harness::firstCompanyId(const std::string &token)
{
    const json page = get("/api/company-list/", token).value();
    return page["results"][0]["id"].get<std::string>();
}

std::string Harness::companyWithStatements(const std::string &token, const std::string &name,
                                           const std::vector<std::string> &periods)
{
    const std::string company =
        post("/api/company-list/", json{{"name", name}, {"trade_code", 1}, {"stock_market", 1}},
             token)
            .value()
            .value("id", std::string());
    // Stops at the first period whose statements are refused and returns empty, though the company
    // has been created.
    for (const std::string &period : periods)
        if (addStatements(token, company, period).empty())
            return {};
    return company;
}

std::vector<std::string> Harness::addStatements(const std::string &token,
                                                const std::string &company,
                                                const std::string &period, int periodType)
{
    const json templates = get("/api/fina-stat-list/?is_template=True", token).value()["results"];
    std::vector<std::string> ids;
    for (const json &tpl : templates) {
        const Reply made =
            post("/api/fina-stat-list/?source_template_id=" + tpl["id"].get<std::string>(),
                 json{{"name", "x"},
                      {"is_template", false},
                      {"type", tpl["type"]},
                      {"company", company},
                      {"period_type", periodType},
                      {"period", period}},
                 token);
        // Any status but 201 drops the ids gathered so far; statements already made stay in the
        // service.
        if (made.status != 201)
            return {};
        ids.push_back(made.value()["id"]);
    }
    return ids;
}

} // namespace servicetest
