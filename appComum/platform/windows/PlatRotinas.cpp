#include "PlatRotinas.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TArvoMemory.h"
#include "TPlatMutex.h"
#include "TPlatTrace.h"

namespace __gnu_cxx {
// The C++ runtime's release of its emergency exception pool (libstdc++).
void __freeres() noexcept;
} // namespace __gnu_cxx

// ---------------------------------------------------------------- files and directories

int rot_LoadFileToMemory(const char *FileName, unsigned char **FileInMemory, unsigned int *length)
{
    TRACE_0("FileName=[%s]", FileName ? FileName : "");
    if (!FileName || !FileInMemory || !length)
        return TRACE_RET(0);
    FILE *f = fopen(FileName, "rb");
    if (!f)
        return TRACE_RET(0);
    long long size = -1;
    if (_fseeki64(f, 0, SEEK_END) == 0)
        size = _ftelli64(f);
    if (size <= 0 || size >= 0xFFFFFFFFLL || _fseeki64(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return TRACE_RET(0);
    }
    unsigned char *block = static_cast<unsigned char *>(calloc((size_t)size + 1, 1));
    size_t got = block ? fread(block, 1, (size_t)size, f) : 0;
    fclose(f);
    if (!block || got != (size_t)size) {
        free(block);
        return TRACE_RET(0);
    }
    *FileInMemory = block;
    *length = (unsigned int)size;
    return TRACE_RET(1);
}

void CreatePath(const char *PathName)
{
    TRACE_0("PathName=[%s]", PathName ? PathName : "");
    if (!PathName || !PathName[0])
        return;
    if (!CreateDirectoryA(PathName, nullptr))
        LOG_INFO("CreatePath: diretorio nao criado, PathName=[%s] GetLastError=[%d]\n", PathName,
                 (int)GetLastError());
}

namespace {

// The temporary strings of one thread: every thread has a ring of its own, so no lock is needed
// and a string stays valid until the same thread has made 50 more. All zero is an empty ring.
struct TTempStringRing {
    enum { SIZE = 50 };
    char *ring[SIZE];
    int next;

    // The next slot, emptied and grown to len + 1 zero bytes; null when memory runs out.
    char *Take(size_t len)
    {
        int slot = next;
        next = (next + 1) % SIZE;
        free(ring[slot]);
        ring[slot] = static_cast<char *>(calloc(len + 1, 1));
        return ring[slot];
    }
    static void Free(TTempStringRing *ring)
    {
        if (!ring)
            return;
        for (char *slot : ring->ring)
            free(slot);
        free(ring);
    }
};

// Each thread's ring hangs in a system TLS slot, taken at the first use. The module's TLS callback
// below frees a thread's ring when the thread ends. (Compiler thread-locals with destructors are
// not used: under the emulated TLS of this tool chain their storage can be gone before the
// destructor runs.)
INIT_ONCE tempRingOnce = INIT_ONCE_STATIC_INIT;
volatile DWORD tempRingSlot = TLS_OUT_OF_INDEXES;

BOOL CALLBACK TempRingSlotAlloc(PINIT_ONCE, PVOID, PVOID *)
{
    tempRingSlot = TlsAlloc();
    return TRUE;
}

// The calling thread's ring, made at its first use. The thread's last error is left as it was.
TTempStringRing *CurrentTempRing()
{
    const DWORD lastError = GetLastError();
    InitOnceExecuteOnce(&tempRingOnce, TempRingSlotAlloc, nullptr, nullptr);
    const DWORD slot = tempRingSlot;
    TTempStringRing *ring = slot != TLS_OUT_OF_INDEXES ? static_cast<TTempStringRing *>(TlsGetValue(slot)) : nullptr;
    if (!ring && slot != TLS_OUT_OF_INDEXES) {
        ring = static_cast<TTempStringRing *>(calloc(1, sizeof(TTempStringRing)));
        if (ring && !TlsSetValue(slot, ring)) {
            free(ring);
            ring = nullptr;
        }
    }
    SetLastError(lastError);
    return ring;
}

// Runs in every thread that ends while this module is loaded, and when the module is unloaded.
void NTAPI TempRingTlsCallback(PVOID, DWORD reason, PVOID reserved)
{
    const int isUnload = reason == DLL_PROCESS_DETACH && reserved == nullptr;
    if (reason != DLL_THREAD_DETACH && !isUnload)
        return;
    const DWORD slot = tempRingSlot;
    if (slot == TLS_OUT_OF_INDEXES)
        return;
    TTempStringRing::Free(static_cast<TTempStringRing *>(TlsGetValue(slot)));
    TlsSetValue(slot, nullptr);
    if (isUnload) {
        // The rings of threads still running stay behind; the slot goes back to the system.
        tempRingSlot = TLS_OUT_OF_INDEXES;
        TlsFree(slot);
    }
}

__attribute__((section(".CRT$XLG"), used)) const PIMAGE_TLS_CALLBACK tempRingTlsCallback = TempRingTlsCallback;

// The upper-case form of one Latin-1 character, as CharUpperBuffW gives it.
wchar_t UpperUnit(unsigned char c)
{
    if (c < 0x80)
        return (wchar_t)(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    wchar_t unit[2] = {(wchar_t)c, 0};
    CharUpperBuffW(unit, 1);
    return unit[0];
}

} // namespace

char *rot_TempNarrow(const std::wstring &text)
{
    TTempStringRing *ring = CurrentTempRing();
    char *narrow = ring ? ring->Take(text.size()) : nullptr;
    if (!narrow)
        return nullptr;
    for (size_t i = 0; i < text.size(); i++)
        narrow[i] = (char)(text[i] & 0xFF);
    return narrow;
}

char *rot_AnsiUpperCase(const char *text)
{
    if (!text)
        return nullptr;
    std::wstring wide(strlen(text), L'\0');
    for (size_t i = 0; i < wide.size(); i++)
        wide[i] = (wchar_t)(unsigned char)text[i];
    if (!wide.empty())
        CharUpperBuffW(&wide[0], (DWORD)wide.size());
    return rot_TempNarrow(wide);
}

int rot_AnsiSameText(const char *first, const char *second)
{
    if (!first || !second)
        return 0;
    for (;; first++, second++) {
        unsigned char a = (unsigned char)*first, b = (unsigned char)*second;
        if (a != b && UpperUnit(a) != UpperUnit(b))
            return 0;
        if (a == 0 || b == 0)
            return a == b ? 1 : 0;
    }
}

int rot_AnsiToWide(const char *text, std::wstring *wide)
{
    if (!text || !wide)
        return 0;
    wide->clear();
    const int len = (int)strnlen(text, 0x7FFFFFF);
    if (len == 0)
        return 1;
    const int units = MultiByteToWideChar(CP_ACP, 0, text, len, nullptr, 0);
    if (units <= 0)
        return 0;
    wide->resize((size_t)units);
    return MultiByteToWideChar(CP_ACP, 0, text, len, &(*wide)[0], units) == units ? 1 : 0;
}

// ---------------------------------------------------------------- random bytes

namespace {

// Fills the block from the system's preferred cryptographic generator: no state of its own,
// nothing to initialise, safe on any thread of any process.
int SystemRandom(unsigned char *buff, unsigned long len)
{
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, buff, len, BCRYPT_USE_SYSTEM_PREFERRED_RNG)) ? 1 : 0;
}

} // namespace

