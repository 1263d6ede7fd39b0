#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace kservice {

// A password hash takes 64 MiB and some tenths of a second of one core. Only a few run at once;
// the others wait, taking turns by account, so that a crowd of attempts on one account keeps a
// sign-in to another waiting for at most one hash of each account ahead of it.
class HashGate
{
public:
    explicit HashGate(std::size_t slots);
    HashGate(const HashGate &) = delete;
    HashGate &operator=(const HashGate &) = delete;

    class Turn
    {
    public:
        Turn(HashGate &gate, const std::string &account);
        ~Turn();
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;

    private:
        HashGate &gate;
    };

    // The most hashes that ran at once since the service started.
    std::size_t mostAtOnce() const;
    // Hashes started since the service started.
    std::uint64_t started() const;

private:
    void enter(const std::string &account);
    void leave();

    const std::size_t slots;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::size_t running = 0;
    std::size_t most = 0;
    std::uint64_t count = 0;
    std::uint64_t nextTicket = 0;
    std::deque<std::string> turns;                          // accounts with someone waiting
    std::map<std::string, std::deque<std::uint64_t>> queue; // their waiting tickets, in order
    std::set<std::uint64_t> admitted;
};

// Hashes run at once: 4 × 64 MiB.
constexpr std::size_t concurrentHashes = 4;

// Both throw HttpError 503 ("try again") when the hash cannot get its memory, so that a lack of
// memory never reads as a wrong password. Each takes its turn at the gate under `account`.
std::string hashPassword(HashGate &gate, const std::string &account, const std::string &password);
bool verifyPassword(HashGate &gate, const std::string &account, const std::string &hash,
                    const std::string &password);

} // namespace kservice
