/*
 * Tests TNuvra against the reference service that TestService drives: the version check, the
 * installer download with resume from a skip offset, state reports to the owner across threads,
 * destruction while a loader thread is busy, and loading the user's certificate store. The
 * TNuvraTest fixture builds a new TModAppConfig and TNuvra for each test and updates the machine
 * identity. It uses the service's admin calls to offer or withdraw a release, inject one-shot
 * faults and read back the requests the service recorded. Downloads are captured by pointing the
 * client's libCurl write hook at CollectBytes, so the bytes land in a std::string. Thread tests
 * install a state callback and a sync callback, then pump main-thread messages until the loader
 * stops.
 */
#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "AppEdition.h"
#include "PlatTimer.h"
#include "TArvoMemory.h"
#include "TCertificate.h"
#include "TModAppConfig.h"
#include "TNuvra.h"
#include "TPlatHASH.h"
#include "TPlatMainThread.h"
#include "TestService.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// The message the client is expected to leave in Request_MsgErro when a release is on offer. It is
// compared byte for byte, so a change to the client's text must be made here too.
const char NEW_VERSION_TEXT[] =
    "Existe uma nova versão para o Orbel Desktop.\nPara realizar a atualização clique em \"Atualizar\"";

// Installer bytes of every value, zeros included, so that nothing text-like hides a fault.
std::string MakeInstaller(size_t size)
{
    // The buffer is created at full size and then overwritten, so the result always has exactly
    // size bytes.
    std::string bytes(size, '\0');
    // A fixed seed makes the sequence deterministic. Two calls with the same size give the same
    // bytes, which the digest and content comparisons rely on.
    unsigned int x = 12345;
    for (size_t i = 0; i < size; i++) {
        // A linear congruential step in unsigned arithmetic, so it wraps modulo 2^32 rather than
        // overflowing.
        x = x * 1103515245u + 12345u;
        // The cast to char keeps bits 16 to 23 of the state, so every byte value, zero included,
        // can appear.
        bytes[i] = (char)(x >> 16);
    }
    return bytes;
}

std::string Base64(const void *data, size_t len)
{
    // A null result becomes an empty string. The text is copied into out before it is released
    // with free.
    char *text = TPlatHASH::Encode_Base64(data, (int)len, 1);
    std::string out = text ? text : "";
    free(text);
    return out;
}

std::string Md5Base64(const std::string &bytes)
{
    TPlatHASH hash;
    // The whole string is hashed, embedded zeros included, because its length is passed explicitly
    // rather than found by a terminator.
    hash.Add(bytes.data(), (int)bytes.size());
    unsigned char digest[16];
    // MD5 yields 16 bytes. In Base64 that is 24 characters ending in "==", which is the form the
    // service reports under "hash".
    hash.Compute_MD5(digest);
    return Base64(digest, sizeof digest);
}

// The write hook of the download: keeps every byte in a string, none in the client.
int CollectBytes(void *param, const void *chunk, size_t len)
{
    // Appends raw bytes by length, so zero bytes are kept. The string grows by exactly len on each
    // call, and a run of calls concatenates the chunks in arrival order.
    static_cast<std::string *>(param)->append(static_cast<const char *>(chunk), len);
    return 0;
}

// A TNuvra configured for the reference service, its identity updated; the release offered
// by a test is withdrawn at the end so that no other test sees it.
class TNuvraTest : public OrbelTest {
protected:
    TestService service;
    TModAppConfig *config = nullptr;
    TNuvra *nuvra = nullptr;
    // True while the service holds a release this test offered. TearDown checks it, so the release
    // is withdrawn even when a failed assertion ends the test early.
    bool offered = false;

