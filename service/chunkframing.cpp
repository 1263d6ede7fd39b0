/*
 * Checks a chunked body with a state machine that reads one byte at a time. All progress lives in
 * state, size and digits, so feed may be given the input split in any way. Bad is a sink, and any
 * byte after Done also leads to Bad, so whole() holds only for exactly one body.
 */
#include "chunkframing.h"

#include <algorithm>

namespace kservice {

namespace {
// More than any body the service takes, and within 64 bits.
constexpr std::size_t maxSizeDigits = 15;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

void ChunkFraming::feed(const char *data, std::size_t length)
{
    for (std::size_t at = 0; at < length && state != State::Bad; ++at) {
        const char c = data[at];
        switch (state) {
        case State::Size:
            // A size with more than 15 hex digits falls to Bad, so size * 16 cannot overflow 64
            // bits.
            if (hexValue(c) >= 0 && digits < maxSizeDigits) {
                size = size * 16 + std::uint64_t(hexValue(c));
                ++digits;
            } else if (digits > 0 && (c == ';' || c == '\r')) {
                state = c == ';' ? State::Extension : State::SizeEnd;
            } else {
                state = State::Bad;
            }
            break;
        case State::Extension:
            if (c == '\r')
                state = State::SizeEnd;
            else if (c == '\n')
                state = State::Bad;
            break;
        case State::SizeEnd:
            // A zero size marks the last chunk; since trailers are not allowed, its line must be
            // followed at once by an empty line.
            state = c != '\n' ? State::Bad : size == 0 ? State::LastEnd : State::Data;
            break;
        case State::Data: {
            // Skips as much of the chunk's data as this call holds. Here taken is at least 1,
            // because SizeEnd sends a zero size to LastEnd. at moves to the last byte taken
            // because the loop's ++at steps past it.
            const std::size_t taken = std::size_t(std::min<std::uint64_t>(size, length - at));
            size -= taken;
            at += taken - 1;
            if (size == 0)
                state = State::DataEnd;
            break;
        }
        case State::DataEnd:
            state = c == '\r' ? State::DataEndLf : State::Bad;
            break;
        case State::DataEndLf:
            state = c == '\n' ? State::Size : State::Bad;
            // Clears the digit count for the next chunk's size; size is already zero here.
            digits = 0;
            break;
        case State::LastEnd:
            state = c == '\r' ? State::LastEndLf : State::Bad;
            break;
        case State::LastEndLf:
            state = c == '\n' ? State::Done : State::Bad;
            break;
        case State::Done:
        case State::Bad:
            state = State::Bad;
            break;
        }
    }
}

} // namespace kservice
