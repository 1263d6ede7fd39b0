#pragma once

#include <httplib.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kservice {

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

// The request log and the scripted faults, both off until enabled.
class TestHooks
{
public:
    void setEnabled(bool enabled);
    bool enabled() const { return on; }

    void record(const httplib::Request &req, const std::string &body);
    std::vector<LoggedRequest> requestLog() const;
    void clearRequestLog();

    void injectFailure(const std::string &method, const std::string &path, InjectedFailure failure);
    void clearFailures();
    // Plays the next fault of the route, if any; true when it answered the request.
    bool playFailure(const std::string &method, const httplib::Request &req,
                     httplib::Response &res);

private:
    std::optional<InjectedFailure> takeFailure(const std::string &method, const std::string &path);

    std::atomic<bool> on{false};
    mutable std::mutex mutex;
    std::deque<LoggedRequest> log;
    std::map<std::string, std::deque<InjectedFailure>> failures;
};

} // namespace kservice