    void SetUp() override
    {
        OrbelTest::SetUp();
        service.ConfigureRegistry();
        config = new TModAppConfig;
        nuvra = new TNuvra(config);
        // Gives the identity a dna, so loaders called directly can authenticate.
        // VersionCheckStatesArriveOnTheMainThread uses an identity that skipped this step to get a
        // refusal.
        nuvra->Identify.Update();
    }
    void TearDown() override
    {
        if (offered)
            service.Admin("version", R"({"version":null})");
        // Destroy returns 1 when the object was freed. Tests that destroy nuvra themselves set it
        // to null, and this call then receives null.
        EXPECT_EQ(1, TNuvra::Destroy(nuvra));
        // The config is deleted only after the TNuvra that was built with it.
        delete config;
        OrbelTest::TearDown();
    }
    void Offer(const std::string &installer)
    {
        // Base64 text contains no quote or backslash, so it goes into the JSON literal without
        // escaping.
        service.Admin("version",
                      (R"({"version":"9.9.9","installer_base64":")" + Base64(installer.data(), installer.size()) + "\"}")
                          .c_str());
        offered = true;
    }
    void Withdraw()
    {
        service.Admin("version", R"({"version":null})");
        offered = false;
    }
};

TEST_F(TNuvraTest, VersionCheckFindsTheOfferedReleaseThenNone)
{
    // An odd size, so the reported "size" field is checked against a value that no buffer boundary
    // produces.
    const std::string installer = MakeInstaller(70001);
    Offer(installer);
    // Captures every log level, so the token check below covers all of the client's output.
    LogCapture log(0xFFFFFFFF, 1);
    ASSERT_EQ(1, nuvra->Load_VersionCheck_Thread(&nuvra->Identify)) << nuvra->Conex.Request_MsgErro;
    EXPECT_EQ(1, nuvra->IsNewVersion);
    EXPECT_EQ(200, nuvra->Conex.Request_CodErro);
    EXPECT_STREQ(NEW_VERSION_TEXT, nuvra->Conex.Request_MsgErro);
    EXPECT_STREQ(Md5Base64(installer).c_str(), nuvra->infoGetNewVersion.GetValue(0, "hash"));
    EXPECT_STREQ("70001", nuvra->infoGetNewVersion.GetValue(0, "size"));
    // A null token becomes empty, and the next assertion then fails instead of searching for
    // nothing.
    std::string token = nuvra->Conex.TokenAuthentication.Value ? nuvra->Conex.TokenAuthentication.Value : "";
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(std::string::npos, log.Text().find(token)) << "the desktop token must not reach the log";

    // The service's record of the requests it received, used to check what the client sent.
    std::string received = service.Admin("requests?endpoint=versioncheck");
    EXPECT_NE(std::string::npos, received.find("version=UNDEFINED")) << "the installed version at its default";
    EXPECT_NE(std::string::npos, received.find(token)) << "the desktop token went in the Auth header";

    // The installed version is current: success, nothing new, the former description gone.
    Withdraw();
    // A second check on the same object. The 204 answer must also empty infoGetNewVersion, which
    // the first check had filled.
    ASSERT_EQ(1, nuvra->Load_VersionCheck_Thread(&nuvra->Identify)) << nuvra->Conex.Request_MsgErro;
    EXPECT_EQ(0, nuvra->IsNewVersion);
    EXPECT_EQ(204, nuvra->Conex.Request_CodErro);
    EXPECT_EQ(0, nuvra->infoGetNewVersion.GetQtdArray());
}

