#pragma once
#include <string>

// The signing token kept per certificate for the current user, under
// HKEY_CURRENT_USER\SOFTWARE\Arvo\<product>\<serial number> (64-bit view):
// "Timer" (REG_DWORD, expiry in seconds since 1970) and "Token" (REG_BINARY). The token is
// stored protected for the current user (CryptProtectData), never in the clear.
class TNRTokenCache {
public:
    // Writes "Token", then "Timer"; 1 when both were written. An empty token, a failure to
    // protect it or to write either value gives 0 and leaves neither value behind (as far as
    // the key lets them be removed), so that no stale token is taken for a new one.
    static int Store(const char *SerialNumber, const char *token, unsigned int timer);
    // 1 with the token and its timer when both values exist and the token can be unprotected.
    static int Load(const char *SerialNumber, std::string *token, unsigned int *timer);

    // The process's own copy, per certificate: an approval obtained here serves the process until
    // its timer passes even when the registry copy cannot be written. Kept encrypted for this
    // process (CryptProtectMemory), wiped when replaced, forgotten or found expired.
    static void Keep(const char *SerialNumber, const char *token, unsigned int timer);
    // 1 with the token and its timer while the process's copy lies in the future.
    static int Recall(const char *SerialNumber, std::string *token, unsigned int *timer);
    // Wipes the process's copy of one certificate, or of all.
    static void Forget(const char *SerialNumber);
    static void ForgetAll();
    // Removes both copies of a token the service refused.
    static void Drop(const char *SerialNumber);
};
