#include "passwords.h"

#include "httperror.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <vector>

namespace kservice {

namespace {
HttpError hashUnavailable()
{
    return HttpError(503, "服务器繁忙，请稍后再试");
}

// A stored hash, "$argon2id$v=19$m=65536,t=2,p=1$SALT$DIGEST", taken apart.
struct StoredHash
{
    int algorithm = 0;
    unsigned long long opsLimit = 0;
    std::size_t memLimit = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> digest;
};

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string::npos;
         at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::optional<std::vector<unsigned char>> fromBase64(const std::string &text)
{
    std::vector<unsigned char> bytes(text.size());
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

std::optional<StoredHash> parseHash(const std::string &text)
{
    const std::vector<std::string> parts = split(text, '$');
    if (parts.size() != 6 || !parts[0].empty() || parts[2] != "v=19")
        return std::nullopt;
    StoredHash hash;
    if (parts[1] == "argon2id")
        hash.algorithm = crypto_pwhash_ALG_ARGON2ID13;
    else if (parts[1] == "argon2i")
        hash.algorithm = crypto_pwhash_ALG_ARGON2I13;
    else
        return std::nullopt;
    unsigned memory = 0, passes = 0, lanes = 0;
    char end = 0;
    if (std::sscanf(parts[3].c_str(), "m=%u,t=%u,p=%u%c", &memory, &passes, &lanes, &end) != 3 ||
        lanes != 1)
        return std::nullopt;
    hash.opsLimit = passes;
    hash.memLimit = std::size_t(memory) * 1024;
    auto salt = fromBase64(parts[4]);
    auto digest = fromBase64(parts[5]);
    if (!salt || salt->size() != crypto_pwhash_SALTBYTES || !digest ||
        digest->size() < crypto_pwhash_BYTES_MIN)
        return std::nullopt;
    hash.salt = std::move(*salt);
    hash.digest = std::move(*digest);
    return hash;
}
} // namespace

HashGate::HashGate(std::size_t slots)
    : slots(std::max<std::size_t>(slots, 1))
    , slotsPerAccount(std::max<std::size_t>(slots / 2, 1))
    , slotsPerKind(std::max<std::size_t>(slots, 2) - 1)
{}

HashGate::Turn::Turn(HashGate &gate, std::string account)
    : gate(gate)
    , account(std::move(account))
{
    failedBefore = gate.enter(this->account);
}

HashGate::Turn::~Turn()
{
    gate.leave(account, failedBefore);
}

bool HashGate::enter(const std::string &account)
{
    std::unique_lock<std::mutex> lock(mutex);
    const std::uint64_t ticket = nextTicket++;
    auto &waiting = queue[account];
    if (waiting.empty())
        turns.push_back(account);
    waiting.push_back(ticket);
    admit();
    wake.notify_all();
    wake.wait(lock, [&] { return admitted.count(ticket) != 0; });
    const auto let = admitted.find(ticket);
    const bool failedBefore = let->second;
    admitted.erase(let);
    most = std::max(most, running);
    ++count;
    return failedBefore;
}

void HashGate::leave(const std::string &account, bool failedBefore)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        --running;
        runningFailedLately -= failedBefore ? 1 : 0;
        if (--runningOf[account] == 0)
            runningOf.erase(account);
        admit();
    }
    wake.notify_all();
}

void HashGate::failed(const std::string &account)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(mutex);
    lastFailure[account] = now;
    if (now < nextSweep)
        return;
    nextSweep = now + failureMemory;
    for (auto it = lastFailure.begin(); it != lastFailure.end();)
        it = now - it->second > failureMemory ? lastFailure.erase(it) : std::next(it);
}

bool HashGate::failedLately(const std::string &account) const
{
    const auto found = lastFailure.find(account);
    return found != lastFailure.end() &&
           std::chrono::steady_clock::now() - found->second <= failureMemory;
}

// A free slot goes to the newest waiting attempt, in the accounts' turns, of an account that runs
// fewer than its share and whose kind runs fewer than its share: of the accounts without a wrong
// password lately if one may, else of those with. An account served goes to the back of the turns.
// Newest first, since a crowd sending wrong passwords for a name, each again once answered, would
// otherwise put the right password behind all of them (12 s behind 128); this way it waits for
// about one hash, and the crowd's older attempts wait for as long as the crowd goes on.
void HashGate::admit()
{
    while (running < slots) {
        auto chosen = turns.end();
        bool chosenFailed = false;
        for (auto next = turns.begin(); next != turns.end(); ++next) {
            const auto found = runningOf.find(*next);
            if (found != runningOf.end() && found->second >= slotsPerAccount)
                continue;
            const bool failed = failedLately(*next);
            const std::size_t ofKind = failed ? runningFailedLately : running - runningFailedLately;
            if (ofKind >= slotsPerKind || (failed && chosen != turns.end()))
                continue;
            chosen = next;
            chosenFailed = failed;
            if (!failed)
                break;
        }
        if (chosen == turns.end())
            return;
        const std::string account = *chosen;
        turns.erase(chosen);
        auto &waiting = queue[account];
        admitted.emplace(waiting.back(), chosenFailed);
        waiting.pop_back();
        ++running;
        runningFailedLately += chosenFailed ? 1 : 0;
        ++runningOf[account];
        if (waiting.empty())
            queue.erase(account);
        else
            turns.push_back(account);
    }
}

std::size_t HashGate::mostAtOnce() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return most;
}

std::uint64_t HashGate::started() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return count;
}

std::string hashPassword(HashGate &gate, const std::string &account, const std::string &password)
{
    char hash[crypto_pwhash_STRBYTES];
    HashGate::Turn turn(gate, account);
    if (crypto_pwhash_str(hash, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw hashUnavailable();
    return hash;
}

// The library's own check answers a hash that could not get its memory as a mismatch, so the
// stored hash is taken apart and the password hashed with its salt and costs here.
bool verifyPassword(HashGate &gate, const std::string &account, const std::string &hash,
                    const std::string &password)
{
    const auto stored = parseHash(hash);
    HashGate::Turn turn(gate, account);
    bool right = false;
    if (!stored) {
        right = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    } else {
        std::vector<unsigned char> digest(stored->digest.size());
        if (crypto_pwhash(digest.data(), digest.size(), password.data(), password.size(),
                          stored->salt.data(), stored->opsLimit, stored->memLimit,
                          stored->algorithm) != 0)
            throw hashUnavailable();
        right = sodium_memcmp(digest.data(), stored->digest.data(), digest.size()) == 0;
    }
    if (!right)
        gate.failed(account);
    return right;
}

} // namespace kservice
