#pragma once

#include <string>

namespace kservice {

class Database;
struct ServiceOptions;

// Creates the tables of a new data file and seeds the demo data; an existing file is kept as it is.
void prepareDatabase(Database &db, const ServiceOptions &options);

std::string hashPassword(const std::string &password);
bool verifyPassword(const std::string &hash, const std::string &password);

} // namespace kservice
