/*
 * Keeps two test-only facilities behind one on flag: a log of incoming requests and a queue of
 * scripted faults per route. record copies each request with its token and passwords masked into a
 * bounded deque. injectFailure queues faults under "method path", and playFailure later takes the
 * next one and acts it out. One mutex guards both the log and the queues, and turning the hooks
 * off clears both.
 */
#include "testhooks.h"

#include "jsonbody.h"

#include <cctype>
#include <chrono>
#include <thread>

namespace kservice {

namespace {
// Past this many entries the oldest is dropped, so the log stays bounded.
constexpr std::size_t maxLoggedRequests = 10000;

std::string maskedBody(const std::string &body)
{
    // Not parsed (writing it out again would recurse too deep); it may hold a password, so the log
    // keeps none of it.
    if (nestedDeeperThan(body, maxBodyNesting))
        return {};
    // Bodies that are not JSON objects are logged unchanged. Only the four top-level keys below
    // are masked, not the same keys nested deeper.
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
    // A body is written out again only when something was masked, so other bodies keep their exact
    // bytes.
    return masked ? value.dump() : body;
}
} // namespace

void TestHooks::setEnabled(bool enabled)
{
    on = enabled;
    if (!enabled) {
        clearRequestLog();
        clearFailures();
    }
}

void TestHooks::record(const httplib::Request &req, const std::string &body)
{
    // Calls to the control routes themselves are never logged.
    if (!on || req.path.rfind("/test-control/", 0) == 0)
        return;
    LoggedRequest entry;
    entry.method = req.method;
    entry.path = req.path;
    const auto mark = req.target.find('?');
    if (mark != std::string::npos)
        entry.query = req.target.substr(mark + 1);
    for (const auto &header : req.headers) {
        std::string name = header.first;
        // Names are lowercased so that the authorization check ignores case. Headers that differ
        // only in case collapse into one entry, the last one seen.
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        entry.headers[name] = name == "authorization" ? "Token ********" : header.second;
    }
    entry.body = maskedBody(body);
    std::lock_guard<std::mutex> guard(mutex);
    log.push_back(std::move(entry));
    if (log.size() > maxLoggedRequests)
        log.pop_front();
}

std::vector<LoggedRequest> TestHooks::requestLog() const
{
    std::lock_guard<std::mutex> guard(mutex);
    // A copy is taken under the lock, so callers never see the log change while they read it.
    return {log.begin(), log.end()};
}

void TestHooks::clearRequestLog()
{
    std::lock_guard<std::mutex> guard(mutex);
    log.clear();
}

void TestHooks::injectFailure(const std::string &method, const std::string &path,
                              InjectedFailure failure)
{
    std::lock_guard<std::mutex> guard(mutex);
    // Faults for one route queue in order, and each is played once.
    failures[method + ' ' + path].push_back(failure);
}

void TestHooks::clearFailures()
{
    std::lock_guard<std::mutex> guard(mutex);
    failures.clear();
}

std::optional<InjectedFailure> TestHooks::takeFailure(const std::string &method,
                                                      const std::string &path)
{
    // When the hooks are off, no queued fault is used up.
    if (!on)
        return std::nullopt;
    std::lock_guard<std::mutex> guard(mutex);
    auto found = failures.find(method + ' ' + path);
    if (found == failures.end() || found->second.empty())
        return std::nullopt;
    InjectedFailure failure = found->second.front();
    found->second.pop_front();
    return failure;
}

bool TestHooks::playFailure(const std::string &method, const httplib::Request &req,
                            httplib::Response &res)
{
    const auto failure = takeFailure(method, req.path);
    if (!failure)
        return false;
    // The delay sleeps on the worker serving this request.
    if (failure->delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(failure->delayMs));
    if (failure->drop) {
        // Headers go out, then the connection closes before the promised body.
        res.set_content_provider(
            64, "application/json",
            [](std::size_t, std::size_t, httplib::DataSink &) { return false; });
        return true;
    }
    if (failure->status != 0) {
        res.status = failure->status;
        res.set_content(json("模拟的故障").dump(), "application/json");
        return true;
    }
    // A fault with only a delay returns false, so the route then answers normally.
    return false;
}

} // namespace kservice
