#pragma once
#include "TPlatMutex.h"

// Ordered array of untyped pointers, exactly Count slots; never owns the items
// (except through ClearFree for lists of plain C-heap records).
class TArvoList {
public:
    void **Items;
    TPlatMutex mutex;
    int Count;

    TArvoList();
    virtual ~TArvoList();
    TArvoList(const TArvoList &) = delete;
    TArvoList &operator=(const TArvoList &) = delete;

    int Clear();
    int ClearFree(int freeItems);
    int IndexOf(const void *buffParam);
    int Add(void *buffParam);
    int Delete(unsigned int Indice);
    int Delete(void *buffParam);
    void *GetItem(unsigned int Indice);
};
