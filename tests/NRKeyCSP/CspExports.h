/*
 * Declares a table of pointers to the 25 CP* entry points of a CSP, each typed to match its
 * exported signature, together with the module they come from. Every pointer starts null and Load
 * fills them in. The destructor unloads the module, after which none of the pointers may be
 * called.
 */
#pragma once
#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace testsupport {

// The provider library's exports, called the way the CryptoAPI calls them: the handles are the
// library's own. Loads the installed copy (the module advapi32 uses in this process).
struct CspExports {
    // Load sets this as soon as LoadLibrary succeeds and keeps it even when some exports are
    // missing, so the destructor still frees the library.
    HMODULE module = nullptr;
    // The last parameter is left untyped, so the caller must pass whatever the library reads there
    // itself, without advapi32 in between.
    BOOL(WINAPI *AcquireContext)(HCRYPTPROV *, LPSTR, DWORD, void *) = nullptr;
    BOOL(WINAPI *CreateHash)(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH *) = nullptr;
    BOOL(WINAPI *Decrypt)(HCRYPTPROV, HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE *, DWORD *) = nullptr;
    BOOL(WINAPI *DeriveKey)(HCRYPTPROV, ALG_ID, HCRYPTHASH, DWORD, HCRYPTKEY *) = nullptr;
    BOOL(WINAPI *DestroyHash)(HCRYPTPROV, HCRYPTHASH) = nullptr;
    BOOL(WINAPI *DestroyKey)(HCRYPTPROV, HCRYPTKEY) = nullptr;
    BOOL(WINAPI *DuplicateHash)(HCRYPTPROV, HCRYPTHASH, DWORD *, DWORD, HCRYPTHASH *) = nullptr;
    BOOL(WINAPI *DuplicateKey)(HCRYPTPROV, HCRYPTKEY, DWORD *, DWORD, HCRYPTKEY *) = nullptr;
    BOOL(WINAPI *Encrypt)(HCRYPTPROV, HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE *, DWORD *, DWORD) = nullptr;
    BOOL(WINAPI *ExportKey)(HCRYPTPROV, HCRYPTKEY, HCRYPTKEY, DWORD, DWORD, BYTE *, DWORD *) = nullptr;
    BOOL(WINAPI *GenKey)(HCRYPTPROV, ALG_ID, DWORD, HCRYPTKEY *) = nullptr;
    BOOL(WINAPI *GenRandom)(HCRYPTPROV, DWORD, BYTE *) = nullptr;
    BOOL(WINAPI *GetHashParam)(HCRYPTPROV, HCRYPTHASH, DWORD, BYTE *, DWORD *, DWORD) = nullptr;
    BOOL(WINAPI *GetKeyParam)(HCRYPTPROV, HCRYPTKEY, DWORD, BYTE *, DWORD *, DWORD) = nullptr;
    BOOL(WINAPI *GetProvParam)(HCRYPTPROV, DWORD, BYTE *, DWORD *, DWORD) = nullptr;
    BOOL(WINAPI *GetUserKey)(HCRYPTPROV, DWORD, HCRYPTKEY *) = nullptr;
    BOOL(WINAPI *HashData)(HCRYPTPROV, HCRYPTHASH, const BYTE *, DWORD, DWORD) = nullptr;
    BOOL(WINAPI *HashSessionKey)(HCRYPTPROV, HCRYPTHASH, HCRYPTKEY, DWORD) = nullptr;
    BOOL(WINAPI *ImportKey)(HCRYPTPROV, const BYTE *, DWORD, HCRYPTKEY, DWORD, HCRYPTKEY *) = nullptr;
    BOOL(WINAPI *ReleaseContext)(HCRYPTPROV, DWORD) = nullptr;
    BOOL(WINAPI *SetHashParam)(HCRYPTPROV, HCRYPTHASH, DWORD, const BYTE *, DWORD) = nullptr;
    BOOL(WINAPI *SetKeyParam)(HCRYPTPROV, HCRYPTKEY, DWORD, const BYTE *, DWORD) = nullptr;
    BOOL(WINAPI *SetProvParam)(HCRYPTPROV, DWORD, const BYTE *, DWORD) = nullptr;
    // Takes a wide description string, unlike the ANSI CryptSignHashA that the fixture uses
    // through advapi32.
    BOOL(WINAPI *SignHash)(HCRYPTPROV, HCRYPTHASH, DWORD, LPCWSTR, DWORD, BYTE *, DWORD *) = nullptr;
    BOOL(WINAPI *VerifySignature)(HCRYPTPROV, HCRYPTHASH, const BYTE *, DWORD, HCRYPTKEY, LPCWSTR, DWORD) = nullptr;

    // Loads the library and finds all 25 functions; false (with a test failure) otherwise.
    bool Load(const std::string &path);
    // Calls FreeLibrary only when module is set, so a table whose Load failed at LoadLibrary is
    // destroyed without touching any library.
    ~CspExports();
};

} // namespace testsupport