int RandomGenerateBuffer(TArvoMemory *BuffToAppend, int LenBuffrandom, int CanRandomZero)
{
    TRACE_0("BuffToAppend=[%p] LenBuffrandom=[%d] CanRandomZero=[%d]", (void *)BuffToAppend, LenBuffrandom,
            CanRandomZero);
    if (!BuffToAppend || LenBuffrandom <= 0) {
        LOG_ERRO("Parametro invalido, BuffToAppend=[%p] LenBuffrandom=[%d]", (void *)BuffToAppend, LenBuffrandom);
        return TRACE_RET(0);
    }
    const int CHUNK = 256;
    // A zero is drawn once in 256 bytes; a generator that keeps giving them is broken.
    const int MAX_DRAWS = 64;
    int total = 0;
    while (total < LenBuffrandom) {
        int lenChunk = LenBuffrandom - total < CHUNK ? LenBuffrandom - total : CHUNK;
        unsigned char chunk[CHUNK];
        int filled = 0;
        for (int draws = 0; filled < lenChunk; draws++) {
            unsigned char drawn[CHUNK];
            if (draws == MAX_DRAWS) {
                LOG_ERRO("Não foi retirado os valores zerados.\n");
                SecureZeroMemory(chunk, sizeof chunk);
                return TRACE_RET(total);
            }
            int lenDrawn = lenChunk - filled;
            if (!SystemRandom(drawn, (unsigned long)lenDrawn)) {
                LOG_ERRO("Falha no BCryptGenRandom\n");
                SecureZeroMemory(chunk, sizeof chunk);
                return TRACE_RET(total);
            }
            // Zero bytes are drawn again where they are not allowed, which keeps the others uniform.
            for (int i = 0; i < lenDrawn; i++)
                if (drawn[i] != 0 || CanRandomZero)
                    chunk[filled++] = drawn[i];
            SecureZeroMemory(drawn, sizeof drawn);
        }
        int added = BuffToAppend->Add(chunk, (unsigned int)lenChunk);
        SecureZeroMemory(chunk, sizeof chunk);
        if (!added)
            return TRACE_RET(total);
        total += lenChunk;
    }
    return TRACE_RET(total);
}

// ---------------------------------------------------------------- system texts

const char *rot_GetLastErrorText()
{
    static char text[1024];
    DWORD code = GetLastError();
    char message[900] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), message, sizeof message - 1, nullptr);
    while (n > 0 && (message[n - 1] == '\r' || message[n - 1] == '\n'))
        message[--n] = 0;
    if (n > 0)
        snprintf(text, sizeof text, "0x%08X: %s", (unsigned int)code, message);
    else
        snprintf(text, sizeof text, "0x%08X", (unsigned int)code);
    return text;
}

