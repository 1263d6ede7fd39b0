#include "service.h"

#include "analysis.h"
#include "connection.h"
#include "control.h"
#include "memoryrelease.h"
#include "parsegate.h"
#include "passwords.h"
#include "readerpool.h"
#include "schema.h"
#include "transport.h"
#include "workerpool.h"

#include <httplib.h>
#include <sodium.h>
#include <sqlite3.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <set>

namespace kservice {

namespace {
// Workers kept when idle.
constexpr std::size_t keptWorkers = 16;
// Connections that check tokens, each for a moment.
constexpr std::size_t tokenCheckReaders = 4;
// A worker's stack. The deepest a worker goes is the library's match of a route's pattern against
// the path, some 350 bytes of stack a byte of path for the pattern that takes any path, and the
// library takes paths up to 8 KB: 3 MB at most. The system's default of 8 MB took 4 GB of address
// space for the 512 workers.
#ifdef __SANITIZE_ADDRESS__
constexpr std::size_t workerStackBytes = 16 * 1024 * 1024; // the sanitizer's frames are larger
#else
constexpr std::size_t workerStackBytes = 4 * 1024 * 1024;
#endif
// While connections wait for a worker, one served at least this long makes way after its current
// request: its reply says it closes, and its client comes back behind those that waited.
constexpr std::chrono::milliseconds connectionTurn{500};
// How often a connection waiting for its next request looks whether it should make way.
constexpr std::chrono::milliseconds idleSlice{100};

// The library's server with its listening socket and its connections in reach.
class ListeningServer : public httplib::Server
{
public:
    // The library listens with a backlog of 5, too short for a burst of connections (the rest
    // wait for the kernel's retries, a second and more): the service sets the system's usual
    // maximum on the bound socket.
    bool widenBacklog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }

    WorkerPool *pool = nullptr; // the current one, made when serving starts

private:
    bool process_and_close_socket(socket_t sock) override;
    void serve(ConnectionStream &stream);
    bool awaitRequest(ConnectionStream &stream, bool turnDone);
    void close(ConnectionStream &stream);
};

// The library's own loop made a stream per request, so that requests sent together were lost
// after the first, and kept a connection as long as its client sent requests, so that busy
// connections beyond the workers kept others waiting until they stopped.
bool ListeningServer::process_and_close_socket(socket_t sock)
{
    using std::chrono::microseconds;
    using std::chrono::seconds;
    std::optional<ConnectionStream> stream;
    // Without memory (under a cap of the address space, say) the connection ends, not the service.
    try {
        stream.emplace(sock, seconds(read_timeout_sec_) + microseconds(read_timeout_usec_),
                       seconds(write_timeout_sec_) + microseconds(write_timeout_usec_));
        serve(*stream);
    } catch (const std::bad_alloc &) {
    }
    if (stream)
        close(*stream);
    else
        ::close(sock);
    return true;
}

void ListeningServer::serve(ConnectionStream &stream)
{
    const auto turnStarted = std::chrono::steady_clock::now();
    const auto turnDone = [&] {
        return std::chrono::steady_clock::now() - turnStarted >= connectionTurn;
    };
    // The library answers "Expect: 100-continue" before any check; the stream sends it once the
    // service reads the body, after the token and length checks.
    const auto setUp = [&stream](httplib::Request &req) {
        const bool awaited = continueAwaited(req);
        if (awaited)
            req.headers.erase("Expect");
        stream.beginRequest(awaited, req.has_header("Transfer-Encoding"));
    };
    const ServingConnection serving(stream);
    bool open = true;
    for (std::size_t served = 0; open && served < keep_alive_max_count_; ++served) {
        if (!awaitRequest(stream, served > 0 && turnDone()))
            break;
        const bool last =
            served + 1 == keep_alive_max_count_ || (served > 0 && turnDone() && pool->makeWay());
        bool closedByClient = false;
        open = process_request(stream, last, closedByClient, setUp) && !closedByClient && !last;
        // A body held back and never invited may still come: it is no request.
        if (stream.endRequest())
            open = false;
    }
}

// False when the connection is to close first: its client closed it or sent nothing in time, the
// service stops, or it has had its turn while others wait.
bool ListeningServer::awaitRequest(ConnectionStream &stream, bool turnDone)
{
    const auto idleUntil =
        std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            idleUntil - std::chrono::steady_clock::now());
        if (svr_sock_ == INVALID_SOCKET || left.count() <= 0)
            return false;
        const auto next = stream.waitForRequest(std::min(left, idleSlice));
        if (next != ConnectionStream::Next::Idle)
            return next == ConnectionStream::Next::Request;
        if (turnDone && pool->makeWay())
            return false;
    }
}

