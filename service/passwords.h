#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace kservice {

// A password hash takes 64 MiB and some tenths of a second of one core. Only a few run at once,
// and at most half of them for one account; the others wait, taking turns by account, the newest
// attempt of an account first. Attempts of accounts with a wrong password lately (a sign-in that
// failed within failureMemory) go behind those of accounts without, so that a crowd of wrong
// passwords on however many accounts leaves a sign-in to another to start within about one hash.
// Either kind holds at most all slots but one, so neither can keep the other out: an account others
// send wrong passwords to still takes its turns.
class HashGate
{
public:
    explicit HashGate(std::size_t slots);
    HashGate(const HashGate &) = delete;
    HashGate &operator=(const HashGate &) = delete;

    class Turn
    {
    public:
        Turn(HashGate &gate, std::string account);
        ~Turn();
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;

    private:
        HashGate &gate;
        const std::string account;
        bool failedBefore = false; // whether the account had failed lately when let in
    };

    static constexpr std::chrono::minutes failureMemory{10};

    // A wrong password for the account: its attempts wait behind others' for failureMemory.
    void failed(const std::string &account);

    // The most hashes that ran at once since the service started.
    std::size_t mostAtOnce() const;
    // Hashes started since the service started.
    std::uint64_t started() const;

private:
    // Whether the account had failed lately when it was let in, which leave() takes back.
    bool enter(const std::string &account);
    void leave(const std::string &account, bool failedBefore);
    // With the lock held.
    void admit();
    bool failedLately(const std::string &account) const;

    const std::size_t slots;
    const std::size_t slotsPerAccount;
    const std::size_t slotsPerKind;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::size_t running = 0;
    std::size_t most = 0;
    std::uint64_t count = 0;
    std::uint64_t nextTicket = 0;
    std::map<std::string, std::size_t> runningOf;
    std::deque<std::string> turns;                          // accounts with someone waiting
    std::map<std::string, std::deque<std::uint64_t>> queue; // their waiting tickets, oldest first
    std::map<std::uint64_t, bool> admitted; // whether of an account that failed lately
    std::size_t runningFailedLately = 0;    // of running
    std::map<std::string, std::chrono::steady_clock::time_point> lastFailure;
    std::chrono::steady_clock::time_point nextSweep;
};

// Hashes run at once: 4 × 64 MiB.
constexpr std::size_t concurrentHashes = 4;

// Both throw HttpError 503 ("try again") when the hash cannot get its memory, so that a lack of
// memory never reads as a wrong password. Each takes its turn at the gate under `account`.
std::string hashPassword(HashGate &gate, const std::string &account, const std::string &password);
bool verifyPassword(HashGate &gate, const std::string &account, const std::string &hash,
                    const std::string &password);

} // namespace kservice
