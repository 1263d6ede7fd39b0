#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kservice {

enum class BodyRead { Whole, TooLarge, TooDeep, Late, Broken };

// Reads a request body through the library's content reader, so that the limit holds for every
// transfer and content encoding. Past the limit, or all along unless kept, the body is read and
// dropped, which keeps the connection in step for the reply. A body not whole by the deadline, or
// that stalls for longer than a read may wait, is Late.
BodyRead readBody(const httplib::Request &req, const httplib::Response &res,
                  const httplib::ContentReader &reader, std::string &body, std::size_t limit,
                  std::chrono::steady_clock::time_point deadline, bool keep = true);

// Whether the request's framing leaves no doubt where its body ends, and so where the next request
// begins: one length in digits (repeated alike at most), or chunked alone; never both.
bool framingClear(const httplib::Request &req);
// Whether the client holds its body back until "100 Continue".
bool continueAwaited(const httplib::Request &req);
// The body's length as declared, if it is.
std::optional<std::uint64_t> declaredLength(const httplib::Request &req);

// A refusal with a JSON string text.
void refuse(httplib::Response &res, int status, const char *text);
// The same, then the connection closes (for a request whose rest is not to be read).
void refuseAndClose(httplib::Response &res, int status, const char *text);
// The refusal of a body that was not read whole.
void refuseBody(httplib::Response &res, BodyRead read);

extern const char *const unauthenticated;
extern const char *const bodyTooLarge;

} // namespace kservice
