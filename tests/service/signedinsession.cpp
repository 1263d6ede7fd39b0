/*
 * Fixture that signs the demo account into its own Harness and copies the result into the client's
 * process-wide session globals. setSession reads user-extra-info with the token and fills the
 * fixture's fields and those globals; the destructor clears all of them except the API root.
 */
#include "signedinsession.h"

#include "session.h"

#include <stdexcept>

namespace servicetest {

SignedInSession::SignedInSession()
{
    apiRootUrl = harness.service().apiUrl();
    setSession(harness.demoToken());
}

SignedInSession::~SignedInSession()
{
    isLoggedIn = false;
    vorn::setApiToken(std::string());
    userName.clear();
    ::userId = -1;
    userIsStaff = false;
}

void SignedInSession::signInAs(const std::string &user, const std::string &password)
{
    setSession(harness.login(user, password));
}

void SignedInSession::setSession(const std::string &token)
{
    if (token.empty())
        throw std::runtime_error("the stand-in service refused the sign-in");
    const json info = harness.get("/api/user-extra-info/", token).value();
    demoToken = token;
    demoUserId = info.value("user_id", -1);
    vorn::setApiToken(token);
    isLoggedIn = true;
    userName = info.value("username", std::string());
    ::userId = demoUserId;
    userIsStaff = info.value("is_staff", false);
}

} // namespace servicetest
