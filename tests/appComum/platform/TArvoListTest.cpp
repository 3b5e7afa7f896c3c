/*
 * Tests TArvoList, a list of untyped pointers kept in insertion order in an Items block with a
 * Count. Add appends. GetItem and Delete by index reject any index at or past Count. IndexOf and
 * Delete by pointer act on the first match only. ClearFree empties the list and releases the
 * block, calling free on the items only when its flag is set.
 */
#include <cstdlib>

#include "TArvoList.h"
#include "TestSupport.h"

namespace {

// Three globals give distinct addresses to store; their values are never read.
int a, b, c;

TEST(TArvoList, AddKeepsInsertionOrderAndGetItemChecksRange)
{
    TArvoList list;
    EXPECT_EQ(nullptr, list.GetItem(0u));
    EXPECT_EQ(nullptr, list.Items);
    ASSERT_EQ(1, list.Add(&a));
    ASSERT_EQ(1, list.Add(&b));
    ASSERT_EQ(1, list.Add(&c));
    EXPECT_EQ(3, list.Count);
    EXPECT_EQ(&a, list.GetItem(0u));
    EXPECT_EQ(&c, list.GetItem(2u));
    EXPECT_EQ(nullptr, list.GetItem(3u));
    // (unsigned int)-1 is 0xFFFFFFFF, far past Count, so the range check alone rejects it.
    EXPECT_EQ(nullptr, list.GetItem((unsigned int)-1)) << "a negative index is out of range";
}

TEST(TArvoList, IndexOfFindsFirstOccurrenceAndNeverNull)
{
    TArvoList list;
    EXPECT_EQ(-1, list.IndexOf(&a)) << "empty list";
    list.Add(nullptr);
    list.Add(&a);
    list.Add(&b);
    list.Add(&a);
    EXPECT_EQ(1, list.IndexOf(&a));
    // The null added at index 0 still gives -1, so a result of -1 does not prove that a null is
    // absent.
    EXPECT_EQ(-1, list.IndexOf(nullptr)) << "null is never found, even when added";
    EXPECT_EQ(-1, list.IndexOf(&c));
}

TEST(TArvoList, DeleteByIndexShiftsAndReleasesTheLastSlot)
{
    TArvoList list;
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);
    EXPECT_EQ(1, list.Delete(1u));
    ASSERT_EQ(2, list.Count);
    EXPECT_EQ(&a, list.GetItem(0u));
    EXPECT_EQ(&c, list.GetItem(1u));
    EXPECT_EQ(0, list.Delete(2u)) << "index == Count";
    EXPECT_EQ(0, list.Delete((unsigned int)-1));
    EXPECT_EQ(2, list.Count);

    EXPECT_EQ(1, list.Delete(0u));
    EXPECT_EQ(1, list.Delete(0u));
    EXPECT_EQ(0, list.Count);
    // Items goes back to nullptr once Count reaches 0, and the next Add starts a new block.
    EXPECT_EQ(nullptr, list.Items) << "deleting the only item frees the block";
    EXPECT_EQ(0, list.Delete(0u));

    EXPECT_EQ(1, list.Add(&b)) << "a fresh one-slot block after emptying";
    EXPECT_EQ(&b, list.GetItem(0u));
}

TEST(TArvoList, DeleteByPointerRemovesOnlyTheFirstOccurrence)
{
    TArvoList list;
    list.Add(&a);
    list.Add(&b);
    list.Add(&a);
    EXPECT_EQ(1, list.Delete(static_cast<void *>(&a)));
    ASSERT_EQ(2, list.Count);
    EXPECT_EQ(&b, list.GetItem(0u));
    EXPECT_EQ(&a, list.GetItem(1u));
    EXPECT_EQ(0, list.Delete(static_cast<void *>(&c)));
    EXPECT_EQ(2, list.Count);
}

TEST(TArvoList, ClearFreeReleasesPlainRecordsOnlyWhenAsked)
{
    TArvoList list;
    // The null item is passed to free along with the others, which does nothing for a null
    // pointer.
    list.Add(malloc(16));
    list.Add(nullptr);
    list.Add(malloc(8));
    EXPECT_EQ(1, list.ClearFree(1));
    EXPECT_EQ(0, list.Count);
    EXPECT_EQ(nullptr, list.Items);

    list.Add(&a);
    EXPECT_EQ(1, list.ClearFree(0)) << "without the flag the items are left alone";
    EXPECT_EQ(0, list.Count);
}

} // namespace
