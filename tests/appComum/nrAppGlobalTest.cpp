/*
 * Tests the process-wide start and stop of the shared objects (log writer, configuration, state,
 * provider, IPC server) and the single-instance check over the IPC channel named APP_IPC_NAME.
 * Start creates what is missing and leaves existing objects in place, Stop destroys whatever
 * exists and clears every pointer, and TearDown calls Stop so a failed test leaves nothing behind.
 * CheckInstance either hands a command to a running server or, when given a handler and nobody
 * answers, makes this process the server.
 */
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AppEdition.h"
#include "PlatRotinas.h"
#include "TArvoIPC.h"
#include "TModAppConfig.h"
#include "TNRProvider.h"
#include "TNuvra.h"
#include "TestSupport.h"
#include "nrAppGlobal.h"

using namespace testsupport;

namespace {

class nrAppGlobalTest : public OrbelTest {
protected:
    void TearDown() override
    {
        nrAppGlobal_Stop();
        OrbelTest::TearDown();
    }
};

TEST_F(nrAppGlobalTest, StartCreatesEachObjectOnceAndStopClearsEveryPointer)
{
    TempDir dir;
    const std::string logKey = "SOFTWARE\\Arvo\\Orbel\\Log";
    // The log goes to the temporary folder without a header, so the file holds only what the two
    // starts write.
    ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, logKey, "LOG_Enabled", KEY_WOW64_32KEY, 1));
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, logKey, "LOG_FilePath", KEY_WOW64_32KEY, dir.Path()));
    ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, logKey, "LOG_HeadInfo", KEY_WOW64_32KEY, 0));

    nrAppGlobal_Start();
    ASSERT_NE(nullptr, platDebug);
    ASSERT_NE(nullptr, modAppConfig);
    ASSERT_NE(nullptr, nrNuvra);
    ASSERT_NE(nullptr, nrProvider);
    // Start alone never creates the IPC server; only CheckInstance with a handler does.
    EXPECT_EQ(nullptr, nrIPCServer);
    EXPECT_EQ(modAppConfig, nrNuvra->Conex.Config) << "the state uses the process's configuration";
    EXPECT_STREQ(APP_NOME_SHOW, rot_GetApplicationTitle());
    EXPECT_EQ(0, nrProvider->QtdSession);
    // Under a loader lock nothing but creating objects may happen: no identity, no store.
    EXPECT_EQ(nullptr, nrNuvra->Identify.hashDNA.digestHexAscii);
    EXPECT_EQ(0, nrNuvra->listCertStore.Count());

    TPlatDebug *log = platDebug;
    TModAppConfig *config = modAppConfig;
    TNuvra *nuvra = nrNuvra;
    TNRProvider *provider = nrProvider;
    // A second start must keep every existing object, since each pointer is compared with the copy
    // taken before it.
    nrAppGlobal_Start();
    EXPECT_EQ(log, platDebug);
    EXPECT_EQ(config, modAppConfig);
    EXPECT_EQ(nuvra, nrNuvra);
    EXPECT_EQ(provider, nrProvider);

    // The records without their indentation (no header: LOG_HeadInfo 0).
    std::vector<std::string> records;
    const std::string text = ReadFile(dir.File("WIN32_Tests.log"));
    for (const std::string &line : SplitLines(text)) {
        size_t at = line.find_first_not_of(' ');
        records.push_back(at == std::string::npos ? "" : line.substr(at));
    }
    const std::vector<std::string> setting = {
        "SETTING:",
        "-> APP_NOME........:[Orbel]",
        std::string("-> APP_NOME_SHOW...:[") + APP_NOME_SHOW + "]",
        "-> APP_NOME_CLIENTE:[Mirex]",
        std::string("-> APP_IPC_NAME....:[") + APP_IPC_NAME + "]",
        std::string("-> NR_KSP_NAME:[") + NR_KSP_NAME + "]",
        std::string("-> NR_CSP_NAME:[") + NR_CSP_NAME + "]",
        std::string("-> NR_KSP_DLL.:[") + NR_KSP_DLL + "]",
        std::string("-> NR_CSP_DLL.:[") + NR_CSP_DLL + "]",
    };
    int blocks = 0;
    // Slides a window of nine records over the file and counts exact matches of the settings
    // block; two starts must give two blocks.
    for (size_t i = 0; i + setting.size() <= records.size(); i++)
        if (std::equal(setting.begin(), setting.end(), records.begin() + (long)i))
            blocks++;
    EXPECT_EQ(2, blocks) << "each start writes the block once:\n" << text;

    nrAppGlobal_Stop();
    EXPECT_EQ(nullptr, platDebug);
    EXPECT_EQ(nullptr, modAppConfig);
    EXPECT_EQ(nullptr, nrNuvra);
    EXPECT_EQ(nullptr, nrProvider);
    EXPECT_EQ(nullptr, nrIPCServer);
}

