/*
 * Reads paging and request details for a Call and writes its replies: pageParam and pageOffset
 * turn a page query into a row offset, pageJson wraps a page's rows with their total count, and
 * the reply methods set the httplib response's status, body and content type.
 */
#include "service.h"

#include "connection.h"

#include <httplib.h>

#include <chrono>

namespace kservice {

int pageParam(const Call &call)
{
    const auto text = call.queryParam("page");
    if (!text)
        return 1;
    // At most nine digits keep stoi within int, so an empty, signed, lettered or huge page is a
    // 404 rather than an exception from stoi.
    if (text->empty() || text->size() > 9 ||
        text->find_first_not_of("0123456789") != std::string::npos)
        throw notFound();
    const int page = std::stoi(*text);
    if (page < 1)
        throw notFound();
    return page;
}

std::int64_t pageOffset(int page, std::int64_t count, int pageSize)
{
    const std::int64_t offset = static_cast<std::int64_t>(page - 1) * pageSize;
    // Page 1 is always allowed, even with no rows; with pageSize 20, page 3 gives offset 40, which
    // is a 404 when count is 40.
    if (page > 1 && offset >= count)
        throw notFound();
    return offset;
}

json pageJson(std::int64_t count, json results)
{
    return json{{"count", count}, {"results", std::move(results)}};
}

// C0 controls and DEL, and the C1 controls U+0080 to U+009F (0xC2 0x80..0x9F in UTF-8).
bool hasControlCharacter(const std::string &text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        // A 0xC2 lead byte whose next byte is at most 0x9F is taken as a C1 control.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

const json &Call::body() const
{
    if (bodyTooDeep)
        throw tooDeeplyNested();
    // Without a parsed body the check gets a discarded json value.
    if (!parsedBody)
        return checkedBody(json(json::value_t::discarded));
    return checkedBody(*parsedBody);
}

std::optional<std::string> Call::queryParam(const std::string &name) const
{
    if (!req.has_param(name.c_str()))
        return std::nullopt;
    return req.get_param_value(name.c_str());
}

void Call::reply(int status, const json &value)
{
    replyJson(status, value.dump());
}

void Call::replyJson(int status, std::string text)
{
    res.status = status;
    res.body = std::move(text); // set_content() would copy it
    res.set_header("Content-Type", "application/json");
}

void Call::replyHeld(int status, std::string text, std::shared_ptr<const void> held)
{
    res.status = status;
    if (ConnectionStream *stream = ConnectionStream::serving())
        stream->replyBy(std::chrono::steady_clock::now() +
                        std::chrono::seconds(service.options().replySeconds));
    auto shared = std::make_shared<const std::string>(std::move(text));
    const std::size_t length = shared->size();
    // The provider's lambda holds shared and held, so the text and whatever held keeps stay alive
    // while the body is streamed; each call writes everything from offset on.
    res.set_content_provider(
        length, "application/json",
        [shared, held](std::size_t offset, std::size_t left, httplib::DataSink &sink) {
            return sink.write(shared->data() + offset, left);
        });
}

void Call::replyNoContent()
{
    res.status = 204;
}

void Call::replyText(int status, const std::string &text)
{
    reply(status, json(text));
}

} // namespace kservice
