#include "service.h"

#include "analysis.h"
#include "control.h"
#include "parsegate.h"
#include "schema.h"
#include "workerpool.h"

#include <httplib.h>
#include <sodium.h>

#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <set>

namespace kservice {

namespace {
constexpr std::size_t maxLoggedRequests = 10000;
// Workers kept when idle, and at most started for connections open at once.
constexpr std::size_t keptWorkers = 16;
constexpr std::size_t maxWorkers = 512;

// The library's server with its listening socket in reach: the library listens with a backlog of
// 5, too short for a burst of connections (the rest wait for the kernel's retries, a second and
// more), so the service sets the system's usual maximum on the bound socket.
class ListeningServer : public httplib::Server
{
public:
    bool widenBacklog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }
};

// The library's default socket options set SO_REUSEPORT, under which a second service binds the
// same address and takes half the connections. SO_REUSEADDR alone still lets a restart bind at
// once beside connections of the last run in TIME_WAIT, and a second bind of a listening address
// fails.
void exclusiveSocketOptions(socket_t sock)
{
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

constexpr const char *unauthenticated = "身份认证信息未提供或无效";

enum class BodyRead { Whole, TooLarge, TooDeep, Late, Broken };

// The body goes through the content reader for every transfer and content encoding, so the limit
// holds for a chunked or compressed body too. Past the limit the rest is read and dropped, which
// keeps the connection in step for the refusal. The library's read timeout holds for each read
// only, so a body sent a byte at a time would hold its worker for as long as its sender liked.
BodyRead readBody(const httplib::Request &req, const httplib::Response &res,
                  const httplib::ContentReader &reader, std::string &body, std::size_t limit,
                  std::chrono::steady_clock::time_point deadline)
{
    bool tooLarge = false;
    bool tooDeep = false;
    bool late = false;
    const httplib::ContentReceiver receive = [&](const char *data, std::size_t length) {
        if (std::chrono::steady_clock::now() > deadline) {
            late = true;
            return false;
        }
        if (!tooLarge && length <= limit - body.size()) {
            body.append(data, length);
        } else if (!tooLarge) {
            // A body nested too deep within what came so far is refused as such, whatever follows.
            tooLarge = true;
            body.append(data, std::min(length, limit + 1024 - body.size()));
            tooDeep = nestedDeeperThan(body, maxBodyNesting);
            std::string().swap(body);
        }
        return true;
    };
    const bool read = req.is_multipart_form_data()
                          ? reader([](const httplib::MultipartFormData &) { return true; }, receive)
                          : reader(receive);
    if (late)
        return BodyRead::Late;
    if (tooDeep)
        return BodyRead::TooDeep;
    // A declared length above the limit is skipped by the library, which sets 413 itself.
    if (tooLarge || (!read && res.status == 413))
        return BodyRead::TooLarge;
    return read ? BodyRead::Whole : BodyRead::Broken;
}

void refuse(httplib::Response &res, int status, const char *text)
{
    res.status = status;
    res.set_content(json(text).dump(), "application/json");
}

// The rest of a late body may never come: the reply goes out whole, then the connection closes
// (the library ends a connection whose reply's content provider fails).
void refuseAndClose(httplib::Response &res, int status, const char *text)
{
    res.status = status;
    res.set_header("Connection", "close");
    const std::string body = json(text).dump();
    res.set_content_provider(body.size(), "application/json",
                             [body](std::size_t, std::size_t, httplib::DataSink &sink) {
                                 sink.write(body.data(), body.size());
                                 return false;
                             });
}

// The refusal of a body that was not read whole.
void refuseBody(httplib::Response &res, BodyRead read)
{
    if (read == BodyRead::TooLarge)
        refuse(res, 413, "请求内容太大");
    else if (read == BodyRead::TooDeep)
        refuse(res, 400, tooDeeplyNested().what());
    else if (read == BodyRead::Late)
        refuseAndClose(res, 408, "请求内容未能及时送达");
    else
        refuse(res, res.status >= 400 ? res.status : 400, "请求无法处理");
}

std::string maskedBody(const std::string &body)
{
    // Not parsed (writing it out again would recurse too deep); it may hold a password, so the log
    // keeps none of it.
    if (nestedDeeperThan(body, maxBodyNesting))
        return {};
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

const json &Call::body() const
{
    if (bodyTooDeep)
        throw tooDeeplyNested();
    return checkedBody(*parsedBody);
}

std::optional<std::string> Call::queryParam(const std::string &name) const
{
    if (!req.has_param(name.c_str()))
        return std::nullopt;
    return req.get_param_value(name.c_str());
}

void Call::reply(int status, const json &value)
{
    replyJson(status, value.dump());
}

void Call::replyJson(int status, std::string text)
{
    res.status = status;
    res.body = std::move(text); // set_content() would copy it
    res.set_header("Content-Type", "application/json");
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
    , server(std::make_unique<ListeningServer>())
    , largeBodies(std::make_unique<ParseGate>(largeBodiesAtOnce))
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    db = std::make_unique<Database>(opts.dataPath);
    prepareDatabase(*db, opts);

    // Each connection holds a worker while it waits for its next request; the pool grows so that
    // idle keep-alive connections never keep a new request waiting.
    server->new_task_queue = [] { return new WorkerPool(keptWorkers, maxWorkers); };
    server->set_keep_alive_max_count(100000);
    server->set_keep_alive_timeout(opts.keepAliveSeconds);
    server->set_tcp_nodelay(true);
    server->set_socket_options(exclusiveSocketOptions);
    server->set_payload_max_length(maxBodyBytes);
    server->set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        // The library reads a body for methods no route serves ("PRI"), past every limit.
        static const std::set<std::string> served = {"GET",    "HEAD",  "POST",   "PUT",
                                                     "DELETE", "PATCH", "OPTIONS"};
        if (served.count(req.method))
            return httplib::Server::HandlerResponse::Unhandled;
        refuse(res, 405, "请求无法处理");
        return httplib::Server::HandlerResponse::Handled;
    });
    // Called once a reply has been written; its body goes right after.
    server->set_logger([this](const httplib::Request &, const httplib::Response &res) {
        if (res.body.size() >= largeReplyBytes)
            releaseMemorySoon();
    });
    // Only the library's own refusals lack a type; a 408's text comes from its content provider.
    server->set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty() && !res.has_header("Content-Type"))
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
    std::vector<std::pair<std::string, std::int64_t>> unfinished;
    {
        std::lock_guard<std::recursive_mutex> guard(db->mutex());
        auto q = db->query("SELECT id, user_id FROM analyze_actions WHERE computed = 0 AND "
                           "state != 80 ORDER BY create_time, rowid");
        while (q.step())
            unfinished.emplace_back(q.text(0), q.i64(1));
    }
    for (const auto &[id, user] : unfinished)
        analysisRunner->enqueue(id, user);
    releaser = std::thread([this] { releaseMemory(); }); // last: nothing after it throws
}

