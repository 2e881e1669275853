#pragma once

#include "api/host/Lock.h"
#include "foundation/RefCounted.h"

// A hold on a scene root's mutex that several calls in a row share: made, it locks; the last
// reference released, it unlocks. Owned by one thread.
class RefCountedLock : public RefCounted
{
public:
    explicit RefCountedLock(Vestra::Mutex& mutex) : lock(mutex) {}
    ~RefCountedLock() override {}
    RefCountedLock(const RefCountedLock&) = delete;
    RefCountedLock& operator=(const RefCountedLock&) = delete;

    const Vestra::Lock& getLock() const { return lock; }

private:
    Vestra::Lock lock;
};
