#pragma once

#include <cstddef>
#include <cstdint>

// The memory layout of the reference-counted objects of compiled Sorrel code: strings, varrays
// and closures. The run-time functions, the emitted LLVM code (which builds the same layouts as
// the named structures "string", the varray structures and the closure structures) and the
// reference-counting code all read these words at these offsets, so nothing here may move.
// Every word is a signed 64-bit integer in host byte order.
//
// The allocators leave the header to the creating code: it stores count 1, the length (strings
// and varrays) and the flags right after the allocation. Objects are not synchronised: compiled
// code changes counts with plain loads and stores, so an object whose count changes belongs to
// one thread.
namespace Sorrel
{

// The flags word.
// In the stack space of the function that made it: never freed.
constexpr int64_t stack_object_flags = 0;
// From a run-time allocator: freed with its kind's free function when the count runs out.
constexpr int64_t heap_object_flags = 1;

// The text follows the header at byte 24, as UTF-8 with no terminating NUL: the object occupies
// 24 + length bytes.
struct StringObject
{
    int64_t refcount;
    int64_t length; // bytes, not characters
    int64_t flags;

    uint8_t* data() { return reinterpret_cast<uint8_t*>(this) + sizeof(StringObject); }
    const uint8_t* data() const
    {
        return reinterpret_cast<const uint8_t*>(this) + sizeof(StringObject);
    }
};

// The elements follow the header at byte 24, each at its type's ABI size: the object occupies
// 24 + length * element size bytes.
struct VArrayObject
{
    int64_t refcount;
    int64_t length; // elements
    int64_t flags;

    uint8_t* data() { return reinterpret_cast<uint8_t*>(this) + sizeof(VArrayObject); }
    const uint8_t* data() const
    {
        return reinterpret_cast<const uint8_t*>(this) + sizeof(VArrayObject);
    }
};

// A function value. It has no length word: its flags are the second word. The captured values
// follow the header inline, as the creating code's own structure, at the first offset from 32 on
// that the structure's alignment allows (32 itself for every alignment up to 32 bytes); the size
// of the whole object is the ABI size of that closure structure.
struct ClosureObject
{
    int64_t refcount;
    int64_t flags;
    // The compiled function; it takes a pointer to the captured values as its last argument.
    void* function;
    // Releases what the captured values hold; takes a pointer to them.
    void (*destructor)(void* captured_values);
};

// Where the three kinds keep their words: also what the tests check against hand-made objects.
constexpr size_t heap_object_refcount_offset = 0;
constexpr size_t string_length_offset = 8;
constexpr size_t string_flags_offset = 16;
constexpr size_t string_data_offset = 24;
constexpr size_t varray_length_offset = 8;
constexpr size_t varray_flags_offset = 16;
constexpr size_t varray_data_offset = 24;
constexpr size_t closure_flags_offset = 8;
constexpr size_t closure_function_offset = 16;
constexpr size_t closure_destructor_offset = 24;
constexpr size_t closure_header_size = 32;

static_assert(offsetof(StringObject, refcount) == heap_object_refcount_offset, "string layout");
static_assert(offsetof(StringObject, length) == string_length_offset, "string layout");
static_assert(offsetof(StringObject, flags) == string_flags_offset, "string layout");
static_assert(sizeof(StringObject) == string_data_offset, "string layout");
static_assert(offsetof(VArrayObject, refcount) == heap_object_refcount_offset, "varray layout");
static_assert(offsetof(VArrayObject, length) == varray_length_offset, "varray layout");
static_assert(offsetof(VArrayObject, flags) == varray_flags_offset, "varray layout");
static_assert(sizeof(VArrayObject) == varray_data_offset, "varray layout");
static_assert(offsetof(ClosureObject, refcount) == heap_object_refcount_offset, "closure layout");
static_assert(offsetof(ClosureObject, flags) == closure_flags_offset, "closure layout");
static_assert(offsetof(ClosureObject, function) == closure_function_offset, "closure layout");
static_assert(offsetof(ClosureObject, destructor) == closure_destructor_offset, "closure layout");
static_assert(sizeof(ClosureObject) == closure_header_size, "closure layout");

} // namespace Sorrel
