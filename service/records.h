#pragma once

#include "service.h"

#include <optional>
#include <string>
#include <vector>

namespace kservice {

bool ownsCompany(Database &db, std::int64_t userId, const std::string &companyId);
void deleteCompanyRecords(Database &db, const std::string &companyId);

// Who may see and change a statement or template.
struct StatAccess
{
    std::string id;
    bool isTemplate = false;
    bool official = false;
    bool isPublic = false;
    std::string company;
    std::int64_t createUser = 0;
};

std::optional<StatAccess> findStat(Database &db, const std::string &id);
// A statement as messages name it: "2025-12-31年报的利润表".
std::string statementText(int type, int periodType, const std::string &period);
bool canRead(Database &db, const User &user, const StatAccess &stat);
// The statement or template the caller may change: 404 when not theirs to see, 403 for a template
// written by a user who is not staff.
StatAccess writableStat(Call &call, const std::string &id);

// The distinct ids of a ";"-separated list (a task's comparison companies), blanks trimmed.
std::vector<std::string> splitIds(const std::string &text);

// The most line items a statement or template holds (the client's benchmarks load 10,000).
constexpr std::int64_t maxStatementItems = 20000;

void copyItems(Database &db, const std::string &fromStat, const std::string &toStat,
               std::int64_t userId);

} // namespace kservice
