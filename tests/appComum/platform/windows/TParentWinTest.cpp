/*
 * Tests TParentWin, which picks the window an operation is parented to and its title, using real
 * Win32 windows registered in this process. FakeWindowProc answers WM_GETOBJECT with a
 * FakeAccessible built from browserElements, so a window of the browser class exposes an address
 * bar through the accessibility interface. WindowThread hosts such a window on another apartment
 * thread, so calls reach it through a COM proxy, as with another application. WM_HANG, with the
 * hangEntered and hangRelease events, blocks a host's thread to check that title lookup and
 * ParentEnable do not wait on it. Each test sets browserElements and its windows first, then calls
 * ParentSetWND, Update and the getters in that order.
 */
#include <windows.h>
#include <oleacc.h>

#include <cstring>
#include <map>
#include <string>

#include "TParentWin.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// One accessible element of the fake browser: what it answers for its name and value, and
// whether it is a full object of its own or a simple element answered by its parent.
struct FakeElement {
    std::wstring name;
    std::wstring value;
    // When false, get_accChild answers S_FALSE and the caller must ask the client object for the
    // name and value by child id.
    bool ownObject;
};

// A minimal IAccessible: the client object of the fake browser window (children by id) or
// one of its child objects (name and value of itself).
class FakeAccessible : public IAccessible {
public:
    // A null self makes the client object, which answers by child id; otherwise the object is that
    // child, gets an empty map and answers only for CHILDID_SELF. The count starts at 1 for the
    // creator.
    FakeAccessible(const std::map<LONG, FakeElement> &elements, const FakeElement *self)
        : refs(1), children(elements), own(self ? *self : FakeElement{}), isChild(self != nullptr) {}
    virtual ~FakeAccessible() = default;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IDispatch)) ||
            IsEqualIID(riid, __uuidof(IAccessible))) {
            *ppv = static_cast<IAccessible *>(this);
            // QueryInterface hands out a new reference, as COM requires, for each of the three
            // interfaces the object implements.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The object frees itself at the last release, so since the count starts at 1, each new
        // must be matched by exactly one Release.
        LONG left = InterlockedDecrement(&refs);
        if (left == 0)
            delete this;
        return (ULONG)left;
    }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override { if (count) *count = 0; return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) override
    {
        return E_NOTIMPL;
    }

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch **parent) override { *parent = nullptr; return S_FALSE; }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG *count) override { *count = (LONG)children.size(); return S_OK; }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT varChild, IDispatch **child) override
    {
        *child = nullptr;
        const FakeElement *e = Find(varChild);
        if (!e)
            return E_INVALIDARG;
        if (!e->ownObject)
            return S_FALSE; // a simple element: its parent answers for it
        *child = new FakeAccessible({}, e);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT varID, BSTR *name) override
    {
        // Self gives a child object its own element for CHILDID_SELF; on the client object
        // CHILDID_SELF counts as unknown, and other ids are looked up among the children.
        const FakeElement *e = Self(varID);
        if (!e)
            return E_INVALIDARG;
        *name = SysAllocString(e->name.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT varID, BSTR *value) override
    {
        const FakeElement *e = Self(varID);
        if (!e)
            return E_INVALIDARG;
        *value = SysAllocString(e->value.c_str());
        return S_OK;
    }
    // The rest of IAccessible is not needed by these tests and reports E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT, VARIANT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT, VARIANT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR *, VARIANT, LONG *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT, BSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE accSelect(LONG, VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE accLocation(LONG *, LONG *, LONG *, LONG *, VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE accNavigate(LONG, VARIANT, VARIANT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG, LONG, VARIANT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    LONG refs;
    std::map<LONG, FakeElement> children;
    FakeElement own;
    bool isChild;

    const FakeElement *Find(const VARIANT &id) const
    {
        // Only VT_I4 ids are looked up; any other variant type counts as unknown.
        if (V_VT(&id) != VT_I4)
            return nullptr;
        auto it = children.find(V_I4(&id));
        return it == children.end() ? nullptr : &it->second;
    }
    const FakeElement *Self(const VARIANT &id) const
    {
        if (V_VT(&id) == VT_I4 && V_I4(&id) == CHILDID_SELF)
            return isChild ? &own : nullptr;
        return Find(id);
    }
};

