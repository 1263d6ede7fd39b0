#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

struct sqlite3;
struct sqlite3_stmt;

namespace kservice {

class DatabaseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class Database;

// One prepared statement, reset and unbound when it goes out of scope.
class Query
{
public:
    Query(Database &db, sqlite3_stmt *stmt);
    ~Query();
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    Query &bind(int index, std::int64_t value);
    Query &bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Query &bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
    Query &bind(int index, double value);
    Query &bind(int index, const std::string &value);
    Query &bind(int index, const char *value) { return bind(index, std::string(value)); }
    Query &bindNull(int index);
    Query &bindBlob(int index, const std::string &bytes);

    template<typename... Args> Query &bindAll(const Args &...args)
    {
        int index = 1;
        (bind(index++, args), ...);
        return *this;
    }

    bool step(); // true while a row is there
    void run();  // steps to the end

    std::int64_t i64(int col) const;
    int i32(int col) const { return static_cast<int>(i64(col)); }
    bool flag(int col) const { return i64(col) != 0; }
    double real(int col) const;
    std::string text(int col) const;
    bool isNull(int col) const;

private:
    Database &db;
    sqlite3_stmt *stmt;
};

// One SQLite connection; every use holds lock(). The service's one writer is shared by the
// request threads; a reader (query_only) serves one request at a time beside it.
class Database
{
public:
    enum class Role { Writer, Reader };
    explicit Database(const std::string &path, Role role = Role::Writer);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    std::recursive_mutex &mutex() { return lock; }
    const std::string &filePath() const { return path; }

    void exec(const std::string &sql);
    Query query(const std::string &sql);

    template<typename... Args> void run(const std::string &sql, const Args &...args)
    {
        query(sql).bindAll(args...).run();
    }

    std::int64_t lastInsertId() const;
    bool inTransaction() const;
    int changes() const;
    std::string errorText() const;

    // The writer's write-ahead log: its length on disk, and a checkpoint that copies it into the
    // data file and empties it, without waiting: false while a reader still reads from it.
    std::uint64_t logBytes() const;
    bool emptyLog();

private:
    const std::string path;
    sqlite3 *handle = nullptr;
    std::recursive_mutex lock;
    std::map<std::string, sqlite3_stmt *> statements;
};

// Empties the write-ahead log once it has grown past a bound, as soon as no reader holds a snapshot
// in it. SQLite's own checkpoints copy the log into the data file beside readers but cannot start
// it over while one reads, so under steady reads the log only grows, and its file keeps its length.
class LogKeeper
{
public:
    LogKeeper(Database &writer, std::uint64_t boundBytes);
    ~LogKeeper();
    LogKeeper(const LogKeeper &) = delete;
    LogKeeper &operator=(const LogKeeper &) = delete;

private:
    void run();

    Database &writer;
    const std::uint64_t bound;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread; // last: started once the rest is ready
};

// A write transaction that rolls back unless committed.
class Transaction
{
public:
    explicit Transaction(Database &db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

private:
    Database &db;
    std::unique_lock<std::recursive_mutex> guard;
    bool done = false;
    bool nested = false; // inside an outer transaction, which commits or rolls back for both
};

// A read transaction: one snapshot for all its queries, taken without the writer.
class ReadTransaction
{
public:
    explicit ReadTransaction(Database &db);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;

private:
    Database &db;
    std::unique_lock<std::recursive_mutex> guard;
};

} // namespace kservice
