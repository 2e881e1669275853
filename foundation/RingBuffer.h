#pragma once

#include "foundation/AlignedAlloc.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

// Growable first-in-first-out ring of elements (in this system RefPtrs to
// messages or tasks). Not synchronised: BlockingQueue guards it.
//
// Invariants: the held elements are the slots head, head+1, ... wrapping past
// capacity-1 to 0, count of them; tail = (head + count) mod capacity. Slots
// outside the held range hold no constructed element, so no counted reference.
template <class T> class RingBuffer
{
public:
    RingBuffer() : head(0), tail(0), count(0), storage(nullptr), capacity_(0) {}
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    ~RingBuffer()
    {
        size_t i = head;
        for (size_t n = 0; n < count; ++n)
        {
            storage[i].~T();
            i = (i + 1 == capacity_) ? 0 : i + 1;
        }
        alignedFree(storage);
    }

    void push_back(const T& item)
    {
        if (count == capacity_)
            expand();
        new (&storage[tail]) T(item);
        tail++;
        if (tail >= capacity_)
            tail -= capacity_;
        count++;
    }

    // The ring must not be empty. out's previous element is released after the
    // new one has been taken.
    void pop_front(T& out)
    {
        out = std::move(storage[head]);
        storage[head].~T();
        head = (head + 1 == capacity_) ? 0 : head + 1;
        count--;
    }

    bool empty() const { return count == 0; }
    size_t size() const { return count; }

    // Calls f(element) on each held element from the oldest to the newest until f returns
    // true; answers whether one did. Nothing is removed.
    template <class F> bool findIf(F f) const
    {
        size_t i = head;
        for (size_t n = 0; n < count; ++n)
        {
            if (f(static_cast<const T&>(storage[i])))
                return true;
            i = (i + 1 == capacity_) ? 0 : i + 1;
        }
        return false;
    }
    size_t capacity() const { return capacity_; }

private:
    static constexpr size_t alignment() { return alignof(T) > 8 ? alignof(T) : 8; }

    // Doubles the storage (at least 4 slots). head stays where it is; a wrapped
    // run 0 .. tail-1 moves to just past the old end, so the held slots become
    // contiguous from head.
    void expand()
    {
        const size_t new_capacity = capacity_ * 2 > 4 ? capacity_ * 2 : 4;
        T* new_storage = static_cast<T*>(alignedMalloc(new_capacity * sizeof(T), alignment()));

        const bool wrapped = count > 0 && head >= tail;
        if (wrapped)
        {
            for (size_t i = head; i < capacity_; ++i)
                moveSlot(storage, i, new_storage, i);
            for (size_t i = 0; i < tail; ++i)
                moveSlot(storage, i, new_storage, capacity_ + i);
            tail = head + count;
        }
        else
        {
            for (size_t i = head; i < tail; ++i)
                moveSlot(storage, i, new_storage, i);
        }

        alignedFree(storage);
        storage = new_storage;
        capacity_ = new_capacity;
    }

    static void moveSlot(T* from, size_t from_index, T* to, size_t to_index)
    {
        new (&to[to_index]) T(std::move(from[from_index]));
        from[from_index].~T();
    }

    size_t head;
    size_t tail;
    size_t count;
    T* storage;
    size_t capacity_;
};
