/*
 * Converts login-history records to and from JSON. The body sent after a sign-in carries only the
 * version, while parsing reads all four text fields from each object of the array.
 */
#include "loginhistory.h"

#include "jsonfields.h"

namespace vorn {

using namespace jsonfields;

void loginHistoryToJson(const LoginHistory &history, QJsonObject &obj)
{
    obj.insert(QStringLiteral("vorn_version"), textValue(history.vorn_version));
}

void parseLoginHistories(const QJsonArray &array, std::vector<LoginHistory> &histories)
{
    appendEach(array, histories, [](const QJsonObject &obj, LoginHistory &h) {
        h.id = readText(obj, QStringLiteral("id"));
        h.vorn_version = readText(obj, QStringLiteral("vorn_version"));
        h.login_time = readText(obj, QStringLiteral("login_time"));
        h.url = readText(obj, QStringLiteral("url"));
    });
}

} // namespace vorn
