/*
 * Keeps one signing token per certificate serial number in two places. Store writes it to the
 * current user's registry group for that serial, sealed with CryptProtectData beside its expiry,
 * and Load reads it back. Keep holds it in a process-wide map, sealed with CryptProtectMemory for
 * this process, and Recall returns it while its expiry lies ahead. Forget and ForgetAll clear map
 * entries, and Drop clears both places. The first Keep creates the map, every access to it goes
 * through the same lock, and the registry functions open their own key on each call.
 */
#include "TNRTokenCache.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "PlatRotinas.h"
#include "TArvoRegedit.h"
#include "TPlatLock.h"
#include "TPlatTrace.h"

namespace {

// Removes the pair of a group already named: "Timer" first, so that no reader finds a timer
// that vouches for a token that is not there any more.
void DeletePair(TArvoRegedit *reg, const char *SerialNumber)
{
    // The caller has already opened the group. When the group or its key is missing, each value
    // reports ERROR_INVALID_HANDLE and is logged.
    TArvoRegeditGrupo *g = reg->GetGrupo(GRUPO_NAME_CERTIFICATE, false);
    const char *names[] = {"Timer", "Token"};
    for (const char *name : names) {
        LONG result = g && g->key ? RegDeleteValueA(g->key, name) : ERROR_INVALID_HANDLE;
        // A value that was never there counts as removed, so deleting an absent pair logs nothing.
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
            LOG_ERRO("Falha ao apagar o valor [%s] do token, SerialNumber=[%s] resultTmp=[%d]\n", name, SerialNumber,
                     (int)result);
    }
}

// One token of the process's copy: encrypted in place for this process, in blocks of
// CRYPTPROTECTMEMORY_BLOCK_SIZE bytes.
struct KeptToken {
    // The token bytes followed by zero padding up to a whole block, encrypted as one buffer.
    std::vector<BYTE> sealed;
    // The token's real length, which Recall uses to cut the padding off.
    DWORD length;
    // The expiry in seconds since 1970, which Recall compares with time().
    unsigned int timer;
};
typedef std::map<std::string, KeptToken> KeptTokens;

// Every function that touches kept passes this to rot_ModuleLock and holds the result.
TPlatMutex *volatile keptLock = nullptr;
KeptTokens *kept = nullptr; // under keptLock; made by the first Keep

// Zeroes only the encrypted bytes; the length and timer stay.
void Wipe(KeptToken *token)
{
    if (!token->sealed.empty())
        SecureZeroMemory(token->sealed.data(), token->sealed.size());
}

// Under keptLock.
void ForgetLocked(KeptTokens::iterator it)
{
    // Wiping before erase zeroes the vector's bytes before the map frees them.
    Wipe(&it->second);
    kept->erase(it);
}

} // namespace

// An empty serial or token is ignored. Encryption runs before the lock is taken, so the lock
// covers only the map. A failed encryption leaves any earlier entry for the serial in place.
void TNRTokenCache::Keep(const char *SerialNumber, const char *token, unsigned int timer)
{
    TRACE_0("SerialNumber=[%s]", SerialNumber ? SerialNumber : "");
    if (!SerialNumber || !SerialNumber[0] || !token || !token[0])
        return;
    KeptToken entry;
    entry.length = (DWORD)strlen(token);
    entry.timer = timer;
    const DWORD block = CRYPTPROTECTMEMORY_BLOCK_SIZE;
    // Rounds the length up to whole blocks. For example, a 33-byte token with 16-byte blocks takes
    // 48 bytes, the last 15 of them zero.
    entry.sealed.assign((entry.length + block - 1) / block * block, 0);
    memcpy(entry.sealed.data(), token, entry.length);
    if (!CryptProtectMemory(entry.sealed.data(), (DWORD)entry.sealed.size(), CRYPTPROTECTMEMORY_SAME_PROCESS)) {
        LOG_ERRO("Falha no CryptProtectMemory, GetLastError=[%d]\n", (int)GetLastError());
        Wipe(&entry);
        return;
    }
    TPlatLock lock(rot_ModuleLock(&keptLock));
    if (!kept)
        kept = new KeptTokens;
    // An existing entry is wiped before the new one replaces it.
    KeptTokens::iterator it = kept->find(SerialNumber);
    if (it != kept->end())
        ForgetLocked(it);
    (*kept)[SerialNumber] = std::move(entry);
}

