/*
 * Produces UTC timestamps, random hex identifiers and token digests with libsodium.
 */
#include "service.h"

#include <sodium.h>

#include <ctime>

namespace kservice {

std::string nowIso()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

// Each byte gives two hex digits, so randomHex(16) gives 32. The extra character holds the
// terminating NUL from sodium_bin2hex, which pop_back removes.
std::string randomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char *>(raw.data()),
                   raw.size());
    hex.pop_back();
    return hex;
}

std::string tokenDigest(const std::string &token)
{
    // An unkeyed 32-byte BLAKE2b hash, written as 64 hex digits plus a NUL.
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(token.data()),
                       token.size(), nullptr, 0);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

} // namespace kservice
