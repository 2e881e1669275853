/*
 * Tests the aligned heap functions and the growable array AlignedArray. The allocation tests look
 * at the returned address and at the 32-bit offset stored just before it, then free each block so
 * that a sanitizer can catch a wrong start or a leak. The array tests follow capacity, block
 * address and contents through growth, shrinking, copying and moving. Many of them reuse one array
 * from step to step, so the expected capacities depend on the order of the calls.
 */
#include "foundation/AlignedAlloc.h"
#include "foundation/AlignedArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace
{

// Copies the four bytes out with memcpy, as they belong to raw storage and not to a uint32_t
// object the test could point at.
uint32_t offsetWordBefore(const void* p)
{
    uint32_t offset;
    std::memcpy(&offset, static_cast<const char*>(p) - 4, 4);
    return offset;
}

struct AlignmentCase
{
    size_t alignment;
    // Differs from the requested alignment only below 4, where requests of 0, 1 and 2 are raised
    // to 4.
    size_t expected_alignment;
};

class AlignedMallocAlignment : public ::testing::TestWithParam<AlignmentCase>
{
};

TEST_P(AlignedMallocAlignment, BlockIsAlignedAndOffsetWordPrecedesIt)
{
    const AlignmentCase c = GetParam();
    // Size 0 must still return a block that can be freed. 1, 3 and 17 are not multiples of any
    // larger alignment, so the size cannot hide an error in rounding.
    for (size_t size : {size_t(0), size_t(1), size_t(3), size_t(17), size_t(1000)})
    {
        void* p = alignedMalloc(size, c.alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.expected_alignment, 0u)
            << "size " << size << " alignment " << c.alignment;
        // The offset word sits inside the raw block, before the caller's bytes.
        const uint32_t offset = offsetWordBefore(p);
        // The offset is at least 4 because the word itself needs that room in front of the block.
        // It is at most the alignment, since the raw request is size + alignment and a larger
        // shift would push the caller's bytes past its end.
        EXPECT_GE(offset, 4u);
        EXPECT_LE(offset, c.expected_alignment);
        // Every requested byte is writable (ASan checks the bounds).
        std::memset(p, 0xAB, size);
        alignedFree(p);
    }
}

INSTANTIATE_TEST_SUITE_P(Alignments, AlignedMallocAlignment,
                         ::testing::Values(AlignmentCase{0, 4}, AlignmentCase{1, 4},
                                           AlignmentCase{2, 4}, AlignmentCase{4, 4},
                                           AlignmentCase{8, 8}, AlignmentCase{16, 16},
                                           AlignmentCase{32, 32}, AlignmentCase{64, 64},
                                           AlignmentCase{128, 128}, AlignmentCase{4096, 4096}));

TEST(AlignedMalloc, FreeOfNullDoesNothing)
{
    alignedFree(nullptr);
}

TEST(AlignedMalloc, ManyBlocksAreDistinctAndFreedWhole)
{
    // Under ASan a free of anything but the raw block start is reported, and
    // leaks are reported at exit.
    std::vector<void*> blocks;
    // Sizes run from 1 to 598 bytes, and each block is filled with its own number, which stays
    // below 200 and so fits a byte without repeating.
    for (int i = 0; i < 200; ++i)
    {
        void* p = alignedMalloc(size_t(i) * 3 + 1, 64);
        std::memset(p, i & 0xFF, size_t(i) * 3 + 1);
        blocks.push_back(p);
    }
    // Read back only after all blocks are written, so that a later block overlapping an earlier
    // one would have changed its first byte.
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(*static_cast<unsigned char*>(blocks[i]), (unsigned char)(i & 0xFF));
    for (void* p : blocks)
        alignedFree(p);
}

TEST(AlignedMalloc, SizeThatWouldWrapAroundThrowsBadAlloc)
{
    // size + alignment overflows; a wrapped request would hand out a tiny block.
    EXPECT_THROW(alignedMalloc(SIZE_MAX - 2, 16), std::bad_alloc);
    // Here the sum would wrap to 3, and in the case above to 13.
    EXPECT_THROW(alignedMalloc(SIZE_MAX, 4), std::bad_alloc);
}

// The sanitizers' allocators stop the program on such a request instead of failing it. g++ says
// so by __SANITIZE_*__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESTRA_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test needs an #if of its own: a preprocessor without __has_feature cannot parse the
// call, even behind a false defined() on the same line.
#define VESTRA_SANITIZER_HEAP 1
#endif
#endif

#if !defined(VESTRA_SANITIZER_HEAP)
TEST(AlignedMalloc, RefusedHeapRequestThrowsBadAlloc)
{
    // 2^62 + 16 does not wrap in a 64-bit size_t, so the request gets past the overflow check and
    // it is the heap that refuses it.
    EXPECT_THROW(alignedMalloc(size_t(1) << 62, 16), std::bad_alloc);
}
#endif

TEST(AlignedArray, ResizeGrowsToLargerOfNeededAndTwiceCapacity)
{
    struct Step
    {
        size_t resize_to;
        size_t expected_capacity;
    };
    // The steps run in order on one array, so each expected capacity builds on the last. Resizing
    // to 0 keeps 30, and 31 then gives max(31, 60) = 60.
    const Step steps[] = {
        {3, 3},   // empty: max(3, 0)
        {4, 6},   // max(4, 2 * 3)
        {6, 6},   // fits
        {2, 6},   // shrinking keeps the block
        {7, 12},  // max(7, 2 * 6)
        {30, 30}, // max(30, 24)
        {0, 30},  {31, 60},
    };
    AlignedArray<float, 64> a;
    EXPECT_EQ(a.capacity(), 0u);
    // A new array owns no block until it first has to grow.
    EXPECT_EQ(a.data(), nullptr);
    for (const Step& s : steps)
    {
        a.resize(s.resize_to);
        EXPECT_EQ(a.size(), s.resize_to);
        EXPECT_EQ(a.capacity(), s.expected_capacity) << "resize to " << s.resize_to;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % 64, 0u);
    }
}