// Gives 0 for a null argument, an unknown serial, an expired entry or a failed decryption. token
// and timer are written only on success.
int TNRTokenCache::Recall(const char *SerialNumber, std::string *token, unsigned int *timer)
{
    TRACE_0("SerialNumber=[%s]", SerialNumber ? SerialNumber : "");
    if (!SerialNumber || !token || !timer)
        return TRACE_RET(0);
    TPlatLock lock(rot_ModuleLock(&keptLock));
    KeptTokens::iterator it = kept ? kept->find(SerialNumber) : KeptTokens::iterator();
    if (!kept || it == kept->end())
        return TRACE_RET(0);
    // Expiry is checked on every read. At or past the timer the entry is wiped and removed, so
    // later Recalls also miss.
    if ((unsigned int)time(nullptr) >= it->second.timer) {
        ForgetLocked(it);
        return TRACE_RET(0);
    }
    // Decrypts a copy, so the stored entry stays sealed. The copy is zeroed whether or not
    // decryption worked.
    std::vector<BYTE> plain(it->second.sealed);
    int ok = CryptUnprotectMemory(plain.data(), (DWORD)plain.size(), CRYPTPROTECTMEMORY_SAME_PROCESS);
    if (ok) {
        token->assign(reinterpret_cast<const char *>(plain.data()), it->second.length);
        *timer = it->second.timer;
    } else {
        LOG_ERRO("Falha no CryptUnprotectMemory, GetLastError=[%d]\n", (int)GetLastError());
    }
    SecureZeroMemory(plain.data(), plain.size());
    return TRACE_RET(ok ? 1 : 0);
}

// A null serial does nothing; an empty one is looked up like any other.
void TNRTokenCache::Forget(const char *SerialNumber)
{
    TRACE_0("SerialNumber=[%s]", SerialNumber ? SerialNumber : "");
    if (!SerialNumber)
        return;
    TPlatLock lock(rot_ModuleLock(&keptLock));
    KeptTokens::iterator it = kept ? kept->find(SerialNumber) : KeptTokens::iterator();
    if (kept && it != kept->end())
        ForgetLocked(it);
}

// Wipes every entry and frees the map; the next Keep builds a new one.
void TNRTokenCache::ForgetAll()
{
    TRACE_0();
    TPlatLock lock(rot_ModuleLock(&keptLock));
    if (!kept)
        return;
    for (KeptTokens::iterator it = kept->begin(); it != kept->end(); ++it)
        Wipe(&it->second);
    delete kept;
    kept = nullptr;
}

// Clears the process copy first. The registry pair is then removed only when the serial's group
// opens in the 64-bit view.
void TNRTokenCache::Drop(const char *SerialNumber)
{
    TRACE_0("SerialNumber=[%s]", SerialNumber ? SerialNumber : "");
    if (!SerialNumber || !SerialNumber[0])
        return;
    Forget(SerialNumber);
    TArvoRegedit reg(HKEY_CURRENT_USER);
    if (reg.SetGrupoName(GRUPO_NAME_CERTIFICATE, SerialNumber, KEY_WOW64_64KEY))
        DeletePair(&reg, SerialNumber);
}

