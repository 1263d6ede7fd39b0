#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace kservice {

enum class BodyRead { Whole, TooLarge, TooDeep, Late, Broken };

// Reads a request body through the library's content reader, so that the limit holds for every
// transfer and content encoding. Past the limit, or all along unless kept, the body is read and
// dropped, which keeps the connection in step for the reply. A body not whole by the deadline is
// Late.
BodyRead readBody(const httplib::Request &req, const httplib::Response &res,
                  const httplib::ContentReader &reader, std::string &body, std::size_t limit,
                  std::chrono::steady_clock::time_point deadline, bool keep = true);

// A refusal with a JSON string text.
void refuse(httplib::Response &res, int status, const char *text);
// The same, then the connection closes (for a request whose rest is not to be read).
void refuseAndClose(httplib::Response &res, int status, const char *text);
// The refusal of a body that was not read whole.
void refuseBody(httplib::Response &res, BodyRead read);

extern const char *const unauthenticated;

} // namespace kservice
