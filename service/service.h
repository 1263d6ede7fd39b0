#pragma once

#include "database.h"
#include "jsonbody.h"
#include "service_config.h"
#include "testhooks.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace kservice {

class Analyzer;
class HashGate;
class MemoryRelease;
class ParseGate;
class ReaderPool;

struct ServiceOptions
{
    std::string dataPath;
    std::string host = "127.0.0.1";
    int port = 0;
    std::string demoPassword = KAVRELO_DEMO_PASSWORD;
    std::string demoEmail = KAVRELO_DEMO_EMAIL;
    std::string staffPassword = KAVRELO_STAFF_PASSWORD;
    std::string staffEmail = KAVRELO_STAFF_EMAIL;
    // How long a connection may wait for its first request and between requests, so that a
    // connection that sends nothing holds its worker briefly.
    int keepAliveSeconds = KAVRELO_SERVICE_IDLE_SECONDS;
    // How long one read of a request line, header or body may wait for data.
    int readSeconds = KAVRELO_SERVICE_READ_SECONDS;
    // A request body must have arrived whole this long after its headers, else the reply is a 408
    // and the connection closes.
    int bodySeconds = 30;
    // A large reply, whose text is held until it is sent, must have been taken whole this long
    // after it was built, else the connection closes.
    int replySeconds = 30;
    // A session ends when its token has not been used for this long (the client's sign-out sends
    // nothing).
    int tokenIdleSeconds = KAVRELO_SERVICE_TOKEN_IDLE_SECONDS;
    // Workers for connections: the pool grows to this many while all are busy, so that idle
    // keep-alive connections keep no new one waiting.
    std::size_t maxWorkers = 512;
};

struct User
{
    std::int64_t id = 0;
    std::string name;
    bool isStaff = false;
    std::string session; // the digest of the token the request came with
};

class Service;

// One request as a route handler sees it; the handler runs inside a database transaction.
struct Call
{
    const httplib::Request &req;
    httplib::Response &res;
    Service &service;
    Database &db; // a reading connection for a route that reads, else the writer
    std::optional<User> user;
    std::vector<std::string> pathArgs;
    // The body as parsed before the database was taken (discarded: no JSON).
    std::optional<json> parsedBody;
    // Nested past maxBodyNesting: never parsed, and body() refuses it.
    bool bodyTooDeep = false;

    const User &caller() const { return *user; }
    const json &body() const; // a 400 unless the body is a JSON object nested within the limit
    std::optional<std::string> queryParam(const std::string &name) const;
    void reply(int status, const json &value);
    // A reply already written out as JSON text, kept without another copy.
    void replyJson(int status, std::string text);
    // The same, keeping `held` (a share of the reply budget) until the text is sent, which must
    // happen within the service's reply time.
    void replyHeld(int status, std::string text, std::shared_ptr<const void> held);
    void replyText(int status, const std::string &text); // a JSON string
    void replyNoContent();
};

using Handler = std::function<void(Call &)>;

enum class Access { Public, Token };

