/*
 * Implements a top-level Win32 window that owns a tree of windowless controls, paints them into an
 * off-screen bitmap and routes mouse input to them. The static WindowProc finds the form through
 * GWLP_USERDATA, set from the create parameter at WM_NCCREATE, and passes messages to Message with
 * exceptions caught. Message lays out on WM_SIZE, paints double-buffered on WM_PAINT, routes
 * clicks through the pressed control and mouse capture, fires timers and turns closing into
 * DoClose. ShowModal runs its own GetMessage loop until ModalResult is set or the window goes;
 * Destroy unlinks the window from the form before destroying it.
 */
#include "TUIForm.h"

#include <windowsx.h>

#include <exception>

#include "TPlatTrace.h"
#include "TUIControl.h"
#include "TUIModule.h"
#include "TUIPanel.h"
#include "TUIText.h"
#include "TUITimer.h"

namespace {

// WS_CLIPCHILDREN keeps the form's own painting from covering child windows such as lists.
const DWORD STYLE_SINGLE = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
const DWORD STYLE_NONE = WS_POPUP | WS_CLIPCHILDREN;

} // namespace

TUIForm::TUIForm()
    : Handle(nullptr), Client(nullptr), Owner(nullptr), ModalResult(UI_MR_NONE), threadId(GetCurrentThreadId()),
      style(STYLE_SINGLE), exStyle(WS_EX_APPWINDOW), color(GetSysColor(COLOR_BTNFACE)), iconBig(nullptr),
      iconSmall(nullptr), modal(false), closeRan(false), windowLost(false), classAcquired(false), trackingLeave(false), pressed(nullptr),
      nextTimerId(0)
{
    TRACE_L();
    // The client panel is made even when the window is not, so Client is set for the form's whole
    // life until the destructor; with HitTest off it does not stop clicks, so presses on bare area
    // reach FormMouseDown.
    Client = new TUIPanel(nullptr);
    Client->SetForm(this);
    Client->HitTest = false;
    // The class is released by the destructor only when this acquire succeeded; on failure Handle
    // stays null and the members that need a window return early.
    classAcquired = TUIModule::AcquireFormClass(&TUIForm::WindowProc) != 0;
    if (!classAcquired)
        return;
    // Grows a 640x480 client rectangle to the outer size these styles need, so the client area
    // starts at 640x480.
    RECT r = {0, 0, 640, 480};
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
    // The form pointer travels as the create parameter; messages sent before CreateWindowExW
    // returns find the form but still go to DefWindowProc, because Handle is not yet assigned.
    Handle = CreateWindowExW(exStyle, TUIModule::FormClassName(), L"", style, CW_USEDEFAULT, CW_USEDEFAULT,
                             r.right - r.left, r.bottom - r.top, nullptr, nullptr, TUIModule::Handle(), this);
    if (!Handle)
        LOG_ERRO("Falha ao criar a janela, erro=[%lu]\n", GetLastError());
}

TUIForm::~TUIForm()
{
    TRACE_L();
    // Destroy runs while Client and the timer list still exist.
    Destroy();
    // Timers left over are detached by clearing their form pointer, not deleted here.
    while (!timers.empty()) {
        timers.back()->form = nullptr;
        timers.pop_back();
    }
    delete Client;
    Client = nullptr;
    if (classAcquired)
        TUIModule::ReleaseFormClass();
}

void TUIForm::Destroy()
{
    // After the window is gone Handle is null, so this runs once; windowLost lets FormDestroy and
    // the icon cleanup still run once after WM_NCDESTROY took the window.
    if (!Handle && !windowLost)
        return;
    TRACE_L();
    windowLost = false;
    FormDestroy();
    for (TUITimer *timer : timers)
        timer->SetEnabled(false);
    if (Handle) {
        HWND window = Handle;
        // Handle is cleared and the user data unlinked before DestroyWindow, so the destruction
        // messages go to DefWindowProc and are not taken for a destruction by someone else.
        Handle = nullptr;
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
    }
    // The icons are destroyed only after the window that used them is gone.
    if (iconBig)
        DestroyIcon(iconBig);
    if (iconSmall)
        DestroyIcon(iconSmall);
    iconBig = iconSmall = nullptr;
}

// ---- appearance and place