TEST_F(TNuvraTest, VersionCheckFailures)
{
    // Authenticates first, because Request_VersionCheck is called directly below, without the
    // loader's authentication step.
    ASSERT_EQ(1, nuvra->Conex.Request_TokenAuthentication(&nuvra->Identify));
    Offer(MakeInstaller(100));
    // A sentinel for the flag, distinct from 0 and 1, so a case can show that the client never
    // wrote it.
    const unsigned char UNTOUCHED = 7;
    struct Case {
        const char *what;
        const char *fault; // for the next version check; null: none
        bool dropToken;
        int status;
        const char *message;
        int isNewVersion;
    } cases[] = {
        {"service error", R"({"endpoint":"versioncheck","kind":"status","status":500,"message":"Falha no servidor","times":1})",
         false, 500, "Falha no servidor", 0},
        {"not JSON", R"({"endpoint":"versioncheck","kind":"not_json","times":1})", false, 0,
         "Ocorreu um erro interno. Tente novamente.", UNTOUCHED},
        {"unparseable content",
         R"({"endpoint":"versioncheck","kind":"body","times":1,"text":"{\"status\":200,\"content\":\"sem-json\"}"})",
         false, 200, NEW_VERSION_TEXT, 1},
        {"no desktop token", nullptr, true, 0, "Ocorreu um erro interno. Tente novamente.", UNTOUCHED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each fault is declared with "times":1, so it affects only the next version check and the
        // cases stay independent.
        if (c.fault)
            service.Admin("faults", c.fault);
        // Set on every pass, so a case that keeps the token does not inherit a dropped one.
        nuvra->Conex.TokenAuthentication.IsValid = c.dropToken ? 0 : 1;
        unsigned char isNewVersion = UNTOUCHED;
        TPlatStringJSON info;
        // Every case must fail. The expected values show which paths still write the flag: a 500
        // clears it, and an unparseable content field still sets it.
        EXPECT_EQ(0, nuvra->Conex.Request_VersionCheck(&isNewVersion, &info));
        EXPECT_EQ(c.status, nuvra->Conex.Request_CodErro);
        EXPECT_STREQ(c.message, nuvra->Conex.Request_MsgErro);
        EXPECT_EQ(c.isNewVersion, isNewVersion);
    }
}

TEST_F(TNuvraTest, DownloadSendsTheInstallerFromSkip)
{
    const std::string installer = MakeInstaller(300007);
    Offer(installer);
    ASSERT_EQ(1, nuvra->Load_VersionCheck_Thread(&nuvra->Identify));
    ASSERT_EQ(1, nuvra->IsNewVersion);
    // Covers the whole file, a skip inside it, and a skip equal to the size, for which the
    // expected remainder is empty.
    const long long skips[] = {0, 123457, (long long)installer.size()};
    for (long long skip : skips) {
        SCOPED_TRACE(skip);
        std::string received;
        // The hook is set before each download and cleared after it, so no later call can write
        // into received once it has gone out of scope.
        nuvra->Conex.libCurl.FuncWriteData = CollectBytes;
        nuvra->Conex.libCurl.FuncWriteParam = &received;
        EXPECT_EQ(1, nuvra->Load_VersionDownload(&nuvra->Identify, &nuvra->infoGetNewVersion, skip));
        nuvra->Conex.libCurl.FuncWriteData = nullptr;
        // With skip equal to the size, substr returns an empty string, so the client must deliver
        // no bytes.
        EXPECT_TRUE(received == installer.substr((size_t)skip))
            << "received " << received.size() << " bytes, expected " << installer.size() - (size_t)skip;

        // The service's record shows the body as a JSON string: "skip" is a bare number.
        std::string body = service.Admin("requests?endpoint=download");
        // The record holds the body as an escaped JSON string, hence the backslashes. rfind
        // matches the latest download request, which is the one this pass sent.
        std::string expected = "{\\\"skip\\\":" + std::to_string(skip) + ",\\\"hash\\\":\\\"" + Md5Base64(installer) +
                               "\\\",\\\"dna\\\":\\\"" + nuvra->Identify.hashDNA.digestHexAscii + "\\\"}";
        // On failure, prints only the last 600 characters of the record.
        EXPECT_NE(std::string::npos, body.rfind(expected)) << body.substr(body.size() > 600 ? body.size() - 600 : 0);
    }
}

