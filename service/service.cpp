#include "service.h"

#include "analysis.h"
#include "control.h"
#include "schema.h"

#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <ctime>
#include <iostream>

namespace kservice {

namespace {
constexpr std::size_t maxLoggedRequests = 10000;

std::string maskedBody(const std::string &body)
{
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return body;
    bool masked = false;
    for (const char *key : {"password", "new_password", "token", "verification_code"}) {
        if (value.contains(key)) {
            value[key] = "********";
            masked = true;
        }
    }
    return masked ? value.dump() : body;
}
} // namespace

std::string nowIso()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

std::string randomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char *>(raw.data()),
                   raw.size());
    hex.pop_back();
    return hex;
}

std::string tokenDigest(const std::string &token)
{
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(token.data()),
                       token.size(), nullptr, 0);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

int pageParam(const Call &call)
{
    const auto text = call.queryParam("page");
    if (!text)
        return 1;
    if (text->empty() || text->size() > 9 ||
        text->find_first_not_of("0123456789") != std::string::npos)
        throw notFound();
    const int page = std::stoi(*text);
    if (page < 1)
        throw notFound();
    return page;
}

std::int64_t pageOffset(int page, std::int64_t count, int pageSize)
{
    const std::int64_t offset = static_cast<std::int64_t>(page - 1) * pageSize;
    if (page > 1 && offset >= count)
        throw notFound();
    return offset;
}

json pageJson(std::int64_t count, json results)
{
    return json{{"count", count}, {"results", std::move(results)}};
}

json Call::body() const
{
    return parseBody(req.body);
}

std::optional<std::string> Call::queryParam(const std::string &name) const
{
    if (!req.has_param(name.c_str()))
        return std::nullopt;
    return req.get_param_value(name.c_str());
}

void Call::reply(int status, const json &value)
{
    res.status = status;
    res.set_content(value.dump(), "application/json");
}

void Call::replyNoContent()
{
    res.status = 204;
}

void Call::replyText(int status, const std::string &text)
{
    reply(status, json(text));
}

Service::Service(ServiceOptions options)
    : opts(std::move(options))
    , server(std::make_unique<httplib::Server>())
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    db = std::make_unique<Database>(opts.dataPath);
    prepareDatabase(*db, opts);

    // 16 and more keep-alive connections each hold a worker.
    server->new_task_queue = [] { return new httplib::ThreadPool(64); };
    server->set_keep_alive_max_count(100000);
    server->set_tcp_nodelay(true);
    server->set_payload_max_length(8 * 1024 * 1024);
    server->set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty())
            res.set_content(json(res.status == 404 ? "未找到" : "请求无法处理").dump(),
                            "application/json");
    });

    route("GET", "/api-root-list/1/", Access::Public, [this](Call &call) {
        call.reply(200, json{{"root_url", apiUrl()}});
    });

    addAccountRoutes(*this);
    addCatalogRoutes(*this);
    addCompanyRoutes(*this);
    addStatementRoutes(*this);
    addItemRoutes(*this);
    addIndicatorRoutes(*this);
    addAnalysisRoutes(*this);

    analysisRunner = std::make_unique<Analyzer>(*this);
    // Tasks that were still running when the service stopped start over.
    std::vector<std::string> unfinished;
    {
        std::lock_guard<std::recursive_mutex> guard(db->mutex());
        auto q = db->query("SELECT id FROM analyze_actions WHERE computed = 0 AND state != 80");
        while (q.step())
            unfinished.push_back(q.text(0));
    }
    for (const std::string &id : unfinished)
        analysisRunner->enqueue(id);
}

Service::~Service()
{
    stop();
}

bool Service::bind()
{
    if (opts.port == 0) {
        boundPort = server->bind_to_any_port(opts.host);
        return boundPort > 0;
    }
    if (!server->bind_to_port(opts.host, opts.port))
        return false;
    boundPort = opts.port;
    return true;
}

