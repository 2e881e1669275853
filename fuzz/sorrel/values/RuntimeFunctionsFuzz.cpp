// Runs the string run-time functions over arbitrary bytes, as shader code from a scene file can
// hand them: the natives must stay inside the text (it sits in a block of its exact size), the
// interpreted versions must give the natives' results or their documented errors, and every
// object made must be freed and counted back.

#include "foundation/UTF8Utils.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/values/RuntimeFunctions.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Sorrel;

namespace
{

StringObject* handMade(const std::string& text)
{
    auto* s = static_cast<StringObject*>(std::malloc(string_data_offset + text.size()));
    s->refcount = 1;
    s->length = int64_t(text.size());
    s->flags = stack_object_flags;
    std::memcpy(s->data(), text.data(), text.size());
    return s;
}

std::string textOf(const StringObject* s)
{
    return std::string(reinterpret_cast<const char*>(s->data()), size_t(s->length));
}

uint32_t pack(const std::string& bytes)
{
    uint32_t packed = 0;
    for (size_t i = 0; i < bytes.size() && i < 4; ++i)
        packed |= uint32_t(uint8_t(bytes[i])) << (8 * i);
    return packed;
}

int64_t intOf(const ValueRef& v)
{
    if (v.isNull() || v->kind != IntValue::KIND)
        abort();
    return static_cast<const IntValue&>(*v).value;
}

const std::string& bytesOf(const ValueRef& v)
{
    if (v.isNull() || (v->kind != StringValue::KIND && v->kind != CharValue::KIND))
        abort();
    return v->kind == StringValue::KIND ? static_cast<const StringValue&>(*v).value
                                        : static_cast<const CharValue&>(*v).value;
}

void checkMessage(const BaseException& e, const char* expected)
{
    if (e.what() != expected)
        abort();
}

// The character's bytes and code point agree natively and interpreted, and its text
// round-trips.
void checkCharacter(uint32_t packed, const ValueRef& interpreted_char)
{
    StringObject* s = Runtime::toString(packed);
    if (s->refcount != 1 || s->flags != heap_object_flags || s->length < 1 || s->length > 4)
        abort();
    if (interpreted_char.nonNull())
    {
        if (bytesOf(Runtime::Interpreted::toString({interpreted_char})) != textOf(s))
            abort();
        if (intOf(Runtime::Interpreted::codePoint({interpreted_char})) !=
            Runtime::codePoint(packed))
            abort();
    }
    Runtime::freeString(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int64_t live_before = Runtime::liveHeapObjectCount(Runtime::HeapObjectKind::String);
    // The first half and the rest: two texts to concatenate.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string first = text.substr(0, size / 2);
    const std::string second = text.substr(size / 2);
    StringObject* a = handMade(first);
    StringObject* b = handMade(second);
    const ValueRef value = new StringValue(text);

    StringObject* joined = Runtime::concatStrings(a, b);
    if (textOf(joined) != text || joined->refcount != 1 || joined->flags != heap_object_flags)
        abort();
    const int32_t length = Runtime::length(joined);
    if (intOf(Runtime::Interpreted::length({value})) != length)
        abort();

    for (int64_t i = -1; i <= int64_t(size) + 1; ++i)
    {
        const uint32_t packed = Runtime::elem(joined, i);
        ValueRef c;
        try
        {
            c = Runtime::Interpreted::elem({value, new IntValue(i, true)});
        }
        catch (const BaseException& e)
        {
            checkMessage(e, "out of bounds");
            // Only where the native found nothing (a NUL character packs to 0 too).
            if (packed != 0)
                abort();
            continue;
        }
        // Not UTF-8, the walk by lead-byte lengths can find more characters than length counts:
        // only a negative index can never name one.
        if (pack(bytesOf(c)) != packed || i < 0)
            abort();
        checkCharacter(packed, c);
    }

    // Any 32-bit word is a char to the natives; the interpreted codePoint takes its bytes or says
    // why not.
    for (size_t i = 0; i + 4 <= size; i += 4)
    {
        uint32_t packed;
        std::memcpy(&packed, data + i, 4);
        checkCharacter(packed, ValueRef());
        try
        {
            const std::string bytes(reinterpret_cast<const char*>(data + i), 1 + data[i] % 4);
            const ValueRef cp = Runtime::Interpreted::codePoint({new CharValue(bytes)});
            // The character's own bytes; a packed character has nothing above them.
            const std::string own = bytes.substr(0, UTF8Utils::numBytesForChar(data[i]));
            if (intOf(cp) != Runtime::codePoint(pack(own)))
                abort();
        }
        catch (const BaseException& e)
        {
            checkMessage(e, "Invalid Unicode character");
        }
    }

    Runtime::freeString(joined);
    std::free(a);
    std::free(b);
    if (Runtime::liveHeapObjectCount(Runtime::HeapObjectKind::String) != live_before)
        abort();
    return 0;
}
