#pragma once

#include <cstddef>
#include <cstdint>

namespace kservice {

// Follows a chunked body byte by byte as it is read, beside the HTTP library's own reading: the
// library takes a chunk whose data runs past its size as the body's end and reads on from there,
// so the rest of the body would be read as the next request. Strict where the library is lenient
// (sizes in hex digits only, no trailer fields).
class ChunkFraming
{
public:
    void feed(const char *data, std::size_t size);
    // Whether what was fed is one whole chunked body, and nothing more.
    bool whole() const { return state == State::Done; }

private:
    enum class State {
        Size,
        Extension,
        SizeEnd,
        Data,
        DataEnd,
        DataEndLf,
        LastEnd,
        LastEndLf,
        Done,
        Bad
    };
    State state = State::Size;
    std::uint64_t size = 0;
    std::size_t digits = 0;
};

} // namespace kservice
