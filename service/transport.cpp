#include "transport.h"

#include "jsonbody.h"

#include <algorithm>

namespace kservice {

const char *const unauthenticated = "身份认证信息未提供或无效";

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
        refuse(res, 413, "请求内容太大");
    else if (read == BodyRead::TooDeep)
        refuse(res, 400, tooDeeplyNested().what());
    else if (read == BodyRead::Late)
        refuseAndClose(res, 408, "请求内容未能及时送达");
    else
        refuse(res, res.status >= 400 ? res.status : 400, "请求无法处理");
}

} // namespace kservice
