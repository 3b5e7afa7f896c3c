#include "TParentWin.h"

#include <oleacc.h>

#include <cstring>
#include <cwchar>

#include "TPlatLock.h"
#include "TPlatMutex.h"
#include "TPlatThreadLocal.h"
#include "TPlatTrace.h"

namespace {

const char *const TITLE_UNKNOWN = "UNKNOW";
const char *const BROWSER_CLASS = "Chrome_WidgetWin_1";

// How long the host's window may take to answer a message before it counts as not answering.
// The window belongs to the application that asked for the key: its thread may be the one
// waiting for this very request, so nothing here sends it a message without this limit.
const UINT HOST_REPLY_MS = 1000;

// Accessible children of the browser's client object that may hold the address bar.
const LONG ADDRESS_BAR_CHILD_IDS[] = {-74, -75};

// Names the address bar carries in the browser's languages.
const wchar_t *const ADDRESS_BAR_NAMES[] = {
    L"Address and search bar",
    L"Barra de pesquisa e endereço",
    L"Barra de endereço e pesquisa",
};

int IsAddressBarName(const wchar_t *name)
{
    if (!name)
        return 0;
    for (const wchar_t *known : ADDRESS_BAR_NAMES)
        if (wcscmp(name, known) == 0)
            return 1;
    return 0;
}

// The accessible object of the window's client area and the child id to ask it about, as
// AccessibleObjectFromEvent gives them, but the window is asked with a time limit: a child
// that is an object of its own comes with CHILDID_SELF, a simple element with its id on its
// parent's object. *answered is false when the window did not answer in time.
HRESULT ClientChild(HWND hwnd, LONG childId, IAccessible **acc, VARIANT *child, bool *answered)
{
    *acc = nullptr;
    DWORD_PTR lresult = 0;
    *answered = SendMessageTimeoutW(hwnd, WM_GETOBJECT, 0, (LPARAM)(LONG)OBJID_CLIENT, SMTO_NORMAL | SMTO_ABORTIFHUNG,
                                    HOST_REPLY_MS, &lresult) != 0;
    if (!*answered)
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    if (lresult == 0)
        return E_FAIL; // no accessible object of its own
    IAccessible *client = nullptr;
    HRESULT result = ObjectFromLresult((LRESULT)lresult, __uuidof(IAccessible), 0, reinterpret_cast<void **>(&client));
    if (FAILED(result) || !client)
        return FAILED(result) ? result : E_FAIL;
    V_VT(child) = VT_I4;
    V_I4(child) = childId;
    IDispatch *dispatch = nullptr;
    if (client->get_accChild(*child, &dispatch) == S_OK && dispatch) {
        IAccessible *own = nullptr;
        result = dispatch->QueryInterface(__uuidof(IAccessible), reinterpret_cast<void **>(&own));
        dispatch->Release();
        client->Release();
        if (FAILED(result) || !own)
            return FAILED(result) ? result : E_FAIL;
        V_I4(child) = CHILDID_SELF;
        *acc = own;
        return S_OK;
    }
    *acc = client;
    return S_OK;
}

// The first visible top-level window of a process, one with a title preferred. The titles
// come from what the system keeps for each window: no window is sent a message.
struct OwnWindowSearch {
    DWORD process;
    HWND titled;
    HWND untitled;