TEST(AlignedArray, ResizeUninitialisedKeepsTheOldElementsAndGrowsLikeResize)
{
    AlignedArray<int, 64> a;
    for (int i = 1; i <= 3; ++i)
        a.push_back(i);
    const size_t old_capacity = a.capacity();
    // Three push_backs leave a capacity of 4, so this asks for 13. That is more than twice the
    // capacity, so the size asked for decides. Only the first three elements are read afterwards,
    // because the new ones hold no set value.
    a.resizeUninitialised(2 * old_capacity + 5);
    EXPECT_EQ(a.size(), 2 * old_capacity + 5);
    EXPECT_EQ(a.capacity(), 2 * old_capacity + 5);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % 64, 0u);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], 2);
    EXPECT_EQ(a[2], 3);
    const int* block = a.data();
    a.resizeUninitialised(2);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a.data(), block);
    EXPECT_EQ(a[1], 2);
}

TEST(AlignedArray, PushBackDoublesCapacity)
{
    AlignedArray<int> a;
    std::vector<size_t> capacities;
    for (int i = 0; i < 9; ++i)
    {
        a.push_back(i);
        capacities.push_back(a.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<size_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(a[i], i);
}

TEST(AlignedArray, GrowthKeepsElementsAndZeroesNewOnes)
{
    AlignedArray<double, 32> a(5);
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(a[i], 0.0);
        // None of these values is zero, so a stale element that survived the regrowth would show
        // in the last loop.
        a[i] = double(i) + 0.5;
    }
    a.resize(3);
    a.resize(40); // regrows: elements 3.. were dropped and must come back as zero
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % 32, 0u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(a[i], double(i) + 0.5);
    for (size_t i = 3; i < 40; ++i)
        EXPECT_EQ(a[i], 0.0) << i;
}

// push_back may be handed an element of the very block it is about to replace, so the value has to
// be read before that block is freed.
TEST(AlignedArray, PushBackOfOwnElementSurvivesRegrowth)
{
    AlignedArray<int> a;
    a.push_back(42);
    a.push_back(a[0]); // capacity 1 -> 2: a[0] lives in the block being freed
    a.push_back(a[1]); // 2 -> 4
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[1], 42);
    EXPECT_EQ(a[2], 42);
}

TEST(AlignedArray, ReserveTakesExactlyWhatIsAskedAndClearKeepsTheBlock)
{
    AlignedArray<unsigned char, 16> a;
    a.reserve(100);
    EXPECT_EQ(a.capacity(), 100u);
    EXPECT_EQ(a.size(), 0u);
    // Asking for less than the capacity must not shrink the block, and the resize to 100 that
    // follows fits without a new one.
    a.reserve(50);
    EXPECT_EQ(a.capacity(), 100u);
    a.resize(100);
    const unsigned char* block = a.data();
    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.capacity(), 100u);
    EXPECT_EQ(a.data(), block);
}

TEST(AlignedArray, CopiesAreIndependentAndMovesEmptyTheSource)
{
    AlignedArray<int> a;
    for (int i = 0; i < 10; ++i)
        a.push_back(i * i);

    AlignedArray<int> b(a);
    b[0] = -1;
    EXPECT_EQ(a[0], 0);
    ASSERT_EQ(b.size(), 10u);
    EXPECT_EQ(b[9], 81);

    AlignedArray<int> c;
    c.push_back(7);
    c = a;
    EXPECT_EQ(c.size(), 10u);
    EXPECT_EQ(c[3], 9);
    const AlignedArray<int>& same = c;
    c = same; // self-assignment keeps the contents
    EXPECT_EQ(c[3], 9);

    AlignedArray<int> d(std::move(a));
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(d.size(), 10u);
    EXPECT_EQ(d[4], 16);

    // Copying an array without a block takes none for the copy either.
    AlignedArray<int> empty;
    AlignedArray<int> e(empty);
    EXPECT_EQ(e.data(), nullptr);
    EXPECT_EQ(e.size(), 0u);
}

TEST(AlignedArray, AssignmentReusesALargeEnoughBlockAndOtherwiseTakesAnExactOne)
{
    AlignedArray<int> big(10);
    const int* block = big.data();
    AlignedArray<int> small;
    for (int i = 0; i < 3; ++i)
        small.push_back(i + 1);
    // Three elements fit into the ten already there, so the block and its capacity stay and only
    // the size drops.
    big = small;
    EXPECT_EQ(big.data(), block);
    EXPECT_EQ(big.capacity(), 10u);
    ASSERT_EQ(big.size(), 3u);
    EXPECT_EQ(big[2], 3);

    AlignedArray<int> longer(7);
    longer[6] = 42;
    // Three push_backs gave small a capacity of 4, too little for 7 elements. Assignment then
    // takes exactly 7, not the 8 that doubling would give.
    small = longer;
    EXPECT_EQ(small.capacity(), 7u);
    ASSERT_EQ(small.size(), 7u);
    EXPECT_EQ(small[6], 42);

    AlignedArray<int> empty;
    small = empty;
    EXPECT_EQ(small.size(), 0u);
    AlignedArray<int>& same = small; // hides the self-assignment from -Wself-assign
    small = same;
    EXPECT_EQ(small.size(), 0u);
}

} // namespace
