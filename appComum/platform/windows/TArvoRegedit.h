#pragma once
#include <windows.h>

#include "TArvoList.h"

enum { GRUPO_NAME_CERTIFICATE = 100 };
// The authority certificates the certificate store added to "ROOT" or "CA" (current user).
enum { GRUPO_NAME_AUTORIDADE = 101 };

// One numbered group: a subkey of the base path (or the base key itself), opened once.
struct TArvoRegeditGrupo {
    int id;
    char label[64];
    HKEY key;
};

// Numbered groups of registry values below one base key (narrow registry calls).
class TArvoRegedit {
public:
    HKEY root;
    char basePath[256];
    TArvoList grupos;

    TArvoRegedit();
    explicit TArvoRegedit(HKEY rootKey);
    virtual ~TArvoRegedit();
    TArvoRegedit(const TArvoRegedit &) = delete;
    TArvoRegedit &operator=(const TArvoRegedit &) = delete;

    bool SetGrupoName(int idGrupo, const char *name, unsigned int view);
    TArvoRegeditGrupo *GetGrupo(int idGrupo, bool fallBackFirst);
    bool RegSetValueW(const char *name, int idGrupo, unsigned int type, const void *data, unsigned int lenData);
    // typeFound, when given, receives the stored value's own registry type.
    bool RegQueryValueW(const char *name, int idGrupo, unsigned int type, void *data, unsigned int *lenData,
                        unsigned int *typeFound = nullptr);
    bool DeleteGrupoName(int idGrupo, const char *name, bool is64);

private:
    void Init(HKEY rootKey);
    void KeyPath(int idGrupo, const char *name, char *out, size_t outSize) const;
};
