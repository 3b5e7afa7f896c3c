/*
 * Drives TArvoIPC, a named-pipe channel, as server and as client, both inside this process and
 * against copies of the test program run as child processes. Child starts the same executable
 * filtered to the disabled TArvoIPCChild.DISABLED_Role test and hands it a role through an
 * environment variable; RunChild then serves, tries to serve, runs clients in a row or idles, and
 * reports through its exit code. Handler is the server callback: it records each request under its
 * mutex, sets events the tests wait on, and reacts to CLOSE, WAIT, STOP and QUIT. Ask wraps one
 * round trip, and ConnectSoon retries a connect while a child server starts.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PlatRotinas.h"
#include "TArvoIPC.h"
#include "TPlatLock.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// Upper bound in milliseconds on every wait, so a peer that hangs fails a test instead of blocking
// the run.
const DWORD WAIT_LIMIT = 10000;
// Set only around CreateProcessA: the child gets the role in its copy of the environment, and this
// process's environment is left as it was.
const char CHILD_VARIABLE[] = "ORBEL_IPC_CHILD";

// A pipe name of this test program's own, new at every call.
std::string PipeName(const char *what)
{
    // The process id plus a counter keeps names apart between tests of one run and between test
    // programs running at the same time.
    static int counter = 0;
    char name[128];
    snprintf(name, sizeof name, "orbel_ipc_test_%lu_%s_%d", (unsigned long)GetCurrentProcessId(), what, ++counter);
    return name;
}

// The user of this process as SID text.
std::string OwnUserSid()
{
    // The union gives TOKEN_USER 256 bytes of room, because the SID follows the structure in the
    // same buffer; if it needs more, GetTokenInformation fails and an empty text is returned.
    HANDLE token;
    union {
        TOKEN_USER user;
        char room[256];
    } me;
    DWORD size = 0;
    char *text = nullptr;
    std::string sid;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        if (GetTokenInformation(token, TokenUser, &me, sizeof me, &size) &&
            ConvertSidToStringSidA(me.user.User.Sid, &text)) {
            sid = text;
            LocalFree(text);
        }
        CloseHandle(token);
    }
    return sid;
}

// The mandatory integrity level of this process (the label's last sub-authority).
DWORD OwnIntegrity()
{
    HANDLE token;
    union {
        TOKEN_MANDATORY_LABEL label;
        char room[256];
    } info;
    DWORD size = 0, level = 0;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        if (GetTokenInformation(token, TokenIntegrityLevel, &info, sizeof info, &size))
            level = *GetSidSubAuthority(info.label.Label.Sid, (DWORD)*GetSidSubAuthorityCount(info.label.Label.Sid) - 1);
        CloseHandle(token);
    }
    return level;
}

DWORD Since(DWORD start)
{
    // The unsigned subtraction stays right across a wrap of the tick counter.
    return GetTickCount() - start;
}

// The server side of the tests. Replies "OK:" + request (cut to the buffer's size), with these
// exceptions: "CLOSE" closes the connection, "WAIT" holds until released, "STOP" stops the
// server serving it (stopServer), "QUIT" signals quit.
struct Handler {
    // Bumped with InterlockedIncrement because each connection calls the handler from its own
    // thread; tests read it after the replies have come.
    volatile LONG calls = 0;
    TPlatMutex mutex;     // guards what follows: connections call the handler at once
    // -1 and 0xFFFFFFFF mark "not called yet", so a check cannot pass on a default value.
    int lastLen = -1;
    int lastTerminatedAt = -1;
    int lastReplyRoom = -1;
    DWORD lastIntegrity = 0xFFFFFFFF;
    std::string last;

    // Manual-reset events that start unset: once set they stay set, so a test that begins waiting
    // after the handler fired still sees it.
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE quit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Used only by the STOP command; set it before CreateServer when that command is sent.
    TArvoIPC *stopServer = nullptr;
    int stopResult = -1;
    DWORD stopMillis = 0;

    ~Handler()
    {
        // Release is set first, so a handler still held in WAIT is let go.
        SetEvent(release);
        CloseHandle(entered);
        CloseHandle(release);
        CloseHandle(quit);
        CloseHandle(done);
    }

    static int Run(void *context, char *request, int lenRequest, char *reply, int *lenReply)
    {
        Handler *h = static_cast<Handler *>(context);
        InterlockedIncrement(&h->calls);
        std::string text(request, (size_t)lenRequest);
        {
            TPlatLock lock(h->mutex);
            h->lastLen = lenRequest;
            // strlen lets a test confirm the server put a zero right behind the request.
            h->lastTerminatedAt = (int)strlen(request);
            // On entry *lenReply is the room the server offers for the reply.
            h->lastReplyRoom = *lenReply;
            // Read on the connection's thread, where the caller's integrity is known.
            h->lastIntegrity = TArvoIPClient::CallerIntegrity();
            h->last = text;
        }
        // Set before any command is acted on, so a test can wait until WAIT is really holding.
        SetEvent(h->entered);
        int result = 1;
        if (text == "CLOSE") {
            // 0 asks the server to close this connection; the reply is still written, but the
            // client never sees it.
            result = 0;
        } else if (text == "WAIT") {
            // Bounded by WAIT_LIMIT so a release that never comes cannot hang the thread.
            WaitForSingleObject(h->release, WAIT_LIMIT);
        } else if (text == "STOP") {
            DWORD start = GetTickCount();
            // The server is stopped from inside its own handler; the result and the time it took
            // are kept for the test.
            h->stopResult = h->stopServer->StopServer() ? 1 : 0;
            h->stopMillis = Since(start);
        } else if (text == "QUIT") {
            SetEvent(h->quit);
        }
        // The "OK:" prefix adds three characters, so a request of IPC_BUFFER_SIZE gets a reply cut
        // to IPC_BUFFER_SIZE that lacks its last three characters.
        std::string answer = ("OK:" + text).substr(0, IPC_BUFFER_SIZE);
        memcpy(reply, answer.data(), answer.size());
        *lenReply = (int)answer.size();
        // Set last, after the reply is in place, so waiting on it shows the handler has finished.
        SetEvent(h->done);
        return result;
    }
};

// One command and its reply on a connected client; "<failed>" when ProcessMessage fails.
std::string Ask(TArvoIPC &client, const std::string &command)
{
    char reply[IPC_BUFFER_SIZE];
    // The whole buffer is offered; on success len holds the reply's length.
    int len = sizeof reply;
    if (!client.ProcessMessage(command.data(), (int)command.size(), reply, &len))
        return "<failed>";
    return std::string(reply, (size_t)len);
}

// Connects, retrying while the server (of another process) is still starting.
bool ConnectSoon(TArvoIPC &client)
{
    DWORD start = GetTickCount();
    // Tries every 20 ms until WAIT_LIMIT has passed.
    while (!client.Connect()) {
        if (Since(start) > WAIT_LIMIT)
            return false;
        Sleep(20);
    }
    return true;
}

// ---------------------------------------------------------------- the second process

// What a copy of this program started by Child does; the result is its exit code.
//   serve NAME          serves NAME until "QUIT" arrives: 0, or 2 when it could not serve
//   create NAME         tries to serve NAME: exit code 1 when it could, 0 when refused
//   clients NAME COUNT  COUNT clients in a row, one command each: 0, or 100 + i when the i-th
//                       could not connect, 200 + i when its reply was wrong
//   idle                does nothing for a while
int RunChild(const std::string &role)
{
    char verb[32] = {}, name[200] = {};
    int count = 0;
    // The widths 31 and 199 keep the reads inside the buffers; when the count is missing it stays
    // 0.
    sscanf(role.c_str(), "%31s %199s %d", verb, name, &count);
    std::string what = verb;
    // One handler for every role, though only serve and create hand it to a server.
    Handler handler;
    if (what == "serve") {
        TArvoIPC server(name);
        if (!server.CreateServer(&Handler::Run, &handler))
            return 2;
        // 3 means no QUIT came within 60 s, 4 that stopping failed, and 2 that the name could not
        // be served.
        if (WaitForSingleObject(handler.quit, 60000) != WAIT_OBJECT_0)
            return 3;
        return server.StopServer() ? 0 : 4;
    }
    if (what == "create") {
        TArvoIPC server(name);
        return server.CreateServer(&Handler::Run, &handler) ? 1 : 0;
    }
    if (what == "clients") {
        for (int i = 0; i < count; i++) {
            // A new object each round, so each of the COUNT commands travels on a connection of
            // its own.
            TArvoIPC client(name);
            if (!client.Connect())
                return 100 + i;
            // The index and pid make each command unique, so a reply meant for another client or
            // round would not match.
            std::string command = "n=" + std::to_string(i) + " pid=" + std::to_string(GetCurrentProcessId());
            if (Ask(client, command) != "OK:" + command)
                return 200 + i;
        }
        return 0;
    }
    if (what == "idle") {
        Sleep(WAIT_LIMIT);
        return 0;
    }
    return 9;
}

// Runs only in a copy started by Child (with the role in CHILD_VARIABLE).
TEST(TArvoIPCChild, DISABLED_Role)
{
    char role[512];
    DWORD n = GetEnvironmentVariableA(CHILD_VARIABLE, role, sizeof role);
    // With no role set, or one too long, the test only skips, so running the disabled tests by
    // hand does no harm.
    if (n == 0 || n >= sizeof role)
        GTEST_SKIP() << "only for a copy started by the IPC tests";
    fflush(stdout);
    // ExitProcess ends at once with the role's code, skipping gtest's own reporting; stdout is
    // flushed first so earlier output is not lost.
    ExitProcess((UINT)RunChild(role));
}

// A copy of this test program running one role of RunChild.
class Child {
public:
    explicit Child(const std::string &role, bool inheritHandles = false)
    {
        char exe[MAX_PATH];
        GetModuleFileNameA(nullptr, exe, sizeof exe);
        // The same executable, filtered to the one disabled test that runs the role.
        std::string line = std::string("\"") + exe +
                           "\" --gtest_filter=TArvoIPCChild.DISABLED_Role --gtest_also_run_disabled_tests";
        SetEnvironmentVariableA(CHILD_VARIABLE, role.c_str());
        STARTUPINFOA si;
        memset(&si, 0, sizeof si);
        si.cb = sizeof si;
        memset(&pi, 0, sizeof pi);
        // inheritHandles is passed straight through; only the access test asks for it.
        started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, inheritHandles, 0, nullptr, nullptr, &si, &pi);
        SetEnvironmentVariableA(CHILD_VARIABLE, nullptr);
    }
    ~Child()
    {
        if (!started)
            return;
        // A child still running when the test ends is killed with code 99 before its handles are
        // closed.
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(pi.hProcess, 99);
            WaitForSingleObject(pi.hProcess, WAIT_LIMIT);
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool Started() const { return started != FALSE; }
    // The exit code once it ended; STILL_ACTIVE when it did not end in time.
    DWORD ExitCode()
    {
        if (!started)
            return (DWORD)-1;
        // Waits up to three times WAIT_LIMIT, since a child may run a whole series of clients.
        if (WaitForSingleObject(pi.hProcess, WAIT_LIMIT * 3) != WAIT_OBJECT_0)
            return STILL_ACTIVE;
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return code;
    }

private:
    BOOL started = FALSE;
    PROCESS_INFORMATION pi;
};

// Empty fixture, so every TEST_F below runs with the OrbelTest base's setup and teardown.
class TArvoIPCTest : public OrbelTest {};

// ---------------------------------------------------------------- client without server

TEST_F(TArvoIPCTest, ConnectWithoutServerFailsAndLogsTheSystemErrorText)
{
    std::string name = PipeName("none");
    SetLastError(ERROR_FILE_NOT_FOUND);
    // The system text for ERROR_FILE_NOT_FOUND is taken beforehand, since the client's log line
    // must embed exactly this text.
    std::string systemText = rot_GetLastErrorText();
    ASSERT_GT(systemText.size(), strlen("0x00000002: ")) << "the system has a text for the error";

    LogCapture log(DEBUG_ERRO_0);
    TArvoIPC client(name.c_str());
    EXPECT_FALSE(client.Connect());
    EXPECT_EQ(std::vector<std::string>{"Falha no CreateFileA, NameIPC=[" + std::string(client.pathPipe) +
                                       "], GetLastError=[" + systemText + "]"},
              log.Lines());
    // Not connected, so ProcessMessage fails.
    EXPECT_EQ("<failed>", Ask(client, "OPEN"));
    // Disconnect on an object that never connected still reports success.
    EXPECT_TRUE(client.Disconnect());
}

// ---------------------------------------------------------------- between two processes

TEST_F(TArvoIPCTest, CommandsAndRepliesWithAServerInAnotherProcess)
{
    std::string name = PipeName("child_serves");
    Child child("serve " + name);
    ASSERT_TRUE(child.Started());
    TArvoIPC client(name.c_str());
    ASSERT_TRUE(ConnectSoon(client));
    EXPECT_FALSE(client.Connect()) << "already connected";

    const char *commands[] = {"OPEN", "OPEN_TOINSTALL", "x", "UNKNOWN COMMAND WITH SPACES"};
    for (const char *command : commands)
        EXPECT_EQ(std::string("OK:") + command, Ask(client, command));

    // Neither another object of this process nor a second connection changes who serves.
    Handler handler;
    // A second object in this process cannot take the name from the child.
    TArvoIPC rival(name.c_str());
    EXPECT_FALSE(rival.CreateServer(&Handler::Run, &handler));
    TArvoIPC second(name.c_str());
    ASSERT_TRUE(second.Connect());
    EXPECT_EQ("OK:second", Ask(second, "second"));
    // The second connection was served by the child, since this process's handler was never
    // called.
    EXPECT_EQ(0, handler.calls);

    // The server stops as soon as it has the command: its reply may never leave.
    EXPECT_TRUE(client.ProcessMessage("QUIT", 4, nullptr, nullptr));
    EXPECT_EQ(0u, child.ExitCode()) << "the server process stopped cleanly";
    EXPECT_EQ("<failed>", Ask(client, "OPEN")) << "the connection went with the server";
    client.Disconnect();
    EXPECT_FALSE(client.Connect()) << "nobody serves the name any more";
    // The name is free once the child has stopped, so this process may serve it now.
    EXPECT_TRUE(rival.CreateServer(&Handler::Run, &handler)) << "the name is free again";
}

TEST_F(TArvoIPCTest, ManyQuickClientsFromOtherProcesses)
{
    std::string name = PipeName("many");
    Handler handler;
    TArvoIPC server(name.c_str());
    ASSERT_TRUE(server.CreateServer(&Handler::Run, &handler));

    // Three processes at once, each connecting 20 times in a row as fast as it can.
    const int perChild = 20;
    Child a("clients " + name + " " + std::to_string(perChild));
    Child b("clients " + name + " " + std::to_string(perChild));
    Child c("clients " + name + " " + std::to_string(perChild));
    ASSERT_TRUE(a.Started() && b.Started() && c.Started());
    EXPECT_EQ(0u, a.ExitCode());
    EXPECT_EQ(0u, b.ExitCode());
    EXPECT_EQ(0u, c.ExitCode());
    // 3 children × 20 commands, every one of them reaching this handler.
    EXPECT_EQ(3 * perChild, handler.calls);

    // A resident server must not keep a connection object per client it ever had: the ended
    // ones are freed as new clients come.
    DWORD start = GetTickCount();
    int kept;
    do {
        TArvoIPC client(name.c_str());
        ASSERT_TRUE(client.Connect());
        EXPECT_EQ("OK:again", Ask(client, "again"));
        {
            // Count is read under the list's own mutex, so it is never read mid-change.
            TPlatLock lock(server.clientes.mutex);
            kept = server.clientes.Count;
        }
        Sleep(20);
    } while (kept > 2 && Since(start) < WAIT_LIMIT);
    EXPECT_LE(kept, 2);
    EXPECT_TRUE(server.StopServer());
}

TEST_F(TArvoIPCTest, OnlyOneServerPerName)
{
    std::string name = PipeName("single");
    Handler handler;
    TArvoIPC first(name.c_str());
    ASSERT_TRUE(first.CreateServer(&Handler::Run, &handler));
    EXPECT_FALSE(first.CreateServer(&Handler::Run, &handler)) << "already serving";
    EXPECT_FALSE(first.Connect()) << "a server object is no client";

    TArvoIPC sameProcess(name.c_str());
    EXPECT_FALSE(sameProcess.CreateServer(&Handler::Run, &handler));
    // The child's exit code is 1 when it could serve and 0 when it was refused.
    Child otherProcess("create " + name);
    ASSERT_TRUE(otherProcess.Started());
    EXPECT_EQ(0u, otherProcess.ExitCode()) << "the other process was refused the name";

    TArvoIPC client(name.c_str());
    ASSERT_TRUE(client.Connect());
    EXPECT_EQ("OK:who", Ask(client, "who"));
    EXPECT_FALSE(client.CreateServer(&Handler::Run, &handler)) << "a connected client is no server";

    EXPECT_TRUE(first.StopServer());
    EXPECT_TRUE(sameProcess.CreateServer(&Handler::Run, &handler)) << "free once the first stopped";
    Child afterwards("create " + name);
    EXPECT_EQ(0u, afterwards.ExitCode());
}

// ---------------------------------------------------------------- messages

TEST_F(TArvoIPCTest, RequestsUpToTheFullSizeReachTheHandlerTerminated)
{
    std::string name = PipeName("sizes");
    Handler handler;
    TArvoIPC server(name.c_str());
    ASSERT_TRUE(server.CreateServer(&Handler::Run, &handler));
    TArvoIPC client(name.c_str());
    ASSERT_TRUE(client.Connect());

    // The sizes reach up to the full buffer; the short request last shows that nothing from a
    // full-size one is left over.
    const int sizes[] = {1, 2, IPC_BUFFER_SIZE - 1, IPC_BUFFER_SIZE, 3};
    for (int size : sizes) {
        SCOPED_TRACE(size);
        std::string command((size_t)size, 'x');
        // The letters cycle, so a shifted or lost byte changes the text.
        for (int i = 0; i < size; i++)
            command[(size_t)i] = (char)('a' + i % 26);
        std::string reply = Ask(client, command);
        {
            TPlatLock lock(handler.mutex);
            EXPECT_EQ(size, handler.lastLen);
            EXPECT_EQ(size, handler.lastTerminatedAt) << "a zero right behind the request";
            EXPECT_EQ(command, handler.last);
            EXPECT_EQ(IPC_BUFFER_SIZE, handler.lastReplyRoom);
        }
        // Replies of the full size come back whole too.
        EXPECT_EQ(("OK:" + command).substr(0, IPC_BUFFER_SIZE), reply);
    }

    LONG calls = handler.calls;
    // One byte over the limit is refused before sending: the handler's call count is unchanged and
    // the connection still works.
    std::string tooLong(IPC_BUFFER_SIZE + 1, 'y');
    EXPECT_EQ("<failed>", Ask(client, tooLong)) << "more than a message holds is refused";
    EXPECT_EQ(calls, handler.calls);
    EXPECT_EQ("OK:still", Ask(client, "still"));
}

TEST_F(TArvoIPCTest, ReplyLongerThanTheCallersBufferFailsAndIsDiscarded)
{
    std::string name = PipeName("short_reply");
    Handler handler;
    TArvoIPC server(name.c_str());
    ASSERT_TRUE(server.CreateServer(&Handler::Run, &handler));
    TArvoIPC client(name.c_str());
    ASSERT_TRUE(client.Connect());

    // 600 bytes come back as a reply of 603, more than the 256 offered: the call fails, len
    // becomes 0, and the excess is drained, as the next reply shows.
    std::string command(600, 'q');
    char reply[256];
    int len = sizeof reply;
    EXPECT_FALSE(client.ProcessMessage(command.data(), (int)command.size(), reply, &len));
    EXPECT_EQ(0, len);
    EXPECT_EQ("OK:next", Ask(client, "next")) << "no leftover of the long reply";
}

TEST_F(TArvoIPCTest, ProcessMessageWithoutCommandReadsNothing)
{
    std::string name = PipeName("nocommand");
    Handler handler;
    TArvoIPC server(name.c_str());
    ASSERT_TRUE(server.CreateServer(&Handler::Run, &handler));
    TArvoIPC client(name.c_str());
    ASSERT_TRUE(client.Connect());
    EXPECT_EQ("OK:first", Ask(client, "first"));

    struct {
        const char *command;
        int len;
    } cases[] = {{nullptr, 0}, {nullptr, 4}, {"PING", 0}, {"PING", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        char reply[8];
        memset(reply, 'Z', sizeof reply);
        int len = sizeof reply;
        EXPECT_FALSE(client.ProcessMessage(c.command, c.len, reply, &len));
        EXPECT_EQ((int)sizeof reply, len);
        EXPECT_EQ(std::string(sizeof reply, 'Z'), std::string(reply, sizeof reply)) << "buffer untouched";
    }
    EXPECT_EQ(1, handler.calls) << "nothing was sent";
    EXPECT_EQ("OK:second", Ask(client, "second")) << "and nothing is left to read";
}

TEST_F(TArvoIPCTest, HandlerReturningZeroClosesOnlyThatConnection)
{
    std::string name = PipeName("close");
    LogCapture log(DEBUG_INFO_L); // outlives the server's threads
    Handler handler;
    TArvoIPC server(name.c_str());
    ASSERT_TRUE(server.CreateServer(&Handler::Run, &handler));
    TArvoIPC closing(name.c_str()), other(name.c_str());
    ASSERT_TRUE(closing.Connect());
    ASSERT_TRUE(other.Connect());
    EXPECT_EQ("OK:before", Ask(closing, "before"));
    // The handler returns 0 for CLOSE, so the server closes this connection without an answer.
    EXPECT_EQ("<failed>", Ask(closing, "CLOSE")) << "no reply: the server closed the connection";
    EXPECT_EQ("<failed>", Ask(closing, "after")) << "and it stays closed";
    bool logged = false;
    // Looks for the server's line about closing the client's connection among everything logged.
    for (const std::string &line : log.Lines())
        logged = logged || line == "Encerrando conexao do client pelo Server";
    EXPECT_TRUE(logged);

    // The other connection and a new one are served as before.
    EXPECT_EQ("OK:other", Ask(other, "other"));
    TArvoIPC later(name.c_str());
    ASSERT_TRUE(later.Connect());
    EXPECT_EQ("OK:later", Ask(later, "later"));
    EXPECT_TRUE(closing.Disconnect());
    // After Disconnect the same object may connect again.
    EXPECT_TRUE(closing.Connect()) << "the object connects anew";
    EXPECT_EQ("OK:again", Ask(closing, "again"));
}

// ---------------------------------------------------------------- who may use the pipe

TEST_F(TArvoIPCTest, PipeIsReservedToTheCurrentUser)
{
    std::string name = PipeName("acl");
    Handler handler;
    TArvoIPC server(name.c_str());
    ASSERT_TRUE(server.CreateServer(&Handler::Run, &handler));

    // The pipe is opened directly, as a client, only to read its descriptor.
    HANDLE pipe = CreateFileA(server.pathPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, pipe);
    // LABEL_SECURITY_INFORMATION brings the integrity label, which is kept in the SACL.
    const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;
    PACL dacl = nullptr, sacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ((DWORD)ERROR_SUCCESS, GetSecurityInfo(pipe, SE_KERNEL_OBJECT, what, nullptr, nullptr, &dacl, &sacl, &sd));
    char *text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, what, &text, nullptr)) {
        // The descriptor in SDDL form goes into the test report, to help when a later check fails.
        RecordProperty("descriptor", text);
        LocalFree(text);
    }

    HANDLE token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    union {
        TOKEN_USER user;
        char room[256];
    } me;
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, &me, sizeof me, &size));
    CloseHandle(token);

    ASSERT_NE(nullptr, dacl) << "an access list, not a null one that lets everybody in";
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "no entries inherited from elsewhere";
    // Exactly one entry, an allow for this process's own user.
    ASSERT_EQ(1, dacl->AceCount);
    ACE_HEADER *ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void **>(&ace)));
    ASSERT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->AceType);
    ACCESS_ALLOWED_ACE *allowed = reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace);
    EXPECT_TRUE(EqualSid(me.user.User.Sid, &allowed->SidStart)) << "the current user, nobody else";

    // Where the system keeps the label (Wine drops it), it lets low integrity in, write
    // included, and nothing lower.
    if (sacl && sacl->AceCount > 0) {
        ASSERT_EQ(1, sacl->AceCount);
        ASSERT_TRUE(GetAce(sacl, 0, reinterpret_cast<void **>(&ace)));
        ASSERT_EQ(SYSTEM_MANDATORY_LABEL_ACE_TYPE, ace->AceType);
        SYSTEM_MANDATORY_LABEL_ACE *label = reinterpret_cast<SYSTEM_MANDATORY_LABEL_ACE *>(ace);
        EXPECT_EQ((DWORD)SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, label->Mask);
        PSID low = nullptr;
        // The well-known low-integrity label SID.
        ASSERT_TRUE(ConvertStringSidToSidA("S-1-16-4096", &low));
        EXPECT_TRUE(EqualSid(low, &label->SidStart));
        LocalFree(low);
    }
    LocalFree(sd);
    CloseHandle(pipe);
    // Opening and closing the pipe by hand never called the handler.
    EXPECT_EQ(0, handler.calls);

    // No handle of the server goes to a child started with inheritance: it would keep the name
    // taken after the server stopped.
    Child inheriting("idle", true);
    ASSERT_TRUE(inheriting.Started());
    EXPECT_TRUE(server.StopServer());
    TArvoIPC next(name.c_str());
    EXPECT_TRUE(next.CreateServer(&Handler::Run, &handler));
}

// Another user's updater must neither share our pipe nor be taken for ours.
TEST_F(TArvoIPCTest, PipeNameIsTheUsersAndSessionsOwn)
{
    const std::string sid = OwnUserSid();
    ASSERT_EQ(0u, sid.find("S-1-")) << sid;
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    TArvoIPC ipc("IPC_Orbel");
    EXPECT_EQ("\\\\.\\pipe\\IPC_Orbel." + sid + "." + std::to_string(session), std::string(ipc.pathPipe));
}

TEST_F(TArvoIPCTest, ClientTrustsOnlyAServerRunningAsItsOwnUser)
{
    const std::string sid = OwnUserSid();
    ASSERT_FALSE(sid.empty());
    std::string name = PipeName("peer");
    Child child("serve " + name);
    ASSERT_TRUE(child.Started());
    TArvoIPC client(name.c_str());
    ASSERT_TRUE(ConnectSoon(client)) << "a server of our user in another process is trusted";
    EXPECT_EQ("OK:hello", Ask(client, "hello"));

    // The check itself, on a pipe opened by hand to that server.
    HANDLE pipe = CreateFileA(client.pathPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, pipe);
    HANDLE notAPipe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    struct {
        const char *what;
        HANDLE handle;
        std::string user;
        bool trusted;
    } cases[] = {
        {"our user", pipe, sid, true},
        {"the system account", pipe, "S-1-5-18", false},
        {"another user of the machine", pipe, sid.substr(0, sid.rfind('-') + 1) + "1001", false},
        {"no user", pipe, "", false},
        {"not a pipe", notAPipe, sid, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // ServerRunsAs checks the handle's server process against the SID text; the event, a
        // handle that is no pipe, is refused.
        EXPECT_EQ(c.trusted, TArvoIPC::ServerRunsAs(c.handle, c.user.c_str()));
    }
    CloseHandle(notAPipe);
    CloseHandle(pipe);
    // QUIT makes the child exit 0, as the exit-code check after it expects.
    EXPECT_TRUE(client.ProcessMessage("QUIT", 4, nullptr, nullptr));
    EXPECT_EQ(0u, child.ExitCode());
}

// The handler learns the integrity of the process that sent the request, and nothing on any
// other thread.
TEST_F(TArvoIPCTest, HandlerLearnsTheCallersIntegrity)
{
    std::string name = PipeName("integrity");
    Handler handler;
    TArvoIPC server(name.c_str());
    ASSERT_TRUE(server.CreateServer(&Handler::Run, &handler));
    TArvoIPC client(name.c_str());
    ASSERT_TRUE(client.Connect());
    EXPECT_EQ("OK:who", Ask(client, "who"));
    const DWORD own = OwnIntegrity();
    // A normal process is at least at low integrity, so the handler's value comes from a real
    // caller.
    EXPECT_GE(own, (DWORD)SECURITY_MANDATORY_LOW_RID);
    {
        TPlatLock lock(handler.mutex);
        EXPECT_EQ(own, handler.lastIntegrity);
    }
    // A thread that serves no connection gets SECURITY_MANDATORY_UNTRUSTED_RID.
    EXPECT_EQ((DWORD)SECURITY_MANDATORY_UNTRUSTED_RID, TArvoIPClient::CallerIntegrity()) << "not a connection's thread";
}

// ---------------------------------------------------------------- limits

TEST_F(TArvoIPCTest, ConnectionsBeyondTheLimitWaitForOneToEnd)
{
    std::string name = PipeName("cap");
    Handler handler;
    TArvoIPC server(name.c_str());
    // Set before CreateServer, so the cap applies from the first connection on.
    server.MaxConnections = 2;
    ASSERT_TRUE(server.CreateServer(&Handler::Run, &handler));
    TArvoIPC first(name.c_str()), second(name.c_str()), third(name.c_str());
    ASSERT_TRUE(first.Connect());
    ASSERT_TRUE(second.Connect());
    EXPECT_EQ("OK:1", Ask(first, "1"));
    EXPECT_EQ("OK:2", Ask(second, "2"));

    DWORD start = GetTickCount();
    EXPECT_FALSE(third.Connect()) << "two connections are open already";
    // The refused client returns within 3 s rather than waiting for a place.
    EXPECT_LT(Since(start), 3000u) << "the client gives up in time";
    EXPECT_EQ("OK:still", Ask(first, "still")) << "the open ones are served as before";

    first.Disconnect();
    // A place is free again once the first disconnects.
    ASSERT_TRUE(ConnectSoon(third)) << "room again once one ended";
    EXPECT_EQ("OK:3", Ask(third, "3"));
    EXPECT_TRUE(server.StopServer());
}

TEST_F(TArvoIPCTest, IdleConnectionIsClosedAndFreesItsPlace)
{
    std::string name = PipeName("idle");
    Handler handler;
    TArvoIPC server(name.c_str());
    server.MaxConnections = 1;
    // Set before CreateServer; a connection silent for 1500 ms is closed.
    server.IdleTimeout = 1500;
    ASSERT_TRUE(server.CreateServer(&Handler::Run, &handler));

    // One that keeps talking stays, longer than the idle time in all.
    TArvoIPC talker(name.c_str());
    ASSERT_TRUE(talker.Connect());
    // Each gap is 300 ms, well below IdleTimeout, so the talker keeps its place.
    for (int i = 0; i < 5; i++) {
        if (i > 0)
            Sleep(300);
        EXPECT_EQ("OK:" + std::to_string(i), Ask(talker, std::to_string(i)));
    }
    // Silent now, it still holds the only place for a while...
    DWORD quiet = GetTickCount();
    TArvoIPC newcomer(name.c_str());
    EXPECT_FALSE(newcomer.Connect());
    // The newcomer must be refused well before the idle time ends, or the next checks could not
    // tell the two apart.
    ASSERT_LT(Since(quiet), 1400u) << "too slow to tell";
    // ...until it has been silent for the idle time: then it is closed, and the place is free.
    ASSERT_TRUE(ConnectSoon(newcomer));
    // 1400 rather than 1500 leaves room for the coarse tick counter.
    EXPECT_GE(Since(quiet), 1400u);
    EXPECT_EQ("OK:next", Ask(newcomer, "next"));
    EXPECT_EQ("<failed>", Ask(talker, "late"));
    // 5 commands from the talker plus 1 from the newcomer; "late" never reached the handler.
    EXPECT_EQ(6, handler.calls);
    EXPECT_TRUE(server.StopServer());
}

// ---------------------------------------------------------------- shutdown

TEST_F(TArvoIPCTest, StopEndsTheServerAndItsConnectionsAtOnce)
{
    std::string name = PipeName("stop");
    Handler handler;
    TArvoIPC server(name.c_str());
    ASSERT_TRUE(server.CreateServer(&Handler::Run, &handler));
    TArvoIPC idle(name.c_str()), talked(name.c_str());
    ASSERT_TRUE(idle.Connect());
    ASSERT_TRUE(talked.Connect());
    EXPECT_EQ("OK:hello", Ask(talked, "hello"));

    DWORD start = GetTickCount();
    EXPECT_TRUE(server.StopServer());
    EXPECT_LT(Since(start), 2000u);
    // Nothing is left to stop, so a second StopServer returns false.
    EXPECT_FALSE(server.StopServer()) << "nothing left to stop";
    EXPECT_EQ("<failed>", Ask(idle, "late"));
    EXPECT_EQ("<failed>", Ask(talked, "late"));
    TArvoIPC newcomer(name.c_str());
    EXPECT_FALSE(newcomer.Connect());
    // Only "hello" reached the handler.
    EXPECT_EQ(1, handler.calls);

    // The same object serves again, and its destructor stops it the same way.
    start = GetTickCount();
    {
        TArvoIPC again(name.c_str());
        ASSERT_TRUE(again.CreateServer(&Handler::Run, &handler));
        ASSERT_TRUE(newcomer.Connect());
        EXPECT_EQ("OK:newcomer", Ask(newcomer, "newcomer"));
    }
    EXPECT_LT(Since(start), 2000u);
    EXPECT_EQ("<failed>", Ask(newcomer, "late"));
    // The first object, stopped earlier, can serve the name again.
    EXPECT_TRUE(server.CreateServer(&Handler::Run, &handler));
}

TEST_F(TArvoIPCTest, StopDoesNotWaitLongerThanItsLimitForABusyHandler)
{
    std::string name = PipeName("busy");
    Handler handler;
    TArvoIPC server(name.c_str());
    // Stop waits at most 300 ms for a busy connection.
    server.StopTimeout = 300;
    ASSERT_TRUE(server.CreateServer(&Handler::Run, &handler));
    TArvoIPC client(name.c_str());
    ASSERT_TRUE(client.Connect());
    // WAIT is sent with no reply buffer; waiting on entered makes sure the handler is inside and
    // holding.
    ASSERT_TRUE(client.ProcessMessage("WAIT", 4, nullptr, nullptr));
    ASSERT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(handler.entered, WAIT_LIMIT));

    DWORD start = GetTickCount();
    EXPECT_FALSE(server.StopServer()) << "one connection was still busy";
    DWORD took = Since(start);
    // 250 rather than 300 leaves room for the coarse tick counter.
    EXPECT_GE(took, 250u);
    EXPECT_LT(took, 2000u);
    EXPECT_NE((DWORD)WAIT_OBJECT_0, WaitForSingleObject(handler.done, 0)) << "the handler was not cut short";

    // Once released, the connection ends on its own without calling the handler again.
    SetEvent(handler.release);
    ASSERT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(handler.done, WAIT_LIMIT));
    // Polls a few times while the released connection closes.
    for (int i = 0; i < 5 && Ask(client, "more") != "<failed>"; i++)
        Sleep(20);
    EXPECT_EQ("<failed>", Ask(client, "more"));
    // The "more" requests never reached the handler.
    EXPECT_EQ(1, handler.calls);
}

// A provider asks while it holds its session: a server that takes the command and never
// answers must not hold it up for longer than the client's limit.
TEST_F(TArvoIPCTest, ServerThatDoesNotAnswerFailsTheRequestInTime)
{
    std::string name = PipeName("mute");
    Handler handler;
    TArvoIPC server(name.c_str());
    ASSERT_TRUE(server.CreateServer(&Handler::Run, &handler));
    TArvoIPC client(name.c_str());
    ASSERT_TRUE(client.Connect());
    // Set after Connect; an answer is awaited for at most 800 ms.
    client.ReplyTimeout = 800;
    LogCapture log(DEBUG_ERRO_0);
    DWORD start = GetTickCount();
    EXPECT_EQ("<failed>", Ask(client, "WAIT"));
    DWORD took = Since(start);
    EXPECT_GE(took, 700u);
    EXPECT_LT(took, 3000u);
    EXPECT_NE(std::string::npos, log.Text().find("Tempo esgotado aguardando o servidor IPC")) << log.Text();

    // The late reply can never pass for the next command's: that connection is gone.
    SetEvent(handler.release);
    ASSERT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(handler.done, WAIT_LIMIT));
    // active is 0: after the timeout the client dropped the connection.
    EXPECT_EQ(0, client.active);
    EXPECT_EQ("<failed>", Ask(client, "next"));
    // A new connection works at once.
    ASSERT_TRUE(client.Connect());
    EXPECT_EQ("OK:next", Ask(client, "next"));
}

TEST_F(TArvoIPCTest, HandlerMayStopItsOwnServer)
{
    std::string name = PipeName("selfstop");
    Handler handler;
    TArvoIPC server(name.c_str());
    // Set before CreateServer so the STOP handler can reach the server.
    handler.stopServer = &server;
    ASSERT_TRUE(server.CreateServer(&Handler::Run, &handler));
    TArvoIPC client(name.c_str());
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(client.ProcessMessage("STOP", 4, nullptr, nullptr));
    ASSERT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(handler.done, WAIT_LIMIT));

    // 0 because its own connection is still running inside the handler.
    EXPECT_EQ(0, handler.stopResult) << "its own connection is left to end by itself";
    EXPECT_LT(handler.stopMillis, 2000u) << "without waiting for itself";
    TArvoIPC newcomer(name.c_str());
    // Even so, the server takes no new connections, and the name is free for a successor.
    EXPECT_FALSE(newcomer.Connect());
    TArvoIPC successor(name.c_str());
    EXPECT_TRUE(successor.CreateServer(&Handler::Run, &handler));
}

} // namespace
