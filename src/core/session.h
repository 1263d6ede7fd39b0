#pragma once

#include <QMutex>

#include <string>

// Process-wide session state. Written on the GUI thread only; writers of apiRootUrl and apiToken
// hold sessionMutex() so that another thread can take a consistent copy with takeSessionSnapshot().
extern std::string apiRootUrl;
extern std::string apiToken;
extern bool isLoggedIn;
extern std::string userName;
extern int userId;
// From "user-extra-info/" ("is_staff"): only staff may change templates.
extern bool userIsStaff;
extern std::string currentCompanyId;
extern std::string currentCompanyName;

namespace vorn {

QMutex &sessionMutex();

struct SessionSnapshot
{
    std::string apiRootUrl;
    std::string apiToken;
};

SessionSnapshot takeSessionSnapshot();

// Replace the base URL or the token under the session lock.
void setApiRootUrl(const std::string &url);
void setApiToken(const std::string &token);

// A token goes into a header of every request: only plain visible ASCII may.
bool isUsableToken(const std::string &token);

} // namespace vorn
