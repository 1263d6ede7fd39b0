#pragma once

#include "database.h"
#include "jsonbody.h"
#include "service_config.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace kservice {

class Analyzer;
class ParseGate;

struct ServiceOptions
{
    std::string dataPath;
    std::string host = "127.0.0.1";
    int port = 0;
    std::string demoPassword = KAVRELO_DEMO_PASSWORD;
    std::string demoEmail = KAVRELO_DEMO_EMAIL;
    std::string staffPassword = KAVRELO_STAFF_PASSWORD;
    std::string staffEmail = KAVRELO_STAFF_EMAIL;
    int keepAliveSeconds = 5; // an idle connection is closed after this long
    // A request body must have arrived whole this long after its headers, else the reply is a 408
    // and the connection closes.
    int bodySeconds = 30;
};

struct User
{
    std::int64_t id = 0;
    std::string name;
    bool isStaff = false;
};

// What the test hooks record of one request; the token and passwords are masked.
struct LoggedRequest
{
    std::string method;
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;
    std::string body;
};

// One scripted fault for the next request of a route: a delay, then a status or a dropped
// connection (status 0 and no drop: the route answers normally after the delay).
struct InjectedFailure
{
    int status = 0;
    int delayMs = 0;
    bool drop = false;
};

class Service;

// One request as a route handler sees it; the handler runs inside a database transaction.
struct Call
{
    const httplib::Request &req;
    httplib::Response &res;
    Service &service;
    Database &db;
    std::optional<User> user;
    std::vector<std::string> pathArgs;
    std::string bodyText; // read within the size limit
    // The body as parsed before the transaction began (discarded: no JSON).
    std::optional<json> parsedBody;
    // Nested past maxBodyNesting: never parsed, and body() refuses it.
    bool bodyTooDeep = false;

    const User &caller() const { return *user; }
    const json &body() const; // a 400 unless the body is a JSON object nested within the limit
    std::optional<std::string> queryParam(const std::string &name) const;
    void reply(int status, const json &value);
    // A reply already written out as JSON text, kept without another copy.
    void replyJson(int status, std::string text);
    void replyText(int status, const std::string &text); // a JSON string
    void replyNoContent();
};

enum class Access { Public, Token };

// Checks of a request body that need no database. They run before the route's transaction, so
// that a long body keeps nobody else waiting; they throw HttpError to refuse it.
using BodyCheck = std::function<void(const json &body)>;

class Service
{
public:
    explicit Service(ServiceOptions options);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Binds the listening socket (port 0 picks a free one); false when it cannot, an address in
    // use among the reasons (bindError() then names it). The socket is the service's alone: no
    // second service shares its port.
    bool bind();
    std::string bindError() const { return bindFailure; }
    // Serves on a thread of its own until stop().
    void startInBackground();
    // Serves on the calling thread until stop().
    void serve();
    void stop();

    int port() const { return boundPort; }
    std::string baseUrl() const; // "http://127.0.0.1:PORT/", an IPv6 host in brackets
    std::string apiUrl() const;  // baseUrl() + "api/"

    Database &database() { return *db; }
    const ServiceOptions &options() const { return opts; }

    // The handler runs inside one transaction unless ownTransactions is set (for routes that
    // hash passwords, which must not hold the database meanwhile). A body check runs before,
    // after the token has been checked.
    void route(const std::string &method, const std::string &pattern, Access access,
               std::function<void(Call &)> handler, bool ownTransactions = false,
               BodyCheck check = {});

    // Test hooks: off until enabled.
    void setTestHooksEnabled(bool enabled);
    // The same hooks over HTTP under "/test-control/", for tests that run the executable.
    void addControlRoutes();
    bool testHooksEnabled() const { return hooksEnabled; }
    std::vector<LoggedRequest> requestLog() const;
    void clearRequestLog();
    void injectFailure(const std::string &method, const std::string &path, InjectedFailure failure);
    void clearFailures();

    // Analysis tasks; its scenario applies while the test hooks are on.
    Analyzer &analyzer() { return *analysisRunner; }

    // Memory freed after a large reply or an analysis goes back to the system shortly after, so
    // that the service returns close to its working set after a burst (glibc keeps freed memory
    // in each thread's allocator arena otherwise).
    void releaseMemorySoon();
    // Replies at least this long ask for it once they have been sent.
    static constexpr std::size_t largeReplyBytes = 256 * 1024;

    // The largest request body, after any content decoding; a longer one is read to its end,
    // kept nowhere and refused with 413.
    static constexpr std::size_t maxBodyBytes = 8 * 1024 * 1024;
    // The same for routes that need no token (sign-in, registration, password reset …), whose
    // bodies from the client are a few hundred bytes.
    static constexpr std::size_t maxPublicBodyBytes = 64 * 1024;
    // Bodies longer than this are parsed at most this many at once.
    static constexpr std::size_t largeBodyBytes = 1024 * 1024;
    static constexpr std::size_t largeBodiesAtOnce = 2;

private:
    void addFallbackRoutes();
    void record(const httplib::Request &req, const std::string &body);
    std::optional<InjectedFailure> takeFailure(const std::string &method, const std::string &path);
    std::optional<User> authenticate(const httplib::Request &req);

    ServiceOptions opts;
    std::unique_ptr<Database> db;
    std::unique_ptr<httplib::Server> server;
    std::unique_ptr<Analyzer> analysisRunner; // after db: it goes first
    std::unique_ptr<ParseGate> largeBodies;
    std::thread thread;
    int boundPort = 0;
    std::string bindFailure;
    bool fallbacksAdded = false;

    std::atomic<bool> hooksEnabled{false};
    mutable std::mutex hookMutex;
    std::deque<LoggedRequest> log;
    std::map<std::string, std::deque<InjectedFailure>> failures;

    void releaseMemory(); // the trimming thread
    std::mutex releaseMutex;
    std::condition_variable releaseWake;
    bool releaseWanted = false;
    bool releaseStopping = false;
    std::thread releaser;
};

// Route tables, one per area.
void addAccountRoutes(Service &service);
void addCatalogRoutes(Service &service);
void addCompanyRoutes(Service &service);
void addStatementRoutes(Service &service);
void addItemRoutes(Service &service);
void addIndicatorRoutes(Service &service);
void addAnalysisRoutes(Service &service);

std::string nowIso();
std::string mailOutboxPath(const ServiceOptions &options); // beside the data file
std::string randomHex(std::size_t bytes);                  // lower-case hex, two characters a byte
std::string tokenDigest(const std::string &token);

// "?page=N" of a paged list: 1 when absent; anything but a positive whole number is a 404.
int pageParam(const Call &call);
// The offset of a page of pageSize rows out of count; a page beyond the last (but 1) is a 404.
std::int64_t pageOffset(int page, std::int64_t count, int pageSize);
json pageJson(std::int64_t count, json results);

} // namespace kservice
