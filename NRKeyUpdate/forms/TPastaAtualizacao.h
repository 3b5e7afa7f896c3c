#pragma once
#include <windows.h>

#include <string>

namespace atualizador {

// The folder the updater saves installers in. It lives under the user's local application
// data and only the user (and the system) may write it: the updater creates it itself with
// its own descriptor (owner the user; a protected access list granting the user and SYSTEM
// full control and nobody else anything), so nobody else can plant or swap a file in it.
class TPastaAtualizacao {
public:
    // "<local application data>\Arvo\<APP_NOME>\Atualizacao"; empty when the user's local
    // application data cannot be found or its path has no form in the system's code page.
    static std::string DefaultPath();

    // Makes folder safe to save installers in: creates it (its missing parents as usual) with
    // the descriptor above, or checks that the one already there is a real directory (no
    // reparse point) owned by the user and applies the descriptor again. false with the
    // reason in *detail (for the user) when the folder cannot be used.
    static bool Prepare(const std::string &folder, std::string *detail);

    // True when the owner of the object behind handle (opened with READ_CONTROL) is the
    // process's user or the default owner of its token.
    static bool OwnedByUser(HANDLE handle);
};

} // namespace atualizador
