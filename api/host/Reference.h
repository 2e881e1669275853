#pragma once

#include <cstddef>
#include <utility>

namespace Vestra
{

// Counted handle to a host-interface object; may be null. T provides incRefCount() and
// releaseReference() (the latter frees the object on the last release).
template <class T> class Reference
{
public:
    Reference() : ptr(nullptr) {}

    Reference(T* p) : ptr(p)
    {
        if (ptr)
            ptr->incRefCount();
    }

    Reference(const Reference& other) : ptr(other.ptr)
    {
        if (ptr)
            ptr->incRefCount();
    }

    template <class S> Reference(const Reference<S>& other) : ptr(other.getPointer())
    {
        if (ptr)
            ptr->incRefCount();
    }

    Reference(Reference&& other) noexcept : ptr(other.ptr) { other.ptr = nullptr; }

    ~Reference()
    {
        if (ptr)
            ptr->releaseReference();
    }

    // The new object is counted before the old one is released, so assigning a reference to
    // the object it already holds never deletes it.
    Reference& operator=(const Reference& other)
    {
        assign(other.ptr);
        return *this;
    }

    template <class S> Reference& operator=(const Reference<S>& other)
    {
        assign(other.getPointer());
        return *this;
    }

    Reference& operator=(Reference&& other) noexcept
    {
        if (this != &other)
        {
            T* old = ptr;
            ptr = other.ptr;
            other.ptr = nullptr;
            if (old)
                old->releaseReference();
        }
        return *this;
    }

    Reference& operator=(T* p)
    {
        assign(p);
        return *this;
    }

    void setNull()
    {
        T* old = ptr;
        ptr = nullptr;
        if (old)
            old->releaseReference();
    }

    T* getPointer() const { return ptr; }
    bool isNull() const { return ptr == nullptr; }
    bool nonNull() const { return ptr != nullptr; }
    explicit operator bool() const { return ptr != nullptr; }

    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }

    // For a holder that knows the dynamic type (checked by a type code, never by RTTI).
    template <class S> Reference<S> downcast() const { return Reference<S>(static_cast<S*>(ptr)); }

    bool operator==(const Reference& other) const { return ptr == other.ptr; }
    bool operator!=(const Reference& other) const { return ptr != other.ptr; }

private:
    void assign(T* p)
    {
        if (p)
            p->incRefCount();
        T* old = ptr;
        ptr = p;
        if (old)
            old->releaseReference();
    }

    T* ptr;
};

} // namespace Vestra
