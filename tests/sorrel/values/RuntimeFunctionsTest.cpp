/*
 * Tests the runtime's string, varray and closure functions in two forms: natives that work on raw
 * objects with a header of 64-bit words, and interpreted versions that take and return ValueRef.
 * Inputs for the natives are mostly strings built by hand in exactly sized blocks. Results of both
 * forms are reduced to plain integers and byte strings, then compared with fixed tables, with each
 * other and with Python's decoder. What the natives allocate shows up in a live count per object
 * kind, so tests read the count first, free what they made and expect the old value back. The last
 * tests check the registration table and the fatal exits, the latter in child processes.
 */
#include "sorrel/values/RuntimeFunctions.h"

#include "foundation/UTF8Utils.h"
#include "sorrel/base/BaseException.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/sorrel/MessageOf.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Sorrel;
using SorrelTest::messageOf;
namespace Natives = Sorrel::Runtime;
namespace Interp = Sorrel::Runtime::Interpreted;
using Sorrel::Runtime::HeapObjectKind;
using Sorrel::Runtime::liveHeapObjectCount;

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro, Clang through __has_feature. The second check is
// nested in its own #if because a preprocessor without __has_feature could not parse the call in
// the same expression.
#define VESTRA_ASAN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESTRA_ASAN_HEAP 1
#endif
#endif

namespace
{

// Reads eight raw bytes at a byte offset. Going through memcpy avoids aliasing and alignment
// rules, so a test sees the memory itself and not what a struct field claims.
int64_t wordAt(const void* object, size_t offset)
{
    int64_t w;
    std::memcpy(&w, static_cast<const uint8_t*>(object) + offset, sizeof(w));
    return w;
}

// Takes the size from the header and looks for no terminator, so zero bytes inside the text are
// kept. The length field must therefore be set before the call.
std::string textOf(const StringObject* s)
{
    return std::string(reinterpret_cast<const char*>(s->data()), size_t(s->length));
}

// The size the allocator was asked for. AddressSanitizer's allocator answers it exactly; glibc
// rounds up to its chunk size (24 for every request up to 24, then steps of 16).
void expectAllocatedSize(const void* p, size_t expected)
{
#if defined(VESTRA_ASAN_HEAP)
    EXPECT_EQ(malloc_usable_size(const_cast<void*>(p)), expected);
#else
    const size_t usable = malloc_usable_size(const_cast<void*>(p));
    EXPECT_GE(usable, expected);
    // Leaves room for one rounding step and no more. A request of 37 bytes gives 40 usable, under
    // the bound of 53; a request of 24 gives 24, under 40. An object allocated a whole step too
    // large fails here.
    EXPECT_LT(usable, std::max<size_t>(expected, 24) + 16);
#endif
}

// A string as the emitted code makes one in its stack space (flags 0), in a block of exactly its
// size, so that any read past its text is a heap overflow the sanitizer reports.
class HandMadeString
{
public:
    explicit HandMadeString(const std::string& text)
        : object(static_cast<StringObject*>(std::malloc(string_data_offset + text.size())))
    {
        // malloc leaves the header unset, so all three words are written here before the text is
        // copied. No terminator is added, since the block has no byte for one.
        object->refcount = 1;
        object->length = int64_t(text.size());
        object->flags = stack_object_flags;
        std::memcpy(object->data(), text.data(), text.size());
    }
    // Pairs with the malloc above. The string is made and destroyed without the natives, so it
    // plays no part in the live String count that the tests compare.
    ~HandMadeString() { std::free(object); }
    // The object owns its block, and a copy would free it a second time.
    HandMadeString(const HandMadeString&) = delete;
    HandMadeString& operator=(const HandMadeString&) = delete;

