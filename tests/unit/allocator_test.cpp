/*
 * Checks the allocator through its calls and through the 8-byte header in front of a block, which
 * holds the total size and then the tag. The total is rounded to a multiple of eight, and the
 * capacity, the total less the header, decides whether a reallocation may stay in place. The usage
 * count is compared with its value at the start of the test, so blocks held elsewhere do not
 * matter.
 */
#include "core/allocator.h"

#include <gtest/gtest.h>

#include <cstring>

static uint32_t HeaderTotal(const void* p) {
    uint32_t total;
    std::memcpy(&total, static_cast<const char*>(p) - 8, 4);
    return total;
}

static bool AllZero(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

TEST(Allocator, TotalSizeRoundsRequestPlusHeaderToEight) {
    // Request 62 plus the 8-byte header is 70, rounded up to 72; request 0 still takes a header of
    // its own.
    struct Case {
        uint32_t request, total;
    } cases[] = {{0, 8}, {1, 16}, {8, 16}, {9, 24}, {62, 72}, {64, 72}, {65, 80}};
    for (const Case& c : cases) {
        void* p = MemAlloc(0, c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(HeaderTotal(p), c.total) << "request " << c.request;
        EXPECT_EQ(MemCapacity(p), c.total - 8);
        // The padding past the request must be zero too: for request 9 that is all 16 bytes.
        EXPECT_TRUE(AllZero(p, c.total - 8));
        MemFree(p);
    }
}

TEST(Allocator, TagIsCallersOrDefault) {
    void* p = MemAlloc(0x1234, 4);
    void* q = MemAlloc(0, 4);
    uint32_t tagP, tagQ;
    std::memcpy(&tagP, static_cast<char*>(p) - 4, 4);
    std::memcpy(&tagQ, static_cast<char*>(q) - 4, 4);
    EXPECT_EQ(tagP, 0x1234u);
    EXPECT_EQ(tagQ, 0u);
    MemFree(p);
    MemFree(q);
}

TEST(Allocator, ReallocKeepsBlockWhileCapacitySuffices) {
    char* p = static_cast<char*>(MemAlloc(0, 5)); // capacity 8
    std::memcpy(p, "abcdefgh", 8);
    EXPECT_EQ(MemRealloc(0, p, 8), p);
    // Nine bytes exceed the capacity of 8, so the block moves; p is dead from here on and only q
    // is freed.
    char* q = static_cast<char*>(MemRealloc(0, p, 9));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_EQ(MemCapacity(q), 16u);
    EXPECT_EQ(std::memcmp(q, "abcdefgh", 8), 0);
    EXPECT_TRUE(AllZero(q + 8, 8));
    MemFree(q);
}

TEST(Allocator, ReallocOfEmptyAndNullBlocks) {
    void* p = MemAlloc(0, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemCapacity(p), 0u);
    void* q = MemRealloc(0, p, 1);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(MemCapacity(q), 8u);
    EXPECT_TRUE(AllZero(q, 8));
    MemFree(q);

    // A null block is treated as a new allocation: 20 + 8 = 28 rounds to 32, leaving 24.
    void* r = MemRealloc(0, nullptr, 20);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(MemCapacity(r), 24u);
    EXPECT_TRUE(AllZero(r, 24));
    MemFree(r);
}

// The old block is gone even on failure, so p must not be freed here.
TEST(Allocator, FailedReallocReleasesOldBlockAndReturnsNull) {
    void* p = MemAlloc(0, 16);
    // A size whose total cannot be represented is refused like an exhausted heap.
    EXPECT_EQ(MemRealloc(0, p, 0xFFFFFFF5u), nullptr);
    // With the header this is 0xFFFFFFFD, which still fits 32 bits; rounding it up to eight does
    // not.
    EXPECT_EQ(MemAlloc(0, 0xFFFFFFF5u), nullptr);
}

TEST(Allocator, DuplicateCopiesWholeCapacity) {
    char* p = static_cast<char*>(MemAlloc(0, 5));
    std::memcpy(p, "12345678", 8); // the bytes past the request belong to the capacity
    char* d = static_cast<char*>(MemDuplicate(0, p));
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d, p);
    EXPECT_EQ(MemCapacity(d), 8u);
    EXPECT_EQ(std::memcmp(d, "12345678", 8), 0);
    EXPECT_EQ(MemDuplicate(0, nullptr), nullptr);
    MemFree(p);
    MemFree(d);
    MemFree(nullptr);
}

TEST(Allocator, UnclearedBlocksAreSizedAndCountedAsOthers) {
    const uint64_t before = MemInUse();
    void* uncleared = MemAllocUncleared(0, 1000);
    void* cleared = MemAlloc(0, 1000);
    ASSERT_NE(uncleared, nullptr);
    ASSERT_NE(cleared, nullptr);
    EXPECT_EQ(MemCapacity(uncleared), MemCapacity(cleared));
    // The count includes headers: 1008 bytes for each block, 2016 together.
    EXPECT_EQ(MemInUse(), before + 2 * (MemCapacity(cleared) + 8));
    MemFree(uncleared);
    MemFree(cleared);
    EXPECT_EQ(MemInUse(), before);
    // Beyond the limit it is refused like any other block.
    MemSetLimit(MemInUse() + 100);
    // The block needs 1008 bytes where only 100 remain, and a refusal must leave the count
    // unchanged.
    EXPECT_EQ(MemAllocUncleared(0, 1000), nullptr);
    EXPECT_EQ(MemInUse(), before);
    MemSetLimit(0);
}
