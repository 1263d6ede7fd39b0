#pragma once

#include <QObject>

#include <memory>
#include <string>

namespace vorn {

// The writes into one statement's line items whose outcome is not known yet, whichever window,
// tree or tool sent them. A view of the statement reads it back only once they have settled: a
// list read while one was out may not hold it yet.
class StatementWrites : public QObject
{
    Q_OBJECT

public:
    // The statement's, shared by all who write into it or show it while any of them holds it.
    static std::shared_ptr<StatementWrites> of(const std::string &statementId);

    bool out() const { return writesOut > 0; }
    // Counts every write ever started: a read made before a change of it may be stale.
    unsigned long long startedSoFar() const { return startedCount; }

signals:
    // The last write out has ended.
    void settled();

private:
    friend class StatementWrite;
    StatementWrites() = default;
    void started();
    void ended();

    int writesOut = 0;
    unsigned long long startedCount = 0;
};

// One write into a statement, out for as long as this lives.
class StatementWrite
{
public:
    explicit StatementWrite(const std::string &statementId);
    ~StatementWrite();
    StatementWrite(const StatementWrite &) = delete;
    StatementWrite &operator=(const StatementWrite &) = delete;

private:
    std::shared_ptr<StatementWrites> writes;
};

} // namespace vorn
