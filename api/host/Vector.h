#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace Vestra
{

// Growable array of the host interface. The storage always holds `capacity` constructed
// elements: lowering the size keeps the elements past it (counted references stay counted)
// and raising it again within the same storage brings them back unchanged. The storage is
// destroyed only when it is replaced or the vector goes.
template <class T> class Vector
{
public:
    Vector() : storage(nullptr), size_(0), capacity_(0) {}

    Vector(const Vector& other) : storage(nullptr), size_(0), capacity_(0) { copyFrom(other); }

    Vector(Vector&& other) noexcept
        : storage(other.storage), size_(other.size_), capacity_(other.capacity_)
    {
        other.storage = nullptr;
        other.size_ = 0;
        other.capacity_ = 0;
    }

    ~Vector() { delete[] storage; }

    Vector& operator=(const Vector& other)
    {
        if (this != &other)
            copyFrom(other);
        return *this;
    }

    Vector& operator=(Vector&& other) noexcept
    {
        if (this != &other)
        {
            std::swap(storage, other.storage);
            std::swap(size_, other.size_);
            std::swap(capacity_, other.capacity_);
        }
        return *this;
    }

    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }

    T& operator[](size_t i) { return storage[i]; }
    const T& operator[](size_t i) const { return storage[i]; }
    T& back() { return storage[size_ - 1]; }
    const T& back() const { return storage[size_ - 1]; }

    T* begin() { return storage; }
    T* end() { return storage + size_; }
    const T* begin() const { return storage; }
    const T* end() const { return storage + size_; }
    T* data() { return storage; }
    const T* data() const { return storage; }

    // At full capacity first reserves max(size + 1, 2 * size).
    void push_back(const T& x)
    {
        if (size_ == capacity_)
        {
            if (storage && &x >= storage && &x < storage + capacity_)
            {
                T copy(x); // x lives in the storage that reserve replaces
                reserve(std::max<size_t>(size_ + 1, 2 * size_));
                storage[size_++] = std::move(copy);
                return;
            }
            reserve(std::max<size_t>(size_ + 1, 2 * size_));
        }
        storage[size_++] = x;
    }

    void push_back(T&& x)
    {
        if (size_ == capacity_)
        {
            T moved(std::move(x));
            reserve(std::max<size_t>(size_ + 1, 2 * size_));
            storage[size_++] = std::move(moved);
            return;
        }
        storage[size_++] = std::move(x);
    }

    // When the capacity is below n: new storage of n default elements, the first size
    // elements carried over in order.
    void reserve(size_t n)
    {
        if (capacity_ >= n)
            return;
        // A count whose bytes would not fit the address space: new[] would throw the same, but
        // checked here the optimiser sees no allocation of a wrapped size.
        if (n > PTRDIFF_MAX / sizeof(T))
            throw std::bad_array_new_length();
        T* fresh = new T[n];
        for (size_t i = 0; i < size_; ++i)
            fresh[i] = std::move(storage[i]);
        delete[] storage;
        storage = fresh;
        capacity_ = n;
    }

    // Setting a whole size first reserves max(n, 2 * capacity) when the capacity is below n.
    void resize(size_t n)
    {
        if (capacity_ < n)
            reserve(std::max<size_t>(n, 2 * capacity_));
        size_ = n;
    }

    // Later elements move down one place; the slot freed at the end keeps a moved-from value.
    void erase(size_t index)
    {
        for (size_t i = index; i + 1 < size_; ++i)
            storage[i] = std::move(storage[i + 1]);
        --size_;
    }

private:
    void copyFrom(const Vector& other)
    {
        resize(other.size_);
        for (size_t i = 0; i < other.size_; ++i)
            storage[i] = other.storage[i];
    }

    T* storage;
    uint64_t size_;
    uint64_t capacity_;
};

} // namespace Vestra