// A reply that says the connection closes must reach its client: closed with requests still
// unread, the connection would be reset, and the client could lose the reply. So what the client
// has sent on is read and dropped until it closes too.
void ListeningServer::close(ConnectionStream &stream)
{
    ::shutdown(stream.socket(), SHUT_WR);
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    char dropped[4096];
    auto wait = std::chrono::milliseconds(0);
    while (std::chrono::steady_clock::now() < until &&
           stream.waitForRequest(wait) == ConnectionStream::Next::Request &&
           stream.read(dropped, sizeof dropped) > 0)
        wait = idleSlice;
    ::close(stream.socket());
}

// The library's default socket options set SO_REUSEPORT, under which a second service binds the
// same address and takes half the connections. SO_REUSEADDR alone still lets a restart bind at
// once beside connections of the last run in TIME_WAIT, and a second bind of a listening address
// fails.
void exclusiveSocketOptions(socket_t sock)
{
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}
} // namespace

Service::Service(ServiceOptions options)
    : opts(std::move(options))
    , hashing(std::make_unique<HashGate>(concurrentHashes))
    , server(std::make_unique<ListeningServer>())
    , memory(std::make_unique<MemoryRelease>())
    , parsing(std::make_unique<ParseGate>(parseBudgetBytes, parseReserveBytes))
    , replies(std::make_unique<ParseGate>(replyBudgetBytes, replyBudgetBytes / 4))
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    // SQLite counts the memory of every connection under one lock unless told not to (it can be
    // told before its first use only); nothing here reads the counts.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    db = std::make_unique<Database>(opts.dataPath);
    prepareDatabase(*db, opts, *hashing);
    log = std::make_unique<LogKeeper>(*db, logBoundBytes);
    readers = std::make_unique<ReaderPool>(opts.dataPath, readingConnections, readersKeptForOthers);
    tokenReaders = std::make_unique<ReaderPool>(opts.dataPath, tokenCheckReaders);

    // Each connection holds a worker while it waits for its next request; the pool grows so that
    // idle keep-alive connections never keep a new request waiting, and past its cap a busy
    // connection makes way once it has had its turn.
    server->new_task_queue = [this] {
        auto *pool = new WorkerPool(std::min(keptWorkers, opts.maxWorkers), opts.maxWorkers,
                                    workerStackBytes);
        static_cast<ListeningServer &>(*server).pool = pool;
        return pool;
    };
    server->set_keep_alive_max_count(100000);
    server->set_keep_alive_timeout(opts.keepAliveSeconds);
    server->set_read_timeout(opts.readSeconds);
    server->set_tcp_nodelay(true);
    server->set_socket_options(exclusiveSocketOptions);
    server->set_payload_max_length(maxBodyBytes);
    server->set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        // The library reads a body for methods no route serves ("PRI"), past every limit. Refused
        // unread, and the connection closes, so that no body is taken for the next request.
        static const std::set<std::string> served = {"GET",    "HEAD",  "POST",   "PUT",
                                                     "DELETE", "PATCH", "OPTIONS"};
        const ConnectionStream *stream = ConnectionStream::serving();
        if (stream && stream->headMalformed()) {
            refuseAndClose(res, 400, "请求无法处理");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!served.count(req.method)) {
            refuseAndClose(res, 405, "请求无法处理");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!framingClear(req)) {
            refuseAndClose(res, 400, "请求无法处理");
            return httplib::Server::HandlerResponse::Handled;
        }
        // No route reads the body of these, and the library would take what follows the headers
        // for the next request: refused unread, and the connection closes.
        static const std::set<std::string> bodiless = {"GET", "HEAD", "OPTIONS"};
        if (bodiless.count(req.method) &&
            (req.has_header("Transfer-Encoding") || declaredLength(req).value_or(0) > 0)) {
            refuseAndClose(res, 400, "请求无法处理");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Called once a reply has been written; its body goes right after.
    server->set_logger([this](const httplib::Request &, const httplib::Response &res) {
        // Refused bodies too: up to the limit was read before the refusal.
        if (std::max(res.body.size(), res.content_length_) >= largeReplyBytes || res.status == 413)
            releaseMemorySoon();
    });
    // Only the library's own refusals lack a type; a 408's text comes from its content provider.
    server->set_error_handler([](const httplib::Request &, httplib::Response &res) {
        // A request line or head the library could not read (too long, unknown method or
        // version, a line without its CR): where it ends is unknown, so nothing after it is read.
        const ConnectionStream *stream = ConnectionStream::serving();
        if (stream && !stream->requestBegun()) {
            refuseAndClose(res, res.status, "请求无法处理");
            return;
        }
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
}

Service::~Service()
{
    stop();
    analysisRunner.reset(); // its workers ask for memory to be released until they end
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

void Service::releaseMemorySoon()
{
    memory->soon();
}

void Service::addControlRoutes()
{
    addControlRouteTable(*this);
}

} // namespace kservice