TEST_F(TNuvraTest, CutDownloadResumesFromTheBytesAlreadyHeld)
{
    const std::string installer = MakeInstaller(200003);
    Offer(installer);
    ASSERT_EQ(1, nuvra->Load_VersionCheck_Thread(&nuvra->Identify));
    std::string file;
    nuvra->Conex.libCurl.FuncWriteData = CollectBytes;
    nuvra->Conex.libCurl.FuncWriteParam = &file;

    // The service breaks off the next download after 65536 bytes.
    service.Admin("faults", R"({"endpoint":"download","kind":"cut","bytes":65536,"times":1})");
    EXPECT_EQ(0, nuvra->Load_VersionDownload(&nuvra->Identify, &nuvra->infoGetNewVersion, 0))
        << "a transfer that breaks off fails";
    // The hook received exactly the bytes sent before the cut.
    ASSERT_EQ(65536u, file.size());
    EXPECT_TRUE(file == installer.substr(0, file.size())) << "the bytes before the cut are the installer's";

    // Resumes with the skip equal to the bytes held: 200003 - 65536 = 134467 more bytes are
    // appended to the same string.
    EXPECT_EQ(1, nuvra->Load_VersionDownload(&nuvra->Identify, &nuvra->infoGetNewVersion, (long long)file.size()));
    EXPECT_EQ(installer.size(), file.size());
    EXPECT_TRUE(file == installer) << "the resumed file is the whole installer";
    // The digest of the joined file matches the hash given by the version check.
    EXPECT_EQ(Md5Base64(file), nuvra->infoGetNewVersion.GetValue(0, "hash"));
}

TEST_F(TNuvraTest, DownloadRefusalsAndErrorPages)
{
    Offer(MakeInstaller(1000));
    ASSERT_EQ(1, nuvra->Load_VersionCheck_Thread(&nuvra->Identify));
    nuvra->Conex.libCurl.FuncWriteData = CollectBytes;

    // An error page of the service is not noticed here: it reaches the hook, and the caller's
    // digest check rejects it.
    TPlatStringJSON wrongHash;
    wrongHash.LoadFromMemory(R"({"hash":"AAAAAAAAAAAAAAAAAAAAAA=="})");
    std::string page;
    nuvra->Conex.libCurl.FuncWriteParam = &page;
    // The call succeeds although the service answers with an error page. The page's bytes reach
    // the hook like installer bytes.
    EXPECT_EQ(1, nuvra->Load_VersionDownload(&nuvra->Identify, &wrongHash, 0));
    EXPECT_EQ(0u, page.find("{\"status\":404")) << page;

    // A hash text that would break the body travels escaped: the body stays one JSON object.
    TPlatStringJSON quoteHash;
    // The hash holds a comma and a quote. The service's message below shows that it parsed the
    // body.
    ASSERT_EQ(1, quoteHash.LoadFromMemory(R"({"hash":"ab,c\"d"})"));
    std::string other;
    nuvra->Conex.libCurl.FuncWriteParam = &other;
    EXPECT_EQ(1, nuvra->Load_VersionDownload(&nuvra->Identify, &quoteHash, 0));
    EXPECT_NE(std::string::npos, other.find("O hash informado")) << "the service read the body: " << other;

    // Nothing is sent without a hash, with a negative skip or without the desktop token.
    TPlatStringJSON noHash;
    noHash.LoadFromMemory(R"({"size":"1000"})");
    std::string none;
    nuvra->Conex.libCurl.FuncWriteParam = &none;
    // Snapshot of the recorded downloads. It is compared after the four refused calls to show that
    // none of them reached the service.
    std::string before = service.Admin("requests?endpoint=download");
    EXPECT_EQ(0, nuvra->Load_VersionDownload(&nuvra->Identify, &noHash, 0));
    // No download description at all.
    EXPECT_EQ(0, nuvra->Load_VersionDownload(&nuvra->Identify, nullptr, 0));
    EXPECT_EQ(0, nuvra->Load_VersionDownload(&nuvra->Identify, &nuvra->infoGetNewVersion, -1));
    // Marking the token invalid is enough to block the download. No service call is needed to
    // prove it.
    nuvra->Conex.TokenAuthentication.IsValid = 0;
    EXPECT_EQ(0, nuvra->Load_VersionDownload(&nuvra->Identify, &nuvra->infoGetNewVersion, 0));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(before, service.Admin("requests?endpoint=download"));
}

