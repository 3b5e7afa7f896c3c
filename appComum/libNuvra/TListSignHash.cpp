/*
 * Holds the TDataEncryptDecrypt values of one signing request in a TArvoList and finds them by
 * HashID. The destructor deletes the elements only while ClearInDestroy is 1, the constructor's
 * value. With any other value it only empties the list, which lets a caller wrap an element it
 * still owns, as the single-value TNRConex::Request_EncryptDecrypt does.
 */
#include "TListSignHash.h"

#include <cstring>

#include "TDataEncryptDecrypt.h"
#include "TPlatTrace.h"

TListSignHash::TListSignHash() : ClearInDestroy(1)
{
    TRACE_0();
}

TListSignHash::~TListSignHash()
{
    TRACE_0("ClearInDestroy=[%d]", ClearInDestroy);
    if (ClearInDestroy == 1)
        Clear();
    // Runs in both cases, so the list is emptied even when its elements stay with the caller.
    list.Clear();
}

int TListSignHash::Count()
{
    return list.Count;
}

int TListSignHash::Add(TDataEncryptDecrypt *newHash)
{
    TRACE_0("newHash=[%p]", (void *)newHash);
    return TRACE_RET(list.Add(newHash));
}

TDataEncryptDecrypt *TListSignHash::Get(int Indice)
{
    // No range check here; a negative index is cast to a large unsigned one, e.g. -1 becomes
    // 4294967295.
    return static_cast<TDataEncryptDecrypt *>(list.GetItem((unsigned int)Indice));
}

TDataEncryptDecrypt *TListSignHash::GetFromHashID(const char *HashIDFind)
{
    TRACE_0("HashIDFind=[%s]", HashIDFind ? HashIDFind : "");
    if (!HashIDFind) {
        LOG_ERRO("Parametro HashIDFind é NULO\n");
        return TRACE_RET((TDataEncryptDecrypt *)nullptr);
    }
    for (int i = 0; i < list.Count; i++) {
        TDataEncryptDecrypt *item = Get(i);
        // Null entries are skipped, and the comparison is byte-exact and case-sensitive.
        if (item && strcmp(item->HashID.Text(), HashIDFind) == 0)
            return TRACE_RET(item);
    }
    return TRACE_RET((TDataEncryptDecrypt *)nullptr);
}

int TListSignHash::Clear()
{
    TRACE_0();
    for (int i = 0; i < list.Count; i++)
        delete Get(i);
    return TRACE_RET(list.Clear());
}

void TListSignHash::ClearSignature()
{
    TRACE_0();
    for (int i = 0; i < list.Count; i++)
        if (TDataEncryptDecrypt *item = Get(i))
            item->ClearSignature();
}
