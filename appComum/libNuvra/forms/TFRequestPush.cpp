#include "TFRequestPush.h"

#include <cstdio>
#include <string>

#include "AppEdition.h"
#include "TNRConex.h"
#include "TPlatLock.h"
#include "TPlatMutex.h"
#include "TPlatThread.h"
#include "TPlatTrace.h"
#include "TUIImage.h"
#include "TUILabel.h"
#include "TUITimer.h"

namespace {
volatile LONG runningWorkers = 0;
const DWORD START_WAIT_MS = 3000;
// The cancel flag ends the exchange under way (libcurl looks at it at least once a second)
// and the poll's pause between exchanges.
const DWORD JOIN_WAIT_MS = 10000;

void Wipe(std::string &text)
{
    if (!text.empty())
        SecureZeroMemory(&text[0], text.size());
    text.clear();
}
} // namespace

// What the worker and the form share. Each holds a reference; the last one frees it.
struct TFRequestPush::Shared {
    volatile LONG refs;
    volatile LONG DoneRequest;
    volatile LONG NeedClose;
    volatile LONG Running_Request_TokenSign_Thread;
    volatile LONG resultRequest;
    volatile unsigned char Cancel; // set by the window only: ends the poll
    unsigned int limitMs;          // the poll's own time limit
    TNRConex *poll;                // the poll's connection, with copies of what it needs
    std::string code;              // the device code polled
    std::string token;             // the approved token, handed to the caller's connection
    int expiresInSeconds;
    TPlatMutex mutex; // guards window
    HWND window;      // the form's window; null once the form is gone

    Shared()
        : refs(1), DoneRequest(0), NeedClose(1), Running_Request_TokenSign_Thread(0),
          resultRequest(PUSH_RESULT_NOT_APPROVED), Cancel(0), limitMs(NR_TOKEN_SIGN_POLL_LIMIT_MS), poll(nullptr),
          expiresInSeconds(0), window(nullptr)
    {
    }
    ~Shared()
    {
        delete poll;
        Wipe(code);
        Wipe(token);
    }
    void AddRef() { InterlockedIncrement(&refs); }
    void Release()
    {
        if (InterlockedDecrement(&refs) == 0)
            delete this;
    }
    // Closes the form once, from any thread (another thread posts the request).
    void RequestClose()
    {
        if (InterlockedExchange(&NeedClose, 0) == 0)
            return;
        TPlatLock lock(mutex);
        if (window)
            PostMessageW(window, WM_CLOSE, 0, 0);
    }
    // The poll's connection: the caller's settings and a copy of its device code.
    void Prepare(TNRConex *from, TNRIdentify *identify)
    {
        delete poll;
        poll = nullptr;
        Wipe(code);
        Wipe(token);
        if (!from)
            return;
        poll = new TNRConex(from->Config, identify);
        code = from->TokenSocket.Value ? from->TokenSocket.Value : "";
        poll->TokenSocket.Value = code.c_str();
        poll->TokenSocket.PollingInterval = from->TokenSocket.PollingInterval;
        poll->TokenSocket.IsValid = from->TokenSocket.IsValid;
        poll->TokenSignSerial = from->TokenSignSerial;
    }
};

TFRequestPush::TFRequestPush(TNRConex *conex, TNRIdentify *identify, int edition)
    : TimeLimit(0), CountdownSeconds(180), shared(new Shared), worker(new TPlatThread), conex(conex),
      identify(identify), outcome(-1)
{
    TRACE_0("conex=[%p] identify=[%p] edition=[%d]", (void *)conex, (void *)identify, edition);
    if (edition < 1 || edition > 4)
        edition = 0;
    shared->window = Handle;
    SetBorder(BORDER_NONE);
    SetStayOnTop(true);
    SetClientSize(601, 241);

    char name[32];
    imgFundo = new TUIImage(Client);
    imgFundo->Align = UI_ALIGN_CLIENT;
    imgFundo->HitTest = false;
    snprintf(name, sizeof name, "PUSH_FUNDO_%d", edition);
    imgFundo->Picture.LoadFromResource(name);
    snprintf(name, sizeof name, "ICONE_%d", edition);
    SetIcon(name);

    lTituloPush = new TUILabel(Client);
    lTituloPush->SetBounds(192, 64, 369, 57);
    lTituloPush->Font.Set("Arial", 19, false);
    lTituloPush->Color = RGB(0xFF, 0xFF, 0xFF);
    lTituloPush->Centered = true;
    lTituloPush->WordWrap = true;

    lInfoPush = new TUILabel(Client);
    lInfoPush->SetBounds(192, 127, 369, 26);
    lInfoPush->Font.Set("Arial", 19, true);
    lInfoPush->Color = RGB(0xFF, 0xFF, 0xFF);
    lInfoPush->Centered = true;

    lInfoPushTime = new TUILabel(Client);
    lInfoPushTime->SetBounds(344, 151, 57, 18);
    lInfoPushTime->Font.Set("Arial", 19, true);
    lInfoPushTime->Color = RGB(0xFF, 0xFF, 0xFF);
    lInfoPushTime->Centered = true;

    bCancelar = new TUIImage(Client);
    bCancelar->SetBounds(557, 0, 43, 40);
    bCancelar->Picture.LoadFromResource("FECHAR_ESCURO");
    bCancelar->SetHandCursor();
    bCancelar->OnClick = [this] { bCancelarClick(); };

    tWaitAutorize = new TUITimer(this);
    tWaitAutorize->SetInterval(1000);
    tWaitAutorize->OnTimer = [this] { tWaitAutorizeTimer(); };

    SetCaption(appEdition.APP_NOME);
    lTituloPush->SetCaption("Você recebeu uma notificação\nem seu dispositivo móvel.");
    lInfoPushTime->SetCaption("");
    lInfoPush->SetCaption("Autorize a solicitação em");
    CenterOnScreen();
}