// What the owner of TNuvra sees: each state recorded on the reporting thread, then taken over
// on the main thread by the synchronised call.
struct StateWatcher {
    struct Seen {
        int state;
        intptr_t a, b;
        // reporter is the thread that ran OnState; synced is the thread that ran OnSync, and stays
        // 0 until then.
        DWORD reporter, synced;
    };
    // Holds the latest state until OnSync copies it into seen. A state whose sync call never runs
    // is therefore absent from seen.
    Seen pending = {};
    std::vector<Seen> seen;
    // Returned to TNuvra by OnState, so a test can make UpdateState fail.
    int answer = 1;

    static int OnState(void *owner, int state, void *a, void *b)
    {
        StateWatcher *w = static_cast<StateWatcher *>(owner);
        w->pending = {state, reinterpret_cast<intptr_t>(a), reinterpret_cast<intptr_t>(b), GetCurrentThreadId(), 0};
        return w->answer;
    }
    static void OnSync(void *owner)
    {
        StateWatcher *w = static_cast<StateWatcher *>(owner);
        w->pending.synced = GetCurrentThreadId();
        w->seen.push_back(w->pending);
    }
    void Attach(TNuvra *nuvra)
    {
        // Assigns the callback members directly instead of through SetFuncUpdateState.
        nuvra->funcUpdateState = {&StateWatcher::OnState, this};
        nuvra->funcToSync = {&StateWatcher::OnSync, this};
    }
};

TEST_F(TNuvraTest, UpdateStateCallsTheOwner)
{
    // With no callbacks installed, UpdateState reports success.
    EXPECT_EQ(1, nuvra->UpdateState(8, nullptr, nullptr)) << "no callbacks: nothing to do";

    StateWatcher w;
    w.Attach(nuvra);
    w.answer = 0;
    // The pointer arguments carry plain integers, and the watcher reads them back through
    // intptr_t.
    EXPECT_EQ(0, nuvra->UpdateState(1, (void *)3, (void *)10)) << "the owner's flag is the result";
    ASSERT_EQ(1u, w.seen.size());
    EXPECT_EQ(1, w.seen[0].state);
    EXPECT_EQ(3, w.seen[0].a);
    EXPECT_EQ(10, w.seen[0].b);
    EXPECT_EQ(GetCurrentThreadId(), w.seen[0].synced) << "without a loader the sync call runs at once";

    // The list requests report through the client's hook, which leads here.
    w.answer = 1;
    // Conex's owner hook is bound to TNuvra, so calling it directly must add a second entry to
    // seen.
    EXPECT_EQ(1, nuvra->Conex.funcOwnerState(nuvra->Conex.funcOwnerData, 1, (void *)0, (void *)2));
    EXPECT_EQ(2u, w.seen.size());
}

// Adapts the loader to the void-pointer signature of Thread.Start. Its result is dropped; the
// tests read it from the final state instead.
void RunVersionCheck(void *nuvra, void *identify)
{
    static_cast<TNuvra *>(nuvra)->Load_VersionCheck_Thread(static_cast<TNRIdentify *>(identify));
}

