#pragma once

#include "foundation/AlignedAlloc.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

// Growable array whose storage comes from alignedMalloc, for pixels, tables and
// point buffers that SIMD code reads. Elements are moved with memcpy, so they
// must be trivially copyable. When the array must hold k elements and its
// capacity is smaller, it takes a block of max(k, 2 x capacity) elements, copies
// the old elements over and frees the old block.
template <class T, size_t Alignment = 16> class AlignedArray
{
    static_assert(std::is_trivially_copyable<T>::value,
                  "AlignedArray moves its elements with memcpy");
    static_assert((Alignment & (Alignment - 1)) == 0, "Alignment must be a power of two");

public:
    AlignedArray() : data_(nullptr), size_(0), capacity_(0) {}

    // n value-initialised (for scalars: zeroed) elements.
    explicit AlignedArray(size_t n) : AlignedArray() { resize(n); }

    AlignedArray(const AlignedArray& other) : AlignedArray()
    {
        if (other.size_ > 0)
        {
            data_ = allocate(other.size_);
            capacity_ = other.size_;
            std::memcpy(static_cast<void*>(data_), other.data_, other.size_ * sizeof(T));
            size_ = other.size_;
        }
    }

    AlignedArray(AlignedArray&& other) noexcept
        : data_(other.data_), size_(other.size_), capacity_(other.capacity_)
    {
        other.data_ = nullptr;
        other.size_ = 0;
        other.capacity_ = 0;
    }

    // Reuses this array's block when it is large enough; otherwise takes a block
    // of exactly the other's size.
    AlignedArray& operator=(const AlignedArray& other)
    {
        if (this == &other)
            return *this;
        if (capacity_ < other.size_)
        {
            AlignedArray copy(other);
            swap(copy);
            return *this;
        }
        if (other.size_ > 0)
            std::memcpy(static_cast<void*>(data_), other.data_, other.size_ * sizeof(T));
        size_ = other.size_;
        return *this;
    }

    AlignedArray& operator=(AlignedArray&& other) noexcept
    {
        AlignedArray moved(std::move(other));
        swap(moved);
        return *this;
    }

    ~AlignedArray() { alignedFree(data_); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }

    T& operator[](size_t i)
    {
        assert(i < size_);
        return data_[i];
    }
    const T& operator[](size_t i) const
    {
        assert(i < size_);
        return data_[i];
    }

    // Elements beyond the old size are value-initialised; shrinking keeps the
    // block.
    void resize(size_t n)
    {
        if (n > capacity_)
            reallocate(grownCapacity(n));
        if (n > size_)
            std::uninitialized_value_construct_n(data_ + size_, n - size_);
        size_ = n;
    }

    // Like resize, but elements beyond the old size are left unwritten: for callers that fill
    // every one of them next, possibly from several threads, so that the memory is first
    // touched where it is filled.
    void resizeUninitialised(size_t n)
    {
        if (n > capacity_)
            reallocate(grownCapacity(n));
        size_ = n;
    }

    // Makes room for exactly n elements when the capacity is smaller.
    void reserve(size_t n)
    {
        if (n > capacity_)
            reallocate(n);
    }

    void push_back(const T& value)
    {
        if (size_ == capacity_)
        {
            // value may live in the block that is about to be freed.
            const T copy = value;
            reallocate(grownCapacity(size_ + 1));
            data_[size_++] = copy;
        }
        else
            data_[size_++] = value;
    }

    // Empties the array and keeps its block.
    void clear() { size_ = 0; }

    void swap(AlignedArray& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

private:
    size_t grownCapacity(size_t needed) const
    {
        const size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : 2 * capacity_;
        return needed > doubled ? needed : doubled;
    }

    static T* allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(alignedMalloc(n * sizeof(T), Alignment));
    }

    void reallocate(size_t new_capacity)
    {
        T* new_data = allocate(new_capacity);
        if (size_ > 0)
            std::memcpy(static_cast<void*>(new_data), data_, size_ * sizeof(T));
        alignedFree(data_);
        data_ = new_data;
        capacity_ = new_capacity;
    }

    T* data_;
    size_t size_;
    size_t capacity_;
};
