/*
 * Three exception types that carry no data; each what() returns its own class name, so a handler
 * can tell them apart by type or by that text.
 */
#pragma once

#include <exception>

namespace vorn {

class connection_refused_error : public std::exception
{
public:
    const char *what() const noexcept override { return "connection_refused_error"; }
};

class can_not_reach_server_error : public std::exception
{
public:
    const char *what() const noexcept override { return "can_not_reach_server_error"; }
};

class password_inconsistent_error : public std::exception
{
public:
    const char *what() const noexcept override { return "password_inconsistent_error"; }
};

} // namespace vorn
