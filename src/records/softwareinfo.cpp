/*
 * Reads release records from a JSON array. Each object gives an integer id and five text fields.
 */
#include "softwareinfo.h"

#include "jsonfields.h"

namespace vorn {

using namespace jsonfields;

void parseSoftwareInfos(const QJsonArray &array, std::vector<SoftwareInfo> &infos)
{
    appendEach(array, infos, [](const QJsonObject &obj, SoftwareInfo &s) {
        // Read as an integer, unlike the text id of a login history.
        s.id = readInt(obj, QStringLiteral("id"));
        s.version = readText(obj, QStringLiteral("version"));
        s.intro = readText(obj, QStringLiteral("intro"));
        s.publish_time = readText(obj, QStringLiteral("publish_time"));
        s.expire_time = readText(obj, QStringLiteral("expire_time"));
        s.download_url = readText(obj, QStringLiteral("download_url"));
    });
}

} // namespace vorn
