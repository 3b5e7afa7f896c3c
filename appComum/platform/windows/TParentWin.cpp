#include "TParentWin.h"

#include <oleacc.h>

#include <cstring>
#include <cwchar>

#include "TPlatTrace.h"

namespace {

const char *const TITLE_UNKNOWN = "UNKNOW";
const char *const BROWSER_CLASS = "Chrome_WidgetWin_1";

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

} // namespace

TParentWin::TParentWin() : hParentWnd(nullptr), hParentWndExtern(nullptr)
{
    TRACE_L();
}

TParentWin::~TParentWin()
{
    TRACE_L();
}

void TParentWin::Update()
{
    TRACE_L();
    TitleParentWnd.LoadFromMemory(TITLE_UNKNOWN, (unsigned int)strlen(TITLE_UNKNOWN));
    if (hParentWndExtern) {
        hParentWnd = hParentWndExtern;
        LOG_INFO("ParentWin.Update: Using hParentWndExtern=[%p]\n", (void *)hParentWnd);
    } else {
        hParentWnd = GetForegroundWindow();
        LOG_INFO("ParentWin.Update: Using GetForegroundWindow=[%p]\n", (void *)hParentWnd);
    }

    int found = 0;
    if (hParentWnd) {
        found = TryGetBrowserURL(hParentWnd);
        if (!found && GetWindowThreadProcessId(hParentWnd, nullptr) != 0) {
            char text[1024] = {};
            int len = GetWindowTextA(hParentWnd, text, sizeof text);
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
    }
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
        HRESULT resultTmp = AccessibleObjectFromEvent(hTryGetURL, (DWORD)OBJID_CLIENT, (DWORD)valRIID, &pAcc, &varChild);
        if (FAILED(resultTmp) || !pAcc) {
            LOG_ERRO("Erro na AccessibleObjectFromEvent, pAcc=[%p] resultTmp=[%d], valRIID=[%d]\n", (void *)pAcc,
                     (int)resultTmp, (int)valRIID);
            if (pAcc)
                pAcc->Release();
            VariantClear(&varChild);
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
    if (!hParentWnd) {
        LOG_ERRO("ParentWin: Não foi encontrado a janela para ParentGetTitle, hParentWnd=[%p]\n", (void *)hParentWnd);
        return TRACE_RET_STR("NO TITLE");
    }
    return TRACE_RET_STR(TitleParentWnd.Text());
}

void TParentWin::ParentEnable(int IsEnabled)
{
    TRACE_L("IsEnabled=[%d]", IsEnabled);
    if (!hParentWndExtern)
        return;
    if (!hParentWnd) {
        LOG_ERRO("ParentWin: Não foi encontrado a janela para ParentEnable, hParentWnd=[%p] IsEnabled=[%d]\n",
                 (void *)hParentWnd, IsEnabled);
        return;
    }
    LOG_INFO("ParentWin: Setting ParentEnable, IsEnabled=[%d]\n", IsEnabled);
    EnableWindow(hParentWnd, IsEnabled ? TRUE : FALSE);
}

int TParentWin::ParentSetWND(HWND SetParentWndExtern)
{
    TRACE_0("SetParentWndExtern=[%p]", (void *)SetParentWndExtern);
    hParentWndExtern = SetParentWndExtern;
    hParentWnd = nullptr;
    return TRACE_RET(1);
}
