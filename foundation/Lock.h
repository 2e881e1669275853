#pragma once

#include "foundation/Mutex.h"

// Holds one Mutex for the lifetime of a scope.
class Lock
{
public:
    explicit Lock(Mutex& m) : mutex(m) { mutex.acquire(); }
    ~Lock() { mutex.release(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Lets a caller check that the right mutex is held.
    Mutex& getMutex() { return mutex; }

private:
    Mutex& mutex;
};
