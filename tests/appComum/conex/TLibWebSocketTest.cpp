#include <windows.h>

#include <string>

#include "TLibWebSocket.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

TEST(TLibWebSocket, DestroyingAFreshShellDoesNotWait)
{
    LogCapture log(DEBUG_ERRO_0, 0);
    DWORD start = GetTickCount();
    delete new TLibWebSocket;
    EXPECT_LT(GetTickCount() - start, 1000u);
    std::string text = log.Text();
    EXPECT_EQ(0u, text.find("Antes: Waiting Done InfoConex.ThreadPingRuning=[0]\n"
                            "Depois: Waiting Done InfoConex.ThreadPingRuning=[0]\n"))
        << text;
}

} // namespace
