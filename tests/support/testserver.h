#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace testing {

struct RecordedRequest
{
    std::string method;
    std::string path;                           // without the query
    std::string target;                         // path with the query, as sent
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string header(const std::string &name) const;
};

struct ScriptedReply
{
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    int delayMs = 0;
    std::vector<std::pair<std::string, std::string>> headers = {}; // e.g. a Content-Encoding
    // More than 0: `body` over and over up to this many bytes, made as it goes out, so that a
    // large download is never held here; announced by Content-Length unless `chunked`.
    std::int64_t streamedBytes = 0;
    bool chunked = false;
};

// A scripted HTTP server on 127.0.0.1 and a free port, in a thread of the test. It records every
// request; replies come from one-shot queues, then sticky replies, then the handler, else 404.
class TestServer
{
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    int port() const { return serverPort; }
    std::string baseUrl() const; // "http://127.0.0.1:PORT/"

    void reply(const std::string &method, const std::string &path, ScriptedReply reply);
    void enqueue(const std::string &method, const std::string &path, ScriptedReply reply);
    void setHandler(std::function<ScriptedReply(const RecordedRequest &)> handler);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    void clearRequests();

    // Sends a request of the test's own and runs events until its answer is in: a request the
    // client sent before has reached the server by then, so a test can show that no further one
    // came without a fixed wait. Its own request is neither recorded nor scripted.
    bool waitForLaterRequest(int timeoutMs = 10000);

private:
    ScriptedReply answer(const RecordedRequest &request);

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int serverPort = 0;
    mutable std::mutex mutex;
    std::vector<RecordedRequest> recorded;
    std::map<std::string, std::deque<ScriptedReply>> queues;
    std::map<std::string, ScriptedReply> sticky;
    std::function<ScriptedReply(const RecordedRequest &)> handler;
};

// Sends a GET of the test's own to `url` (a loopback service) and runs events until its answer,
// whatever its status, is in: what the client sent there before has arrived by then.
bool waitForLaterRequest(const std::string &url, int timeoutMs = 10000);

// A port on 127.0.0.1 that accepts connections and never answers (or closes them at once).
class SilentServer
{
public:
    explicit SilentServer(bool closeAtOnce = false);
    ~SilentServer();
    int port() const { return serverPort; }
    std::string baseUrl() const;

private:
    int listenFd = -1;
    int serverPort = 0;
    bool closeAtOnce;
    std::thread thread;
    std::vector<int> held;
    std::atomic<bool> stopping{false};
};

// A port on 127.0.0.1 on which nothing listens.
int closedPort();

} // namespace testing
