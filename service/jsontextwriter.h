#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace kservice {

// Writes JSON text as json::dump(2) writes it, a value at a time, so that a large document is
// never held as a tree beside its text. Past `bound` bytes it throws TooLong; keys are written in
// the order given.
class JsonTextWriter
{
public:
    struct TooLong
    {
    };

    explicit JsonTextWriter(std::size_t bound);

    void beginObject();
    void endObject();
    // Inside an object, before the key's value.
    void key(const std::string &name);
    void beginArray();
    void endArray();
    void value(const nlohmann::json &value);

    std::size_t size() const { return text.size(); }
    std::string take();

private:
    void beforeValue();
    void newLine(std::size_t depth);
    void append(const std::string &piece);

    const std::size_t bound;
    std::string text;
    std::vector<bool> empty; // of each open object or array, whether it holds nothing yet
    bool afterKey = false;
};

} // namespace kservice
