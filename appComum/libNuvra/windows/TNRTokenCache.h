#pragma once
#include <string>

// The signing token kept per certificate for the current user, under
// HKEY_CURRENT_USER\SOFTWARE\Arvo\<product>\<serial number> (64-bit view):
// "Timer" (REG_DWORD, expiry in seconds since 1970) and "Token" (REG_BINARY). The token is
// stored protected for the current user (CryptProtectData), never in the clear.
class TNRTokenCache {
public:
    // 1 when the group could be opened; write failures are not reported.
    static int Store(const char *SerialNumber, const char *token, unsigned int timer);
    // 1 with the token and its timer when both values exist and the token can be unprotected.
    static int Load(const char *SerialNumber, std::string *token, unsigned int *timer);
};
