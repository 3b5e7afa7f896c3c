/*
 * Tests that TNRListHandle maps handles to object pointers and back. Add issues the handles, Find
 * and HandleOf resolve them in both directions, and Delete and Clear withdraw them. Handles are
 * never small, never shared between lists and never issued twice, even when the same address is
 * added again.
 */
#include <windows.h>

#include <set>

#include "TNRListHandle.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

class TNRListHandleTest : public OrbelTest {};

TEST_F(TNRListHandleTest, OnlyListedHandlesFindTheirObject)
{
    TNRListHandle list, other;
    int first = 0, second = 0;
    // The same object can sit in two lists, and each list gives it its own handle.
    const ULONG_PTR hFirst = list.Add(&first), hSecond = list.Add(&second), hOther = other.Add(&first);
    for (ULONG_PTR handle : {hFirst, hSecond, hOther})
        EXPECT_GT(handle, 0xFFFFu) << "never 0 nor a small number a caller may pass by mistake";
    EXPECT_EQ(3u, std::set<ULONG_PTR>({hFirst, hSecond, hOther}).size()) << "no two lists share a handle";
    EXPECT_EQ(2, list.Count());

    EXPECT_EQ(&first, list.Find(hFirst));
    EXPECT_EQ(&second, list.Find(hSecond));
    EXPECT_EQ(hSecond, list.HandleOf(&second));
    // None of these values may resolve: zero, the raw address, a handle from another list, a
    // neighbour of a real handle, and all ones.
    const struct {
        const char *what;
        ULONG_PTR handle;
    } unknown[] = {
        {"none", 0},
        {"the object's address", (ULONG_PTR)&first},
        {"another list's handle", hOther},
        {"next to a handle", hSecond + 1},
        {"all ones", ~(ULONG_PTR)0},
    };
    for (const auto &u : unknown)
        EXPECT_EQ(nullptr, list.Find(u.handle)) << u.what;
    // HandleOf gives 0 for null or for an unlisted object, and Add rejects null with 0 without
    // changing the count.
    EXPECT_EQ(0u, list.HandleOf(nullptr));
    EXPECT_EQ(0u, list.HandleOf(&unknown));
    EXPECT_EQ(0u, list.Add(nullptr));
    // Delete returns 0 for a handle it does not hold and 1 when it removes one.
    EXPECT_EQ(0, list.Delete(0));
    EXPECT_EQ(0, list.Delete(hOther));
    EXPECT_EQ(2, list.Count());

    list.Clear();
    EXPECT_EQ(0, list.Count());
    EXPECT_EQ(nullptr, list.Find(hFirst));
    EXPECT_EQ(nullptr, list.Find(hSecond));
    EXPECT_EQ(&first, other.Find(hOther)) << "another list is not touched";
}

// The heap gives the memory of a released object to the next one: the address comes back, its
// handle never does.
TEST_F(TNRListHandleTest, AnAddressListedAgainGetsANewHandleAndTheOldOneIsSpent)
{
    TNRListHandle list;
    int object = 0;
    std::set<ULONG_PTR> spent;
    // Each round adds and deletes the same address, and the set insert fails if any handle
    // repeats.
    for (int round = 0; round < 1000; round++) {
        const ULONG_PTR handle = list.Add(&object);
        ASSERT_NE(0u, handle);
        ASSERT_TRUE(spent.insert(handle).second) << "handle " << handle << " handed out again in round " << round;
        ASSERT_EQ(&object, list.Find(handle));
        ASSERT_EQ(1, list.Delete(handle));
        // Deleting a spent handle a second time returns 0.
        ASSERT_EQ(0, list.Delete(handle));
        ASSERT_EQ(nullptr, list.Find(handle));
    }
    // A fresh handle works while all 1000 spent handles still resolve to nothing.
    const ULONG_PTR current = list.Add(&object);
    for (ULONG_PTR old : spent)
        ASSERT_EQ(nullptr, list.Find(old)) << old;
    EXPECT_EQ(&object, list.Find(current));
}

} // namespace
