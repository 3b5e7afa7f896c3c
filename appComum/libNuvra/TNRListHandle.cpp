#include "TNRListHandle.h"

#include <atomic>
#include <new>

namespace {

// Handles start above the small numbers a caller may hand in by mistake (a flag, TRUE,
// AT_SIGNATURE). A pointer-sized counter shared by every list: on a 64-bit system it never wraps, on
// a 32-bit one only after some four thousand million objects.
const ULONG_PTR FIRST_HANDLE = 0x10000;
std::atomic<ULONG_PTR> nextHandle(FIRST_HANDLE);

ULONG_PTR NewHandle()
{
    ULONG_PTR handle;
    do
        handle = nextHandle.fetch_add(1);
    while (handle < FIRST_HANDLE);
    return handle;
}

} // namespace

ULONG_PTR TNRListHandle::Add(void *object)
{
    if (!object)
        return 0;
    try {
        items.push_back({NewHandle(), object});
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return items.back().handle;
}

void *TNRListHandle::Find(ULONG_PTR handle) const
{
    for (const Item &item : items)
        if (item.handle == handle)
            return item.object;
    return nullptr;
}

ULONG_PTR TNRListHandle::HandleOf(const void *object) const
{
    for (const Item &item : items)
        if (item.object == object)
            return item.handle;
    return 0;
}

int TNRListHandle::Delete(ULONG_PTR handle)
{
    for (auto item = items.begin(); item != items.end(); ++item)
        if (item->handle == handle) {
            items.erase(item);
            return 1;
        }
    return 0;
}

void TNRListHandle::Clear()
{
    items.clear();
}

int TNRListHandle::Count() const
{
    return (int)items.size();
}
