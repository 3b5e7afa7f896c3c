#pragma once
#include "TArvoList.h"

class TDataEncryptDecrypt;

// The values of one signing request; destroys them too while ClearInDestroy is set.
class TListSignHash {
public:
    TArvoList list;
    unsigned char ClearInDestroy;

    TListSignHash();
    ~TListSignHash();
    TListSignHash(const TListSignHash &) = delete;
    TListSignHash &operator=(const TListSignHash &) = delete;

    int Count();
    int Add(TDataEncryptDecrypt *newHash);
    TDataEncryptDecrypt *Get(int Indice);
    // The first element whose HashID equals the text exactly.
    TDataEncryptDecrypt *GetFromHashID(const char *HashIDFind);
    int Clear();
    void ClearSignature();
};