    static BOOL CALLBACK Visit(HWND hwnd, LPARAM param)
    {
        OwnWindowSearch *search = reinterpret_cast<OwnWindowSearch *>(param);
        DWORD owner = 0;
        if (!IsWindowVisible(hwnd) || !GetWindowThreadProcessId(hwnd, &owner) || owner != search->process)
            return TRUE;
        wchar_t text[2] = {};
        if (InternalGetWindowText(hwnd, text, 2) > 0) {
            search->titled = hwnd;
            return FALSE;
        }
        if (!search->untitled)
            search->untitled = hwnd;
        return TRUE;
    }
};

// The file name of the process's executable, without its folder, as 8-bit text.
int ProgramFileName(TArvoMemory *title)
{
    wchar_t path[MAX_PATH] = {};
    DWORD len = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (len == 0 || len >= MAX_PATH)
        return 0;
    const wchar_t *name = path;
    for (const wchar_t *c = path; *c; c++)
        if (*c == L'\\' || *c == L'/')
            name = c + 1;
    char text[MAX_PATH * 2] = {};
    int lenText = WideCharToMultiByte(CP_ACP, 0, name, -1, text, (int)sizeof text - 1, nullptr, nullptr);
    if (lenText <= 1)
        return 0;
    return title->LoadFromMemory(text, (unsigned int)(lenText - 1)) ? 1 : 0;
}

} // namespace

namespace {

// Orders the changes handed to helper threads: each one waits for the one before it, so an
// enabling never overtakes the disabling it undoes.
TPlatMutex &HelperLock()
{
    static TPlatMutex *lock = new TPlatMutex; // never destroyed: helpers may outlive the statics
    return *lock;
}
HANDLE lastHelper = nullptr; // under HelperLock

// How long a helper waits for the one before it (itself waiting for a host that does not take
// its messages) before it goes on.
const DWORD HELPER_ORDER_WAIT_MS = 5 * 60 * 1000;

struct EnableRequest {
    HWND hwnd;
    BOOL enable;
    HANDLE previous;
};

void EnableOnHelper(void *param, void *)
{
    EnableRequest *request = static_cast<EnableRequest *>(param);
    if (request->previous) {
        WaitForSingleObject(request->previous, HELPER_ORDER_WAIT_MS);
        CloseHandle(request->previous);
    }
    // Sent to the window's thread: returns once that thread has taken it.
    if (IsWindow(request->hwnd))
        EnableWindow(request->hwnd, request->enable);
    delete request;
}

// EnableWindow sends the window messages and waits for its thread: done here only for a
// window of the calling thread, else by a helper thread, so the caller never waits for a host
// thread that may itself be waiting for the caller.
void EnableWithoutWaiting(HWND hwnd, BOOL enable)
{
    if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId()) {
        EnableWindow(hwnd, enable);
        return;
    }
    TPlatLock lock(HelperLock());
    EnableRequest *request = new EnableRequest{hwnd, enable, nullptr};
    if (lastHelper)
        DuplicateHandle(GetCurrentProcess(), lastHelper, GetCurrentProcess(), &request->previous, SYNCHRONIZE, FALSE,
                        0);
    TPlatThreadLocal *helper = new TPlatThreadLocal();
    HANDLE handle = helper->IsCreated() ? static_cast<HANDLE>(helper->DuplicateThreadHandle()) : nullptr;
    helper->SetFuncProcess = &EnableOnHelper;
    helper->SetFuncParam = request;
    if (!handle || !helper->Start()) {
        LOG_ERRO("ParentWin: Falha ao iniciar a thread do ParentEnable, enable=[%d]\n", (int)enable);
        if (handle)
            CloseHandle(handle);
        if (request->previous)
            CloseHandle(request->previous);
        delete request;
        if (!helper->IsCreated())
            delete helper; // a created but unstarted thread stays suspended: its object is kept
        return;
    }
    if (lastHelper)
        CloseHandle(lastHelper);
    lastHelper = handle;
}

} // namespace

TParentWin::TParentWin()
    : hParentWnd(nullptr), hParentWndExtern(nullptr), funcReturnhWnd(nullptr), titleFromProgram(0), disableDepth(0),
      disabledWnd(nullptr)
{
    TRACE_L();
}

TParentWin::~TParentWin()
{
    TRACE_L();
    // A window disabled by this object never stays disabled.
    if (disabledWnd)
        EnableWithoutWaiting(disabledWnd, TRUE);
}

