#pragma once
#include "TArvoMemory.h"
#include "TPlatHASH.h"

// One value to be processed by the service's private key, and its result.
class TDataEncryptDecrypt {
public:
    TPlatHASH encoder;
    TArvoMemory HashID;          // the element's id in the request: 32 upper-case hex digits
    TArvoMemory DataValue;       // the value given by the caller (for a signature, the hash)
    TArvoMemory DataValuePadded; // the bytes actually sent
    TArvoMemory DataValueBase64; // DataValuePadded in Base64
    TArvoMemory DataResult;      // the decoded result (the raw signature)
    unsigned char IsSigned;

    TDataEncryptDecrypt();
    virtual ~TDataEncryptDecrypt();
    TDataEncryptDecrypt(const TDataEncryptDecrypt &) = delete;
    TDataEncryptDecrypt &operator=(const TDataEncryptDecrypt &) = delete;

    void Clear();
    void ClearSignature();
    // id = MD5 of "ID" + the index in decimal + DataValue; also encodes DataValuePadded.
    int ComputeHashID(int IndiceID);
    int LoadDataResultBase64(const char *SetDataResultBase64);
};
