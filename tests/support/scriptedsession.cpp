/*
 * Points the API root at the fixture's TestServer and signs in with the token. The login globals
 * are cleared before sign-in and again on destruction.
 */
#include "scriptedsession.h"

#include "session.h"

namespace testing {

namespace {

void clearSession()
{
    isLoggedIn = false;
    vorn::setApiToken(std::string());
    userName.clear();
    userId = -1;
    userIsStaff = false;
}

} // namespace

ScriptedSession::ScriptedSession(const std::string &token)
{
    clearSession();
    apiRootUrl = server.baseUrl();
    vorn::setApiToken(token);
    isLoggedIn = !token.empty();
}

ScriptedSession::~ScriptedSession()
{
    clearSession();
}

} // namespace testing
