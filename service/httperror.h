#pragma once

#include <stdexcept>
#include <string>

namespace kservice {

// A refusal answered with its status and a JSON string text that the client shows as it is.
class HttpError : public std::runtime_error
{
public:
    HttpError(int status, const std::string &text)
        : std::runtime_error(text)
        , status(status)
    {}
    int status;
};

inline HttpError badRequest(const std::string &text)
{
    return HttpError(400, text);
}

inline HttpError notFound()
{
    return HttpError(404, "未找到");
}

inline HttpError forbidden(const std::string &text)
{
    return HttpError(403, text);
}

} // namespace kservice
