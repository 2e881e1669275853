#pragma once

#include <atomic>
#include <cstdint>

namespace Vestra
{

// Base of every object that crosses the host interface and of every scene node. The count is
// changed atomically, so references may be copied and dropped on any thread; exactly one
// release sees the count go from 1 to 0 and deletes the object. A last release made by a
// destructor is deleted once that destructor has returned, so freeing a long chain of objects
// that each hold the next (materials naming earlier materials, say) takes no more stack than
// freeing one.
class ThreadSafeRefCounted
{
public:
    ThreadSafeRefCounted() : refcount(0) {}
    // A copy is a new object: it starts uncounted, whatever the source's count.
    ThreadSafeRefCounted(const ThreadSafeRefCounted&) : refcount(0) {}
    ThreadSafeRefCounted& operator=(const ThreadSafeRefCounted&) { return *this; }
    virtual ~ThreadSafeRefCounted() {}

    void incRefCount() { refcount.fetch_add(1, std::memory_order_relaxed); }

    // Drops one count and deletes the object when it was the last one.
    void releaseReference()
    {
        if (refcount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy(this);
    }

    int64_t getRefCount() const { return refcount.load(std::memory_order_acquire); }

private:
    static void destroy(ThreadSafeRefCounted* object);

    std::atomic<int64_t> refcount;
};

static_assert(sizeof(ThreadSafeRefCounted) == 16, "vtable pointer then a 64-bit count");

} // namespace Vestra