// The elements the fake browser window exposes and how often it was asked.
std::map<LONG, FakeElement> browserElements;
// Counts requests for the client object and is reset in SetUp, so a test can tell whether and how
// often TParentWin asked.
int getObjectCalls = 0;

// Posted to a window, it blocks its thread (no more messages taken) until hangRelease is set.
const UINT WM_HANG = WM_APP + 1;
// Manual-reset events, reset in HangHost before each use: hangEntered signals that the window
// thread is inside WM_HANG, and hangRelease lets it return.
HANDLE hangEntered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
HANDLE hangRelease = CreateEventA(nullptr, TRUE, FALSE, nullptr);

LRESULT CALLBACK FakeWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_HANG) {
        SetEvent(hangEntered);
        // The wait is capped at 60 seconds, so a test that never releases the thread cannot hang
        // it forever.
        WaitForSingleObject(hangRelease, 60000);
        return 0;
    }
    // Only requests for the client object are answered; other object ids go to DefWindowProcA.
    if (msg == WM_GETOBJECT && (LONG)lParam == OBJID_CLIENT) {
        getObjectCalls++;
        // Each new client copies browserElements as they are now, so a test must set them before
        // TParentWin asks.
        FakeAccessible *client = new FakeAccessible(browserElements, nullptr);
        // LresultFromObject takes its own reference for the requester, so the creation reference
        // is released right after.
        LRESULT result = LresultFromObject(__uuidof(IAccessible), wParam, client);
        client->Release();
        return result;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The window class whose address bar is read; windows of any other class, such as OTHER_CLASS,
// give only their window text.
const char *const BROWSER_CLASS = "Chrome_WidgetWin_1";
const char *const OTHER_CLASS = "OrbelJanelaComum";

class TParentWinTest : public OrbelTest {
protected:
    void SetUp() override
    {
        OrbelTest::SetUp();
        browserElements.clear();
        getObjectCalls = 0;
        // Both classes share FakeWindowProc. RegisterClassA fails for a class an earlier test
        // already registered, which leaves that class in place, and the result is not checked.
        for (const char *name : {BROWSER_CLASS, OTHER_CLASS}) {
            WNDCLASSA wc = {};
            wc.lpfnWndProc = FakeWindowProc;
            wc.hInstance = GetModuleHandleA(nullptr);
            wc.lpszClassName = name;
            RegisterClassA(&wc);
        }
    }
    void TearDown() override
    {
        // Only windows that still exist are destroyed, since some tests destroy their own.
        for (HWND h : windows)
            if (IsWindow(h))
                DestroyWindow(h);
        OrbelTest::TearDown();
    }
    // Windows made here belong to the test thread; visible is needed only where a window must be
    // able to reach the foreground.
    HWND NewWindow(const char *className, const char *text, bool visible = false)
    {
        HWND h = CreateWindowExA(0, className, text, WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0), 10, 10, 300,
                                 200, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        windows.push_back(h);
        return h;
    }
    std::vector<HWND> windows;
};

// The wide URL is what the fake address bar returns. The narrow one is the title TParentWin must
// store, with the two accented characters as single bytes.
const wchar_t *const URL_WIDE = L"https://portal.exemplo.com.br/assinar?doc=42&a\u00e7\u00e3o=1";
const char *const URL_NARROW = "https://portal.exemplo.com.br/assinar?doc=42&a\xe7\xe3o=1";

// A window on a thread of its own, with its own apartment and message loop, as the window
// of another application is.
class WindowThread {
public:
    // The constructor waits until the thread has made its window, so hwnd is set on return; after
    // 10 seconds it returns anyway, possibly with hwnd null, which the tests assert on.
    WindowThread(const char *className, const char *text) : cls(className), title(text)
    {
        ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread = CreateThread(nullptr, 0, Run, this, 0, &threadId);
        WaitForSingleObject(ready, 10000);
    }
    ~WindowThread()
    {
        // WM_CLOSE destroys the window on its own thread, then WM_QUIT, posted to the thread
        // because it has no window, ends the GetMessageA loop.
        if (hwnd)
            PostMessageA(hwnd, WM_CLOSE, 0, 0);
        PostThreadMessageA(threadId, WM_QUIT, 0, 0);
        WaitForSingleObject(thread, 10000);
        CloseHandle(thread);
        CloseHandle(ready);
    }
    HWND hwnd = nullptr;

private:
    static DWORD WINAPI Run(void *param)
    {
        WindowThread *self = static_cast<WindowThread *>(param);
        // A single-threaded apartment with a message loop lets COM marshal IAccessible calls from
        // the test thread to this one through a proxy.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        self->hwnd = CreateWindowExA(0, self->cls, self->title, WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr,
                                     nullptr, GetModuleHandleA(nullptr), nullptr);
        SetEvent(self->ready);
        MSG msg;
        // GetMessageA returns 0 on WM_QUIT and -1 on error; either one ends the loop.
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        CoUninitialize();
        return 0;
    }
    const char *cls;
    const char *title;
    HANDLE ready = nullptr;
    HANDLE thread = nullptr;
    DWORD threadId = 0;
};

