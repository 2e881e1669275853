#pragma once

#include <atomic>
#include <cstdint>

// Base of objects handed between threads: the count changes atomically, so
// exactly one release sees the previous value 1 and deletes the object.
class ThreadSafeRefCounted
{
public:
    ThreadSafeRefCounted() : refcount(0) {}
    ThreadSafeRefCounted(const ThreadSafeRefCounted&) : refcount(0) {}
    ThreadSafeRefCounted& operator=(const ThreadSafeRefCounted&) { return *this; }
    virtual ~ThreadSafeRefCounted() {}

    void incRefCount() { refcount.fetch_add(1, std::memory_order_seq_cst); }
    // Returns the count as it was before the decrement.
    int64_t decRefCount() { return refcount.fetch_sub(1, std::memory_order_seq_cst); }
    int64_t getRefCount() const { return refcount.load(std::memory_order_seq_cst); }

private:
    std::atomic<int64_t> refcount;
};
