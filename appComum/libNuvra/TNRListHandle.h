#pragma once
#include <windows.h>

#include <vector>

// The handles handed out for one kind of provider object, each mapped to its object while the
// object is listed. A handle is a number that no list of this process has handed out before,
// never an address: a handle whose object is gone stays unknown, also when the heap gives the
// object's memory to a new object. The handles that come back in are only compared with the
// listed ones, never dereferenced.
//
// Like the rest of the provider core, a list takes no lock of its own: the entry points hold
// the session mutex. Handing out numbers is safe from any thread.
class TNRListHandle {
public:
    TNRListHandle() = default;
    TNRListHandle(const TNRListHandle &) = delete;
    TNRListHandle &operator=(const TNRListHandle &) = delete;

    // Lists object under a new handle, never 0; 0 when it cannot be listed. An object listed
    // again gets another handle.
    ULONG_PTR Add(void *object);
    // The object of a listed handle, null for any other value.
    void *Find(ULONG_PTR handle) const;
    // The handle under which object is listed, 0 when it is not.
    ULONG_PTR HandleOf(const void *object) const;
    // Takes the handle out of the list for good; 0 when it was not listed.
    int Delete(ULONG_PTR handle);
    void Clear();
    int Count() const;

private:
    struct Item {
        ULONG_PTR handle;
        void *object;
    };
    std::vector<Item> items;
};
