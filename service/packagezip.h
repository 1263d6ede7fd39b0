#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kservice {

// A zip archive of the entries (name, bytes), each encrypted with AES-256 and the password.
std::string zipArchive(const std::vector<std::pair<std::string, std::string>> &entries,
                       const std::string &password);

} // namespace kservice