void TParentWin::Update()
{
    TRACE_L();
    TitleParentWnd.LoadFromMemory(TITLE_UNKNOWN, (unsigned int)strlen(TITLE_UNKNOWN));
    titleFromProgram = 0;
    HWND contextWnd = nullptr;
    if (!hParentWndExtern && funcReturnhWnd)
        funcReturnhWnd(&contextWnd);
    if (hParentWndExtern) {
        hParentWnd = hParentWndExtern;
        LOG_INFO("ParentWin.Update: Using hParentWndExtern=[%p]\n", (void *)hParentWnd);
    } else if (contextWnd) {
        hParentWnd = contextWnd;
        LOG_INFO("ParentWin.Update: Using FuncReturnhWnd=[%p]\n", (void *)hParentWnd);
    } else {
        hParentWnd = OwnProcessWindow();
        LOG_INFO("ParentWin.Update: Using OwnProcessWindow=[%p]\n", (void *)hParentWnd);
    }

    int found = 0;
    if (hParentWnd) {
        found = TryGetBrowserURL(hParentWnd);
        if (!found && GetWindowThreadProcessId(hParentWnd, nullptr) != 0) {
            // The text the system keeps for the window: asking the window itself sends it a
            // message, which a busy host would never answer.
            wchar_t wide[1024] = {};
            int lenWide = InternalGetWindowText(hParentWnd, wide, 1024);
            char text[2048] = {};
            int len = lenWide > 0 ? WideCharToMultiByte(CP_ACP, 0, wide, lenWide, text, (int)sizeof text - 1, nullptr,
                                                        nullptr)
                                  : 0;
            if (len > 0) {
                TitleParentWnd.LoadFromMemory(text, (unsigned int)len);
                LOG_INFO("Achou Janela=[%s], hParentWnd=[%p]\n", TitleParentWnd.Text(), (void *)hParentWnd);
                found = 1;
            }
        }
    }
    if (!found) {
        LOG_ERRO("Não foi encontrado a janela. hParentWnd=[%p] hParentWndExtern=[%p]\n", (void *)hParentWnd,
                 (void *)hParentWndExtern);
        hParentWnd = nullptr;
        if (!hParentWndExtern && ProgramFileName(&TitleParentWnd)) {
            titleFromProgram = 1;
            LOG_INFO("ParentWin.Update: Using o nome do programa=[%s]\n", TitleParentWnd.Text());
        }
    }
}

HWND TParentWin::OwnProcessWindow()
{
    const DWORD self = GetCurrentProcessId();
    HWND foreground = GetForegroundWindow();
    DWORD owner = 0;
    if (foreground && GetWindowThreadProcessId(foreground, &owner) && owner == self)
        return foreground;
    HWND active = GetActiveWindow();
    if (active)
        return active;
    OwnWindowSearch search = {self, nullptr, nullptr};
    EnumWindows(&OwnWindowSearch::Visit, reinterpret_cast<LPARAM>(&search));
    return search.titled ? search.titled : search.untitled;
}

