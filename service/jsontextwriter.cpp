/*
 * Builds JSON text piece by piece in the layout of dump(2), throwing TooLong from any append that
 * would pass the bound. A stack of flags, one per open object or array, records whether it has
 * members yet; beforeValue reads it to place commas and line breaks, while afterKey keeps the
 * value after a key on the key's line. Callers must pair each begin with its end and call key
 * before each member inside an object.
 */
#include "jsontextwriter.h"

namespace kservice {

JsonTextWriter::JsonTextWriter(std::size_t bound)
    : bound(bound)
{}

void JsonTextWriter::append(const std::string &piece)
{
    // Checked before appending, so text never passes bound and is left unchanged when TooLong is
    // thrown.
    if (text.size() + piece.size() > bound)
        throw TooLong();
    text += piece;
}

void JsonTextWriter::newLine(std::size_t depth)
{
    append("\n" + std::string(2 * depth, ' '));
}

void JsonTextWriter::beforeValue()
{
    if (afterKey) {
        afterKey = false;
        return;
    }
    if (empty.empty())
        return;
    if (!empty.back())
        append(",");
    empty.back() = false;
    newLine(empty.size());
}

void JsonTextWriter::key(const std::string &name)
{
    beforeValue();
    append(nlohmann::json(name).dump() + ": ");
    afterKey = true;
}

void JsonTextWriter::beginObject()
{
    beforeValue();
    append("{");
    empty.push_back(true);
}

void JsonTextWriter::beginArray()
{
    beforeValue();
    append("[");
    empty.push_back(true);
}

void JsonTextWriter::endObject()
{
    const bool none = empty.back();
    empty.pop_back();
    // An empty container closes straight after it opened, giving {} or [] as dump(2) does.
    if (!none)
        newLine(empty.size());
    append("}");
}

void JsonTextWriter::endArray()
{
    const bool none = empty.back();
    empty.pop_back();
    if (!none)
        newLine(empty.size());
    append("]");
}

void JsonTextWriter::value(const nlohmann::json &value)
{
    beforeValue();
    const std::string dumped = value.dump(2);
    if (dumped.find('\n') == std::string::npos) {
        append(dumped);
        return;
    }
    // A nested value: its lines indented to this depth (strings hold no raw line breaks).
    const std::string indent = "\n" + std::string(2 * empty.size(), ' ');
    std::string indented;
    indented.reserve(dumped.size());
    for (const char c : dumped) {
        if (c == '\n')
            indented += indent;
        else
            indented += c;
    }
    append(indented);
}

std::string JsonTextWriter::take()
{
    return std::move(text);
}

} // namespace kservice
