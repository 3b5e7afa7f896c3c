/*
 * Reads where the reference service listens from its state.json and talks to it. JsonMember pulls
 * single members out of that text, and the constructor stores the port, CA path and admin token.
 * ConfigureRegistry writes the connect-to entry and CA path for the client, and Admin sends
 * token-bearing HTTPS requests to the admin paths. A missing state file leaves the port at 0,
 * which Ready() reports.
 */
#include "TestService.h"

#include <cstdlib>

#include "FixturePath.h"
#include "TArvoMemory.h"
#include "TLibCurl.h"

namespace testsupport {

std::string JsonMember(const std::string &json, const std::string &name)
{
    // A plain text search: the first occurrence of the quoted name wins, even inside a value, and
    // escaped quotes are not understood.
    size_t at = json.find("\"" + name + "\"");
    if (at == std::string::npos)
        return "";
    at = json.find(':', at);
    if (at == std::string::npos)
        return "";
    at++;
    while (at < json.size() && json[at] == ' ')
        at++;
    if (at < json.size() && json[at] == '"') {
        size_t end = json.find('"', at + 1);
        return end == std::string::npos ? "" : json.substr(at + 1, end - at - 1);
    }
    // Unquoted values run to the next comma or closing brace, e.g. {"port": 4433} gives "4433";
    // trailing spaces stay.
    size_t end = json.find_first_of(",}", at);
    return json.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TestService::TestService() : port(0)
{
    std::string state = ReadFile(WinePath(std::string(ORBEL_SERVICE_STATE) + "/state.json"));
    if (state.empty()) {
        ADD_FAILURE() << "the reference service is not running (no state.json)";
        return;
    }
    port = atoi(JsonMember(state, "port").c_str());
    caFile = WinePath(JsonMember(state, "ca_file"));
    adminToken = JsonMember(state, "admin_token");
}

std::string TestService::ConnectTo() const
{
    return "::127.0.0.1:" + std::to_string(port);
}

void TestService::ConfigureRegistry() const
{
    const std::string conex = "SOFTWARE\\Arvo\\Orbel\\Conex";
    // Both values go into the 32-bit registry view.
    RegWriteString(HKEY_LOCAL_MACHINE, conex, "CNX_ConnectTo", KEY_WOW64_32KEY, ConnectTo());
    RegWriteString(HKEY_LOCAL_MACHINE, conex, "CNX_CAFile", KEY_WOW64_32KEY, caFile);
}

std::string TestService::Admin(const std::string &path, const char *body) const
{
    TLibCurl curl;
    // Kept in a local so the pointer handed to curl stays valid until the request returns.
    std::string connectTo = ConnectTo();
    curl.ConnectTo = connectTo.c_str();
    // On a slow, emulated CPU the service takes longer than libcurl's usual limit to make a key.
    if (const char *seconds = getenv("ORBEL_ADMIN_TIMEOUT"))
        curl.TimeOutMs = atoi(seconds) * 1000;
    TArvoMemory header, recv, send;
    header.AddFormat("X-Admin-Token: %s", adminToken.c_str());
    if (body)
        send.AddString(body);
    std::string url = "https://localhost/admin/" + path;
    if (!curl.Request(body ? 1 : 0, url.c_str(), caFile.c_str(), &header, &recv, &send)) {
        ADD_FAILURE() << "admin call failed: " << path;
        return "";
    }
    return std::string(recv.Text());
}

} // namespace testsupport
