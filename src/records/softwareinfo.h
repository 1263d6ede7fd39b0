/*
 * Declares the release record and its parser. Before parsing, id is 0 and the text fields are
 * empty.
 */
#pragma once

#include <QJsonArray>

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

// One release of the client ("software-info-list/").
struct SoftwareInfo
{
    std::int32_t id = 0;
    std::string version;
    std::string intro;
    std::string publish_time;
    std::string expire_time;
    std::string download_url;
};

void parseSoftwareInfos(const QJsonArray &array, std::vector<SoftwareInfo> &infos);

} // namespace vorn