TEST_F(TNuvraTest, VersionCheckStatesArriveOnTheMainThread)
{
    struct Case {
        const char *what;
        bool offer;
        bool knownMachine;
        intptr_t result, isNewVersion;
    } cases[] = {
        {"new version", true, true, 1, 1},
        {"current version", false, true, 1, 0},
        {"authentication refused", true, false, 0, 0},
    };
    // The main-thread message machinery must exist before a loader sends its sync calls.
    ASSERT_EQ(1, TPlatMainThread::Init());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.offer)
            Offer(MakeInstaller(4096));
        else
            Withdraw();
        TNRIdentify unknown; // never updated: its dna is empty and the service refuses it
        TNRIdentify *identify = c.knownMachine ? &nuvra->Identify : &unknown;
        // Reset so that a flag left by the previous case cannot pass for this case's result.
        nuvra->IsNewVersion = 0;
        StateWatcher w;
        // A new watcher for each case, so seen holds only this run's states.
        w.Attach(nuvra);
        std::string checksBefore = service.Admin("requests?endpoint=versioncheck");

        ASSERT_EQ(1, nuvra->Thread.Start(&RunVersionCheck, nuvra, identify));
        DWORD start = GetTickCount();
        // Pumps messages in 20 ms slices. The loader's sync calls run only while the main thread
        // does this. The loop gives up after 30 s.
        while (nuvra->Thread.IsRunning() && GetTickCount() - start < 30000)
            TPlatMainThread::ProcessMessages(20);
        ASSERT_EQ(0, nuvra->Thread.IsRunning());

        // A check yields exactly two states: 8 at the start with both values 0, then 9 with the
        // result and the new-version flag.
        ASSERT_EQ(2u, w.seen.size());
        EXPECT_EQ(8, w.seen[0].state);
        EXPECT_EQ(0, w.seen[0].a);
        EXPECT_EQ(0, w.seen[0].b);
        EXPECT_EQ(9, w.seen[1].state);
        EXPECT_EQ(c.result, w.seen[1].a);
        EXPECT_EQ(c.isNewVersion, w.seen[1].b);
        for (const StateWatcher::Seen &s : w.seen) {
            // Each state was reported on the loader's thread but synced on this one.
            EXPECT_NE(GetCurrentThreadId(), s.reporter) << "state " << s.state << " comes from the loader";
            EXPECT_EQ(GetCurrentThreadId(), s.synced) << "state " << s.state << " is applied on the main thread";
        }
        if (!c.knownMachine) {
            // The refusal comes from the desktop authentication, and the loader stops before its
            // version request.
            EXPECT_EQ(400, nuvra->Conex.Request_CodErro) << "the desktop authentication's answer";
            EXPECT_EQ(checksBefore, service.Admin("requests?endpoint=versioncheck")) << "no version request was sent";
        }
    }
    EXPECT_EQ(1, TPlatMainThread::Close());
}

// The owner of a loader that is about to be destroyed: what the loader reported (on its own
// thread) and what reached the main thread.
struct LoaderWatch {
    // A manual-reset event, initially clear. The first report sets it, and it stays set for the
    // test's wait.
    HANDLE reported = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Opened lazily by the first report, on the loader's own thread. With SYNCHRONIZE it can be
    // waited on even after that thread has exited.
    HANDLE loader = nullptr; // the loader's thread, to see whether it is still there
    std::vector<int> states;
    std::vector<int> synced;
    std::vector<DWORD> syncThreads;

    ~LoaderWatch()
    {
        CloseHandle(reported);
        if (loader)
            CloseHandle(loader);
    }
    // A zero-timeout wait: the thread has ended exactly when its handle is signalled.
    bool LoaderEnded() const { return loader && WaitForSingleObject(loader, 0) == WAIT_OBJECT_0; }
    static int OnState(void *owner, int state, void *, void *)
    {
        LoaderWatch *w = static_cast<LoaderWatch *>(owner);
        if (!w->loader)
            w->loader = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
        w->states.push_back(state);
        SetEvent(w->reported);
        return 1;
    }
    static void OnSync(void *owner)
    {
        LoaderWatch *w = static_cast<LoaderWatch *>(owner);
        // Records -1 if a sync call ever arrives before any state.
        w->synced.push_back(w->states.empty() ? -1 : w->states.back());
        w->syncThreads.push_back(GetCurrentThreadId());
    }
    void Attach(TNuvra *nuvra)
    {
        nuvra->funcUpdateState = {&LoaderWatch::OnState, this};
        nuvra->funcToSync = {&LoaderWatch::OnSync, this};
    }
};