TEST_F(TParentWinTest, BrowserAddressBarBecomesTheTitle)
{
    // The cases cover the names accepted for the address bar (one English and two Portuguese
    // wordings), an unrelated control at the first id, a simple element answered by the client
    // object, and a bar present only at the second id.
    struct Case {
        const char *what;
        std::map<LONG, FakeElement> elements;
    } cases[] = {
        {"English name, child object at -74", {{-74, {L"Address and search bar", URL_WIDE, true}}}},
        {"first id is another control, Portuguese name at -75",
         {{-74, {L"Voltar", L"", true}}, {-75, {L"Barra de pesquisa e endere\u00e7o", URL_WIDE, true}}}},
        {"simple element answered by the client object",
         {{-74, {L"Barra de endere\u00e7o e pesquisa", URL_WIDE, false}}}},
        {"no element at -74", {{-75, {L"Address and search bar", URL_WIDE, false}}}},
    };
    // Each case runs on a window owned by another thread and on one owned by the test thread,
    // since one reaches the fake through a proxy and the other directly.
    for (const Case &c : cases) {
        browserElements = c.elements;
        // The browser's window served by another thread (through a proxy), and by this one.
        WindowThread other(BROWSER_CLASS, "Navegador - Pagina");
        HWND own = NewWindow(BROWSER_CLASS, "Navegador - Pagina");
        for (HWND browser : {other.hwnd, own}) {
            const char *where = browser == own ? "same thread" : "other thread";
            ASSERT_NE(nullptr, browser) << where;
            TParentWin parent;
            // TryGetBrowserURL returns 1 when it finds the address bar, and stores the narrow URL
            // as the title in place of the window text.
            EXPECT_EQ(1, parent.TryGetBrowserURL(browser)) << c.what << ", " << where;
            EXPECT_STREQ(URL_NARROW, parent.TitleParentWnd.Text()) << c.what << ", " << where;

            // Update takes the same path for the window handed in.
            TParentWin viaUpdate;
            // ParentSetWND only records the window; Update then resolves hParentWnd and the title.
            viaUpdate.ParentSetWND(browser);
            viaUpdate.Update();
            EXPECT_EQ(browser, viaUpdate.hParentWnd) << c.what << ", " << where;
            EXPECT_STREQ(URL_NARROW, viaUpdate.ParentGetTitle()) << c.what << ", " << where;
        }
    }
}

// What a provider does with the window that asked, on a thread of its own: it disables the
// window while it waits for the user, and enables it again at the end. `between` runs in the
// middle (the host's thread starts waiting for the provider there).
struct ParentWinRun {
    HWND hwnd;
    std::string title;
    void (*between)();

    // Runs the sequence on a fresh thread, so the test thread can time it and release the host;
    // the title is copied out before the window is disabled.
    static DWORD WINAPI Run(void *param)
    {
        ParentWinRun *r = static_cast<ParentWinRun *>(param);
        TParentWin parent;
        parent.ParentSetWND(r->hwnd);
        parent.Update();
        r->title = parent.ParentGetTitle();
        // ParentEnable(0) disables the window and ParentEnable(1) enables it; neither may wait for
        // a blocked host thread.
        parent.ParentEnable(0);
        if (r->between)
            r->between();
        parent.ParentEnable(1);
        return 0;
    }
};

// Blocks the window's thread inside WM_HANG and returns once it is there; both events are reset
// first so a signal left from an earlier case does not count.
void HangHost(HWND hwnd)
{
    ResetEvent(hangRelease);
    ResetEvent(hangEntered);
    PostMessageA(hwnd, WM_HANG, 0, 0);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hangEntered, 10000));
}

