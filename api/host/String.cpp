/*
 * Implements the storage rules of String: a capacity above INLINE_CAPACITY means data_ is an owned
 * heap block, otherwise it points at the object's own inline_. The constructors, assignments and
 * destructor all rely on that test to decide what to free or take over.
 */
#include "api/host/String.h"

#include <cstdio>
#include <new>

namespace Vestra
{

String::String(const char* bytes, size_t n) : data_(inline_), length_(n), capacity_(INLINE_CAPACITY)
{
    if (n > INLINE_CAPACITY)
    {
        data_ = static_cast<char*>(::operator new(n));
        capacity_ = n;
    }
    if (n != 0)
        std::memcpy(data_, bytes, n);
}

// An inline source's data_ points into the source itself, so its bytes are copied and only a heap
// pointer is taken. The source is left empty, inline and reusable.
String::String(String&& other) noexcept
    : data_(inline_), length_(other.length_), capacity_(INLINE_CAPACITY)
{
    if (other.capacity_ > INLINE_CAPACITY)
    {
        data_ = other.data_;
        capacity_ = other.capacity_;
        other.data_ = other.inline_;
        other.capacity_ = INLINE_CAPACITY;
    }
    else if (length_ != 0)
        std::memcpy(inline_, other.inline_, length_);
    other.length_ = 0;
}

String& String::operator=(const String& other)
{
    if (this != &other)
        assign(other.data_, other.length_);
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this == &other)
        return *this;
    if (other.capacity_ > INLINE_CAPACITY)
    {
        if (capacity_ > INLINE_CAPACITY)
            ::operator delete(data_);
        data_ = other.data_;
        capacity_ = other.capacity_;
        length_ = other.length_;
        other.data_ = other.inline_;
        other.capacity_ = INLINE_CAPACITY;
        other.length_ = 0;
    }
    else
    {
        // An inline source fits any storage we have.
        if (other.length_ != 0)
            std::memmove(data_, other.inline_, other.length_);
        length_ = other.length_;
        other.length_ = 0;
    }
    return *this;
}

String& String::assign(const char* bytes, size_t n)
{
    // Capacity never shrinks here: a 40-byte heap string assigned 5 bytes keeps its block and
    // capacity 40.
    if (capacity_ < n)
    {
        // Allocated before any member changes, so a throwing allocation leaves the old text
        // intact.
        char* block = static_cast<char*>(::operator new(n));
        std::memcpy(block, bytes, n); // bytes may point into our old block
        if (capacity_ > INLINE_CAPACITY)
            ::operator delete(data_);
        data_ = block;
        capacity_ = n;
    }
    else if (n != 0)
        std::memmove(data_, bytes, n);
    length_ = n;
    return *this;
}

String toString(uint32_t x)
{
    // The largest value, 4294967295, needs 10 digits and a terminating zero, so 16 bytes suffice.
    char buf[16];
    const int n = std::snprintf(buf, sizeof(buf), "%u", static_cast<unsigned>(x));
    return String(buf, static_cast<size_t>(n));
}

} // namespace Vestra
