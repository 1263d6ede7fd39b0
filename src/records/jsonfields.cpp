/*
 * Reads typed members of a JSON object, giving empty text, 0 or false for a missing or mistyped
 * member, and wraps values for writing.
 */
#include "jsonfields.h"

#include <cmath>
#include <limits>

namespace vorn::jsonfields {

std::string readText(const QJsonObject &obj, const QString &key)
{
    const QJsonValue value = obj.value(key);
    return value.isString() ? value.toString().toStdString() : std::string();
}

std::int32_t readInt(const QJsonObject &obj, const QString &key)
{
    const QJsonValue value = obj.value(key);
    if (!value.isDouble())
        return 0;
    // 3.5, 2147483648 and NaN all give 0 here.
    const double d = value.toDouble();
    // Checked here rather than by QJsonValue::toInt, whose cast of an out-of-range double is
    // undefined.
    if (!std::isfinite(d) || d != std::trunc(d) || d < std::numeric_limits<std::int32_t>::min() ||
        d > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(d);
}

std::uint32_t readUnsigned(const QJsonObject &obj, const QString &key)
{
    return static_cast<std::uint32_t>(readInt(obj, key));
}

bool readFlag(const QJsonObject &obj, const QString &key)
{
    const QJsonValue value = obj.value(key);
    return value.isBool() && value.toBool();
}

QJsonValue textValue(const std::string &utf8)
{
    return QJsonValue(QString::fromStdString(utf8));
}

QJsonValue number(std::int32_t value)
{
    return QJsonValue(static_cast<int>(value));
}

QJsonValue number(std::uint32_t value)
{
    // A value above 2147483647 does not fit an int; a double holds every 32-bit unsigned value
    // exactly, for example 4294967295.
    return QJsonValue(static_cast<double>(value));
}

} // namespace vorn::jsonfields
