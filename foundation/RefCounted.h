#pragma once

#include <cstdint>

// Base of engine objects that one thread at a time builds, uses and releases.
// The count is deliberately not atomic; objects that cross threads derive from
// ThreadSafeRefCounted instead.
class RefCounted
{
public:
    RefCounted() : refcount(0) {}
    // A copy is a new object: it starts without references of its own.
    RefCounted(const RefCounted&) : refcount(0) {}
    RefCounted& operator=(const RefCounted&) { return *this; }
    virtual ~RefCounted() {}

    void incRefCount() { ++refcount; }
    // Returns the count as it was before the decrement.
    int32_t decRefCount() { return refcount--; }
    int32_t getRefCount() const { return refcount; }

private:
    int32_t refcount;
};
