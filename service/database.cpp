/*
 * Wraps SQLite. Database owns one connection and a cache of prepared statements keyed by their SQL
 * text. query hands out a Query over the cached statement, and the Query resets and unbinds it
 * when destroyed. A writer turns on WAL and full sync, while readers are query-only. Transaction
 * and ReadTransaction hold the database's recursive mutex for their whole life. LogKeeper's thread
 * checks the log size once a second and empties the log when it has grown past the bound.
 */
#include "database.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <chrono>

namespace kservice {

Query::Query(Database &db, sqlite3_stmt *stmt)
    : db(db)
    , stmt(stmt)
{}

Query::~Query()
{
    // Statements are cached and shared by SQL text, so two live Query objects for the same SQL
    // would be driving one statement.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

Query &Query::bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(stmt, index, value);
    return *this;
}

Query &Query::bind(int index, double value)
{
    sqlite3_bind_double(stmt, index, value);
    return *this;
}

Query &Query::bind(int index, const std::string &value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may be destroyed before step.
    sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

Query &Query::bindBlob(int index, const std::string &bytes)
{
    sqlite3_bind_blob(stmt, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
}

Query &Query::bindNull(int index)
{
    sqlite3_bind_null(stmt, index);
    return *this;
}

bool Query::step()
{
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any other result code, such as a constraint failure, becomes a DatabaseError carrying
    // SQLite's message.
    throw DatabaseError(db.errorText());
}

void Query::run()
{
    while (step()) {
    }
}

std::int64_t Query::i64(int col) const
{
    return sqlite3_column_int64(stmt, col);
}

double Query::real(int col) const
{
    return sqlite3_column_double(stmt, col);
}

std::string Query::text(int col) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt, col));
    if (!data)
        return {};
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
}

bool Query::isNull(int col) const
{
    return sqlite3_column_type(stmt, col) == SQLITE_NULL;
}

Database::Database(const std::string &path, Role role)
    : path(path)
{
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    // The open may set handle even when it fails, so the message is read from it before it is
    // closed.
    if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        const std::string text = handle ? sqlite3_errmsg(handle) : "out of memory";
        sqlite3_close(handle);
        handle = nullptr;
        throw DatabaseError("cannot open " + path + ": " + text);
    }
    // Waits up to 5 seconds for a lock held by another connection before returning a busy error.
    sqlite3_busy_timeout(handle, 5000);
    if (role == Role::Reader) {
        // The writer has made the file a WAL file, where readers need no lock of the writer's.
        exec("PRAGMA query_only=ON");
        return;
    }
    exec("PRAGMA journal_mode=WAL");
    // FULL syncs the log at every commit, so an acknowledged write survives a power loss too
    // (NORMAL kept it only when the process alone died).
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
    // A log started over keeps no more than this of its old length on disk.
    exec("PRAGMA journal_size_limit=4194304");
}

Database::~Database()
{
    for (auto &entry : statements)
        sqlite3_finalize(entry.second);
    sqlite3_close(handle);
}

void Database::exec(const std::string &sql)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    char *error = nullptr;
    if (sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "unknown error";
        sqlite3_free(error);
        throw DatabaseError(text);
    }
}

Query Database::query(const std::string &sql)
{
    // The first use of an SQL string prepares it; later uses reuse it until the Database is
    // destroyed.
    auto found = statements.find(sql);
    if (found == statements.end()) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw DatabaseError(errorText() + " in: " + sql);
        found = statements.emplace(sql, stmt).first;
    }
    return Query(*this, found->second);
}

std::int64_t Database::lastInsertId() const
{
    return sqlite3_last_insert_rowid(handle);
}

int Database::changes() const
{
    return sqlite3_changes(handle);
}

bool Database::inTransaction() const
{
    return sqlite3_get_autocommit(handle) == 0;
}

std::string Database::errorText() const
{
    return sqlite3_errmsg(handle);
}

std::uint64_t Database::logBytes() const
{
    struct stat info
    {
    };
    if (::stat((path + "-wal").c_str(), &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

bool Database::emptyLog()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Inside an open transaction nothing is done, and false is returned.
    if (inTransaction())
        return false;
    sqlite3_busy_timeout(handle, 0); // a reader in the log: not now
    const int rc =
        sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(handle, 5000);
    return rc == SQLITE_OK;
}

LogKeeper::LogKeeper(Database &writer, std::uint64_t boundBytes)
    : writer(writer)
    , bound(boundBytes)
    , thread([this] { run(); })
{}

LogKeeper::~LogKeeper()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

// Looks once a second: a look is one stat() of the log file.
void LogKeeper::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    // With the predicate, wait_for returns true only once stopping is set, which ends the loop;
    // each timeout runs one look.
    while (!wake.wait_for(lock, std::chrono::seconds(1), [this] { return stopping; })) {
        // The mutex is released during the look, so the destructor can set stopping without
        // waiting for a checkpoint.
        lock.unlock();
        if (writer.logBytes() > bound)
            writer.emptyLog();
        lock.lock();
    }
}

Transaction::Transaction(Database &db)
    : db(db)
    , guard(db.mutex())
{
    // If a transaction is already open on this connection, this one is nested: it neither begins
    // nor ends anything.
    nested = db.inTransaction();
    if (!nested)
        db.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    if (!done && !nested) {
        try {
            // Errors from the rollback are swallowed, because a destructor must not throw.
            db.exec("ROLLBACK");
        } catch (const DatabaseError &) {
        }
    }
}

void Transaction::commit()
{
    if (!nested)
        db.exec("COMMIT");
    done = true;
}

ReadTransaction::ReadTransaction(Database &db)
    : db(db)
    , guard(db.mutex())
{
    // A plain BEGIN takes its snapshot at the first read and keeps it until COMMIT.
    db.exec("BEGIN");
}

ReadTransaction::~ReadTransaction()
{
    try {
        db.exec("COMMIT");
    } catch (const DatabaseError &) {
    }
}

} // namespace kservice