int TParentWin::TryGetBrowserURL(HWND hTryGetURL)
{
    TRACE_L("hTryGetURL=[%p]", (void *)hTryGetURL);
    char className[51] = {};
    if (!hTryGetURL || GetClassNameA(hTryGetURL, className, sizeof className) <= 0 ||
        strcmp(className, BROWSER_CLASS) != 0)
        return TRACE_RET(0);

    // The accessibility objects are COM objects: make sure this thread has an apartment.
    HRESULT resultInit = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    int result = 0;
    for (LONG valRIID : ADDRESS_BAR_CHILD_IDS) {
        IAccessible *pAcc = nullptr;
        VARIANT varChild;
        VariantInit(&varChild);
        bool answered = true;
        HRESULT resultTmp = ClientChild(hTryGetURL, valRIID, &pAcc, &varChild, &answered);
        if (FAILED(resultTmp) || !pAcc) {
            LOG_ERRO("Erro na AccessibleObjectFromEvent, pAcc=[%p] resultTmp=[%d], valRIID=[%d]\n", (void *)pAcc,
                     (int)resultTmp, (int)valRIID);
            if (pAcc)
                pAcc->Release();
            VariantClear(&varChild);
            if (!answered) {
                // Asking again would only wait again.
                LOG_WARN("Janela nao respondeu em %u ms, hTryGetURL=[%p]\n", HOST_REPLY_MS, (void *)hTryGetURL);
                break;
            }
            continue;
        }

        BSTR bstrValue = nullptr;
        BSTR bstrName = nullptr;
        resultTmp = pAcc->get_accValue(varChild, &bstrValue);
        if (SUCCEEDED(resultTmp))
            resultTmp = pAcc->get_accName(varChild, &bstrName);
        if (FAILED(resultTmp)) {
            LOG_ERRO("Erro na pAcc->get_accValue, pAcc=[%p] resultTmp=[%d] valRIID=[%d]\n", (void *)pAcc,
                     (int)resultTmp, (int)valRIID);
        } else if (IsAddressBarName(bstrName)) {
            TitleParentWnd.Clear();
            for (const wchar_t *unit = bstrValue; unit && *unit; unit++)
                TitleParentWnd.AddByte((unsigned char)(*unit & 0xFF));
            LOG_WARN("Encontrou janela do navegado, TitleParentWnd=[%s]\n", TitleParentWnd.Text());
            result = 1;
        } else {
            LOG_WARN("Falha ao tentar recuperar URL, bstrName=[%ls], bstrValue=[%ls]\n", bstrName ? bstrName : L"",
                     bstrValue ? bstrValue : L"");
        }
        SysFreeString(bstrName);
        SysFreeString(bstrValue);
        pAcc->Release();
        VariantClear(&varChild);
        if (result)
            break;
    }

    if (SUCCEEDED(resultInit))
        CoUninitialize();
    return TRACE_RET(result);
}

const char *TParentWin::ParentGetTitle()
{
    TRACE_0();
    if (!hParentWnd && !titleFromProgram) {
        LOG_ERRO("ParentWin: Não foi encontrado a janela para ParentGetTitle, hParentWnd=[%p]\n", (void *)hParentWnd);
        return TRACE_RET_STR("NO TITLE");
    }
    return TRACE_RET_STR(TitleParentWnd.Text());
}

void TParentWin::ParentEnable(int IsEnabled)
{
    TRACE_L("IsEnabled=[%d]", IsEnabled);
    if (IsEnabled) {
        if (disableDepth == 0 || --disableDepth > 0)
            return;
        HWND window = disabledWnd;
        disabledWnd = nullptr;
        if (!window)
            return;
        LOG_INFO("ParentWin: Setting ParentEnable, IsEnabled=[%d]\n", IsEnabled);
        EnableWithoutWaiting(window, TRUE);
        return;
    }
    if (disableDepth++ > 0)
        return;
    if (!hParentWndExtern)
        return;
    if (!hParentWnd) {
        LOG_ERRO("ParentWin: Não foi encontrado a janela para ParentEnable, hParentWnd=[%p] IsEnabled=[%d]\n",
                 (void *)hParentWnd, IsEnabled);
        return;
    }
    // A window already disabled (by its own application) is left as it is, also afterwards.
    if (!IsWindow(hParentWnd) || !IsWindowEnabled(hParentWnd))
        return;
    LOG_INFO("ParentWin: Setting ParentEnable, IsEnabled=[%d]\n", IsEnabled);
    disabledWnd = hParentWnd;
    EnableWithoutWaiting(hParentWnd, FALSE);
}

int TParentWin::ParentSetWND(HWND SetParentWndExtern)
{
    TRACE_0("SetParentWndExtern=[%p]", (void *)SetParentWndExtern);
    hParentWndExtern = SetParentWndExtern;
    hParentWnd = nullptr;
    titleFromProgram = 0;
    return TRACE_RET(1);
}

void TParentWin::ParentSetFuncReturnhWnd(TParentWinFuncReturnhWnd func)
{
    TRACE_0("func=[%p]", reinterpret_cast<void *>(func));
    funcReturnhWnd = func;
}
