#include "TNRTokenCache.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <vector>

#include "TArvoRegedit.h"
#include "TPlatTrace.h"

int TNRTokenCache::Store(const char *SerialNumber, const char *token, unsigned int timer)
{
    TRACE_0("SerialNumber=[%s]", SerialNumber ? SerialNumber : "");
    if (!SerialNumber || !token)
        return TRACE_RET(0);
    TArvoRegedit reg(HKEY_CURRENT_USER);
    if (!reg.SetGrupoName(GRUPO_NAME_CERTIFICATE, SerialNumber, KEY_WOW64_64KEY)) {
        LOG_ERRO("Erro na SetGrupoName, GRUPO_NAME_CERTIFICATE=[%d] SerialNumber=[%s]", GRUPO_NAME_CERTIFICATE,
                 SerialNumber);
        return TRACE_RET(0);
    }
    reg.RegSetValueW("Timer", GRUPO_NAME_CERTIFICATE, REG_DWORD, &timer, sizeof timer);

    DATA_BLOB plain = {(DWORD)strlen(token), (BYTE *)token};
    DATA_BLOB sealed = {0, nullptr};
    if (CryptProtectData(&plain, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &sealed)) {
        reg.RegSetValueW("Token", GRUPO_NAME_CERTIFICATE, REG_BINARY, sealed.pbData, sealed.cbData);
        LocalFree(sealed.pbData);
    } else {
        LOG_ERRO("Falha no CryptProtectData, GetLastError=[%d]\n", (int)GetLastError());
    }
    return TRACE_RET(1);
}

int TNRTokenCache::Load(const char *SerialNumber, std::string *token, unsigned int *timer)
{
    TRACE_0("SerialNumber=[%s]", SerialNumber ? SerialNumber : "");
    if (!SerialNumber || !token || !timer)
        return TRACE_RET(0);
    TArvoRegedit reg(HKEY_CURRENT_USER);
    if (!reg.SetGrupoName(GRUPO_NAME_CERTIFICATE, SerialNumber, KEY_WOW64_64KEY))
        return TRACE_RET(0);
    unsigned int value = 0, len = sizeof value;
    if (!reg.RegQueryValueW("Timer", GRUPO_NAME_CERTIFICATE, REG_DWORD, &value, &len) || len != sizeof value)
        return TRACE_RET(0);
    unsigned int lenToken = 0;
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
    token->assign(reinterpret_cast<const char *>(plain.pbData), plain.cbData);
    SecureZeroMemory(plain.pbData, plain.cbData);
    LocalFree(plain.pbData);
    *timer = value;
    return TRACE_RET(1);
}