    StringObject* const object;
};

// Frees a string the natives made, checking that it was counted.
void release(StringObject* s)
{
    // The count is read just before the free, so the check holds with other strings still alive,
    // as when one of two results is released first.
    const int64_t before = liveHeapObjectCount(HeapObjectKind::String);
    EXPECT_EQ(Natives::freeString(s), 0);
    EXPECT_EQ(liveHeapObjectCount(HeapObjectKind::String), before - 1);
}

ValueRef str(const std::string& s)
{
    return new StringValue(s);
}
// Accepts bytes that are not one whole character: the failure cases build values from an empty
// string and from cut-off sequences.
ValueRef chr(const std::string& s)
{
    return new CharValue(s);
}
ValueRef i64(int64_t i)
{
    return new IntValue(i, true);
}

// Unwraps an interpreted integer, checking its kind and that it is signed, so that it compares
// directly with a native's plain integer.
int64_t intOf(const ValueRef& v)
{
    EXPECT_EQ(v->kind, IntValue::KIND);
    EXPECT_TRUE(static_cast<const IntValue&>(*v).is_signed);
    return static_cast<const IntValue&>(*v).value;
}

// Takes both kinds because the interpreted elem gives a CharValue while concatStrings and toString
// give a StringValue. The reference points into the value, so the ValueRef must live as long as
// the result is used.
const std::string& bytesOf(const ValueRef& v)
{
    EXPECT_TRUE(v->kind == StringValue::KIND || v->kind == CharValue::KIND);
    return v->kind == StringValue::KIND ? static_cast<const StringValue&>(*v).value
                                        : static_cast<const CharValue&>(*v).value;
}

// Used in failure messages and to hand texts to Python. The loop reads bytes as unsigned char
// because a negative char would index before the digits: 0xC3 gives "c3".
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char b : bytes)
        h += std::string{digits[b >> 4], digits[b & 15]};
    return h;
}

// Builds the packed form the natives use for a character, first byte lowest: C3 A9 becomes 0xC3 |
// 0xA9 << 8 = 0xA9C3. The cast to uint8_t stops sign extension from filling the higher bits. Takes
// at most four bytes, as a fifth would shift by 32.
uint32_t pack(const std::string& bytes)
{
    uint32_t packed = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        packed |= uint32_t(uint8_t(bytes[i])) << (8 * i);
    return packed;
}

// Sets the sanitizers' option for the child processes that death tests start (the "threadsafe"
// style runs them afresh, so they read it), and puts the old options back.
class SanitizerHeapReturnsNull
{
public:
    SanitizerHeapReturnsNull()
    {
        for (Saved& s : saved)
        {
            const char* old = std::getenv(s.variable);
            // Keeps an unset variable apart from one set to an empty string, so the destructor
            // knows whether to restore or to unset it.
            s.had_value = old != nullptr;
            // Copied at once, because the setenv below may invalidate the pointer getenv returned.
            s.value = old ? old : "";
            // Appends to the old options with a colon, so that settings already given to the test
            // run are passed on as well.
            const std::string options =
                s.value + (s.value.empty() ? "" : ":") + "allocator_may_return_null=1";
            setenv(s.variable, options.c_str(), 1);
        }
    }
    ~SanitizerHeapReturnsNull()
    {
        for (const Saved& s : saved)
        {
            if (s.had_value)
                setenv(s.variable, s.value.c_str(), 1);
            else
                unsetenv(s.variable);
        }
    }

private:
    struct Saved
    {
        const char* variable;
        bool had_value;
        std::string value;
    };
    Saved saved[2] = {{"ASAN_OPTIONS", false, ""}, {"TSAN_OPTIONS", false, ""}};
};

} // namespace

// Hand-made objects written through the layout structures read back as the words compiled code
// uses: a closure's flags are its second word, a string's and a varray's the third.
TEST(RuntimeLayoutTest, WordsSitWhereCompiledCodeReadsThem)
{
    // The buffer is aligned to 8 because the header fields are 64-bit words, and its 48 bytes
    // leave 16 past the closure header.
    alignas(8) uint8_t closure_bytes[48] = {};
    auto* closure = reinterpret_cast<ClosureObject*>(closure_bytes);
    closure->refcount = 3;
    closure->flags = heap_object_flags;
    // Any recognisable non-null address will do here. The function is not called, its pointer is
    // just read back as the third word.
    closure->function = closure_bytes;
    closure->destructor = nullptr;
    EXPECT_EQ(wordAt(closure_bytes, 0), 3);
    EXPECT_EQ(wordAt(closure_bytes, 8), 1);
    EXPECT_EQ(wordAt(closure_bytes, 16), int64_t(reinterpret_cast<intptr_t>(closure_bytes)));
    // Four words: refcount, flags, function and destructor, at offsets 0, 8, 16 and 24.
    EXPECT_EQ(closure_header_size, 32u);

    alignas(8) uint8_t string_bytes[32] = {};
    auto* s = reinterpret_cast<StringObject*>(string_bytes);
    s->refcount = 1;
    s->length = 5;
    s->flags = heap_object_flags;
    EXPECT_EQ(wordAt(string_bytes, 8), 5);
    EXPECT_EQ(wordAt(string_bytes, 16), 1);
    // The text starts right after the three header words, with no pointer in between.
    EXPECT_EQ(s->data(), string_bytes + 24);

    alignas(8) uint8_t varray_bytes[40] = {};
    auto* v = reinterpret_cast<VArrayObject*>(varray_bytes);
    v->refcount = 2;
    v->length = 4;
    v->flags = stack_object_flags;
    v->data()[0] = 7;
    EXPECT_EQ(wordAt(varray_bytes, 0), 2);
    EXPECT_EQ(wordAt(varray_bytes, 8), 4);
    EXPECT_EQ(wordAt(varray_bytes, 16), 0);
    EXPECT_EQ(varray_bytes[24], 7);
}

