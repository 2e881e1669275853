#pragma once

#include <cstddef>

// Intrusive counted reference to a RefCounted or ThreadSafeRefCounted object.
// An object that is ever held by a RefPtr is owned by the counts: the release
// that takes its count from 1 to 0 deletes it.
//
// A RefPtr variable itself is not synchronised; copies may be used freely on
// different threads when T is thread-safe counted.
template <class T> class RefPtr
{
public:
    RefPtr() : ptr(nullptr) {}

    RefPtr(T* p) : ptr(p)
    {
        if (ptr)
            ptr->incRefCount();
    }

    RefPtr(const RefPtr& other) : ptr(other.ptr)
    {
        if (ptr)
            ptr->incRefCount();
    }

    template <class S> RefPtr(const RefPtr<S>& other) : ptr(other.getPointer())
    {
        if (ptr)
            ptr->incRefCount();
    }

    RefPtr(RefPtr&& other) noexcept : ptr(other.ptr) { other.ptr = nullptr; }

    ~RefPtr() { release(); }

    // The new object is counted before the old one is released, so assigning
    // the held object to itself never deletes it.
    RefPtr& operator=(const RefPtr& other)
    {
        assign(other.ptr);
        return *this;
    }

    template <class S> RefPtr& operator=(const RefPtr<S>& other)
    {
        assign(other.getPointer());
        return *this;
    }

    RefPtr& operator=(RefPtr&& other) noexcept
    {
        if (this != &other)
        {
            T* old = ptr;
            ptr = other.ptr;
            other.ptr = nullptr;
            releasePointer(old);
        }
        return *this;
    }

    RefPtr& operator=(T* p)
    {
        assign(p);
        return *this;
    }

    // Drops the held object (if any) and becomes null.
    void setNull()
    {
        T* old = ptr;
        ptr = nullptr;
        releasePointer(old);
    }

    T* getPointer() const { return ptr; }
    bool isNull() const { return ptr == nullptr; }
    bool nonNull() const { return ptr != nullptr; }

    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }

    bool operator==(const RefPtr& other) const { return ptr == other.ptr; }
    bool operator!=(const RefPtr& other) const { return ptr != other.ptr; }
    bool operator<(const RefPtr& other) const { return ptr < other.ptr; }

private:
    void assign(T* p)
    {
        if (p)
            p->incRefCount();
        T* old = ptr;
        ptr = p;
        releasePointer(old);
    }

    static void releasePointer(T* p)
    {
        if (p && p->decRefCount() == 1)
            delete p;
    }

    void release()
    {
        releasePointer(ptr);
        ptr = nullptr;
    }

    T* ptr;
};