TEST_F(nrAppGlobalTest, StopDestroysWhatExistsWhenSomeObjectsAreMissing)
{
    // As after a start in which the log writer and the configuration could not be created.
    nrNuvra = new TNuvra(nullptr);
    nrProvider = new TNRProvider;
    nrAppGlobal_Stop();
    EXPECT_EQ(nullptr, platDebug);
    EXPECT_EQ(nullptr, modAppConfig);
    EXPECT_EQ(nullptr, nrNuvra);
    EXPECT_EQ(nullptr, nrProvider);

    nrAppGlobal_Stop(); // nothing left: nothing happens
    EXPECT_EQ(nullptr, nrProvider);
}

// A running instance of the installation: records the commands and answers with `reply`.
struct Instance {
    std::vector<std::string> commands;
    std::string reply = "OK";

    // Records exactly lenRequest bytes of the request, with no terminator, copies the chosen reply
    // into the caller's buffer, and reports its length.
    static int Handler(void *context, char *request, int lenRequest, char *replyBuff, int *lenReply)
    {
        Instance *self = static_cast<Instance *>(context);
        self->commands.emplace_back(request, (size_t)lenRequest);
        memcpy(replyBuff, self->reply.data(), self->reply.size());
        *lenReply = (int)self->reply.size();
        return 1;
    }
};

TEST_F(nrAppGlobalTest, CheckInstanceHandsTheCommandToTheRunningInstance)
{
    nrAppGlobal_Start();
    // Nobody answers, so the call returns 1; with no handler given, no server is created either.
    EXPECT_EQ(1, nrAppGlobal_CheckInstance(nullptr, nullptr, "OPEN_TOINSTALL")) << "no instance runs";
    EXPECT_EQ(nullptr, nrIPCServer) << "without a handler this process does not become the instance";

    struct Case {
        std::string reply;
        int result;
    } cases[] = {{"OK", 0},
                 {std::string("OK\0", 3), 0}, // the updater's reply carries its terminating zero
                 {"ERROR", 1},
                 {std::string("ERROR\0", 6), 1},
                 {"OKAY", 1},
                 {std::string("OK\0X", 4), 1},
                 {"O", 1}};
    // Only a reply of exactly "OK", with at most one trailing zero byte, counts as handled (0);
    // any other reply gives 1. Each case has its own server, which ends with the loop iteration.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.reply));
        Instance instance;
        instance.reply = c.reply;
        TArvoIPC server(APP_IPC_NAME);
        ASSERT_TRUE(server.CreateServer(&Instance::Handler, &instance));
        EXPECT_EQ(c.result, nrAppGlobal_CheckInstance(nullptr, nullptr, "OPEN_TOINSTALL"));
        ASSERT_EQ(1u, instance.commands.size());
        EXPECT_EQ("OPEN_TOINSTALL", instance.commands[0]) << "the command's characters, no terminator";
        EXPECT_EQ(nullptr, nrIPCServer);
    }
}

TEST_F(nrAppGlobalTest, CheckInstanceWithAHandlerBecomesTheInstance)
{
    nrAppGlobal_Start();
    Instance instance;
    // Nobody answers and a handler is given, so this process becomes the server and the call
    // returns 1.
    EXPECT_EQ(1, nrAppGlobal_CheckInstance(&Instance::Handler, &instance, "OPEN"));
    ASSERT_NE(nullptr, nrIPCServer);
    EXPECT_TRUE(instance.commands.empty()) << "nobody was there to receive OPEN";

    // A second copy of the program now finds this one.
    EXPECT_EQ(0, nrAppGlobal_CheckInstance(nullptr, nullptr, "SILENT"));
    ASSERT_EQ(1u, instance.commands.size());
    EXPECT_EQ("SILENT", instance.commands[0]);

    nrAppGlobal_Stop();
    EXPECT_EQ(nullptr, nrIPCServer);
    EXPECT_EQ(1, nrAppGlobal_CheckInstance(nullptr, nullptr, "OPEN")) << "the server ended with the process's objects";
}

} // namespace
