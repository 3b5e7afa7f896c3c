#pragma once
#include "TArvoMemory.h"
#include "TPlatStringJSON.h"

class TCertificate;

// One of the service client's three token records: the desktop token, the device code of an
// authorization, or the signing access token.
class TNRConexToken {
public:
    const char *Value;     // borrowed: points into DataRecv, Content or a buffer of the caller
    const char *ExpiresIn; // the text of "expiresIn", kept but not interpreted
    int PollingInterval;   // seconds between two status polls (device code)
    int ExpiresInSeconds;  // lifetime of the access token in seconds (signing token)
    unsigned char IsValid;
    TPlatStringJSON DataRecv;
    TPlatStringJSON Content;
    TArvoMemory buffer;    // a copy of the token's text when Value points here; wiped by Clear
    TCertificate *Certificate; // not owned
    unsigned int TimeStart;

    TNRConexToken();
    ~TNRConexToken();
    TNRConexToken(const TNRConexToken &) = delete;
    TNRConexToken &operator=(const TNRConexToken &) = delete;

    void Clear();
};
