#include <windows.h>

#include <string>

#include "TLibWebSocket.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// Teardown runs at library detach too: it never waits, not even for a keep-alive thread
// that is said to run.
TEST(TLibWebSocket, DestroyingTheShellDoesNotWait)
{
    for (unsigned char pingRunning : {0, 1}) {
        LogCapture log(DEBUG_ERRO_0, 0);
        TLibWebSocket *shell = new TLibWebSocket;
        shell->InfoConex.flags.ThreadPingRuning = pingRunning;
        DWORD start = GetTickCount();
        delete shell;
        EXPECT_LT(GetTickCount() - start, 500u) << (int)pingRunning;
        std::string records = std::string("Antes: Waiting Done InfoConex.ThreadPingRuning=[") + (char)('0' + pingRunning) +
                              "]\nDepois: Waiting Done InfoConex.ThreadPingRuning=[" + (char)('0' + pingRunning) + "]\n";
        EXPECT_EQ(0u, log.Text().find(records)) << log.Text();
    }
}

} // namespace