TFRequestPush::~TFRequestPush()
{
    TRACE_0();
    Destroy();
    delete tWaitAutorize;
    tWaitAutorize = nullptr;
    delete worker; // a worker that outlived AbreForm's wait keeps its own reference to shared
    shared->Release();
}

int TFRequestPush::resultRequest() const
{
    if (outcome >= 0)
        return outcome;
    return (int)InterlockedCompareExchange(&shared->resultRequest, 0, 0);
}

bool TFRequestPush::DoneRequest() const
{
    return shared->DoneRequest != 0;
}

bool TFRequestPush::NeedClose() const
{
    return shared->NeedClose != 0;
}

bool TFRequestPush::Running_Request_TokenSign_Thread() const
{
    return shared->Running_Request_TokenSign_Thread != 0;
}

int TFRequestPush::RunningWorkers()
{
    return (int)InterlockedCompareExchange(&runningWorkers, 0, 0);
}

int TFRequestPush::AbreForm(const void *key)
{
    TRACE_0("key=[%p]", key);
    if (shared->Running_Request_TokenSign_Thread || worker->IsRunning()) {
        LOG_ERRO("A Request_TokenSign_Thread anterior ainda esta em execucao\n");
        return TRACE_RET(0);
    }
    outcome = -1;
    InterlockedExchange(&shared->DoneRequest, 0);
    InterlockedExchange(&shared->NeedClose, 1);
    InterlockedExchange(&shared->resultRequest, PUSH_RESULT_NOT_APPROVED);
    shared->Cancel = 0;
    shared->limitMs = (unsigned int)(CountdownSeconds > 0 ? CountdownSeconds : 0) * 1000u + 10000u;
    shared->Prepare(conex, identify);

    shared->AddRef();
    InterlockedIncrement(&runningWorkers);
    if (!worker->Start(&TFRequestPush::Request_TokenSign_Thread, shared, const_cast<void *>(key))) {
        InterlockedDecrement(&runningWorkers);
        shared->Release();
        LOG_ERRO("Falha ao iniciar a Request_TokenSign_Thread, saiu por TimeOut\n");
        return TRACE_RET(0);
    }
    // Started means running, or already done (a fast answer): either way the worker is there.
    ULONGLONG mark = GetTickCount64();
    while (!shared->Running_Request_TokenSign_Thread && !shared->DoneRequest &&
           GetTickCount64() - mark < START_WAIT_MS)
        Sleep(10);
    int shown = 0;
    if (!shared->Running_Request_TokenSign_Thread && !shared->DoneRequest)
        LOG_ERRO("Falha ao iniciar a Request_TokenSign_Thread, saiu por TimeOut\n");
    else
        shown = ShowModal();
    // Whatever ended the wait, the poll ends with it, and this call only returns once the
    // worker is gone (or, past the limit, no longer touches anything of the caller's).
    shared->Cancel = 1;
    worker->Stop();
    if (!worker->Join(JOIN_WAIT_MS)) {
        LOG_ERRO("A Request_TokenSign_Thread não terminou no tempo limite, a resposta será ignorada\n");
        outcome = shared->resultRequest == PUSH_RESULT_CLOSED_BY_USER ? PUSH_RESULT_CLOSED_BY_USER
                                                                       : PUSH_RESULT_NOT_APPROVED;
        return TRACE_RET(shown);
    }
    outcome = (int)InterlockedCompareExchange(&shared->resultRequest, 0, 0);
    if (outcome == PUSH_RESULT_APPROVED) {
        if (conex && !shared->token.empty()) {
            TNRConexToken &sign = conex->TokenSign;
            sign.Clear();
            sign.buffer.AddString(shared->token.c_str());
            sign.Value = sign.buffer.Text();
            sign.ExpiresInSeconds = shared->expiresInSeconds;
            sign.IsValid = 1;
        } else {
            outcome = PUSH_RESULT_NOT_APPROVED;
        }
    }
    Wipe(shared->token);
    return TRACE_RET(shown);
}