const char *rot_PlatformName()
{
    return "WIN32";
}

int rot_InteractiveDecide(int stationKnown, unsigned long stationFlags, int sessionKnown, unsigned long sessionId)
{
    if (stationKnown && !(stationFlags & WSF_VISIBLE))
        return 0;
    if (sessionKnown && sessionId == 0)
        return 0;
    return 1;
}

int rot_IsInteractiveSession()
{
    // -1 until the first call; two threads deciding at once reach the same answer.
    static volatile LONG decided = -1;
    LONG known = decided;
    if (known >= 0)
        return (int)known;
    USEROBJECTFLAGS flags = {};
    DWORD lenFlags = 0;
    HWINSTA station = GetProcessWindowStation();
    int stationKnown = station && GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &lenFlags);
    DWORD sessionId = 0;
    int sessionKnown = ProcessIdToSessionId(GetCurrentProcessId(), &sessionId) != 0;
    known = rot_InteractiveDecide(stationKnown, flags.dwFlags, sessionKnown, sessionId);
    if (!known)
        LOG_WARN("Processo sem sessao interativa, nenhuma janela sera mostrada, dwFlags=[0x%X] SessionId=[%u]\n",
                 (unsigned int)flags.dwFlags, (unsigned int)sessionId);
    InterlockedExchange(&decided, known);
    return (int)known;
}

const char *rot_GetFileVersion(const char *FileName)
{
    static char text[1024];
    text[0] = 0;
    if (!FileName)
        return text;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(FileName, &handle);
    if (size == 0)
        return text;
    void *info = malloc(size);
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT lenFixed = 0;
    if (info && GetFileVersionInfoA(FileName, 0, size, info) &&
        VerQueryValueA(info, "\\", reinterpret_cast<void **>(&fixed), &lenFixed) && fixed &&
        lenFixed >= sizeof(VS_FIXEDFILEINFO))
        // The first three of the four numbers, as the build's version "a.b.c" names them.
        snprintf(text, sizeof text, "%d.%d.%d", (int)HIWORD(fixed->dwFileVersionMS), (int)LOWORD(fixed->dwFileVersionMS),
                 (int)HIWORD(fixed->dwFileVersionLS));
    free(info);
    return text;
}

const char *rot_GetOwnVersion()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path - 1);
    return rot_GetFileVersion(path);
}

static char applicationTitle[256];

void rot_SetApplicationTitle(const char *title)
{
    snprintf(applicationTitle, sizeof applicationTitle, "%s", title ? title : "");
}

const char *rot_GetApplicationTitle()
{
    return applicationTitle;
}

const char *rot_GetTitleVersion()
{
    static char text[600];
    static bool ready = false;
    if (!ready) {
        char version[64];
        snprintf(version, sizeof version, "%s", rot_GetOwnVersion());
        snprintf(text, sizeof text, "%s - %s", applicationTitle, version);
        ready = true;
    }
    return text;
}

// ---------------------------------------------------------------- what a module keeps until it ends

namespace {

// The slots of the module's locks. The registration lock is a slim lock: nothing to make and
// nothing to destroy.
SRWLOCK moduleLocksGuard = SRWLOCK_INIT;
TPlatMutex *volatile *moduleLockSlots[16];
int moduleLockCount = 0;

} // namespace

TPlatMutex &rot_ModuleLock(TPlatMutex *volatile *slot)
{
    TPlatMutex *lock = static_cast<TPlatMutex *>(InterlockedCompareExchangePointer(
        reinterpret_cast<PVOID volatile *>(slot), nullptr, nullptr));
    if (lock)
        return *lock;
    TPlatMutex *made = new TPlatMutex;
    lock = static_cast<TPlatMutex *>(
        InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile *>(slot), made, nullptr));
    if (lock) {
        // Another thread came first.
        delete made;
        return *lock;
    }
    AcquireSRWLockExclusive(&moduleLocksGuard);
    // More locks than slots: the extra one stays to the end of the process.
    if (moduleLockCount < (int)(sizeof moduleLockSlots / sizeof moduleLockSlots[0]))
        moduleLockSlots[moduleLockCount++] = slot;
    ReleaseSRWLockExclusive(&moduleLocksGuard);
    return *made;
}

void rot_ReleaseAtUnload()
{
    AcquireSRWLockExclusive(&moduleLocksGuard);
    while (moduleLockCount > 0) {
        TPlatMutex *volatile *slot = moduleLockSlots[--moduleLockCount];
        delete static_cast<TPlatMutex *>(
            InterlockedExchangePointer(reinterpret_cast<PVOID volatile *>(slot), nullptr));
    }
    ReleaseSRWLockExclusive(&moduleLocksGuard);
    __gnu_cxx::__freeres();
}
