/*
 * Holds the process-wide session globals; only the URL and token setters and the snapshot take
 * sessionMutex, so a snapshot sees the two as a consistent pair.
 */
#include "session.h"

#include <algorithm>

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

bool isUsableToken(const std::string &token)
{
    // Spaces, control bytes, DEL and every byte of a non-ASCII character fail, whether char is
    // signed or not.
    return !token.empty() &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < '\x7f'; });
}

} // namespace vorn
