#include "transport.h"

#include "connection.h"
#include "jsonbody.h"

#include <strings.h>

#include <algorithm>

namespace kservice {

const char *const unauthenticated = "身份认证信息未提供或无效";
const char *const bodyTooLarge = "请求内容太大";

// The library's read timeout holds for each read only, so a body sent a byte at a time would hold
// its worker for as long as its sender liked: the deadline bounds the whole body.
BodyRead readBody(const httplib::Request &req, const httplib::Response &res,
                  const httplib::ContentReader &reader, std::string &body, std::size_t limit,
                  std::chrono::steady_clock::time_point deadline, bool keep)
{
    bool tooLarge = false;
    bool tooDeep = false;
    bool late = false;
    std::size_t dropped = 0;
    const httplib::ContentReceiver receive = [&](const char *data, std::size_t length) {
        if (std::chrono::steady_clock::now() > deadline) {
            late = true;
            return false;
        }
        if (!keep) {
            dropped += length;
            tooLarge = dropped > limit;
        } else if (!tooLarge && length <= limit - body.size()) {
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
    const ConnectionStream *stream = ConnectionStream::serving();
    if (late || (!read && stream && stream->stalled()))
        return BodyRead::Late;
    // The library took a chunk that ran past its size for the body's end.
    if (read && stream && !stream->bodyFramed())
        return BodyRead::Broken;
    if (tooDeep)
        return BodyRead::TooDeep;
    // A declared length above the limit is skipped by the library, which sets 413 itself.
    if (tooLarge || (!read && res.status == 413))
        return BodyRead::TooLarge;
    return read ? BodyRead::Whole : BodyRead::Broken;
}

namespace {
// Longer is far past every limit, and would not fit the library's count.
constexpr std::size_t maxLengthDigits = 18;

bool isLength(const std::string &text)
{
    return !text.empty() && text.size() <= maxLengthDigits &&
           text.find_first_not_of("0123456789") == std::string::npos;
}
} // namespace

bool framingClear(const httplib::Request &req)
{
    const std::size_t lengths = req.get_header_value_count("Content-Length");
    if (req.has_header("Transfer-Encoding"))
        return lengths == 0 && req.get_header_value_count("Transfer-Encoding") == 1 &&
               strcasecmp(trimmed(req.get_header_value("Transfer-Encoding")).c_str(), "chunked") ==
                   0;
    const std::string first = req.get_header_value("Content-Length");
    for (std::size_t i = 0; i < lengths; ++i) {
        const std::string length = req.get_header_value("Content-Length", i);
        if (!isLength(length) || length != first)
            return false;
    }
    return true;
}

bool continueAwaited(const httplib::Request &req)
{
    return strcasecmp(trimmed(req.get_header_value("Expect")).c_str(), "100-continue") == 0;
}

std::optional<std::uint64_t> declaredLength(const httplib::Request &req)
{
    const std::string length = req.get_header_value("Content-Length");
    if (!isLength(length))
        return std::nullopt;
    return std::stoull(length);
}

void refuse(httplib::Response &res, int status, const char *text)
{
    res.status = status;
    res.set_content(json(text).dump(), "application/json");
}

// The reply goes out whole, then the connection closes (the library ends a connection whose
// reply's content provider fails).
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

void refuseBody(httplib::Response &res, BodyRead read)
{
    if (read == BodyRead::TooLarge)
        refuse(res, 413, bodyTooLarge);
    else if (read == BodyRead::TooDeep)
        refuse(res, 400, tooDeeplyNested().what());
    else if (read == BodyRead::Late)
        refuseAndClose(res, 408, "请求内容未能及时送达");
    else // not read to its end: what follows is no request
        refuseAndClose(res, res.status >= 400 ? res.status : 400, "请求无法处理");
}

} // namespace kservice
