#pragma once

#include "messagerecorder.h"
#include "testserver.h"

#include <string>

namespace testing {

// What a window test against a scripted server starts from: the server on 127.0.0.1 as the API
// root, message boxes recorded, and the session signed in with `token` (signed out when it is
// empty). The session is cleared again when the fixture goes.
class ScriptedSession
{
public:
    explicit ScriptedSession(const std::string &token = std::string());
    ~ScriptedSession();
    ScriptedSession(const ScriptedSession &) = delete;
    ScriptedSession &operator=(const ScriptedSession &) = delete;

    TestServer server;
    MessageRecorder messages;
};

} // namespace testing