TEST(RuntimeNativesTest, LengthCountsCharactersNotBytes)
{
    // Four bytes but two characters: 'a', then E2 82 AC. The header's length stays a byte count,
    // which the second check confirms after the call.
    const HandMadeString s("a\xE2\x82\xAC");
    EXPECT_EQ(Natives::length(s.object), 2);
    EXPECT_EQ(s.object->length, 4);

    const struct
    {
        std::string text;
        int32_t chars;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9t\xC3\xA9", 3},
        {"\xF0\x9F\x98\x80!", 2},
        {std::string("a\0b", 3), 3},
        // Any bytes: only continuation bytes go uncounted.
        {"\x80\x80\x80", 0},
        {"\xFF\xC3", 2},
    };
    for (const auto& c : cases)
    {
        const HandMadeString h(c.text);
        EXPECT_EQ(Natives::length(h.object), c.chars) << hex(c.text);
        EXPECT_EQ(intOf(Interp::length({str(c.text)})), c.chars) << hex(c.text);
    }
}

TEST(RuntimeNativesTest, ConcatenationOfTwoEmptyStringsIsABareHeader)
{
    const HandMadeString a(""), b("");
    // Even with nothing to copy, the result is a new heap object with a refcount of 1, which the
    // caller has to free.
    StringObject* s = Natives::concatStrings(a.object, b.object);
    expectAllocatedSize(s, 24);
    EXPECT_EQ(wordAt(s, 0), 1);
    EXPECT_EQ(wordAt(s, 8), 0);
    EXPECT_EQ(wordAt(s, 16), 1);
    release(s);
}

TEST(RuntimeNativesTest, ConcatenationCopiesBothTextsAndLeavesThemAlone)
{
    const HandMadeString a("caf\xC3\xA9"), b(" au lait");
    const int64_t live = liveHeapObjectCount(HeapObjectKind::String);
    StringObject* s = Natives::concatStrings(a.object, b.object);
    EXPECT_EQ(liveHeapObjectCount(HeapObjectKind::String), live + 1);
    // The first text has 5 bytes, as its last letter takes two, and the second has 8. The block is
    // the 24-byte header plus those 13, without a terminator.
    expectAllocatedSize(s, 24 + 13);
    EXPECT_EQ(s->refcount, 1);
    EXPECT_EQ(s->flags, heap_object_flags);
    EXPECT_EQ(textOf(s), "caf\xC3\xA9 au lait");
    EXPECT_EQ(a.object->refcount, 1);
    EXPECT_EQ(textOf(a.object), "caf\xC3\xA9");
    EXPECT_EQ(b.object->flags, stack_object_flags);

    // A result can be concatenated again, with itself too.
    StringObject* twice = Natives::concatStrings(s, s);
    // Both arguments may be the same object. The result holds its own copy of the text, so the two
    // strings are released separately.
    EXPECT_EQ(textOf(twice), "caf\xC3\xA9 au laitcaf\xC3\xA9 au lait");
    release(twice);
    release(s);
    EXPECT_EQ(liveHeapObjectCount(HeapObjectKind::String), live);
}

// The lowest byte is the lead byte and decides how many bytes are written. In 0xA9C3 it is C3,
// which starts a two-byte sequence, so C3 and A9 come out and the length is 2.
TEST(RuntimeNativesTest, ToStringWritesTheCharactersBytesLowestFirst)
{
    const struct
    {
        uint32_t packed;
        std::string bytes;
    } cases[] = {
        {0xA9C3, "\xC3\xA9"},
        {'a', "a"},
        {0, std::string(1, '\0')},
        {0xAC82E2, "\xE2\x82\xAC"},
        {0x80989FF0, "\xF0\x9F\x98\x80"},
        // No valid lead byte: four bytes, whatever the high bytes hold.
        {0x80, std::string("\x80\0\0\0", 4)},
        {0x414243FF, "\xFF\x43\x42\x41"},
        // Bytes above the sequence's length are not written.
        {0x41004161, "a"},
    };
    for (const auto& c : cases)
    {
        StringObject* s = Natives::toString(c.packed);
        expectAllocatedSize(s, 24 + c.bytes.size());
        EXPECT_EQ(s->refcount, 1);
        EXPECT_EQ(s->length, int64_t(c.bytes.size()));
        EXPECT_EQ(s->flags, heap_object_flags);
        EXPECT_EQ(hex(textOf(s)), hex(c.bytes)) << std::hex << c.packed;
        release(s);
    }
}

