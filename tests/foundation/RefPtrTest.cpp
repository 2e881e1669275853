/*
 * Checks that RefPtr and the two counting base classes delete an object exactly when its last
 * reference goes. The test types add to a shared counter in their destructors, and the tests
 * compare it with the reference count as pointers are copied, assigned and dropped, at the end
 * also from several threads at once.
 */
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadSafeRefCounted.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace
{

// Atomic because worker threads may run the destructor of Shared.
std::atomic<int> deletions{0};

struct Plain : public RefCounted
{
    ~Plain() override { deletions++; }
};

struct Shared : public ThreadSafeRefCounted
{
    ~Shared() override { deletions++; }
};

class RefPtrTest : public ::testing::Test
{
protected:
    // The counter outlives each test, so it has to start again from zero.
    void SetUp() override { deletions = 0; }
};

TEST_F(RefPtrTest, CountsFollowCopiesAndReleases)
{
    Plain* raw = new Plain();
    // A new object has no owner yet; the first RefPtr brings the count to 1.
    EXPECT_EQ(raw->getRefCount(), 0);
    {
        RefPtr<Plain> a(raw);
        EXPECT_EQ(raw->getRefCount(), 1);
        {
            RefPtr<Plain> b(a);
            RefPtr<Plain> c;
            c = b;
            // The owners are a, b and c; leaving the block drops two of them.
            EXPECT_EQ(raw->getRefCount(), 3);
        }
        EXPECT_EQ(raw->getRefCount(), 1);
        EXPECT_EQ(deletions, 0);
    }
    EXPECT_EQ(deletions, 1);
}

TEST_F(RefPtrTest, SelfAssignmentKeepsTheObject)
{
    RefPtr<Plain> a(new Plain());
    Plain* raw = a.getPointer();
    RefPtr<Plain>& same = a; // hides the self-assignment from -Wself-assign
    // Releasing before acquiring would take the count from 1 to 0 here and delete the object still
    // in use.
    a = same;
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(a->getRefCount(), 1);
    a = raw; // assigning the raw pointer that it already holds
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(a->getRefCount(), 1);
    RefPtr<Plain>& alias = a;
    a = std::move(alias);
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(a.getPointer(), raw);
}

TEST_F(RefPtrTest, ReassignmentReleasesTheOldObject)
{
    RefPtr<Plain> a(new Plain());
    a = new Plain();
    EXPECT_EQ(deletions, 1);
    a.setNull();
    EXPECT_EQ(deletions, 2);
    EXPECT_TRUE(a.isNull());
}

TEST_F(RefPtrTest, DecRefCountReturnsThePreviousCount)
{
    // Lives on the stack, so decRefCount must only count and not delete. A returned 1 marks the
    // last reference.
    Shared s;
    s.incRefCount();
    s.incRefCount();
    EXPECT_EQ(s.decRefCount(), 2);
    EXPECT_EQ(s.decRefCount(), 1);
    EXPECT_EQ(s.getRefCount(), 0);
}

TEST_F(RefPtrTest, ComparisonIsByAddress)
{
    RefPtr<Plain> a(new Plain()), b(new Plain());
    RefPtr<Plain> a2 = a;
    EXPECT_TRUE(a == a2);
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a < b, a.getPointer() < b.getPointer());
    // a and a2 hold the same address, so the set keeps one of them.
    std::set<RefPtr<Plain>> set{a, a2, b};
    EXPECT_EQ(set.size(), 2u);
}

TEST_F(RefPtrTest, ConcurrentReleaseDeletesExactlyOnce)
{
    const int rounds = 50;
    const int num_threads = 8;
    for (int r = 0; r < rounds; ++r)
    {
        std::vector<RefPtr<Shared>> refs(num_threads);
        {
            // origin raises the count to 9 and is gone before the threads start, which leaves
            // exactly the 8 references in refs.
            RefPtr<Shared> origin(new Shared());
            for (auto& ref : refs)
                ref = origin;
        }
        // Holds the threads back until all have been created, so that their releases overlap more.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < num_threads; ++t)
            threads.emplace_back([&, t] {
                // Each thread makes and drops copies, then drops its own reference.
                while (!go.load())
                {
                }
                for (int i = 0; i < 20; ++i)
                {
                    RefPtr<Shared> copy = refs[t];
                }
                refs[t].setNull();
            });
        go = true;
        for (auto& th : threads)
            th.join();
        // One deletion per round: a lost release would leave the total too low, a double one too
        // high.
        ASSERT_EQ(deletions, r + 1);
    }
}

} // namespace
