#include "session.h"

std::string apiRootUrl;
std::string apiToken;
bool isLoggedIn = false;
std::string userName;
int userId = 0;
bool userIsStaff = false;
std::string currentCompanyId;
std::string currentCompanyName;

namespace vorn {

QMutex &sessionMutex()
{
    static QMutex mutex;
    return mutex;
}

SessionSnapshot takeSessionSnapshot()
{
    QMutexLocker locker(&sessionMutex());
    return {apiRootUrl, apiToken};
}

void setApiRootUrl(const std::string &url)
{
    QMutexLocker locker(&sessionMutex());
    apiRootUrl = url;
}

void setApiToken(const std::string &token)
{
    QMutexLocker locker(&sessionMutex());
    apiToken = token;
}

} // namespace vorn
