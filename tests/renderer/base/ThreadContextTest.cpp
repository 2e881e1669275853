/*
 * Checks at compile time that a ThreadContext is aligned, default constructible and not copyable,
 * and at run time that a new one has its stacks sized, its scratch empty and per-thread records of
 * its own.
 */
#include "renderer/base/ThreadContext.h"

#include "renderer/base/BVHPerThreadData.h"
#include "renderer/base/ObjectTreePerThreadData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

static_assert(alignof(ThreadContext) >= 32, "contexts hold 32-byte aligned scratch");
static_assert(!std::is_copy_constructible<ThreadContext>::value, "a context is never shared");
static_assert(std::is_default_constructible<ThreadContext>::value, "made outside a render too");

TEST(ThreadContextTest, StartsWithItsStacksSizedAndItsScratchEmpty)
{
    // Created with new so that the alignment of heap storage is tested too; the second context
    // lives on the stack.
    ThreadContext* c = new ThreadContext();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 32, 0u);
    EXPECT_EQ(c->index_stack.size(), 64u);
    EXPECT_TRUE(c->scratch_indices.empty());
    EXPECT_TRUE(c->scratch_values.empty());
    EXPECT_EQ(c->bvhData().stack.size(), BVHPerThreadData::STACK_SIZE);
    EXPECT_EQ(c->objectTreeData().stack.size(), 256u);
    // Two contexts never share their records.
    ThreadContext other;
    EXPECT_NE(&c->bvhData(), &other.bvhData());
    EXPECT_NE(&c->objectTreeData(), &other.objectTreeData());
    delete c;
}
