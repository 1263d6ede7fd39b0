#pragma once

#include "httperror.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kservice {

using nlohmann::json;

// Reading a request body: every wrong shape is a 400 with a text naming the key. The body comes
// parsed without exceptions (a discarded value: no JSON at all).
const json &checkedBody(const json &parsed);

// The deepest a request body may nest arrays and objects: the body of a period setting, the deepest
// record the client sends, nests three levels ({"comparers": [{...}]}). Copying, comparing or
// writing out a JSON value recurses once a level, so a deeper body is refused before it is parsed.
constexpr std::size_t maxBodyNesting = 16;
// Whether a JSON text nests arrays and objects deeper than the limit, found without parsing it and
// without recursion ("[" and "{" inside strings do not count). Malformed text is left to the
// parser.
bool nestedDeeperThan(std::string_view text, std::size_t limit);
// The refusal of such a body (a 400).
HttpError tooDeeplyNested();

// The longest text a body may hold, counted in UTF-16 units as the client counts: its line edits
// take no more (Qt's default), and its description fields are given the same bound.
constexpr std::size_t maxTextLength = 32767;
// The length of a UTF-8 text in UTF-16 units.
std::size_t utf16Length(std::string_view text);

// Texts longer than maxTextLength are a 400.
std::string requireString(const json &body, const char *key);
std::optional<std::string> optString(const json &body, const char *key);
std::int64_t requireInt(const json &body, const char *key);
std::optional<std::int64_t> optInt(const json &body, const char *key); // within 32 bits
bool requireBool(const json &body, const char *key);
std::optional<bool> optBool(const json &body, const char *key);
double requireNumber(const json &body, const char *key);

// A whole number within [low, high] ("type" 0..3 and the like).
std::int64_t requireIntIn(const json &body, const char *key, std::int64_t low, std::int64_t high);

bool isValidPeriod(const std::string &period); // "YYYY-MM-DD", a real calendar date
std::string trimmed(const std::string &text);

// Amounts go out as decimal text with at least two decimals ("1234.50").
std::string amountText(double value);

} // namespace kservice
