#include "service.h"

#include "connection.h"
#include "parsegate.h"
#include "readerpool.h"
#include "transport.h"

#include <httplib.h>

#include <chrono>
#include <iostream>

namespace kservice {

namespace {
bool opensObject(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string::npos && text[first] == '{';
}
} // namespace

struct Service::Route
{
    std::string method;
    Access access;
    Work work;
    bool readsBody;
    Handler handler;
    Prepare prepare; // typed input: makes the handler of the body
};

void Service::route(const std::string &method, const std::string &pattern, Access access,
                    Handler handler, std::optional<Work> work)
{
    addRoute(method, pattern, access, work.value_or(method == "GET" ? Work::Read : Work::Write),
             std::move(handler), {});
}

void Service::addRoute(const std::string &method, const std::string &pattern, Access access,
                       Work work, Handler handler, Prepare prepare)
{
    const bool readsBody = method == "POST" || method == "PUT";
    auto route = std::make_shared<const Route>(
        Route{method, access, work, readsBody, std::move(handler), std::move(prepare)});
    if (method == "GET") {
        server->Get(pattern, [this, route](const httplib::Request &req, httplib::Response &res) {
            const bool token = route->access == Access::Token;
            answer(*route, req, res, token ? authenticate(req) : std::nullopt, {});
        });
        return;
    }
    // The caller is known before the body is read: a body without a valid token is read to its
    // end, kept nowhere and refused; so is a body the route does not read.
    auto withBody = [this, route](const httplib::Request &req, httplib::Response &res,
                                  const httplib::ContentReader &reader) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(opts.bodySeconds);
        const bool token = route->access == Access::Token;
        const std::size_t limit = token ? maxBodyBytes : maxPublicBodyBytes;
        std::optional<User> user = token ? authenticate(req) : std::nullopt;
        // A body held back for "100 Continue" is invited only past these checks; refused, it may
        // still come, so the connection closes.
        const ConnectionStream *stream = ConnectionStream::serving();
        if (stream && stream->continueAwaited()) {
            if (token && !user) {
                refuseAndClose(res, 401, unauthenticated);
                return;
            }
            if (declaredLength(req).value_or(0) > limit) {
                refuseAndClose(res, 413, bodyTooLarge);
                return;
            }
        }
        const bool keep = route->readsBody && (user || !token);
        std::string body;
        const BodyRead read = readBody(req, res, reader, body, limit, deadline, keep);
        if (read == BodyRead::Whole || (read == BodyRead::TooLarge && token && !user))
            answer(*route, req, res, std::move(user), std::move(body));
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

void Service::answer(const Route &route, const httplib::Request &req, httplib::Response &res,
                     std::optional<User> user, std::string body)
{
    hooks.record(req, body);
    if (hooks.playFailure(route.method, req, res))
        return;
    if (route.access == Access::Token && !user) {
        refuse(res, 401, unauthenticated);
        return;
    }
    const bool large = body.size() >= largeReplyBytes;
    try {
        // Parsed here, outside the database. A body nested past the limit is not parsed at all:
        // copying, comparing or writing out its value would recurse once a level, off the end of
        // the thread's stack. One that is no object is refused by every route, so it is only
        // checked, without building its value.
        std::optional<ParseGate::Pass> pass;
        std::optional<json> parsed;
        bool tooDeep = false;
        if (route.readsBody) {
            tooDeep = nestedDeeperThan(body, maxBodyNesting);
            if (tooDeep) {
                parsed = json(json::value_t::discarded);
            } else if (!opensObject(body)) {
                parsed = json::accept(body) ? json() : json(json::value_t::discarded);
            } else {
                pass.emplace(*parsing, user ? user->id : 0, body.size());
                parsed = json::parse(body, nullptr, false);
            }
            std::string().swap(body);
        }
        Handler handler = route.handler;
        if (route.prepare) {
            if (tooDeep)
                throw tooDeeplyNested();
            handler = route.prepare(checkedBody(*parsed));
            parsed.reset();
            pass.reset();
        }
        run(route, req, res, std::move(user), handler, std::move(parsed), tooDeep);
    } catch (const HttpError &error) {
        res.headers.clear();
        refuse(res, error.status, error.what());
    } catch (const std::exception &error) {
        std::cerr << "kavrelo-service: " << route.method << ' ' << req.path << ": " << error.what()
                  << std::endl;
        res.headers.clear();
        refuse(res, 500, "服务内部错误");
    }
    if (large)
        releaseMemorySoon();
}

void Service::run(const Route &route, const httplib::Request &req, httplib::Response &res,
                  std::optional<User> user, Handler handler, std::optional<json> body, bool tooDeep)
{
    auto serveOn = [&](Database &connection) {
        Call call{req, res, *this, connection, std::move(user), {}, std::move(body), tooDeep};
        for (std::size_t i = 1; i < req.matches.size(); ++i)
            call.pathArgs.push_back(req.matches[i].str());
        handler(call);
    };
    if (route.work == Work::Read) {
        // Given back once the reply is built: a client slow to take it holds no connection.
        ReaderPool::Lease lease(*readers, user ? user->id : 0);
        ReadTransaction transaction(lease.db());
        serveOn(lease.db());
    } else if (route.work == Work::OwnTransactions) {
        serveOn(*db);
    } else {
        Transaction transaction(*db);
        // A password reset may have ended the session since its token was checked.
        if (user && !sessionLive(*db, *user))
            throw HttpError(401, unauthenticated);
        serveOn(*db);
        transaction.commit();
    }
}

// On connections of its own: a token check waits for no read.
std::optional<User> Service::authenticate(const httplib::Request &req)
{
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Token ";
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    const std::string token = trimmed(header.substr(prefix.size()));
    if (token.empty())
        return std::nullopt;
    ReaderPool::Lease lease(*tokenReaders);
    return sessionUser(*this, lease.db(), token);
}

// Unrouted requests with a body: without these the library would read the body whole, past the
// limit. The body is read to its end under the same deadline and kept nowhere. Added once, after
// every route, since the first matching pattern wins.
void Service::addFallbackRoutes()
{
    if (fallbacksAdded)
        return;
    fallbacksAdded = true;
    auto notFound = [this](const httplib::Request &req, httplib::Response &res,
                           const httplib::ContentReader &reader) {
        std::string none;
        const BodyRead read = readBody(
            req, res, reader, none, maxBodyBytes,
            std::chrono::steady_clock::now() + std::chrono::seconds(opts.bodySeconds), false);
        if (read == BodyRead::TooLarge || read == BodyRead::Late)
            refuseBody(res, read);
        else
            refuse(res, 404, "未找到");
    };
    server->Post(".*", notFound);
    server->Put(".*", notFound);
    server->Patch(".*", notFound);
    server->Delete(".*", notFound);
}

} // namespace kservice