// A null or empty serial, a null token or a group that cannot be opened gives 0 without touching
// either value.
int TNRTokenCache::Store(const char *SerialNumber, const char *token, unsigned int timer)
{
    TRACE_0("SerialNumber=[%s]", SerialNumber ? SerialNumber : "");
    if (!SerialNumber || !SerialNumber[0] || !token) {
        LOG_ERRO("Parametro Invalido, SerialNumber=[%p] token=[%p]\n", (const void *)SerialNumber, (const void *)token);
        return TRACE_RET(0);
    }
    TArvoRegedit reg(HKEY_CURRENT_USER);
    if (!reg.SetGrupoName(GRUPO_NAME_CERTIFICATE, SerialNumber, KEY_WOW64_64KEY)) {
        LOG_ERRO("Erro na SetGrupoName, GRUPO_NAME_CERTIFICATE=[%d] SerialNumber=[%s]", GRUPO_NAME_CERTIFICATE,
                 SerialNumber);
        return TRACE_RET(0);
    }

    // "Token" first and "Timer" last: a reader takes the pair only when both are there, so
    // the timer is the mark that the token beside it is complete. Any failure removes both,
    // and the next operation asks the user again instead of sending a dead token.
    int stored = 0;
    size_t lenToken = strlen(token);
    // Only tokens of 1 to 0xFFFF bytes are sealed. An empty token fails here and so removes any
    // pair already stored.
    if (lenToken == 0 || lenToken > 0xFFFF) {
        LOG_ERRO("Token com tamanho invalido, len=[%u] SerialNumber=[%s]\n", (unsigned int)lenToken, SerialNumber);
    } else {
        // The terminating zero is left out, so Load gets back exactly lenToken bytes.
        DATA_BLOB plain = {(DWORD)lenToken, (BYTE *)token};
        DATA_BLOB sealed = {0, nullptr};
        // CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than prompt. The sealed blob can be
        // opened only by the same user.
        if (!CryptProtectData(&plain, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &sealed)) {
            LOG_ERRO("Falha no CryptProtectData, GetLastError=[%d]\n", (int)GetLastError());
        } else {
            if (!reg.RegSetValueW("Token", GRUPO_NAME_CERTIFICATE, REG_BINARY, sealed.pbData, sealed.cbData))
                LOG_ERRO("Falha ao gravar o 'Token', SerialNumber=[%s]\n", SerialNumber);
            else if (!reg.RegSetValueW("Timer", GRUPO_NAME_CERTIFICATE, REG_DWORD, &timer, sizeof timer))
                LOG_ERRO("Falha ao gravar o 'Timer', SerialNumber=[%s]\n", SerialNumber);
            else
                stored = 1;
            // The blob is freed whether or not the writes succeeded.
            LocalFree(sealed.pbData);
        }
    }
    if (!stored)
        DeletePair(&reg, SerialNumber);
    return TRACE_RET(stored);
}

// The timer is not compared with the clock here; the expiry is handed back as stored. The outputs
// are written only on success.
int TNRTokenCache::Load(const char *SerialNumber, std::string *token, unsigned int *timer)
{
    TRACE_0("SerialNumber=[%s]", SerialNumber ? SerialNumber : "");
    if (!SerialNumber || !token || !timer)
        return TRACE_RET(0);
    TArvoRegedit reg(HKEY_CURRENT_USER);
    if (!reg.SetGrupoName(GRUPO_NAME_CERTIFICATE, SerialNumber, KEY_WOW64_64KEY))
        return TRACE_RET(0);
    // Timer is read first and must be exactly 4 bytes. Without it the pair counts as incomplete
    // and the token is never read.
    unsigned int value = 0, len = sizeof value;
    if (!reg.RegQueryValueW("Timer", GRUPO_NAME_CERTIFICATE, REG_DWORD, &value, &len) || len != sizeof value)
        return TRACE_RET(0);
    unsigned int lenToken = 0;
    // This first query has no buffer and only asks for the sealed token's size.
    if (!reg.RegQueryValueW("Token", GRUPO_NAME_CERTIFICATE, REG_BINARY, nullptr, &lenToken) || lenToken == 0)
        return TRACE_RET(0);
    std::vector<BYTE> sealedBytes(lenToken);
    if (!reg.RegQueryValueW("Token", GRUPO_NAME_CERTIFICATE, REG_BINARY, sealedBytes.data(), &lenToken))
        return TRACE_RET(0);
    DATA_BLOB sealed = {lenToken, sealedBytes.data()};
    DATA_BLOB plain = {0, nullptr};
    if (!CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain)) {
        LOG_ERRO("Falha no CryptUnprotectData, GetLastError=[%d]\n", (int)GetLastError());
        return TRACE_RET(0);
    }
    // The plaintext is copied into token, then zeroed and freed.
    token->assign(reinterpret_cast<const char *>(plain.pbData), plain.cbData);
    SecureZeroMemory(plain.pbData, plain.cbData);
    LocalFree(plain.pbData);
    *timer = value;
    return TRACE_RET(1);
}