TEST_F(TNuvraTest, DestroyWhileTheLoaderWaitsForTheMainThread)
{
    ASSERT_EQ(1, TPlatMainThread::Init());
    LoaderWatch w;
    w.Attach(nuvra);
    std::string authBefore = service.Admin("requests?endpoint=desktopauth");
    ASSERT_EQ(1, nuvra->Thread.Start(&RunVersionCheck, nuvra, &nuvra->Identify));
    // The loader reports its first state and waits for the main thread, which takes nothing.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(w.reported, 10000));
    // With no handles and QS_SENDMESSAGE, this returns once a sent message is queued for this
    // thread, without dispatching it. The loader is then blocked on its sync call.
    ASSERT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_SENDMESSAGE));

    // Captures error-level logging, so the time-limit message can be shown to be absent.
    LogCapture log(DEBUG_ERRO_0);
    DWORD start = GetTickCount();
    EXPECT_EQ(1, TNuvra::Destroy(nuvra, 5000));
    DWORD took = GetTickCount() - start;
    // Cleared so that TearDown does not destroy the freed object again.
    nuvra = nullptr;
    EXPECT_LT(took, 5000u);
    EXPECT_TRUE(w.LoaderEnded()) << "the loader was gone before the object was freed";
    EXPECT_EQ(std::vector<int>{8}, w.states) << "the stopped loader reported nothing more";
    EXPECT_TRUE(w.synced.empty()) << "its waiting call was dropped, not run on any thread";
    // No desktop authentication was recorded, so the loader stopped before that step.
    EXPECT_EQ(authBefore, service.Admin("requests?endpoint=desktopauth")) << "it stopped before its next step";
    EXPECT_EQ(std::string::npos, log.Text().find("tempo limite")) << log.Text();
    EXPECT_EQ(1, TPlatMainThread::Close());
}

TEST_F(TNuvraTest, DestroyWhileTheLoaderIsInAServiceExchange)
{
    struct Case {
        const char *what;
        int delay;             // of the desktop authentication's answer
        unsigned int limit;    // of the destruction
        int freed;
    } cases[] = {
        {"the exchange ends within the limit", 1500, 8000, 1},
        {"the exchange outlasts the limit: the object stays with its loader", 4000, 800, 0},
    };
    ASSERT_EQ(1, TPlatMainThread::Init());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A separate object for each case, sharing the fixture's config; the fixture's own nuvra
        // is left alone.
        TNuvra *n = new TNuvra(config);
        n->Identify.Update();
        LoaderWatch w;
        w.Attach(n);
        std::string checksBefore = service.Admin("requests?endpoint=versioncheck");
        // Delays the next desktop authentication answer by the case's delay in milliseconds.
        service.Admin("faults", ("{\"endpoint\":\"desktopauth\",\"kind\":\"delay\",\"times\":1,\"ms\":" +
                                 std::to_string(c.delay) + "}").c_str());
        ASSERT_EQ(1, n->Thread.Start(&RunVersionCheck, n, &n->Identify));
        unsigned int mark;
        TimerStart(mark);
        // Pumps until state 8 has been synced, giving up after 10 s.
        while (w.synced.empty() && !TimerCheck(mark, 10000))
            TPlatMainThread::ProcessMessages(10);
        ASSERT_EQ(std::vector<int>{8}, w.synced);
        // Gives the loader time to send the authentication request and wait in the delayed
        // exchange.
        Sleep(300); // the loader is waiting for the service's answer

        LogCapture log(DEBUG_ERRO_0);
        DWORD start = GetTickCount();
        int freed = TNuvra::Destroy(n, c.limit);
        DWORD took = GetTickCount() - start;
        EXPECT_EQ(c.freed, freed);
        // Destroy may overrun its limit by up to a second before this check fails.
        EXPECT_LT(took, c.limit + 1000);
        EXPECT_EQ(c.freed == 1, w.LoaderEnded()) << "freed exactly when the loader was gone";
        if (!freed) {
            // When the object is kept, Destroy waited for the whole limit; 10 ms allows for
            // tick-count granularity.
            EXPECT_GE(took + 10, c.limit);
            EXPECT_NE(std::string::npos, log.Text().find("TNuvra n\xE3o ser\xE1 liberado")) << log.Text();
            // Left allocated on purpose: the loader ends inside it, and then it can go.
            EXPECT_EQ(1, n->Thread.Join(15000));
            EXPECT_EQ(1, TNuvra::Destroy(n, 0));
        }
        EXPECT_EQ(std::vector<int>{8}, w.states) << "nothing reported after the stop";
        EXPECT_EQ(std::vector<int>{8}, w.synced);
        // No version request was recorded, so the stopped loader sent nothing after the exchange.
        EXPECT_EQ(checksBefore, service.Admin("requests?endpoint=versioncheck")) << "no step after the exchange";
    }
    EXPECT_EQ(1, TPlatMainThread::Close());
}