HWND hostOfRun = nullptr;
bool hostDisabled = false;

// The host's window was disabled while its thread still took messages; then its thread blocks.
void DisabledThenHostBlocks()
{
    // Polls up to 250 times every 20 ms, about 5 seconds, for the disable to take effect while the
    // host still takes messages.
    for (int i = 0; i < 250 && IsWindowEnabled(hostOfRun); i++)
        Sleep(20);
    // Saved for the test thread, which checks it after the runner ends.
    hostDisabled = !IsWindowEnabled(hostOfRun);
    HangHost(hostOfRun);
}

// The host application's thread is blocked (say, waiting for the signature being asked for):
// finding its title and disabling and enabling its window must not wait for it, and the window
// ends enabled once the host takes its messages again.
TEST_F(TParentWinTest, BlockedHostWindowNeitherBlocksNorStaysDisabled)
{
    // An address bar is on offer, yet a blocked browser window must still give its plain window
    // text.
    browserElements = {{-74, {L"Address and search bar", URL_WIDE, true}}};
    struct Case {
        const char *cls;
        bool blockedFromTheStart; // else it blocks after the window was disabled
    } cases[] = {{OTHER_CLASS, true}, {BROWSER_CLASS, true}, {OTHER_CLASS, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cls) + (c.blockedFromTheStart ? ", blocked from the start" : ", blocked later"));
        WindowThread host(c.cls, "Aplicativo parado");
        ASSERT_NE(nullptr, host.hwnd);
        hostOfRun = host.hwnd;
        hostDisabled = false;
        if (c.blockedFromTheStart)
            HangHost(host.hwnd);

        // When the host is blocked from the start nothing runs in between; otherwise
        // DisabledThenHostBlocks waits for the disable and then blocks the host.
        ParentWinRun run = {host.hwnd, "", c.blockedFromTheStart ? nullptr : &DisabledThenHostBlocks};
        HANDLE runner = CreateThread(nullptr, 0, ParentWinRun::Run, &run, 0, nullptr);
        DWORD start = GetTickCount();
        // The wait is capped at 10 seconds, so a runner stuck on the host still lets the test
        // release it and report.
        bool ended = WaitForSingleObject(runner, 10000) == WAIT_OBJECT_0;
        DWORD took = GetTickCount() - start;
        // Released whether or not the runner ended, so that both the runner and the host thread
        // can finish before WindowThread's destructor waits on them.
        SetEvent(hangRelease); // the host takes messages again
        WaitForSingleObject(runner, 30000);
        CloseHandle(runner);

        EXPECT_TRUE(ended) << "still waiting for the host's window after " << took << " ms";
        // A host blocked from the start allows 3.5 seconds; the later case also spends up to about
        // 5 seconds polling in DisabledThenHostBlocks.
        EXPECT_LT(took, c.blockedFromTheStart ? 3500u : 8000u);
        EXPECT_EQ("Aplicativo parado", run.title) << "the window text, known without asking the window";
        if (!c.blockedFromTheStart) {
            EXPECT_TRUE(hostDisabled) << "disabled while the host still answered";
        }
        bool enabled = false;
        // Once hangRelease lets the host run, the pending enable must show within about 5 seconds.
        for (int i = 0; i < 250 && !(enabled = IsWindowEnabled(host.hwnd)); i++)
            Sleep(20);
        EXPECT_TRUE(enabled) << "the window is enabled again once its thread takes messages";
    }
}

TEST_F(TParentWinTest, BrowserWithoutAddressBarFallsBackToTheWindowText)
{
    // Neither element has an address-bar name, so both ids are asked and rejected, and each leaves
    // a log line with its name and value.
    browserElements = {{-74, {L"Voltar", L"", true}}, {-75, {L"Recarregar", L"x", false}}};
    HWND browser = NewWindow(BROWSER_CLASS, "Navegador - Pagina");
    LogCapture log(DEBUG_ERRO_0 | DEBUG_WARN_0 | DEBUG_INFO_0);
    TParentWin parent;
    EXPECT_EQ(0, parent.TryGetBrowserURL(browser));
    // A count of 2 means one client object request for each identifier tried.
    EXPECT_EQ(2, getObjectCalls) << "both identifiers are tried";

    parent.ParentSetWND(browser);
    parent.Update();
    // With no URL found, Update falls back to the window text.
    EXPECT_STREQ("Navegador - Pagina", parent.ParentGetTitle());
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Falha ao tentar recuperar URL, bstrName=[Voltar], bstrValue=[]\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Falha ao tentar recuperar URL, bstrName=[Recarregar], bstrValue=[x]\n"))
        << text;
}