void Service::startInBackground()
{
    thread = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Service::serve()
{
    server->listen_after_bind();
}

void Service::stop()
{
    server->stop();
    if (thread.joinable())
        thread.join();
}

std::string Service::baseUrl() const
{
    return "http://" + opts.host + ":" + std::to_string(boundPort) + "/";
}

std::string Service::apiUrl() const
{
    return baseUrl() + "api/";
}

std::optional<User> Service::authenticate(const httplib::Request &req)
{
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Token ";
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    const std::string token = trimmed(header.substr(prefix.size()));
    if (token.empty())
        return std::nullopt;
    auto q = db->query("SELECT u.id, u.username, u.is_staff FROM tokens t JOIN users u ON "
                       "u.id = t.user_id WHERE t.digest = ?");
    q.bind(1, tokenDigest(token));
    if (!q.step())
        return std::nullopt;
    return User{q.i64(0), q.text(1), q.flag(2)};
}

void Service::route(const std::string &method, const std::string &pattern, Access access,
                    std::function<void(Call &)> handler, bool ownTransactions)
{
    auto wrapped = [this, method, access, handler, ownTransactions](const httplib::Request &req,
                                                                    httplib::Response &res) {
        record(req);
        if (auto failure = takeFailure(method, req.path)) {
            if (failure->delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(failure->delayMs));
            if (failure->drop) {
                // Headers go out, then the connection closes before the promised body.
                res.set_content_provider(
                    64, "application/json",
                    [](std::size_t, std::size_t, httplib::DataSink &) { return false; });
                return;
            }
            if (failure->status != 0) {
                res.status = failure->status;
                res.set_content(json("模拟的故障").dump(), "application/json");
                return;
            }
        }
        Call call{req, res, *this, *db, std::nullopt, {}};
        for (std::size_t i = 1; i < req.matches.size(); ++i)
            call.pathArgs.push_back(req.matches[i].str());
        try {
            if (ownTransactions) {
                handler(call);
                return;
            }
            Transaction transaction(*db);
            if (access == Access::Token) {
                call.user = authenticate(req);
                if (!call.user) {
                    call.replyText(401, "身份认证信息未提供或无效");
                    return;
                }
            }
            handler(call);
            transaction.commit();
        } catch (const HttpError &error) {
            res.headers.clear();
            call.replyText(error.status, error.what());
        } catch (const std::exception &error) {
            std::cerr << "kavrelo-service: " << method << ' ' << req.path << ": " << error.what()
                      << std::endl;
            res.headers.clear();
            call.replyText(500, "服务内部错误");
        }
    };
    if (method == "GET")
        server->Get(pattern, wrapped);
    else if (method == "POST")
        server->Post(pattern, wrapped);
    else if (method == "PUT")
        server->Put(pattern, wrapped);
    else if (method == "DELETE")
        server->Delete(pattern, wrapped);
    else
        throw std::logic_error("unknown method " + method);
}

void Service::setTestHooksEnabled(bool enabled)
{
    hooksEnabled = enabled;
    if (!enabled) {
        clearRequestLog();
        clearFailures();
    }
}

void Service::addControlRoutes()
{
    addControlRouteTable(*this);
}

void Service::record(const httplib::Request &req)
{
    if (!hooksEnabled || req.path.rfind("/test-control/", 0) == 0)
        return;
    LoggedRequest entry;
    entry.method = req.method;
    entry.path = req.path;
    const auto mark = req.target.find('?');
    if (mark != std::string::npos)
        entry.query = req.target.substr(mark + 1);
    for (const auto &header : req.headers) {
        std::string name = header.first;
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        entry.headers[name] = name == "authorization" ? "Token ********" : header.second;
    }
    entry.body = maskedBody(req.body);
    std::lock_guard<std::mutex> guard(hookMutex);
    log.push_back(std::move(entry));
    if (log.size() > maxLoggedRequests)
        log.pop_front();
}

std::vector<LoggedRequest> Service::requestLog() const
{
    std::lock_guard<std::mutex> guard(hookMutex);
    return {log.begin(), log.end()};
}

void Service::clearRequestLog()
{
    std::lock_guard<std::mutex> guard(hookMutex);
    log.clear();
}

void Service::injectFailure(const std::string &method, const std::string &path,
                            InjectedFailure failure)
{
    std::lock_guard<std::mutex> guard(hookMutex);
    failures[method + ' ' + path].push_back(failure);
}

void Service::clearFailures()
{
    std::lock_guard<std::mutex> guard(hookMutex);
    failures.clear();
}

std::optional<InjectedFailure> Service::takeFailure(const std::string &method,
                                                    const std::string &path)
{
    if (!hooksEnabled)
        return std::nullopt;
    std::lock_guard<std::mutex> guard(hookMutex);
    auto found = failures.find(method + ' ' + path);
    if (found == failures.end() || found->second.empty())
        return std::nullopt;
    InjectedFailure failure = found->second.front();
    found->second.pop_front();
    return failure;
}

} // namespace kservice
