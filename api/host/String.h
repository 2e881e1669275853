#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace Vestra
{

// Byte string of the host interface (names, paths, messages). Texts of up to 16 bytes live
// in the inline buffer (capacity 16); a longer text lives in a heap block of exactly its
// length (capacity = that length). No terminating zero byte is kept: convert with
// toStdString() before handing a String to a C function.
class String
{
public:
    String() : data_(inline_), length_(0), capacity_(INLINE_CAPACITY) {}
    String(const char* text) : String(text, std::strlen(text)) {}
    String(const char* bytes, size_t n);
    String(const std::string& s) : String(s.data(), s.size()) {}
    String(const String& other) : String(other.data_, other.length_) {}
    // Takes over a heap block; an inline text is copied.
    String(String&& other) noexcept;
    ~String()
    {
        if (capacity_ > INLINE_CAPACITY)
            ::operator delete(data_);
    }

    // Reuses the present storage when it is large enough, else frees it and allocates
    // exactly the new length.
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(const char* text) { return assign(text, std::strlen(text)); }
    String& operator=(const std::string& s) { return assign(s.data(), s.size()); }
    String& assign(const char* bytes, size_t n);

    size_t length() const { return length_; }
    size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    uint64_t capacity() const { return capacity_; }
    bool isInline() const { return capacity_ == INLINE_CAPACITY; }

    const char* data() const { return data_; }
    char* data() { return data_; }
    const char* begin() const { return data_; }
    const char* end() const { return data_ + length_; }
    char operator[](size_t i) const { return data_[i]; }
    char& operator[](size_t i) { return data_[i]; }

    // The object itself; lets generic code ask any host value for its String.
    const String& get() const { return *this; }

    std::string toStdString() const { return std::string(data_, length_); }

    // Length first, then the bytes.
    bool operator==(const String& other) const
    {
        return length_ == other.length_ &&
               (length_ == 0 || std::memcmp(data_, other.data_, length_) == 0);
    }
    bool operator!=(const String& other) const { return !(*this == other); }

    static const uint64_t INLINE_CAPACITY = 16;

private:
    char* data_;
    char inline_[INLINE_CAPACITY];
    uint64_t length_;
    uint64_t capacity_;
};

static_assert(sizeof(String) == 40, "data pointer, 16 inline bytes, length, capacity");

// Decimal text of an unsigned value: no sign, no leading zeros.
String toString(uint32_t x);

} // namespace Vestra
