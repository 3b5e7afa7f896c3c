#include "TNRProviderCall.h"

#include <windows.h>

namespace {
// The thread holding the session of this library inside a call; 0 when none. No thread-local
// storage: in a library loaded and unloaded again and again it would leave per-thread state
// of the threading runtime behind at each unload.
volatile LONG sessionThread = 0;
} // namespace

void TNRProviderCall::Enter()
{
    InterlockedExchange(&sessionThread, (LONG)GetCurrentThreadId());
}

void TNRProviderCall::Leave()
{
    InterlockedExchange(&sessionThread, 0);
}

void TNRProviderCall::KeepLoaded()
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&TNRProviderCall::InsideCall), &module))
        LOG_ERRO("Falha ao fixar o módulo na memória, erro=[%lu]\n", GetLastError());
}

int TNRProviderCall::InsideCall()
{
    return InterlockedCompareExchange(&sessionThread, 0, 0) == (LONG)GetCurrentThreadId() ? 1 : 0;
}

void TNRProviderCall::TakeText(std::string &text, const char *what)
{
    try {
        text = what ? what : "";
    } catch (...) {
        text.clear();
    }
}