Service::~Service()
{
    stop();
    analysisRunner.reset(); // its workers ask for memory to be released until they end
    {
        std::lock_guard<std::mutex> guard(releaseMutex);
        releaseStopping = true;
    }
    releaseWake.notify_all();
    releaser.join();
}

void Service::releaseMemorySoon()
{
    {
        std::lock_guard<std::mutex> guard(releaseMutex);
        releaseWanted = true;
    }
    releaseWake.notify_all();
}

// At most ten times a second, a little after the asking reply has gone, so that a burst of large
// replies costs a few trims rather than one each.
void Service::releaseMemory()
{
    std::unique_lock<std::mutex> lock(releaseMutex);
    while (true) {
        releaseWake.wait(lock, [this] { return releaseWanted || releaseStopping; });
        if (releaseStopping)
            return;
        releaseWake.wait_for(lock, std::chrono::milliseconds(100),
                             [this] { return releaseStopping; });
        if (releaseStopping)
            return;
        releaseWanted = false;
        lock.unlock();
        malloc_trim(0);
        lock.lock();
    }
}

bool Service::bind()
{
    addFallbackRoutes();
    bindFailure.clear();
    errno = 0;
    const int port = opts.port == 0 ? server->bind_to_any_port(opts.host)
                                    : (server->bind_to_port(opts.host, opts.port) ? opts.port : -1);
    if (port <= 0) {
        const int reason = errno;
        bindFailure = reason == EADDRINUSE ? std::string("the address is in use")
                      : reason != 0        ? std::string(std::strerror(reason))
                                           : std::string("the address cannot be bound");
        return false;
    }
    if (!static_cast<ListeningServer &>(*server).widenBacklog()) {
        bindFailure = std::string("listen: ") + std::strerror(errno);
        return false;
    }
    boundPort = port;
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
    const bool ipv6 = opts.host.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + opts.host + "]" : opts.host;
    return "http://" + host + ":" + std::to_string(boundPort) + "/";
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
                    std::function<void(Call &)> handler, bool ownTransactions, BodyCheck check)
{
    auto handle = [this, method, access, handler, ownTransactions,
                   check](const httplib::Request &req, httplib::Response &res, std::string body,
                          bool tokenRefused) {
        record(req, body);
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
        if (tokenRefused) {
            refuse(res, 401, unauthenticated);
            return;
        }
        // A parsed body takes some 16 times its text: large ones are parsed and kept a few at a
        // time, until their reply is made.
        std::optional<ParseGate::Pass> pass;
        if (body.size() > largeBodyBytes)
            pass.emplace(*largeBodies);
        Call call{req, res, *this, *db, std::nullopt, {}, std::move(body), std::nullopt};
        for (std::size_t i = 1; i < req.matches.size(); ++i)
            call.pathArgs.push_back(req.matches[i].str());
        // Parsed here, outside the database's lock; refused only where a handler reads it. A body
        // nested past the limit is not parsed at all: copying, comparing or writing out its value
        // would recurse once a level, off the end of the thread's stack.
        call.bodyTooDeep = nestedDeeperThan(call.bodyText, maxBodyNesting);
        call.parsedBody = call.bodyTooDeep ? json(json::value_t::discarded)
                                           : json::parse(call.bodyText, nullptr, false);
        try {
            if (check) {
                if (access == Access::Token) {
                    std::lock_guard<std::recursive_mutex> guard(db->mutex());
                    if (!authenticate(req)) {
                        call.replyText(401, unauthenticated);
                        return;
                    }
                }
                check(call.body());
            }
            if (ownTransactions) {
                handler(call);
                return;
            }
            Transaction transaction(*db);
            if (access == Access::Token) {
                call.user = authenticate(req);
                if (!call.user) {
                    call.replyText(401, unauthenticated);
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
    if (method == "GET") {
        server->Get(pattern, [handle](const httplib::Request &req, httplib::Response &res) {
            handle(req, res, {}, false);
        });
        return;
    }
    // A signed-in route keeps a body only from a caller with a valid token; a public route's
    // bodies are small, so a large one is refused before it is parsed.
    auto withBody = [this, handle, access](const httplib::Request &req, httplib::Response &res,
                                           const httplib::ContentReader &reader) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(opts.bodySeconds);
        if (access == Access::Token) {
            bool signedIn = false;
            {
                std::lock_guard<std::recursive_mutex> guard(db->mutex());
                signedIn = authenticate(req).has_value();
            }
            if (!signedIn) {
                // Read to its end and kept nowhere.
                std::string none;
                const BodyRead read = readBody(req, res, reader, none, 0, deadline);
                if (read == BodyRead::Whole || read == BodyRead::TooLarge ||
                    read == BodyRead::TooDeep)
                    handle(req, res, {}, true);
                else
                    refuseBody(res, read);
                return;
            }
        }
        std::string body;
        const std::size_t limit = access == Access::Token ? maxBodyBytes : maxPublicBodyBytes;
        const BodyRead read = readBody(req, res, reader, body, limit, deadline);
        if (read == BodyRead::Whole)
            handle(req, res, std::move(body), false);
        else
            refuseBody(res, read);
    };
    if (method == "POST")
        server->Post(pattern, withBody);
    else if (method == "PUT")
        server->Put(pattern, withBody);
    else if (method == "DELETE")
        server->Delete(pattern, withBody);
    else
        throw std::logic_error("unknown method " + method);
}

// Unrouted requests with a body: without these the library would read the body whole, past the
// limit. Added once, after every route, since the first matching pattern wins.
void Service::addFallbackRoutes()
{
    if (fallbacksAdded)
        return;
    fallbacksAdded = true;
    auto notFound = [this](const httplib::Request &req, httplib::Response &res,
                           const httplib::ContentReader &reader) {
        std::string body;
        const BodyRead read =
            readBody(req, res, reader, body, maxBodyBytes,
                     std::chrono::steady_clock::now() + std::chrono::seconds(opts.bodySeconds));
        if (read == BodyRead::TooLarge || read == BodyRead::TooDeep || read == BodyRead::Late)
            refuseBody(res, read);
        else
            refuse(res, 404, "未找到");
    };
    server->Post(".*", notFound);
    server->Put(".*", notFound);
    server->Patch(".*", notFound);
    server->Delete(".*", notFound);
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

void Service::record(const httplib::Request &req, const std::string &body)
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
    entry.body = maskedBody(body);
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
