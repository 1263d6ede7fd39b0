/*
 * Checks request bodies that arrive as parsed nlohmann JSON and turns each wrong shape into a 400
 * whose text quotes the key. It also counts nesting depth on the raw text, measures UTF-8 texts in
 * UTF-16 units, checks calendar dates, trims whitespace and formats amounts. The opt readers treat
 * a missing key and a JSON null alike as absent. The require readers call them and add only the
 * missing-key refusal, so both share one set of type and range checks. nestedDeeperThan works on
 * the unparsed text, and checkedBody checks the result of parsing.
 */
#include "jsonbody.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace kservice {

namespace {
std::string keyText(const char *key)
{
    return std::string("“") + key + "”";
}

const json *find(const json &body, const char *key)
{
    const auto it = body.find(key);
    // Points into the body itself, so the pointer lives only as long as the body does.
    return it == body.end() ? nullptr : &*it;
}

// Beyond 64 bits a whole number is clamped, never wrapped: the range check refuses it.
std::optional<std::int64_t> wholeNumber(const json &value)
{
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // An unsigned value such as 18446744073709551615 becomes INT64_MAX here, and optInt's
        // 32-bit check then refuses it rather than seeing a wrapped negative number.
        return number > static_cast<std::uint64_t>(largest) ? largest
                                                            : static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A float with no fraction, such as 3.0, counts as whole; 3.5 and NaN give nullopt.
        // Clamping to ±9e15 keeps the cast within int64, and that bound still lies outside 32
        // bits, so the range check refuses it.
        if (std::isfinite(number) && std::floor(number) == number)
            return static_cast<std::int64_t>(std::clamp(number, -9.0e15, 9.0e15));
    }
    return std::nullopt;
}
} // namespace

const json &checkedBody(const json &parsed)
{
    if (parsed.is_discarded())
        throw badRequest("请求内容不是有效的JSON");
    if (!parsed.is_object())
        throw badRequest("请求内容必须是JSON对象");
    return parsed;
}

bool nestedDeeperThan(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character, a quote among them
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

HttpError tooDeeplyNested()
{
    return badRequest("请求内容嵌套太深（最多" + std::to_string(maxBodyNesting) + "层）");
}

std::size_t utf16Length(std::string_view text)
{
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes (10xxxxxx) add nothing. For "a€😀", 8 bytes give 1 + 1 + 2 = 4 units.
        if ((byte & 0xC0) != 0x80)
            ++units; // a first byte
        if (byte >= 0xF0)
            ++units; // four bytes: beyond the first plane, two UTF-16 units
    }
    return units;
}

std::optional<std::string> optString(const json &body, const char *key)
{
    const json *value = find(body, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        throw badRequest(keyText(key) + "必须是文本");
    const auto &text = value->get_ref<const std::string &>();
    // The bound is in UTF-16 units, not bytes, so 32767 CJK characters (about 98 KB of UTF-8)
    // still pass.
    if (utf16Length(text) > maxTextLength)
        throw badRequest(keyText(key) + "太长：最多" + std::to_string(maxTextLength) + "个字符");
    return text;
}

std::string requireString(const json &body, const char *key)
{
    auto value = optString(body, key);
    if (!value)
        throw badRequest("缺少" + keyText(key));
    return *value;
}

std::optional<std::int64_t> optInt(const json &body, const char *key)
{
    const json *value = find(body, key);
    if (!value || value->is_null())
        return std::nullopt;
    auto number = wholeNumber(*value);
    if (!number)
        throw badRequest(keyText(key) + "必须是整数");
    // The client reads whole numbers as 32-bit integers.
    if (*number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max())
        throw badRequest(keyText(key) + "超出范围");
    return number;
}

std::int64_t requireInt(const json &body, const char *key)
{
    // Errors from optInt, such as a wrong type or a value outside 32 bits, pass through unchanged.
    // Only absence is refused here.
    auto value = optInt(body, key);
    if (!value)
        throw badRequest("缺少" + keyText(key));
    return *value;
}

std::int64_t requireIntIn(const json &body, const char *key, std::int64_t low, std::int64_t high)
{
    const std::int64_t value = requireInt(body, key);
    if (value < low || value > high)
        throw badRequest(keyText(key) + "超出范围");
    return value;
}

std::optional<bool> optBool(const json &body, const char *key)
{
    const json *value = find(body, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_boolean())
        throw badRequest(keyText(key) + "必须是true或false");
    return value->get<bool>();
}

bool requireBool(const json &body, const char *key)
{
    auto value = optBool(body, key);
    if (!value)
        throw badRequest("缺少" + keyText(key));
    return *value;
}

double requireNumber(const json &body, const char *key)
{
    const json *value = find(body, key);
    if (!value || value->is_null())
        throw badRequest("缺少" + keyText(key));
    if (!value->is_number())
        throw badRequest(keyText(key) + "必须是数字");
    // The type was checked first, so integers and floats are both read as a double here.
    const double number = value->get<double>();
    // Too small for a double's full precision as well: the client's amount entry refuses such a
    // number, and its decimal text runs to hundreds of digits.
    if (!std::isfinite(number) || std::fabs(number) > 1e18 ||
        std::fpclassify(number) == FP_SUBNORMAL)
        throw badRequest(keyText(key) + "超出范围");
    return number;
}

bool isValidPeriod(const std::string &period)
{
    // The shape and digit checks come first, so stoi below only ever sees digits and cannot throw.
    if (period.size() != 10 || period[4] != '-' || period[7] != '-')
        return false;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (period[i] < '0' || period[i] > '9')
            return false;
    const int year = std::stoi(period.substr(0, 4));
    const int month = std::stoi(period.substr(5, 2));
    const int day = std::stoi(period.substr(8, 2));
    if (year < 1900 || month < 1 || month > 12 || day < 1)
        return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2024-02-29 is valid, while 1900-02-29 is refused because 1900 is divisible
    // by 100 but not by 400.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string trimmed(const std::string &text)
{
    const char *space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    // A text of only whitespace, or an empty one, gives an empty string.
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

std::string amountText(double value)
{
    if (!std::isfinite(value))
        return "0.00";
    // Zero, negative zero and subnormals all become 0, which prints as "0.00".
    if (std::fpclassify(value) != FP_NORMAL)
        value = 0; // no "-0.00", and none of a data file's subnormals at hundreds of digits
    char buffer[400];
    // Fixed format without a precision gives the shortest text that reads back as the same double.
    // 1234.5 becomes "1234.5" and is padded to "1234.50", while 0.125 keeps its three decimals.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    const auto point = text.find('.');
    if (point == std::string::npos)
        return text + ".00";
    if (text.size() - point - 1 < 2)
        text.append(2 - (text.size() - point - 1), '0');
    return text;
}

} // namespace kservice
