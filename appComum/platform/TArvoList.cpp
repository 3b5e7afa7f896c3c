/*
 * Keeps pointers in a heap array that realloc resizes by one slot on each Add and Delete. Add,
 * both Deletes, IndexOf and GetItem hold the mutex. Delete by pointer keeps it while IndexOf and
 * Delete by index lock it again on the same thread. Clear and ClearFree take no lock.
 */
#include "TArvoList.h"

#include <cstdlib>

#include "TPlatLock.h"
#include "TPlatTrace.h"

TArvoList::TArvoList() : Items(nullptr), Count(0)
{
    TRACE_L();
}

TArvoList::~TArvoList()
{
    TRACE_L();
    Clear();
}

int TArvoList::Clear()
{
    TRACE_L();
    free(Items);
    Items = nullptr;
    Count = 0;
    return TRACE_RET(1);
}

int TArvoList::ClearFree(int freeItems)
{
    TRACE_L();
    if (freeItems) {
        for (int i = 0; i < Count; i++) {
            // Only for items allocated with malloc, calloc or realloc; other items must be
            // released by the caller before this.
            free(Items[i]);
            Items[i] = nullptr;
        }
    }
    Clear();
    return TRACE_RET(1);
}

int TArvoList::IndexOf(const void *buffParam)
{
    TRACE_L("buffParam=[%p]", buffParam);
    TPlatLock lock(mutex);
    if (!buffParam || !Items)
        return TRACE_RET(-1);
    for (int i = 0; i < Count; i++)
        if (Items[i] == buffParam)
            return TRACE_RET(i);
    return TRACE_RET(-1);
}

int TArvoList::Add(void *buffParam)
{
    TRACE_L("buffParam=[%p]", buffParam);
    TPlatLock lock(mutex);
    // A failed growth leaves Items and Count as they were and returns 0.
    void **grown = static_cast<void **>(realloc(Items, sizeof(void *) * ((size_t)Count + 1)));
    if (!grown)
        return TRACE_RET(0);
    Items = grown;
    Items[Count++] = buffParam;
    return TRACE_RET(1);
}

int TArvoList::Delete(unsigned int Indice)
{
    TRACE_L("Indice=[%d]", (int)Indice);
    TPlatLock lock(mutex);
    if (!Items || Indice >= (unsigned int)Count)
        return TRACE_RET(0);
    // Later items move down one slot: deleting index 1 of [A,B,C] leaves [A,C] and Count 2.
    for (int i = (int)Indice; i < Count - 1; i++)
        Items[i] = Items[i + 1];
    Count--;
    if (Count == 0) {
        free(Items);
        Items = nullptr;
    } else {
        // Shrinking cannot lose the items; a failed shrink keeps the larger block.
        void **shrunk = static_cast<void **>(realloc(Items, sizeof(void *) * (size_t)Count));
        if (shrunk)
            Items = shrunk;
    }
    return TRACE_RET(1);
}

int TArvoList::Delete(void *buffParam)
{
    TRACE_L("buffParam=[%p]", buffParam);
    TPlatLock lock(mutex);
    int index = IndexOf(buffParam);
    if (index < 0)
        return TRACE_RET(0);
    return TRACE_RET(Delete((unsigned int)index));
}

void *TArvoList::GetItem(unsigned int Indice)
{
    TRACE_L("Indice=[%d]", (int)Indice);
    TPlatLock lock(mutex);
    if (!Items || Indice >= (unsigned int)Count)
        return TRACE_RET((void *)nullptr);
    return TRACE_RET(Items[Indice]);
}
