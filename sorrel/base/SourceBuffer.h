#pragma once

#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Sorrel
{

// A named piece of Sorrel source: a shader, the standard library, generated code. Tokens and
// syntax-tree nodes point into it by byte index without holding it, so a buffer must outlive
// every tree made from it. Immutable once built; the count is not atomic, so references are
// taken and dropped on the compiling thread only.
class SourceBuffer : public RefCounted
{
public:
    // Character indices are 32-bit: a text of 4 GiB or more throws BaseException.
    SourceBuffer(const std::string& name, const std::string& source);

    // The file's bytes with every CR LF pair turned into one LF, named by the path as given.
    // A file error throws BaseException with the file layer's message.
    static RefPtr<SourceBuffer> loadFromDisk(const std::string& path);

    // Throws BaseException when a text of the given length cannot be held (the constructor's
    // check, callable without making a 4 GiB text).
    static void checkSourceLength(const std::string& name, uint64_t length);

    const std::string name;
    const std::string source;
    // The index of the first byte of each line, in order (0 first), so that a position text
    // costs a search rather than a walk over the text before it.
    const std::vector<uint32_t> line_starts;
};

// Where a token or node starts: a byte index into a buffer that is not held (see SourceBuffer).
struct SourceLocation
{
    // The location of what the system made rather than read from source.
    static constexpr uint32_t invalid_char_index = 4000000000u;

    SourceLocation() : char_index(invalid_char_index), source_buffer(nullptr) {}
    SourceLocation(uint32_t char_index_, const SourceBuffer* source_buffer_)
        : char_index(char_index_), source_buffer(source_buffer_)
    {
    }

    static SourceLocation invalidLocation() { return SourceLocation(); }

    uint32_t char_index;
    const SourceBuffer* source_buffer;
};

// The position text appended directly to error messages: "\n" + name + ", line N:\n" + the
// source line + "\n" + a caret line that copies the line's tabs, so that the caret stands under
// the byte in any tab width. Columns count bytes. An index at or past the end of the text shows
// line 1 with the caret at column 0.
std::string errorContextString(const SourceBuffer& buffer, uint32_t char_index);

// The buffer's position text at the location, or "Invalid Location" when it has no buffer.
std::string errorContext(const SourceLocation& location);

} // namespace Sorrel