TEST_F(TParentWinTest, OtherWindowClassesGiveTheirWindowText)
{
    browserElements = {{-74, {L"Address and search bar", URL_WIDE, true}}};
    HWND other = NewWindow(OTHER_CLASS, "Documento1 - Editor");
    TParentWin parent;
    // For another class TryGetBrowserURL returns 0 without asking the window for its accessible
    // object.
    EXPECT_EQ(0, parent.TryGetBrowserURL(other));
    EXPECT_EQ(0, getObjectCalls) << "only the browser's window class is asked";

    LogCapture log(DEBUG_INFO_0);
    parent.ParentSetWND(other);
    parent.Update();
    EXPECT_EQ(other, parent.hParentWnd);
    EXPECT_STREQ("Documento1 - Editor", parent.ParentGetTitle());
    char expected[160];
    // The expected lines print the handle with %p, as TParentWin's log does, so the texts must
    // match exactly.
    snprintf(expected, sizeof expected, "ParentWin.Update: Using hParentWndExtern=[%p]\n", (void *)other);
    EXPECT_NE(std::string::npos, log.Text().find(expected)) << log.Text();
    snprintf(expected, sizeof expected, "Achou Janela=[Documento1 - Editor], hParentWnd=[%p]\n", (void *)other);
    EXPECT_NE(std::string::npos, log.Text().find(expected)) << log.Text();
}

TEST_F(TParentWinTest, NoWindowGivesNoTitle)
{
    // A destroyed handle and a window with empty text both count as no window.
    HWND gone = NewWindow(OTHER_CLASS, "Fechada");
    DestroyWindow(gone);
    HWND untitled = NewWindow(OTHER_CLASS, "");
    for (HWND h : {gone, untitled}) {
        LogCapture log(DEBUG_ERRO_0);
        TParentWin parent;
        parent.ParentSetWND(h);
        parent.Update();
        EXPECT_EQ(nullptr, parent.hParentWnd);
        // TitleParentWnd keeps "UNKNOW" while ParentGetTitle reports "NO TITLE", so both are
        // checked.
        EXPECT_STREQ("UNKNOW", parent.TitleParentWnd.Text());
        EXPECT_STREQ("NO TITLE", parent.ParentGetTitle());
        // With no window, ParentEnable only logs, which gives the third expected line.
        parent.ParentEnable(0);

        // There must be exactly three error lines, from Update, ParentGetTitle and ParentEnable in
        // that order. The first names the handed-in handle twice; by the later lines hParentWnd
        // has been cleared to null.
        char expected[3][200];
        snprintf(expected[0], sizeof expected[0], "N\xE3o foi encontrado a janela. hParentWnd=[%p] hParentWndExtern=[%p]",
                 (void *)h, (void *)h);
        snprintf(expected[1], sizeof expected[1],
                 "ParentWin: N\xE3o foi encontrado a janela para ParentGetTitle, hParentWnd=[%p]", (void *)nullptr);
        snprintf(expected[2], sizeof expected[2],
                 "ParentWin: N\xE3o foi encontrado a janela para ParentEnable, hParentWnd=[%p] IsEnabled=[0]",
                 (void *)nullptr);
        std::vector<std::string> lines = log.Lines();
        ASSERT_EQ(3u, lines.size()) << log.Text();
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(expected[i], lines[i]);
    }
}