void TUIForm::SetBorder(TBorder border)
{
    // The client size is read before the style changes and set again after, so changing the border
    // keeps the client area and resizes the outer frame.
    int w = ClientWidth(), h = ClientHeight();
    // WS_VISIBLE is carried over so a shown form does not hide.
    style = (border == BORDER_NONE ? STYLE_NONE : STYLE_SINGLE) | (style & WS_VISIBLE);
    if (!Handle)
        return;
    // The new frame takes effect through SWP_FRAMECHANGED in SetClientSize.
    SetWindowLongPtrW(Handle, GWL_STYLE, (LONG_PTR)style);
    SetClientSize(w, h);
}

void TUIForm::SetStayOnTop(bool stayOnTop)
{
    // exStyle is kept even without a window, and Show uses it to keep the form in the topmost
    // band.
    if (stayOnTop)
        exStyle |= WS_EX_TOPMOST;
    else
        exStyle &= ~(DWORD)WS_EX_TOPMOST;
    if (Handle)
        SetWindowPos(Handle, stayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TUIForm::SetClientSize(int width, int height)
{
    if (!Handle)
        return;
    RECT r = {0, 0, width, height};
    // The style is read from the window itself, so the outer size matches the frame actually in
    // place.
    DWORD current = (DWORD)GetWindowLongPtrW(Handle, GWL_STYLE);
    AdjustWindowRectEx(&r, current, FALSE, exStyle);
    SetWindowPos(Handle, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    Realign();
}

int TUIForm::ClientWidth() const
{
    // Without a window the size reads as 0.
    RECT r = {0, 0, 0, 0};
    if (Handle)
        GetClientRect(Handle, &r);
    return r.right;
}

int TUIForm::ClientHeight() const
{
    RECT r = {0, 0, 0, 0};
    if (Handle)
        GetClientRect(Handle, &r);
    return r.bottom;
}

void TUIForm::CenterOnScreen()
{
    if (!Handle)
        return;
    RECT work, window;
    // The work area leaves out the taskbar; when it cannot be read the whole primary screen is
    // used.
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
        SetRect(&work, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    GetWindowRect(Handle, &window);
    int w = window.right - window.left, h = window.bottom - window.top;
    // Work area 1920x1040 at 0,0 and a 640x520 window: left = (1920-640)/2 = 640, top =
    // (1040-520)/2 = 260.
    SetPosition(work.left + (work.right - work.left - w) / 2, work.top + (work.bottom - work.top - h) / 2);
}

void TUIForm::SetPosition(int left, int top)
{
    if (Handle)
        SetWindowPos(Handle, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int TUIForm::Left() const
{
    // The outer window's screen position, frame included, in the same coordinates SetPosition
    // takes.
    RECT r = {0, 0, 0, 0};
    if (Handle)
        GetWindowRect(Handle, &r);
    return r.left;
}

int TUIForm::Top() const
{
    RECT r = {0, 0, 0, 0};
    if (Handle)
        GetWindowRect(Handle, &r);
    return r.top;
}

void TUIForm::SetCaption(const char *caption)
{
    if (Handle)
        SetWindowTextW(Handle, TUIText::Widen(caption).c_str());
}

std::string TUIForm::Caption() const
{
    if (!Handle)
        return std::string();
    // A caption longer than 511 characters comes back cut short.
    wchar_t text[512];
    text[0] = 0;
    GetWindowTextW(Handle, text, 512);
    return TUIText::Narrow(text);
}

void TUIForm::SetColor(COLORREF newColor)
{
    color = newColor;
    Invalidate();
}

int TUIForm::SetIcon(const char *resourceName)
{
    TRACE_L("resourceName=[%s]", resourceName ? resourceName : "");
    if (!Handle || !resourceName)
        return TRACE_RET(0);
    std::wstring name = TUIText::Widen(resourceName);
    // Each icon is loaded at its own system metric size, so neither is scaled from the other.
    HICON big = static_cast<HICON>(LoadImageW(TUIModule::Handle(), name.c_str(), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    HICON small = static_cast<HICON>(LoadImageW(TUIModule::Handle(), name.c_str(), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    // Fails only when neither size loads; a single missing size is sent as null.
    if (!big && !small) {
        LOG_ERRO("Falha ao carregar o icone [%s], erro=[%lu]\n", resourceName, GetLastError());
        return TRACE_RET(0);
    }
    // The new icons are set before the old ones are destroyed, so the window never holds a
    // destroyed icon.
    SendMessageW(Handle, WM_SETICON, ICON_BIG, (LPARAM)big);
    SendMessageW(Handle, WM_SETICON, ICON_SMALL, (LPARAM)small);
    if (iconBig)
        DestroyIcon(iconBig);
    if (iconSmall)
        DestroyIcon(iconSmall);
    iconBig = big;
    iconSmall = small;
    return TRACE_RET(1);
}

// ---- showing, the modal loop and closing

void TUIForm::Show()
{
    TRACE_L();
    if (!Handle)
        return;
    // FormShow may close or destroy the form, so Handle is checked again before laying out.
    FormShow();
    if (!Handle)
        return;
    // Layout runs before the window shows, so the first paint has the controls in place.
    Layout();
    ShowWindow(Handle, SW_SHOW);
    SetWindowPos(Handle, (exStyle & WS_EX_TOPMOST) ? HWND_TOPMOST : HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE);
    UpdateWindow(Handle);
}

void TUIForm::Hide()
{
    if (Handle)
        ShowWindow(Handle, SW_HIDE);
}

bool TUIForm::IsShowing() const
{
    return Handle && IsWindowVisible(Handle);
}

int TUIForm::ShowModal()
{
    TRACE_L();
    // Refuses to nest, to run without a window or to run off the owning thread; UI_MR_NONE tells
    // the caller nothing was shown.
    if (!Handle || modal || GetCurrentThreadId() != threadId)
        return TRACE_RET(UI_MR_NONE);
    HWND owner = Owner ? Owner : GetActiveWindow();
    // The form is never made its own owner.
    if (owner == Handle)
        owner = nullptr;
    HWND disabled = nullptr;
    if (owner && IsWindow(owner)) {
        // GWLP_HWNDPARENT sets the owner, which keeps the form above it.
        SetWindowLongPtrW(Handle, GWLP_HWNDPARENT, (LONG_PTR)owner);
        // An owner that was already disabled is not remembered, so it stays disabled afterwards.
        if (IsWindowEnabled(owner)) {
            EnableWindow(owner, FALSE);
            disabled = owner;
        }
    }
    ModalResult = UI_MR_NONE;
    modal = true;
    closeRan = false;
    Show();
    if (Handle)
        SetForegroundWindow(Handle);
    MSG msg;
    // The loop also ends when WM_NCDESTROY clears Handle.
    while (Handle && ModalResult == UI_MR_NONE) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // A quit request ends the modal loop and goes on to the thread's own loop.
            PostQuitMessage((int)msg.wParam);
            ModalResult = UI_MR_CANCEL;
            break;
        }
        // GetMessage returns -1 on an error; that ends the loop as a cancel too.
        if (got < 0) {
            ModalResult = UI_MR_CANCEL;
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // However the loop ended, the form was closed: what FormClose stops is stopped.
    if (!closeRan)
        DoClose();
    // The owner comes back before the form hides, so the activation returns to it.
    if (disabled)
        EnableWindow(disabled, TRUE);
    Hide();
    // The owner is activated only when no window is in the foreground, so a window the user
    // switched to keeps it.
    if (disabled && GetForegroundWindow() == nullptr)
        SetForegroundWindow(disabled);
    modal = false;
    return TRACE_RET(ModalResult);
}

void TUIForm::Close()
{
    if (!Handle)
        return;
    // From another thread the request is posted, and WM_CLOSE then runs DoClose on the form's
    // thread.
    if (GetCurrentThreadId() != threadId) {
        PostMessageW(Handle, WM_CLOSE, 0, 0);
        return;
    }
    DoClose();
}

void TUIForm::DoClose()
{
    TRACE_L();
    // closeRan tells ShowModal not to run FormClose again when the loop ends.
    if (modal)
        closeRan = true;
    FormClose();
    // A result set earlier or by FormClose is kept, otherwise the close is a cancel; the loop sees
    // ModalResult set and ends, and ShowModal hides the form after enabling the owner.
    if (modal) {
        if (ModalResult == UI_MR_NONE)
            ModalResult = UI_MR_CANCEL;
    } else {
        Hide();
    }
}

// ---- painting and layout

void TUIForm::Invalidate()
{
    // FALSE: no background erase, as Paint fills the background itself.
    if (Handle)
        InvalidateRect(Handle, nullptr, FALSE);
}

void TUIForm::Repaint()
{
    if (Handle)
        UpdateWindow(Handle);
}

void TUIForm::Realign()
{
    Layout();
    Invalidate();
}

void TUIForm::Layout()
{
    if (!Handle || !Client)
        return;
    RECT r;
    GetClientRect(Handle, &r);
    // The client panel has no parent to place it, so its place is set here.
    Client->placed = r;
    // Child windows hide with the form by themselves: here only their own visibility counts.
    Client->Placed(r, true);
    Client->LayoutTree(r, true);
}

void TUIForm::Paint()
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(Handle, &ps);
    if (!dc)
        return;
    RECT client;
    GetClientRect(Handle, &client);
    HDC memory = CreateCompatibleDC(dc);
    // The whole client gets one memory bitmap and only the invalid part is copied to the screen,
    // so controls layered over a background do not flicker.
    HBITMAP picture = memory ? CreateCompatibleBitmap(dc, client.right, client.bottom) : nullptr;
    if (memory && picture) {
        HGDIOBJ old = SelectObject(memory, picture);
        HBRUSH brush = CreateSolidBrush(color);
        // Only the invalid rectangle is filled, painted and copied.
        FillRect(memory, &ps.rcPaint, brush);
        DeleteObject(brush);
        Client->PaintTree(memory, ps.rcPaint);
        BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
               ps.rcPaint.bottom - ps.rcPaint.top, memory, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
        SelectObject(memory, old);
    }
    // When the bitmap or DC cannot be made nothing is drawn, but EndPaint still validates the
    // area.
    if (picture)
        DeleteObject(picture);
    if (memory)
        DeleteDC(memory);
    EndPaint(Handle, &ps);
}

void TUIForm::ProcessMessages()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // WM_QUIT is posted again with its exit code and processing stops, so the thread's own
        // loop still sees it.
        if (msg.message == WM_QUIT) {
            PostQuitMessage((int)msg.wParam);
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// ---- events (defaults do nothing)

void TUIForm::FormShow() {}
void TUIForm::FormClose() {}
void TUIForm::FormDestroy() {}
void TUIForm::FormMouseDown(POINT) {}
void TUIForm::FormMouseMove(POINT) {}
void TUIForm::FormMouseUp(POINT) {}
void TUIForm::FormMouseLeave() {}

// ---- messages

POINT TUIForm::ScreenPoint(LPARAM lParam) const
{
    // GET_X_LPARAM and GET_Y_LPARAM keep the sign, which matters when captured moves come from
    // left of or above the client area.
    POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ClientToScreen(Handle, &pt);
    return pt;
}

TUIControl *TUIForm::ControlAt(POINT client)
{
    // Layout runs before every hit test, so bounds changed since the last layout count.
    Layout();
    return Client ? Client->ControlAt(client) : nullptr;
}

LRESULT CALLBACK TUIForm::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The create parameter is stored at WM_NCCREATE so later messages find the form.
    if (message == WM_NCCREATE) {
        CREATESTRUCTW *cs = reinterpret_cast<CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, (LONG_PTR)cs->lpCreateParams);
    }
    TUIForm *form = reinterpret_cast<TUIForm *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Before CreateWindowExW returns, or after Destroy unlinks the window, messages go to
    // DefWindowProc; WM_CLOSE is swallowed so the default handling does not destroy the window.
    if (!form || !form->Handle || form->Handle != hwnd)
        return message == WM_CLOSE ? 0 : DefWindowProcW(hwnd, message, wParam, lParam);
    try {
        return form->Message(message, wParam, lParam);
    } catch (const std::exception &e) {
        HandleException(e.what());
    } catch (...) {
        HandleException("");
    }
    return 0;
}

namespace {
TUIForm::TExceptionHandler exceptionHandler = nullptr;
} // namespace

void TUIForm::SetExceptionHandler(TExceptionHandler handler)
{
    exceptionHandler = handler;
}

void TUIForm::HandleException(const char *text)
{
    LOG_ERRO("Exceção no tratamento de uma mensagem da janela: [%s]\n", text ? text : "");
    // The handler is copied before the call, and an exception from the handler itself is logged
    // and dropped.
    TExceptionHandler handler = exceptionHandler;
    if (!handler)
        return;
    try {
        handler(text ? text : "");
    } catch (...) {
        LOG_ERRO("Exceção no tratador de exceções da janela\n");
    }
}

LRESULT TUIForm::Message(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        Paint();
        return 0;
    case WM_ERASEBKGND:
        // Skipping the erase avoids flicker, since Paint covers the whole invalid area.
        return 1;
    case WM_SIZE:
        Realign();
        return 0;
    case WM_CLOSE:
        // The close box goes through DoClose and not DefWindowProc, which would destroy the
        // window.
        DoClose();
        return 0;
    case WM_NCDESTROY: {
        // Destroyed by someone else (our own Destroy unlinks the window first): the form has
        // no window any more, and a modal loop ends with it.
        HWND window = Handle;
        LOG_WARN("A janela foi destruída por outra janela, handle=[%p]\n", (void *)window);
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        Handle = nullptr;
        windowLost = true;
        // No button release will come for a lost window, so the pressed control is dropped.
        pressed = nullptr;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    case WM_NOTIFY: {
        const NMHDR *header = reinterpret_cast<const NMHDR *>(lParam);
        // The notification goes to the control whose own window sent it; unclaimed ones fall to
        // DefWindowProc.
        TUIControl *control = header && Client ? Client->ControlOfWindow(header->hwndFrom) : nullptr;
        LRESULT result = 0;
        if (control && control->Notify(header, &result))
            return result;
        break;
    }
    case WM_TIMER:
        // The first timer whose id matches wParam fires; the message is consumed even when none
        // matches.
        for (TUITimer *timer : timers)
            if (timer->id == (UINT_PTR)wParam) {
                timer->Fire();
                break;
            }
        return 0;
    case WM_SETCURSOR:
        // Only over the client area; over the frame and caption the default cursor handling
        // applies.
        if (LOWORD(lParam) == HTCLIENT) {
            POINT pt;
            GetCursorPos(&pt);
            ScreenToClient(Handle, &pt);
            TUIControl *control = ControlAt(pt);
            SetCursor(control && control->Cursor ? control->Cursor : LoadCursorW(nullptr, MAKEINTRESOURCEW(32512))); // the arrow
            return TRUE;
        }
        break;
    case WM_LBUTTONDOWN: {
        POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        TUIControl *control = ControlAt(pt);
        // A control that takes the mouse gets capture so its release arrives even outside the
        // window; any other press goes to the form, which is where a drag starts.
        if (control && control->TakesMouse()) {
            pressed = control;
            SetCapture(Handle);
        } else {
            FormMouseDown(ScreenPoint(lParam));
        }
        return 0;
    }
    case WM_MOUSEMOVE:
        // TrackMouseEvent gives one WM_MOUSELEAVE, so it is asked again after each leave.
        if (!trackingLeave) {
            TRACKMOUSEEVENT track = {sizeof(TRACKMOUSEEVENT), TME_LEAVE, Handle, 0};
            trackingLeave = TrackMouseEvent(&track) != FALSE;
        }
        // While a control is pressed, moves do not reach the form.
        if (!pressed)
            FormMouseMove(ScreenPoint(lParam));
        return 0;
    case WM_LBUTTONUP: {
        if (pressed) {
            TUIControl *down = pressed;
            pressed = nullptr;
            if (GetCapture() == Handle)
                ReleaseCapture();
            POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // The release must be over the same control: press a button, drag off it and release,
            // and OnClick does not run.
            if (ControlAt(pt) == down && down->OnClick)
                down->OnClick();
        } else {
            FormMouseUp(ScreenPoint(lParam));
        }
        return 0;
    }
    case WM_MOUSELEAVE:
        trackingLeave = false;
        // While the form holds capture, as during a drag, leaving the window does not end it.
        if (GetCapture() != Handle)
            FormMouseLeave();
        return 0;
    case WM_CAPTURECHANGED:
        // Any loss of capture, the form's own ReleaseCapture included (lParam then null), drops
        // the pressed control and calls FormMouseLeave.
        if ((HWND)lParam != Handle) {
            pressed = nullptr;
            FormMouseLeave();
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcW(Handle, message, wParam, lParam);
}