// Our provider's certificates in the user's "MY" store: none before and after the test.
class TNuvraStoreTest : public TNuvraTest {
protected:
    // A second provider name that Load_CertStore must leave out.
    static constexpr const char *OTHER_PROVIDER = "Outro Provedor de Teste";
    void SetUp() override
    {
        TNuvraTest::SetUp();
        Clean();
    }
    void TearDown() override
    {
        Clean();
        TNuvraTest::TearDown();
    }
    // Deletes, straight through crypt32, every certificate of "MY" bound to one of the two
    // providers: the prefix's store outlives the test process. Deleted after the enumeration
    // (Wine's enumeration may return a certificate deleted under it again) and committed (Wine
    // writes deletions of a system store only then).
    static void Clean()
    {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "MY");
        ASSERT_NE(nullptr, store);
        std::vector<PCCERT_CONTEXT> doomed;
        PCCERT_CONTEXT context = nullptr;
        while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
            DWORD len = 0;
            // Certificates with no key-provider property are skipped.
            if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &len))
                continue;
            std::vector<BYTE> info(len);
            if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, info.data(), &len))
                continue;
            const wchar_t *name = reinterpret_cast<const CRYPT_KEY_PROV_INFO *>(info.data())->pwszProvName;
            std::string narrow;
            // Keeps only the low byte of each wide character, which is enough to compare these
            // ASCII names.
            for (; name && *name; name++)
                narrow += (char)(*name & 0xFF);
            if (narrow == NR_CSP_NAME || narrow == OTHER_PROVIDER)
                doomed.push_back(CertDuplicateCertificateContext(context));
        }
        for (PCCERT_CONTEXT c : doomed)
            EXPECT_TRUE(CertDeleteCertificateFromStore(c));
        EXPECT_TRUE(CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr));
        CertCloseStore(store, 0);
    }
    bool NewCertificate(TCertificate *cert)
    {
        // Asks the service for a new certificate with a 1024-bit key. The PEM comes back
        // JSON-escaped, so its literal \n sequences become newlines.
        std::string view = service.Admin("accounts/demo/certificates", R"({"bits":1024})");
        std::string pem = std::regex_replace(JsonMember(view, "pem"), std::regex(R"(\\n)"), "\n");
        TArvoMemory data;
        data.AddString(pem.c_str());
        // An empty PEM fails the call before any load is tried.
        return !pem.empty() && cert->LoadCert_FromMemory(&data);
    }
};

TEST_F(TNuvraStoreTest, LoadCertStoreWithoutOurCertificates)
{
    // The list's former content does not survive the load.
    ASSERT_NE(nullptr, nuvra->listCertStore.AddNewCert());
    EXPECT_EQ(1, nuvra->Load_CertStore());
    EXPECT_EQ(0, nuvra->listCertStore.Count());
}

TEST_F(TNuvraStoreTest, LoadCertStoreKeepsOnlyOurProvider)
{
    TCertificate ours, other;
    ASSERT_TRUE(NewCertificate(&ours));
    ASSERT_TRUE(NewCertificate(&other));
    ASSERT_EQ(1, nuvra->CertStore.InstallCert(&ours, "MY", NR_CSP_NAME));
    // Both certificates go into the same store and differ only in their provider name.
    ASSERT_EQ(1, nuvra->CertStore.InstallCert(&other, "MY", OTHER_PROVIDER));

    ASSERT_EQ(1, nuvra->Load_CertStore());
    ASSERT_EQ(1, nuvra->listCertStore.Count());
    // The single entry is the certificate of our provider, matched by serial number and SHA-1
    // print.
    EXPECT_STREQ(ours.SerialNumber.Text(), nuvra->listCertStore.Get(0)->SerialNumber.Text());
    EXPECT_STREQ(ours.PrintSHA1.Text(), nuvra->listCertStore.Get(0)->PrintSHA1.Text());
}

} // namespace
