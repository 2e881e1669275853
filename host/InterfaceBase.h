#pragma once

#include <cstdint>

namespace Vestra
{

class InterfaceBase;

// Deletes a non-null library object through its virtual destructor; does nothing for null.
typedef void (*DestroyFunction)(InterfaceBase* object);

// Root of every library-side object and of the host messages. The count is plain: an object is
// handled by one thread at a time (messages are handed over once, through the guarded host
// message queue). The last release frees the object through the function of the code that
// allocated it, so an object never crosses the boundary to be deleted.
class InterfaceBase
{
public:
    explicit InterfaceBase(DestroyFunction destroy_function)
        : refcount(0), destroyFunction(destroy_function)
    {
    }
    virtual ~InterfaceBase() {}
    InterfaceBase(const InterfaceBase&) = delete;
    InterfaceBase& operator=(const InterfaceBase&) = delete;

    void incRefCount() { ++refcount; }

    void releaseReference()
    {
        if (--refcount == 0)
            destroyFunction(this);
    }

    int32_t getRefCount() const { return refcount; }

private:
    int32_t refcount;
    DestroyFunction destroyFunction;
};

} // namespace Vestra
