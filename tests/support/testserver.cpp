/*
 * Runs a cpp-httplib server on a loopback port in its own std::thread. Each request is copied with
 * lower-cased header names and passed to answer(). Under a mutex shared with the test's thread,
 * answer() records the request and picks a one-shot queued reply, then a sticky one, then the
 * handler, else 404. Replies can be delayed, carry extra headers, or stream a repeated body up to
 * a set size. A probe confirms that earlier requests have arrived, a second server accepts
 * connections but stays silent, and a helper finds a port where nothing listens.
 */
#include "testserver.h"

#include <httplib.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace testing {

namespace {
const std::string laterRequestPath = "/test-server-later-request/";
}

// Lower-cases the name so it matches the stored keys; a missing header gives an empty string, the
// same as a header sent empty.
std::string RecordedRequest::header(const std::string &name) const
{
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    auto it = headers.find(key);
    return it == headers.end() ? std::string() : it->second;
}

TestServer::TestServer()
    : server(std::make_unique<httplib::Server>())
{
    // Runs on httplib's worker threads; when a header name repeats, the last value iterated
    // overwrites the earlier ones.
    auto handle = [this](const httplib::Request &req, httplib::Response &res) {
        RecordedRequest recordedRequest;
        recordedRequest.method = req.method;
        recordedRequest.path = req.path;
        recordedRequest.target = req.target;
        recordedRequest.body = req.body;
        for (const auto &[name, value] : req.headers) {
            std::string key = name;
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            recordedRequest.headers[key] = value;
        }
        // The probe path is answered before answer() runs, so it is never recorded and no script
        // can catch it.
        if (req.path == laterRequestPath) {
            res.status = 204;
            return;
        }
        const ScriptedReply scripted = answer(recordedRequest);
        // The delay blocks only this worker thread.
        if (scripted.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(scripted.delayMs));
        res.status = scripted.status;
        for (const auto &[name, value] : scripted.headers)
            res.set_header(name, value);
        // The body is sent whole unless streaming was asked for with a non-empty piece; with an
        // empty body, a positive streamedBytes is ignored.
        if (scripted.streamedBytes <= 0 || scripted.body.empty()) {
            res.set_content(scripted.body, scripted.contentType.c_str());
            return;
        }
        const std::string piece = scripted.body;
        const std::int64_t total = scripted.streamedBytes;
        // Writes at most one piece per call, cut to what is left: a 3-byte piece with 7 bytes
        // total gives writes of 3 at offset 0, 3 at offset 3 and 1 at offset 6, then done at
        // offset 7.
        auto provide = [piece, total](std::size_t offset, httplib::DataSink &sink) {
            const std::int64_t left = total - std::int64_t(offset);
            if (left <= 0) {
                sink.done();
                return true;
            }
            return sink.write(piece.data(), std::size_t(std::min<std::int64_t>(
                                                std::int64_t(piece.size()), left)));
        };
        // Chunked replies announce no length; otherwise total is announced as Content-Length and
        // the provider's length argument goes unused.
        if (scripted.chunked)
            res.set_chunked_content_provider(scripted.contentType, provide);
        else
            res.set_content_provider(
                std::size_t(total), scripted.contentType,
                [provide](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                    return provide(offset, sink);
                });
    };
    // Every path for these five methods reaches the same handler.
    const std::string pattern = R"(/.*)";
    server->Get(pattern, handle);
    server->Post(pattern, handle);
    server->Put(pattern, handle);
    server->Delete(pattern, handle);
    server->Patch(pattern, handle);
    // One request per connection: stopping must not wait for idle keep-alive connections.
    server->set_keep_alive_max_count(1);
    server->set_keep_alive_timeout(1);
    // Binds to a port the system picks, so port() and baseUrl() are valid as soon as the
    // constructor returns.
    serverPort = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server->listen_after_bind(); });
    // Spins until the listen loop runs, so the first request and the stop() in the destructor meet
    // a running server.
    while (!server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer()
{
    // stop() makes listen_after_bind return, which lets the join finish.
    server->stop();
    if (thread.joinable())
        thread.join();
}

std::string TestServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(serverPort) + "/";
}

