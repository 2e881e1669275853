#pragma once

#include <atomic>

// The one process-wide instance of a service T, which derives from Singleton<T>. Its owner makes
// the object, publishes it with setInstance and clears the pointer before it deletes the object;
// users reach the object through getInstance and never make one themselves. Until the owner
// publishes one, and again after it clears it, getInstance is null.
//
// The pointer is atomic, so a reader on another thread sees null or a published object, never a
// torn value; keeping the object alive while it is used is the owner's business.
template <class T> class Singleton
{
public:
    virtual ~Singleton() {}

    static T* getInstance() { return instance.load(std::memory_order_acquire); }
    static void setInstance(T* object) { instance.store(object, std::memory_order_release); }
    static void clearInstance() { instance.store(nullptr, std::memory_order_release); }

private:
    static inline std::atomic<T*> instance{nullptr};
};
