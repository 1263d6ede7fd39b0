#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>
#include <string>
#include <vector>

// The typing rules every record reader and writer shares.
namespace vorn::jsonfields {

// Only a JSON string gives text; anything else gives the empty text.
std::string readText(const QJsonObject &obj, const QString &key);
// Only a whole JSON number within the signed 32-bit range; anything else gives 0.
std::int32_t readInt(const QJsonObject &obj, const QString &key);
// An unsigned field keeps the bits of the signed reading: -1 becomes 4294967295.
std::uint32_t readUnsigned(const QJsonObject &obj, const QString &key);
// Only JSON true or false; anything else gives false.
bool readFlag(const QJsonObject &obj, const QString &key);

QJsonValue textValue(const std::string &utf8);
QJsonValue number(std::int32_t value);
QJsonValue number(std::uint32_t value);

// Calls read(element object, record) for each array element in order and appends the record.
template<typename Record, typename Read>
void appendEach(const QJsonArray &array, std::vector<Record> &records, Read read)
{
    records.reserve(records.size() + static_cast<std::size_t>(array.size()));
    for (const QJsonValue &element : array) {
        Record record;
        read(element.toObject(), record);
        records.push_back(std::move(record));
    }
}

} // namespace vorn::jsonfields
