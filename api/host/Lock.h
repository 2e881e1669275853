#pragma once

#include "api/host/Mutex.h"

namespace Vestra
{

// Holds a Vestra::Mutex for the lifetime of a scope.
class Lock
{
public:
    explicit Lock(Mutex& m) : mutex(m) { mutex.lock(); }
    ~Lock() { mutex.unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Lets code that receives a lock from its caller check which mutex it holds.
    Mutex& getMutex() const { return mutex; }

private:
    Mutex& mutex;
};

} // namespace Vestra
