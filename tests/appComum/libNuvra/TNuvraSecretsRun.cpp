#include <windows.h>

#include <cstdint>

#include "TModAppConfig.h"
#include "TNuvra.h"
#include "TPlatMainThread.h"
#include "nrAppGlobal.h"

#include <gtest/gtest.h>

namespace {

const char PASSWORD_VARIABLE[] = "ORBEL_SECRETS_PASSWORD";

// The final state of each load, as the desktop program's window records it.
struct LastState {
    int state = -1;
    intptr_t a = 0;
    static int OnState(void *owner, int state, void *a, void *)
    {
        LastState *w = static_cast<LastState *>(owner);
        w->state = state;
        w->a = reinterpret_cast<intptr_t>(a);
        return 1;
    }
    static void OnSync(void *) {}
};

bool WaitLoad()
{
    DWORD start = GetTickCount();
    while (nrNuvra->Thread.IsRunning() && GetTickCount() - start < 60000)
        TPlatMainThread::ProcessMessages(20);
    return !nrNuvra->Thread.IsRunning();
}

} // namespace

// Run only by tests/tools/secrets-test.sh, with the settings it leaves in the registry (every
// log level on): the start-up of a program, the report password stored as the settings store
// it, and the desktop loaders (certificates, devices, version) against the service.
TEST(TNuvraSecretsRun, DISABLED_LoadersAndReportPasswordWithTheSettingsAsTheyAre)
{
    char password[128];
    DWORD n = GetEnvironmentVariableA(PASSWORD_VARIABLE, password, sizeof password);
    if (n == 0 || n >= sizeof password)
        GTEST_SKIP() << "only for tests/tools/secrets-test.sh";
    nrAppGlobal_Start();
    ASSERT_NE(nullptr, nrNuvra);
    ASSERT_NE(nullptr, modAppConfig);
    // The machine identity, as the desktop program takes it before its first load.
    ASSERT_EQ(1, nrNuvra->Identify.Update());
    EXPECT_EQ(1, modAppConfig->SetReportPassword(password));
    SecureZeroMemory(password, sizeof password);
    ASSERT_EQ(1, TPlatMainThread::Init());
    LastState last;
    nrNuvra->SetFuncUpdateState({&LastState::OnState, &last}, {&LastState::OnSync, &last});
    struct Load {
        int (TNuvra::*start)();
        int finalState;
    } loads[] = {{&TNuvra::Load_CertServer, 5}, {&TNuvra::Load_DispServer, 7}, {&TNuvra::Load_VersionCheck, 9}};
    for (const Load &load : loads) {
        last = LastState();
        ASSERT_EQ(1, (nrNuvra->*load.start)());
        ASSERT_TRUE(WaitLoad());
        EXPECT_EQ(load.finalState, last.state);
        EXPECT_EQ(1, last.a) << nrNuvra->Conex.Request_MsgErro;
    }
    TPlatMainThread::Close();
    nrAppGlobal_Stop();
}
