#pragma once

#include <string>

namespace kservice {

class Database;
class HashGate;
struct ServiceOptions;

// Creates the tables of a new data file and seeds the demo data; an existing file is kept as it is.
void prepareDatabase(Database &db, const ServiceOptions &options, HashGate &hashing);

} // namespace kservice