TEST_F(TParentWinTest, ParentEnableActsOnlyOnAWindowHandedIn)
{
    HWND handedIn = NewWindow(OTHER_CLASS, "Aplicativo");
    TParentWin parent;
    parent.ParentSetWND(handedIn);
    parent.Update();
    parent.ParentEnable(0);
    // A window that was handed in is disabled, then enabled again.
    EXPECT_FALSE(IsWindowEnabled(handedIn));
    parent.ParentEnable(1);
    EXPECT_TRUE(IsWindowEnabled(handedIn));

    HWND foreground = NewWindow(OTHER_CLASS, "Em primeiro plano", true);
    SetForegroundWindow(foreground);
    // The system can refuse SetForegroundWindow, and the rest of the test is skipped when it does.
    if (GetForegroundWindow() != foreground)
        GTEST_SKIP() << "no foreground window on this display";
    TParentWin byForeground;
    // With no window handed in, Update takes the foreground window and its title, but ParentEnable
    // leaves that window enabled.
    byForeground.Update();
    EXPECT_EQ(foreground, byForeground.hParentWnd);
    EXPECT_STREQ("Em primeiro plano", byForeground.ParentGetTitle());
    byForeground.ParentEnable(0);
    EXPECT_TRUE(IsWindowEnabled(foreground)) << "the foreground window is never disabled";

    // A window handed in wins over the foreground window.
    parent.Update();
    EXPECT_EQ(handedIn, parent.hParentWnd);
    EXPECT_STREQ("Aplicativo", parent.ParentGetTitle());
}

// What the CryptoAPI answers for the window an application set for its context.
HWND contextWindow = nullptr;
// Passed to ParentSetFuncReturnhWnd; it writes whatever contextWindow holds, which the test
// changes between Updates.
void WINAPI ContextWindow(HWND *phWnd)
{
    *phWnd = contextWindow;
}

// Without a window handed in, the title is this process's: the foreground window only when it
// is ours, else a window of ours, else the program's name; never another application's window.
TEST_F(TParentWinTest, AnotherProcesssForegroundWindowIsNeverTheTitle)
{
    // Puts a window of another process in the foreground; the test is skipped when the display
    // does not allow it.
    ForeignForegroundWindow foreign("Janela de outro processo");
    if (!foreign.InForeground())
        GTEST_SKIP() << "no window of another process reaches the foreground on this display";
    TParentWin parent;
    parent.Update();
    EXPECT_EQ(nullptr, parent.hParentWnd);
    // With only another process's window in front and none of ours, the title is this executable's
    // file name.
    EXPECT_STREQ("orbel_tests.exe", parent.ParentGetTitle()) << "no window of ours: the program's name";

    HWND hidden = NewWindow(OTHER_CLASS, "Janela escondida");
    HWND own = NewWindow(OTHER_CLASS, "Janela deste processo");
    // SW_SHOWNA shows the window without activating it, so the foreign window keeps the
    // foreground.
    ShowWindow(own, SW_SHOWNA);
    ASSERT_TRUE(foreign.InForeground()) << "ours stays behind";
    parent.Update();
    // Only a visible window of ours is taken; the hidden one exists but is passed over.
    EXPECT_EQ(own, parent.hParentWnd) << "a visible window of ours, not the hidden one " << hidden;
    EXPECT_STREQ("Janela deste processo", parent.ParentGetTitle());

    // A window the application set for its CryptoAPI context wins over both.
    contextWindow = hidden;
    // The callback is asked on each Update, and a window it gives wins even when hidden.
    parent.ParentSetFuncReturnhWnd(&ContextWindow);
    parent.Update();
    EXPECT_EQ(hidden, parent.hParentWnd);
    EXPECT_STREQ("Janela escondida", parent.ParentGetTitle());
    contextWindow = nullptr;
    // A null answer from the callback sends Update back to the visible window of ours.
    parent.Update();
    EXPECT_EQ(own, parent.hParentWnd) << "a context without a window falls back to ours";
}

TEST_F(TParentWinTest, SetWNDForgetsTheWindowFound)
{
    HWND first = NewWindow(OTHER_CLASS, "Primeira");
    TParentWin parent;
    parent.ParentSetWND(first);
    parent.Update();
    ASSERT_EQ(first, parent.hParentWnd);
    // ParentSetWND(nullptr) returns 1 and clears both the handed-in and the resolved handle, so
    // the title is back to "NO TITLE" without an Update.
    EXPECT_EQ(1, parent.ParentSetWND(nullptr));
    EXPECT_EQ(nullptr, parent.hParentWnd);
    EXPECT_EQ(nullptr, parent.hParentWndExtern);
    EXPECT_STREQ("NO TITLE", parent.ParentGetTitle());
}

} // namespace
