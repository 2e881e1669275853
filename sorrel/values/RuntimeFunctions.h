#pragma once

#include "sorrel/values/HeapObjects.h"
#include "sorrel/values/Value.h"

#include <cstdint>
#include <vector>

// The run-time functions of compiled Sorrel code: allocation and release of the three heap kinds,
// and the string operations that compiled code does not do inline. Each has a native version,
// which compiled code calls, and most an interpreted one, which interpreted calls and constant
// folding use; both give the same results.
namespace Sorrel
{
namespace Runtime
{

// The natives. Plain functions with the platform's C calling convention: objects travel as
// pointers to their first byte, a char as its packed 32-bit value (first UTF-8 byte lowest), int
// results as 32-bit signed integers. They keep no state but the live counts, never throw and may
// run on any number of threads at once.
//
// Memory that cannot be had, or a size that does not fit in the address space, ends the process
// with "Fatal Error: out of memory in shader code" on standard error and status 1: compiled code
// has no way to receive a failure, and would write the header through a null pointer.

// Copies the NUL-terminated text behind a 24-byte header that is left for the caller to write.
StringObject* allocateString(const char* text);
int32_t freeString(StringObject* s);
// The characters of the text: its bytes that are not continuation bytes (0x80 to 0xBF).
int32_t length(const StringObject* s);
// A new string holding a's text and then b's, its header written (count 1, flags 1). Neither
// argument is changed or released.
StringObject* concatStrings(const StringObject* a, const StringObject* b);
// A new string holding the character's 1 to 4 bytes (by its lowest byte), its header written.
StringObject* toString(uint32_t c);
// The code point of the packed character; any value is accepted (a lead byte that starts no
// shorter sequence is read as the start of four bytes).
int32_t codePoint(uint32_t c);
// Character i of the text (counting characters, not bytes), packed; 0 when i, read as unsigned,
// names no character or the character's bytes run past the end of the text. Reads no byte
// outside the text, whatever it holds.
uint32_t elem(const StringObject* s, int64_t i);
// Room for 24 + element size * count bytes; the header is the caller's. Negative arguments do
// not fit.
VArrayObject* allocateVArray(int64_t element_size, int64_t count);
int32_t freeVArray(VArrayObject* v);
// Room for the given size, the ABI size of the caller's closure structure; the header is the
// caller's.
ClosureObject* allocateClosure(int64_t size);
int32_t freeClosure(ClosureObject* c);

// The interpreted versions take the argument values in order and answer a new value. An argument
// of the wrong kind, or a missing one, throws BaseException "Type error.".
typedef ValueRef (*InterpretedFunction)(const std::vector<ValueRef>& args);

namespace Interpreted
{

// (VoidPtrValue at a NUL-terminated text) → StringValue of the text.
ValueRef allocateString(const std::vector<ValueRef>& args);
// (StringValue) → signed IntValue: the number of characters, at int's 32 bits as natively.
ValueRef length(const std::vector<ValueRef>& args);
// (StringValue, StringValue) → StringValue of both texts.
ValueRef concatStrings(const std::vector<ValueRef>& args);
// (CharValue) → StringValue of the character's bytes.
ValueRef toString(const std::vector<ValueRef>& args);
// (CharValue) → signed IntValue: the code point of its first character. An empty character or
// one cut short throws BaseException "Invalid Unicode character". Otherwise the native's result
// for the same bytes, also when they are not valid UTF-8, so that folding changes nothing.
ValueRef codePoint(const std::vector<ValueRef>& args);
// (StringValue, IntValue) → CharValue of character i's bytes; where the native answers 0 this
// throws BaseException "out of bounds".
ValueRef elem(const std::vector<ValueRef>& args);
// No interpreted heap: both answer a null reference.
ValueRef allocateVArray(const std::vector<ValueRef>& args);
ValueRef allocateClosure(const std::vector<ValueRef>& args);

} // namespace Interpreted

// The types of the run-time functions' signatures: int is 32-bit signed, varray<int> a varray of
// it, and the base closure type function<int> with captured variables.
enum class RuntimeType
{
    Opaque,
    Int,
    Int64,
    String,
    Char,
    VArrayOfInt,
    BaseClosure
};

struct RuntimeFunctionInfo
{
    const char* name;
    void* native;
    InterpretedFunction interpreted; // null for the free functions
    std::vector<RuntimeType> arg_types;
    RuntimeType result_type;
    // The result is fresh memory that aliases nothing (its declaration is marked noalias).
    bool noalias_result;
};

// The eleven, in the order every machine registers them.
const std::vector<RuntimeFunctionInfo>& runtimeFunctions();

// The objects the allocators (and concatStrings and toString) made and the free functions have
// not yet freed, per kind over all threads: every program run should leave them at 0. Kept with
// relaxed atomic increments; exact once the threads that allocate have been joined.
enum class HeapObjectKind
{
    String,
    VArray,
    Closure
};

int64_t liveHeapObjectCount(HeapObjectKind kind);

} // namespace Runtime
} // namespace Sorrel
