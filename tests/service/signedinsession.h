#pragma once

#include "servicetestkit.h"

#include <string>

namespace servicetest {

// The stand-in service in process with the demo account signed in and the client's session set
// as a sign-in sets it (API root, token, signed-in flag, user name and id). The session is
// cleared again when the fixture goes.
class SignedInSession
{
public:
    SignedInSession();
    ~SignedInSession();
    SignedInSession(const SignedInSession &) = delete;
    SignedInSession &operator=(const SignedInSession &) = delete;

    Harness &service() { return harness; }
    const std::string &token() const { return demoToken; }
    int userId() const { return demoUserId; }

    // Signs in another account instead (for instance a staff account) and sets the session.
    void signInAs(const std::string &user, const std::string &password);

private:
    void setSession(const std::string &token);

    Harness harness;
    std::string demoToken;
    int demoUserId = -1;
};

} // namespace servicetest
