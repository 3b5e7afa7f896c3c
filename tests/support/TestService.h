#pragma once
#include <string>

#include "TestSupport.h"

class TArvoMemory;

namespace testsupport {

// The reference service started by ctest for the run (see tests/CMakeLists.txt).
class TestService {
public:
    // Reads its state.json; fails the current test when the service is not there.
    TestService();
    bool Ready() const { return port > 0; }
    int Port() const { return port; }
    // The CA file as Wine sees it.
    const std::string &CAFile() const { return caFile; }
    // "::127.0.0.1:PORT": libcurl's connect-to entry that reaches the service.
    std::string ConnectTo() const;
    // Points the client settings (Conex group) at the service, before a configuration is built.
    void ConfigureRegistry() const;
    // One admin call (GET when body is null, else POST); returns the answer's text, or "" with
    // a test failure when the call fails.
    std::string Admin(const std::string &path, const char *body = nullptr) const;

private:
    int port;
    std::string caFile;
    std::string adminToken;
};

// The text of a member "name": "text" or "name": number in a JSON text, "" when absent.
std::string JsonMember(const std::string &json, const std::string &name);

} // namespace testsupport