void TFRequestPush::Request_TokenSign_Thread(void *sharedBlock, void *key)
{
    Shared *s = static_cast<Shared *>(sharedBlock);
    TRACE_0("key=[%p]", key);
    InterlockedExchange(&s->Running_Request_TokenSign_Thread, 1);
    int outcome = PUSH_RESULT_NOT_APPROVED;
    try {
        // Bounded by the poll's own limit; the cancel flag ends it at once.
        TNRConex *poll = s->poll;
        if (!poll || !poll->Request_TokenSign(key, poll->Identify, &outcome, &s->Cancel, s->limitMs))
            LOG_ERRO("Falha na Request_TokenSign, resultRequest=[%d]\n", outcome);
        if (poll && outcome == PUSH_RESULT_APPROVED && poll->TokenSign.IsValid && poll->TokenSign.Value) {
            s->token = poll->TokenSign.Value;
            s->expiresInSeconds = poll->TokenSign.ExpiresInSeconds;
        }
        if (poll)
            poll->TokenSign.Clear();
    } catch (...) {
        LOG_ERRO("Falha na Request_TokenSign, resultRequest=[%d]\n", outcome);
    }
    // The first final outcome stays: a user who closed the window meanwhile keeps outcome 2
    // (the poll it stopped would report 3).
    InterlockedCompareExchange(&s->resultRequest, outcome, PUSH_RESULT_NOT_APPROVED);
    InterlockedExchange(&s->DoneRequest, 1);
    // No longer counted as running once the form may see it ended.
    InterlockedDecrement(&runningWorkers);
    InterlockedExchange(&s->Running_Request_TokenSign_Thread, 0);
    s->RequestClose();
    s->Release();
}

void TFRequestPush::RequestClose_InThread()
{
    TRACE_0();
    if (InterlockedExchange(&shared->NeedClose, 0) == 0)
        return;
    Close();
}

void TFRequestPush::HideApplicationWindow()
{
    HWND app = FindWindowW(L"TFMAppClass", nullptr);
    if (app)
        ShowWindow(app, SW_HIDE);
}

void TFRequestPush::FormShow()
{
    TRACE_0();
    HideApplicationWindow();
    TimeLimit = GetTickCount64() + (ULONGLONG)CountdownSeconds * 1000;
    tWaitAutorizeTimer();
}

void TFRequestPush::tWaitAutorizeTimer()
{
    tWaitAutorize->SetEnabled(false);
    ULONGLONG now = GetTickCount64();
    ULONGLONG s = (now < TimeLimit ? TimeLimit - now : now - TimeLimit) / 1000;
    if (s == 0 || now >= TimeLimit) {
        bCancelarClick();
        return;
    }
    char text[16];
    snprintf(text, sizeof text, "%02d:%02d", (int)(s / 60), (int)(s % 60));
    lInfoPushTime->SetCaption(text);
    tWaitAutorize->SetEnabled(true);
}

void TFRequestPush::bCancelarClick()
{
    TRACE_0();
    LOG_INFO("Cliente apertou o Botão de Cancelar na Push\n");
    RequestClose_InThread();
    Repaint();
    ProcessMessages();
}

void TFRequestPush::FormClose()
{
    TRACE_0();
    tWaitAutorize->SetEnabled(false);
    if (!shared->DoneRequest)
        InterlockedCompareExchange(&shared->resultRequest, PUSH_RESULT_CLOSED_BY_USER, PUSH_RESULT_NOT_APPROVED);
    shared->Cancel = 1;
    worker->Stop();
    if (!Handle) {
        // The window went with its owner: the worker's close request has nowhere to go.
        TPlatLock lock(shared->mutex);
        shared->window = nullptr;
    }
}

void TFRequestPush::FormDestroy()
{
    TRACE_0();
    TPlatLock lock(shared->mutex);
    shared->window = nullptr;
}

void TFRequestPush::FormMouseDown(POINT screen)
{
    Drag.MouseDown(this, screen);
}

void TFRequestPush::FormMouseMove(POINT screen)
{
    Drag.MouseMove(this, screen);
}

void TFRequestPush::FormMouseUp(POINT)
{
    Drag.MouseUp(this);
}

void TFRequestPush::FormMouseLeave()
{
    Drag.MouseUp(this);
}