// How a handler uses the database. Reads run on reading connections of their own, beside each
// other and beside a write; writes run one at a time, each in one transaction; a handler with its
// own transactions takes the writer only where it needs it (hashing a password holds nobody up).
enum class Work { Read, Write, OwnTransactions };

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

    Database &database() { return *db; } // the writer
    const ServiceOptions &options() const { return opts; }

    // A GET reads unless its work says otherwise; other methods write. A POST or PUT route reads a
    // JSON body, parsed before the database is taken; other routes keep no body.
    void route(const std::string &method, const std::string &pattern, Access access,
               Handler handler, std::optional<Work> work = std::nullopt);
    // A route that writes with typed input: read() makes it of the body before the database is
    // taken, or refuses the body (HttpError), so that a long body keeps nobody waiting; the parsed
    // body is gone before the handler runs.
    template<typename Read, typename Handle>
    void routeWithInput(const std::string &method, const std::string &pattern, Access access,
                        Read read, Handle handle)
    {
        using Input = std::decay_t<std::invoke_result_t<Read, const json &>>;
        addRoute(method, pattern, access, Work::Write, {}, [read, handle](const json &body) {
            auto input = std::make_shared<const Input>(read(body));
            return Handler([handle, input](Call &call) { handle(call, *input); });
        });
    }

    // Test hooks: off until enabled.
    void setTestHooksEnabled(bool enabled) { hooks.setEnabled(enabled); }
    // The same hooks over HTTP under "/test-control/", for tests that run the executable.
    void addControlRoutes();
    bool testHooksEnabled() const { return hooks.enabled(); }
    std::vector<LoggedRequest> requestLog() const { return hooks.requestLog(); }
    void clearRequestLog() { hooks.clearRequestLog(); }
    void injectFailure(const std::string &method, const std::string &path, InjectedFailure failure)
    {
        hooks.injectFailure(method, path, failure);
    }
    void clearFailures() { hooks.clearFailures(); }

    // Password hashes wait their turn here.
    HashGate &passwordHashing() { return *hashing; }
    // Large replies are built and sent only while the texts of all held together stay within
    // replyBudgetBytes, the others waiting in the order they came, at most replyBudgetWait: a
    // client slow to take its reply holds its share until it has it, and those who find no room
    // are told to try again, so that they hold no worker.
    ParseGate &replyBuilding() { return *replies; }
    static constexpr std::size_t replyBudgetBytes = 32 * 1024 * 1024;
    static constexpr std::chrono::milliseconds replyBudgetWait{500};

    // Analysis tasks; its scenario applies while the test hooks are on.
    Analyzer &analyzer() { return *analysisRunner; }

    // Memory freed after a large reply, a large body or an analysis goes back to the system
    // shortly after.
    void releaseMemorySoon();
    // Requests that read run on at most this many connections at once; one account's reads leave
    // readersKeptForOthers of them to other accounts, and run on as many as all reads did before
    // they were shared out (16: with 12, one account's reads at 200 connections served 0.75x).
    static constexpr std::size_t readingConnections = 20;
    static constexpr std::size_t readersKeptForOthers = 4;
    static_assert(readersKeptForOthers < readingConnections);

    // The write-ahead log is emptied once it is longer than this and no reader is in it.
    static constexpr std::uint64_t logBoundBytes = 4 * 1024 * 1024;

    // Replies and bodies at least this long ask for it once they are done with.
    static constexpr std::size_t largeReplyBytes = 256 * 1024;

    // The largest request body, after any content decoding; a longer one is read to its end,
    // kept nowhere and refused with 413.
    static constexpr std::size_t maxBodyBytes = 8 * 1024 * 1024;
    // The same for routes that need no token (sign-in, registration, password reset …), whose
    // bodies from the client are a few hundred bytes.
    static constexpr std::size_t maxPublicBodyBytes = 64 * 1024;
    // A parsed body takes some 16 to 30 times its text: the bodies parsed and held at once are
    // at most this long together (a longer one is parsed alone).
    static constexpr std::size_t parseBudgetBytes = 2 * maxBodyBytes;
    // One account's bodies take at most the budget less this, which leaves room for others'
    // ordinary bodies (a company, a formula, a period setting: some hundred KB at most).
    static constexpr std::size_t parseReserveBytes = 2 * maxPublicBodyBytes;

private:
    // Makes a route's handler of its parsed body, or refuses the body.
    using Prepare = std::function<Handler(const json &body)>;
    struct Route;
    void addRoute(const std::string &method, const std::string &pattern, Access access, Work work,
                  Handler handler, Prepare prepare);
    void answer(const Route &route, const httplib::Request &req, httplib::Response &res,
                std::optional<User> user, std::string body);
    void run(const Route &route, const httplib::Request &req, httplib::Response &res,
             std::optional<User> user, Handler handler, std::optional<json> body, bool tooDeep);
    void addFallbackRoutes();
    std::optional<User> authenticate(const httplib::Request &req);

    ServiceOptions opts;
    std::unique_ptr<HashGate> hashing; // before db: seeding hashes the built-in passwords
    std::unique_ptr<Database> db;
    std::unique_ptr<LogKeeper> log; // after db: it goes first
    std::unique_ptr<ReaderPool> readers;
    std::unique_ptr<ReaderPool> tokenReaders;
    std::unique_ptr<httplib::Server> server;
    std::unique_ptr<MemoryRelease> memory;    // before the analyzer: its workers ask for it
    std::unique_ptr<Analyzer> analysisRunner; // after db: it goes first
    std::unique_ptr<ParseGate> parsing;
    std::unique_ptr<ParseGate> replies;
    std::thread thread;
    int boundPort = 0;
    std::string bindFailure;
    bool fallbacksAdded = false;
    TestHooks hooks;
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

// The user of a live session token, found on `reader`; its last use is noted on the service's
// writer now and then. Nothing for a token unknown, ended or idle past the lifetime.
std::optional<User> sessionUser(Service &service, Database &reader, const std::string &token);
// Whether the caller's session still stands, read inside the write that relies on it.
bool sessionLive(Database &db, const User &user);

// "?page=N" of a paged list: 1 when absent; anything but a positive whole number is a 404.
int pageParam(const Call &call);
// The offset of a page of pageSize rows out of count; a page beyond the last (but 1) is a 404.
std::int64_t pageOffset(int page, std::int64_t count, int pageSize);
json pageJson(std::int64_t count, json results);

// Names (of users, of companies) hold none: a C0 or C1 control or DEL.
bool hasControlCharacter(const std::string &text);

} // namespace kservice
