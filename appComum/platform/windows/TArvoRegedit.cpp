/*
 * Keeps numbered groups of registry values under root\SOFTWARE\Arvo\<application name>, each group
 * opened once as its own key and kept in grupos until destruction. Group -1 is the base key itself
 * and any other id names a subkey of it. The constructors call Init, which opens group -1 in the
 * 32-bit view, so it becomes the first listed group, and it stays first whenever that add
 * succeeded. RegSetValueW and RegQueryValueW find their key through GetGrupo and fall back to that
 * first group when the id was never set up.
 */
#include "TArvoRegedit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AppEdition.h"
#include "TPlatTrace.h"

namespace {
const REGSAM ACCESS_READ_WRITE = 0x2001F;
const REGSAM ACCESS_READ = 0x20019;
} // namespace

TArvoRegedit::TArvoRegedit()
{
    TRACE_L();
    Init(HKEY_LOCAL_MACHINE);
}

TArvoRegedit::TArvoRegedit(HKEY rootKey)
{
    TRACE_L("root=[%p]", (void *)rootKey);
    Init(rootKey);
}

void TArvoRegedit::Init(HKEY rootKey)
{
    root = rootKey;
    snprintf(basePath, sizeof basePath, "SOFTWARE\\Arvo\\%s", appEdition.APP_NOME);
    SetGrupoName(-1, "GERAL", KEY_WOW64_32KEY);
}

TArvoRegedit::~TArvoRegedit()
{
    TRACE_L();
    // Every key a group still holds is closed before the list itself is cleared.
    for (int i = 0; i < grupos.Count; i++) {
        TArvoRegeditGrupo *g = static_cast<TArvoRegeditGrupo *>(grupos.GetItem(i));
        if (g && g->key)
            RegCloseKey(g->key);
    }
    grupos.ClearFree(1);
}

void TArvoRegedit::KeyPath(int idGrupo, const char *name, char *out, size_t outSize) const
{
    // For -1 the name is ignored, so "GERAL" only shows up in the label; id 100 with name "X"
    // gives basePath\X.
    if (idGrupo == -1)
        snprintf(out, outSize, "%s", basePath);
    else
        snprintf(out, outSize, "%s\\%s", basePath, name ? name : "");
}

bool TArvoRegedit::SetGrupoName(int idGrupo, const char *name, unsigned int view)
{
    TRACE_L("idGrupo=[%d] name=[%s] view=[%d]", idGrupo, name ? name : "", (int)view);
    // An id already listed is not opened again, even with another name or view.
    if (GetGrupo(idGrupo, false))
        return TRACE_RET(true);

    TArvoRegeditGrupo *g = static_cast<TArvoRegeditGrupo *>(calloc(1, sizeof(TArvoRegeditGrupo)));
    if (!g)
        return TRACE_RET(false);
    g->id = idGrupo;
    // The label becomes "[name]", so "GERAL" gives "[GERAL]"; with the 61-byte limit, only the
    // first 58 characters of a longer name are kept.
    snprintf(g->label, 61, "[%s]", name ? name : "");
    // The group is listed before its key is opened, so a failed open leaves it in the list with a
    // null key, and later set or query calls on it return false.
    if (!grupos.Add(g)) {
        free(g);
        return TRACE_RET(false);
    }

    char path[512];
    KeyPath(idGrupo, name, path, sizeof path);
    LONG result = RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, ACCESS_READ_WRITE | view, nullptr,
                                  &g->key, nullptr);
    if (result != ERROR_SUCCESS) {
        // Without write access the settings can still be read.
        g->key = nullptr;
        result = RegOpenKeyExA(root, path, 0, ACCESS_READ | view, &g->key);
    }
    if (result != ERROR_SUCCESS) {
        g->key = nullptr;
        LOG_ERRO("Falha no RegOpenKeyEx, resultTmp=[%d]\n", (int)result);
        return TRACE_RET(false);
    }
    return TRACE_RET(true);
}

TArvoRegeditGrupo *TArvoRegedit::GetGrupo(int idGrupo, bool fallBackFirst)
{
    TRACE_L("idGrupo=[%d]", idGrupo);
    for (int i = 0; i < grupos.Count; i++) {
        TArvoRegeditGrupo *g = static_cast<TArvoRegeditGrupo *>(grupos.GetItem(i));
        if (g && g->id == idGrupo)
            return TRACE_RET(g);
    }
    // An unknown id is served by the first listed group.
    if (fallBackFirst && grupos.Count > 0)
        return TRACE_RET(static_cast<TArvoRegeditGrupo *>(grupos.GetItem(0)));
    return TRACE_RET((TArvoRegeditGrupo *)nullptr);
}

bool TArvoRegedit::RegSetValueW(const char *name, int idGrupo, unsigned int type, const void *data,
                                unsigned int lenData)
{
    TRACE_L("name=[%s] idGrupo=[%d] type=[%d] lenData=[%d]", name ? name : "", idGrupo, (int)type, (int)lenData);
    TArvoRegeditGrupo *g = GetGrupo(idGrupo, true);
    if (!g || !g->key)
        return TRACE_RET(false);
    LONG result = RegSetValueExA(g->key, name, 0, type, static_cast<const BYTE *>(data), lenData);
    return TRACE_RET(result == ERROR_SUCCESS);
}

bool TArvoRegedit::RegQueryValueW(const char *name, int idGrupo, unsigned int type, void *data, unsigned int *lenData,
                                  unsigned int *typeFound)
{
    TRACE_L("name=[%s] idGrupo=[%d]", name ? name : "", idGrupo);
    TArvoRegeditGrupo *g = GetGrupo(idGrupo, true);
    if (!g || !g->key || !lenData)
        return TRACE_RET(false);
    DWORD valueType = 0;
    // lenData comes in as the size of data and goes out as the bytes stored; on failure it is left
    // as it was.
    DWORD len = *lenData;
    LONG result = RegQueryValueExA(g->key, name, nullptr, &valueType, static_cast<BYTE *>(data), &len);
    if (result != ERROR_SUCCESS)
        return TRACE_RET(false);
    *lenData = len;
    if (typeFound)
        *typeFound = valueType;
    return TRACE_RET(true);
}

bool TArvoRegedit::DeleteGrupoName(int idGrupo, const char *name, bool is64)
{
    TRACE_L("idGrupo=[%d] name=[%s] is64=[%d]", idGrupo, name ? name : "", is64 ? 1 : 0);
    char path[512];
    KeyPath(idGrupo, name, path, sizeof path);
    // The view bit must match the one used when the key was created; any open handle for the group
    // stays in grupos.
    LONG result = RegDeleteKeyExA(root, path, is64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY, 0);
    if (result != ERROR_SUCCESS) {
        LOG_ERRO("Falha no RegDeleteKeyExA ao apagar RegNameGrupo=[%s], resultTmp=[%d]\n", path, (int)result);
        return TRACE_RET(false);
    }
    return TRACE_RET(true);
}