// The key is the method and path joined by a space, such as "GET /api/x/". The path has no query,
// so a sticky reply serves every query string of that path, and a second call replaces the first.
void TestServer::reply(const std::string &method, const std::string &path, ScriptedReply reply)
{
    std::lock_guard<std::mutex> lock(mutex);
    sticky[method + " " + path] = std::move(reply);
}

// Queued replies for a key are served once each, oldest first, ahead of any sticky reply for that
// key.
void TestServer::enqueue(const std::string &method, const std::string &path, ScriptedReply reply)
{
    std::lock_guard<std::mutex> lock(mutex);
    queues[method + " " + path].push_back(std::move(reply));
}

void TestServer::setHandler(std::function<ScriptedReply(const RecordedRequest &)> h)
{
    std::lock_guard<std::mutex> lock(mutex);
    handler = std::move(h);
}

// The handler is copied out and called after the lock is released, so it may call back into this
// server without deadlocking. The default 404 has a JSON string body.
ScriptedReply TestServer::answer(const RecordedRequest &request)
{
    std::function<ScriptedReply(const RecordedRequest &)> h;
    {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.push_back(request);
        const std::string key = request.method + " " + request.path;
        auto queue = queues.find(key);
        if (queue != queues.end() && !queue->second.empty()) {
            ScriptedReply r = queue->second.front();
            queue->second.pop_front();
            return r;
        }
        auto it = sticky.find(key);
        if (it != sticky.end())
            return it->second;
        h = handler;
    }
    if (h)
        return h(request);
    return ScriptedReply{404, "\"not found\""};
}

std::vector<RecordedRequest> TestServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
}

std::size_t TestServer::requestCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return recorded.size();
}

void TestServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(mutex);
    recorded.clear();
}

// The probe path is appended to a base URL that already ends in a slash, so its own leading slash
// is dropped.
bool TestServer::waitForLaterRequest(int timeoutMs)
{
    return testing::waitForLaterRequest(baseUrl() + laterRequestPath.substr(1), timeoutMs);
}

// Any HTTP status counts as an answer; a timeout, or a reply without a status such as a refused
// connection, gives false. The reply is deleted with the manager when this returns.
bool waitForLaterRequest(const std::string &url, int timeoutMs)
{
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(QString::fromStdString(url))));
    const bool answered = QTest::qWaitFor([reply] { return reply->isFinished(); }, timeoutMs);
    return answered && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

namespace {

int bindLoopback(int &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

// The thread polls in 50 ms steps so it sees `stopping` within that time. Accepted sockets are
// either closed at once or kept open and never read, so clients connect but get no reply.
SilentServer::SilentServer(bool closeAtOnce_)
    : closeAtOnce(closeAtOnce_)
{
    listenFd = bindLoopback(serverPort);
    ::listen(listenFd, 16);
    thread = std::thread([this] {
        while (!stopping) {
            pollfd p{listenFd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept(listenFd, nullptr, nullptr);
            if (client < 0)
                continue;
            if (closeAtOnce)
                ::close(client);
            else
                held.push_back(client);
        }
    });
}

SilentServer::~SilentServer()
{
    // `held` is used only by the thread until it is joined, and only here after that.
    stopping = true;
    if (thread.joinable())
        thread.join();
    for (int fd : held)
        ::close(fd);
    ::close(listenFd);
}

std::string SilentServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(serverPort) + "/";
}

// The bind helper is used only to get a port the system just handed out; the socket is then
// closed.
int closedPort()
{
    int port = 0;
    const int fd = bindLoopback(port);
    ::close(fd); // bound, never listened: connections are refused
    return port;
}

} // namespace testing
