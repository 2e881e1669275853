/*
 * Holds a source text with a table of its line starts and turns a byte index into the position
 * text that ends error messages. The table is built once, in the constructor, after the length
 * check that keeps every index within 32 bits. errorContextString searches that table, and
 * errorContext first handles a location without a buffer.
 */
#include "sorrel/base/SourceBuffer.h"

#include "sorrel/base/BaseException.h"

#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"

#include <algorithm>

namespace Sorrel
{

namespace
{

std::vector<uint32_t> lineStarts(const std::string& name, const std::string& text)
{
    // Must come before the scan, because the casts to uint32_t below would cut larger offsets.
    SourceBuffer::checkSourceLength(name, text.size());
    std::vector<uint32_t> starts{0};
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        starts.push_back(static_cast<uint32_t>(at + 1));
    return starts;
}

} // namespace

// line_starts reads the members name and source, so the class must keep declaring them before it.
SourceBuffer::SourceBuffer(const std::string& name_, const std::string& source_)
    : name(name_), source(source_), line_starts(lineStarts(name, source))
{
}

void SourceBuffer::checkSourceLength(const std::string& name, uint64_t length)
{
    if (length > UINT32_MAX)
        throw BaseException("Source '" + name + "' is too long: " + std::to_string(length) +
                            " bytes; a source text must be shorter than 4 GiB.");
}

RefPtr<SourceBuffer> SourceBuffer::loadFromDisk(const std::string& path)
{
    std::string text;
    try
    {
        FileUtils::readEntireFileTextMode(path, text);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw BaseException(e.what());
    }
    return new SourceBuffer(path, text);
}

std::string errorContextString(const SourceBuffer& buffer, uint32_t char_index)
{
    const std::string& text = buffer.source;
    size_t line = 0;
    size_t column = 0;
    // Both stay 0 for an index at or past the end, and the line shown is then the first one.
    if (char_index < text.size())
    {
        const auto next =
            std::upper_bound(buffer.line_starts.begin(), buffer.line_starts.end(), char_index);
        line = static_cast<size_t>(next - buffer.line_starts.begin()) - 1;
        column = char_index - buffer.line_starts[line];
    }
    const size_t line_start = char_index < text.size() ? char_index - column : 0;
    const std::string line_text = StringUtils::getLineFromPos(text, line_start);

    std::string s;
    s.reserve(buffer.name.size() + 2 * line_text.size() + 32);
    s += "\n";
    s += buffer.name;
    s += ", line ";
    s += std::to_string(line + 1);
    s += ":\n";
    s += line_text;
    s += "\n";
    // Keeps the loop inside line_text even when the column lies beyond its length.
    const size_t caret_column = std::min(column, line_text.size());
    for (size_t i = 0; i < caret_column; ++i)
        s += line_text[i] == '\t' ? '\t' : ' ';
    s += "^";
    return s;
}

std::string errorContext(const SourceLocation& location)
{
    if (location.source_buffer == nullptr)
        return "Invalid Location";
    return errorContextString(*location.source_buffer, location.char_index);
}

} // namespace Sorrel
