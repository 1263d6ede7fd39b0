#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include <string>
#include <vector>

namespace vorn {

// One sign-in of the account ("login-history-list/").
struct LoginHistory
{
    std::string id;
    std::string vorn_version;
    std::string login_time;
    std::string url;
};

// Inserts only "vorn_version": the body of the entry posted after a sign-in.
void loginHistoryToJson(const LoginHistory &history, QJsonObject &obj);
void parseLoginHistories(const QJsonArray &array, std::vector<LoginHistory> &histories);

} // namespace vorn