// The index counts characters, not bytes. The three characters here start at bytes 0, 1 and 3, so
// index 2 gives E2 82 AC, packed as 0xAC82E2. The 0 for a missing character is also the packed
// form of a NUL character, so callers that must tell them apart need the length.
TEST(RuntimeNativesTest, ElementsOfAString)
{
    const HandMadeString s("a\xC3\xA9\xE2\x82\xAC");
    const struct
    {
        int64_t index;
        uint32_t packed;
    } cases[] = {
        {0, 'a'},
        {1, 0xA9C3},
        {2, 0xAC82E2},
        // Out of range, a negative index read as a huge unsigned one.
        {3, 0},
        {-1, 0},
        {INT64_MIN, 0},
        {INT64_MAX, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Natives::elem(s.object, c.index), c.packed) << c.index;

    const HandMadeString abc("abc");
    EXPECT_EQ(Natives::elem(abc.object, 3), 0u);
    EXPECT_EQ(Natives::elem(abc.object, -1), 0u);
    EXPECT_EQ(Natives::elem(abc.object, 2), uint32_t('c'));
    const HandMadeString empty("");
    EXPECT_EQ(Natives::elem(empty.object, 0), 0u);
}

// The lead byte's marker bits and the top two bits of each later byte are dropped and the rest
// joined. For 0xA9C3, C3 leaves 3 and A9 leaves 0x29, and 3 << 6 | 0x29 is 0xE9. With all bits
// set, 3 + 6 + 6 + 6 bits remain, giving 0x1FFFFF.
TEST(RuntimeNativesTest, CodePointOfAnyPackedValue)
{
    const struct
    {
        uint32_t packed;
        int32_t code_point;
    } cases[] = {
        {'a', 0x61},
        {0xA9C3, 0xE9},
        {0xAC82E2, 0x20AC},
        {0x80989FF0, 0x1F600},
        // Malformed: continuation bits masked, a stray continuation byte starts four bytes.
        {0x80, 0},
        {0xFFFFFFFF, 0x1FFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Natives::codePoint(c.packed), c.code_point) << std::hex << c.packed;
}

TEST(RuntimeNativesTest, AllocatorsGiveTheAskedSizeAndAreCounted)
{
    const int64_t varrays = liveHeapObjectCount(HeapObjectKind::VArray);
    VArrayObject* empty = Natives::allocateVArray(8, 0);
    expectAllocatedSize(empty, 24);
    VArrayObject* ints = Natives::allocateVArray(4, 5);
    // The arguments are element size and count: the 24-byte header plus 4 * 5 is 44. With a count
    // of 0 the header stands alone.
    expectAllocatedSize(ints, 44);
    EXPECT_EQ(liveHeapObjectCount(HeapObjectKind::VArray), varrays + 2);
    EXPECT_EQ(Natives::freeVArray(empty), 0);
    EXPECT_EQ(Natives::freeVArray(ints), 0);
    EXPECT_EQ(liveHeapObjectCount(HeapObjectKind::VArray), varrays);

    const int64_t closures = liveHeapObjectCount(HeapObjectKind::Closure);
    // Unlike a varray's, this size is the whole object with its header, so 48 is asked for and 48
    // allocated.
    ClosureObject* c = Natives::allocateClosure(48);
    expectAllocatedSize(c, 48);
    EXPECT_EQ(liveHeapObjectCount(HeapObjectKind::Closure), closures + 1);
    EXPECT_EQ(Natives::freeClosure(c), 0);
    EXPECT_EQ(liveHeapObjectCount(HeapObjectKind::Closure), closures);

    const int64_t strings = liveHeapObjectCount(HeapObjectKind::String);
    StringObject* s = Natives::allocateString("h\xC3\xA9llo");
    expectAllocatedSize(s, 24 + 6);
    // Compares the bytes directly, not through textOf, so the check does not depend on the length
    // field.
    EXPECT_EQ(std::memcmp(s->data(), "h\xC3\xA9llo", 6), 0);
    EXPECT_EQ(liveHeapObjectCount(HeapObjectKind::String), strings + 1);
    release(s);
    StringObject* e = Natives::allocateString("");
    expectAllocatedSize(e, 24);
    release(e);
}

// The interpreted versions give the natives' values on the same cases; where the native answers
// 0 for a missing character the interpreted elem throws.
TEST(RuntimeInterpretedTest, SameCasesGiveEqualValues)
{
    const std::string texts[] = {"", "a\xE2\x82\xAC", "abc", "\xC3\xA9t\xC3\xA9",
                                 "x\xF0\x9F\x98\x80"};
    for (const std::string& a : texts)
    {
        const HandMadeString na(a);
        EXPECT_EQ(intOf(Interp::length({str(a)})), Natives::length(na.object));
        for (const std::string& b : texts)
        {
            const HandMadeString nb(b);
            StringObject* joined = Natives::concatStrings(na.object, nb.object);
            EXPECT_EQ(bytesOf(Interp::concatStrings({str(a), str(b)})), textOf(joined));
            release(joined);
        }
        const int32_t n = Natives::length(na.object);
        // Tries two indices before the text and two past it. For the empty text that is -2 to 1,
        // and all four are out of range.
        for (int64_t i = -2; i <= n + 1; ++i)
        {
            const uint32_t packed = Natives::elem(na.object, i);
            if (i < 0 || i >= n)
            {
                EXPECT_EQ(packed, 0u);
                EXPECT_EQ(messageOf(
                              [&] {
                                  Interp::elem({str(a), i64(i)});
                              }),
                          "out of bounds")
                    << hex(a) << " " << i;
                continue;
            }
            // The CharValue goes on into codePoint and toString, while the packed native character
            // takes the same route beside it, so each step is compared on the same character.
            const ValueRef c = Interp::elem({str(a), i64(i)});
            ASSERT_EQ(c->kind, CharValue::KIND);
            EXPECT_EQ(pack(bytesOf(c)), packed);
            EXPECT_EQ(intOf(Interp::codePoint({c})), Natives::codePoint(packed));
            StringObject* native_text = Natives::toString(packed);
            EXPECT_EQ(bytesOf(Interp::toString({c})), textOf(native_text));
            release(native_text);
        }
    }

    // The text behind a raw pointer, as the opaque type's value.
    char text[] = "h\xC3\xA9llo";
    const ValueRef s = Interp::allocateString({new VoidPtrValue(text)});
    ASSERT_EQ(s->kind, StringValue::KIND);
    StringObject* native = Natives::allocateString(text);
    // textOf trusts the length field, so it is set by hand to the text's six bytes before the
    // comparison.
    native->length = 6;
    EXPECT_EQ(bytesOf(s), textOf(native));
    release(native);

    // No interpreted heap.
    EXPECT_TRUE(Interp::allocateVArray({i64(8), i64(0)}).isNull());
    // Both allocators give a null ValueRef here and do not throw, which sets them apart from a
    // call with wrong arguments.
    EXPECT_TRUE(Interp::allocateClosure({i64(48)}).isNull());
}

TEST(RuntimeInterpretedTest, Failures)
{
    const struct
    {
        // Each call is wrapped so that it runs inside messageOf below, which takes the exception's
        // message, and not while the table is being built.
        std::function<ValueRef()> call;
        std::string message;
    } cases[] = {
        {[] {
             return Interp::elem({str("abc"), i64(3)});
         },
         "out of bounds"},
        {[] {
             return Interp::elem({str("abc"), i64(-1)});
         },
         "out of bounds"},
        {[] {
             return Interp::elem({str(""), i64(0)});
         },
         "out of bounds"},
        // The character's bytes would run past the end of the text.
        {[] {
             return Interp::elem({str("a\xE2\x82"), i64(1)});
         },
         "out of bounds"},
        {[] { return Interp::codePoint({chr("")}); }, "Invalid Unicode character"},
        {[] { return Interp::codePoint({chr("\xE2\x82")}); }, "Invalid Unicode character"},
        {[] { return Interp::codePoint({chr("\xF0")}); }, "Invalid Unicode character"},
        // Arguments of the wrong kind, missing or null.
        {[] { return Interp::length({chr("a")}); }, "Type error."},
        {[] { return Interp::length({}); }, "Type error."},
        {[] { return Interp::length({ValueRef()}); }, "Type error."},
        {[] { return Interp::concatStrings({str("a")}); }, "Type error."},
        {[] {
             return Interp::concatStrings({str("a"), chr("b")});
         },
         "Type error."},
        {[] { return Interp::toString({str("a")}); }, "Type error."},
        {[] { return Interp::codePoint({i64(97)}); }, "Type error."},
        {[] {
             return Interp::elem({str("a"), new FloatValue(0.f)});
         },
         "Type error."},
        {[] {
             return Interp::elem({chr("a"), i64(0)});
         },
         "Type error."},
        {[] { return Interp::allocateString({str("a")}); }, "Type error."},
        {[] { return Interp::allocateString({new VoidPtrValue(nullptr)}); }, "Type error."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageOf([&] { c.call(); }), c.message);
}

// Bytes that are not UTF-8: the natives stay inside the text (the strings sit in blocks of their
// exact size) and agree with the interpreted versions, 0 where those throw.
TEST(RuntimeNativesTest, AnyByteContentStaysInsideTheText)
{
    // The literal is split after \x80 because a hex escape swallows every hex digit that follows,
    // and a, b and c are hex digits.
    const std::string texts[] = {
        "\xF0",
        "\xF0\x9F",
        "\xF0\x9F\x98",
        "\xE2\x82",
        "\xC3",
        "a\xC3",
        "\x80",
        "\x80"
        "abc",
        "\xFF\xFF\xFF",
        "\xC3\xC3\xC3",
        "ab\xE2\x82\xAC\xE2",
        "\xBF\xBF",
        "\xF8\x80\x80\x80\x80",
    };
    for (const std::string& text : texts)
    {
        const HandMadeString s(text);
        EXPECT_EQ(intOf(Interp::length({str(text)})), Natives::length(s.object));
        // Byte count plus one is always past the last character, as a text has no more characters
        // than bytes. An index below the length can be missing too: the text ending in a lone E2
        // has length 4, yet index 3 finds no complete character.
        for (int64_t i = -1; i <= int64_t(text.size()) + 1; ++i)
        {
            const uint32_t packed = Natives::elem(s.object, i);
            uint32_t expected = 0;
            // findCharAt serves as the reference for both forms: it tells whether a character
            // exists and stores its packed value. The cast turns -1 into a huge index, which is
            // out of range.
            if (UTF8Utils::findCharAt(s.object->data(), text.size(), uint64_t(i), expected))
            {
                EXPECT_EQ(packed, expected);
                EXPECT_EQ(pack(bytesOf(Interp::elem({str(text), i64(i)}))), packed);
                EXPECT_EQ(intOf(Interp::codePoint({Interp::elem({str(text), i64(i)})})),
                          Natives::codePoint(packed));
            }
            else
            {
                EXPECT_EQ(packed, 0u) << hex(text) << " " << i;
                EXPECT_EQ(messageOf([&] { Interp::elem({str(text), i64(i)}); }), "out of bounds");
            }
        }
    }
}

// Random well-formed texts judged by Python's decoder: character count, each character's bytes
// and code point, natively and interpreted.
TEST(RuntimeNativesTest, StringFunctionsAgreeWithPythonOnRandomUTF8)
{
    // The seed is fixed and the standard defines this generator's output, so a failing text comes
    // up again on the next run.
    std::mt19937 rng(20240607);
    // Grouped by encoded length: one, two, three, three and four bytes. The gap from 0xD800 to
    // 0xDFFF leaves out the surrogates, which are not valid in UTF-8 and which Python's strict
    // decoder rejects.
    const uint32_t ranges[][2] = {
        {0x0, 0x7F}, {0x80, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFF}, {0x10000, 0x10FFFF}};
    std::vector<std::string> texts;
    std::string lines;
    for (int n = 0; n < 10000; ++n)
    {
        // Every other text mostly ASCII, whose runs the character walk skips in blocks.
        const bool mostly_ascii = n % 2 == 1;
        std::string text;
        const int chars = int(rng() % 40);
        for (int k = 0; k < chars; ++k)
        {
            // In the odd texts nine characters in ten come from the ASCII range. The tenth, like
            // each character of the even texts, picks one of the five ranges evenly.
            const auto& r = ranges[mostly_ascii && rng() % 10 != 0 ? 0 : rng() % 5];
            text += UTF8Utils::charForCodePoint(r[0] + rng() % (r[1] - r[0] + 1));
        }
        texts.push_back(text);
        // Hex keeps one text to a line even when it contains newlines or zero bytes. An empty text
        // gives a blank line, which Python decodes to no characters.
        lines += hex(text) + "\n";
    }
    ExternalTool::ScratchDir dir;
    dir.write("texts.txt", lines);
    // Prints the character count, then each character as hex bytes, a colon and the decimal code
    // point. For 'a' followed by E2 82 AC the line is "2 61:97 e282ac:8364".
    dir.write("judge.py", "import sys\n"
                          "for line in open(sys.argv[1]):\n"
                          "    s = bytes.fromhex(line.strip()).decode('utf-8', 'strict')\n"
                          "    print(len(s), ' '.join(c.encode('utf-8').hex() + ':' + "
                          "str(ord(c)) for c in s))\n");
    const ExternalTool::Result r = ExternalTool::run("/usr/bin/python3 '" + dir.file("judge.py") +
                                                     "' '" + dir.file("texts.txt") + "'");
    // The strict decoder raises an error on malformed input, so a wrongly encoded text also ends
    // the test here.
    ASSERT_EQ(r.exit_status, 0);

    std::istringstream judged(r.output);
    for (const std::string& text : texts)
    {
        std::string line;
        ASSERT_TRUE(std::getline(judged, line));
        std::istringstream fields(line);
        int64_t count = -1;
        ASSERT_TRUE(fields >> count);

        const HandMadeString s(text);
        const ValueRef value = str(text);
        ASSERT_EQ(Natives::length(s.object), count) << hex(text);
        ASSERT_EQ(intOf(Interp::length({value})), count);
        for (int64_t i = 0; i < count; ++i)
        {
            std::string field;
            ASSERT_TRUE(fields >> field);
            const size_t colon = field.find(':');
            const std::string python_hex = field.substr(0, colon);
            const int32_t python_code_point = std::stoi(field.substr(colon + 1));

            const uint32_t packed = Natives::elem(s.object, i);
            const ValueRef c = Interp::elem({value, i64(i)});
            ASSERT_EQ(hex(UTF8Utils::charFromPacked(packed)), python_hex) << hex(text) << " " << i;
            ASSERT_EQ(hex(bytesOf(c)), python_hex);
            ASSERT_EQ(Natives::codePoint(packed), python_code_point);
            ASSERT_EQ(intOf(Interp::codePoint({c})), python_code_point);
        }
        // The count is the first index past the end, where the native answers 0 and the
        // interpreted version throws.
        EXPECT_EQ(Natives::elem(s.object, count), 0u);
        EXPECT_EQ(messageOf([&] { Interp::elem({value, i64(count)}); }), "out of bounds");
    }
    // One line was read for each text, so nothing may be left over.
    std::string rest;
    EXPECT_FALSE(std::getline(judged, rest));
}

TEST(RuntimeFunctionTableTest, TheElevenInRegistrationOrder)
{
    typedef Natives::RuntimeType T;
    const struct
    {
        const char* name;
        // The natives have different signatures, so their addresses are compared as void*. The
        // three free functions have nullptr as their interpreted version.
        void* native;
        Natives::InterpretedFunction interpreted;
        std::vector<T> args;
        T result;
        // True for the three allocate functions and false for the rest, including concatStrings
        // and toString, although these also return new objects.
        bool noalias;
    } expected[] = {
        {"allocateString",
         reinterpret_cast<void*>(&Natives::allocateString),
         &Interp::allocateString,
         {T::Opaque},
         T::String,
         true},
        {"freeString",
         reinterpret_cast<void*>(&Natives::freeString),
         nullptr,
         {T::String},
         T::Int,
         false},
        {"length",
         reinterpret_cast<void*>(&Natives::length),
         &Interp::length,
         {T::String},
         T::Int,
         false},
        {"concatStrings",
         reinterpret_cast<void*>(&Natives::concatStrings),
         &Interp::concatStrings,
         {T::String, T::String},
         T::String,
         false},
        {"toString",
         reinterpret_cast<void*>(&Natives::toString),
         &Interp::toString,
         {T::Char},
         T::String,
         false},
        {"codePoint",
         reinterpret_cast<void*>(&Natives::codePoint),
         &Interp::codePoint,
         {T::Char},
         T::Int,
         false},
        {"elem",
         reinterpret_cast<void*>(&Natives::elem),
         &Interp::elem,
         {T::String, T::Int64},
         T::Char,
         false},
        {"allocateVArray",
         reinterpret_cast<void*>(&Natives::allocateVArray),
         &Interp::allocateVArray,
         {T::Int64, T::Int64},
         T::VArrayOfInt,
         true},
        {"freeVArray",
         reinterpret_cast<void*>(&Natives::freeVArray),
         nullptr,
         {T::VArrayOfInt},
         T::Int,
         false},
        {"allocateClosure",
         reinterpret_cast<void*>(&Natives::allocateClosure),
         &Interp::allocateClosure,
         {T::Int64},
         T::BaseClosure,
         true},
        {"freeClosure",
         reinterpret_cast<void*>(&Natives::freeClosure),
         nullptr,
         {T::BaseClosure},
         T::Int,
         false},
    };
    const std::vector<Natives::RuntimeFunctionInfo>& table = Natives::runtimeFunctions();
    // Must stop the test on a mismatch, because the loop uses the table's size to index the
    // expected array as well.
    ASSERT_EQ(table.size(), 11u);
    for (size_t i = 0; i < table.size(); ++i)
    {
        EXPECT_STREQ(table[i].name, expected[i].name);
        EXPECT_EQ(table[i].native, expected[i].native) << expected[i].name;
        EXPECT_EQ(table[i].interpreted, expected[i].interpreted) << expected[i].name;
        EXPECT_EQ(table[i].arg_types, expected[i].args) << expected[i].name;
        EXPECT_EQ(table[i].result_type, expected[i].result) << expected[i].name;
        EXPECT_EQ(table[i].noalias_result, expected[i].noalias) << expected[i].name;
    }
}

// Sizes that do not fit, and memory that cannot be had, end the process instead of handing
// compiled code a null or a short block. The child processes run with the sanitizers' heaps
// answering null, as the C library's does, instead of stopping on their own.
TEST(RuntimeOutOfMemoryDeathTest, EndsTheProcessWithAFatalError)
{
    // Has to be set before the first EXPECT_EXIT, as it decides how the child processes are
    // started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Must stay alive to the end of the test, since each child takes its options from the
    // environment at its start.
    const SanitizerHeapReturnsNull null_heaps;

    const char* const message = "^Fatal Error: out of memory in shader code\n$";
    // Element size times count overflows 64 bits, or adding the header does.
    EXPECT_EXIT(Natives::allocateVArray(INT64_MAX, 2), ::testing::ExitedWithCode(1), message);
    // The product is 2^64, which wraps to 0 in 64 bits. Without an overflow check this would pass
    // for an empty varray and yield a block of just 24 bytes.
    EXPECT_EXIT(Natives::allocateVArray(int64_t(1) << 32, int64_t(1) << 32),
                ::testing::ExitedWithCode(1), message);
    // Negative sizes never fit.
    EXPECT_EXIT(Natives::allocateVArray(-1, 1), ::testing::ExitedWithCode(1), message);
    // Read as unsigned, -1 is 2^64 - 1, and eight times that overflows.
    EXPECT_EXIT(Natives::allocateVArray(8, -1), ::testing::ExitedWithCode(1), message);
    EXPECT_EXIT(Natives::allocateClosure(-8), ::testing::ExitedWithCode(1), message);
    // Concatenated lengths past the largest object; the texts are never read.
    const auto concatenate_too_long = []
    {
        // The buffers hold a header and no text, which suffices because the sum of the lengths,
        // INT64_MAX + 1, has to be refused before any copying starts.
        alignas(8) uint8_t a_bytes[24] = {};
        alignas(8) uint8_t b_bytes[24] = {};
        auto* a = reinterpret_cast<StringObject*>(a_bytes);
        auto* b = reinterpret_cast<StringObject*>(b_bytes);
        a->length = INT64_MAX;
        b->length = 1;
        Natives::concatStrings(a, b);
    };
    EXPECT_EXIT(concatenate_too_long(), ::testing::ExitedWithCode(1), message);
    // Sizes that fit but that no allocator can give (a petabyte). A sanitizer's heap notes its
    // refusal first.
    const char* const refused =
        "^(==[0-9]+==WARNING: [A-Za-z]+Sanitizer failed to allocate 0x[0-9a-f]+ bytes\n)?"
        "Fatal Error: out of memory in shader code\n$";
    EXPECT_EXIT(Natives::allocateVArray(1, int64_t(1) << 50), ::testing::ExitedWithCode(1),
                refused);
    EXPECT_EXIT(Natives::allocateClosure(int64_t(1) << 50), ::testing::ExitedWithCode(1), refused);
    // With the 24-byte header this comes to exactly INT64_MAX, so it passes the size check and is
    // left for the allocator to refuse.
    EXPECT_EXIT(Natives::allocateVArray(INT64_MAX - 24, 1), ::testing::ExitedWithCode(1), refused);
}
