#include "foundation/VestraXMLDoc.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/MemoryMappedFile.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <fstream>
#include <memory>

VestraXMLDoc::VestraXMLDoc(const std::string& path_) : path(path_)
{
    std::unique_ptr<MemoryMappedFile> file;
    try
    {
        file = std::make_unique<MemoryMappedFile>(path);
    }
    catch (const Vestra::Exception& e)
    {
        throw VestraXMLDocExcep(e.what());
    }

    if (file->fileSize() == 0)
        throw VestraXMLDocExcep("XML doc '" + path + "' was empty.");

    parse(static_cast<const char*>(file->fileData()), static_cast<size_t>(file->fileSize()),
          "Failed to open XML doc from path '" + path + "': ");
}

VestraXMLDoc::VestraXMLDoc(const char* data, size_t length)
{
    if (length == 0)
        throw VestraXMLDocExcep("XML buffer was empty.");

    parse(data, length, "Failed to open XML doc from buffer: ");
}

void VestraXMLDoc::parse(const char* data, size_t length, const std::string& error_prefix)
{
    // load_buffer copies the bytes, so the caller's buffer or mapping may go right after.
    const pugi::xml_parse_result result =
        doc.load_buffer(data, length, pugi::parse_default, pugi::encoding_utf8);
    if (!result)
    {
        const std::string text(data, length);
        throw VestraXMLDocExcep(error_prefix + result.description() + ": " +
                                getErrorPositionText(text, result.offset));
    }
}

pugi::xml_node VestraXMLDoc::getRootElement()
{
    const pugi::xml_node root = doc.first_child();
    if (!root)
        throw VestraXMLDocExcep("Could not find root element in file '" + path + "'.");
    return root;
}

pugi::xml_node VestraXMLDoc::getRootElement(const std::string& name)
{
    const pugi::xml_node root = doc.child(name.c_str());
    if (!root)
        throw VestraXMLDocExcep("Could not find root '" + name + "' element in file '" + path +
                                "'.");
    return root;
}

void VestraXMLDoc::saveDoc(const pugi::xml_document& doc, const std::string& path)
{
    std::ofstream file;
    try
    {
        file.open(FileUtils::toFileStreamPath(path));
    }
    catch (const Vestra::Exception&)
    {
        throw VestraXMLDocExcep("Failed to open file '" + path + "' for writing.");
    }

    doc.save(file, "\t", pugi::format_indent, pugi::encoding_utf8);

    // Closing flushes the buffered tail; a write error may only show there.
    file.close();
    if (file.fail())
        throw VestraXMLDocExcep("Failed to save XML document to '" + path + "'");
}

namespace
{

// A byte as it is shown in an excerpt: printable ASCII as itself, a tab as "\t", anything else
// as "\x" and two hexadecimal digits.
std::string escapedByte(unsigned char c)
{
    if (c >= 0x20 && c < 0x7F)
        return std::string(1, char(c));
    if (c == '\t')
        return "\\t";
    const char* const hex = "0123456789ABCDEF";
    return std::string("\\x") + hex[c >> 4] + hex[c & 15];
}

} // namespace

std::string VestraXMLDoc::getErrorPositionText(const std::string& text, ptrdiff_t offset)
{
    if (offset < 0 || static_cast<size_t>(offset) >= text.size())
        return std::string();

    const size_t pos = static_cast<size_t>(offset);
    size_t line = 0;
    size_t column = 0;
    StringUtils::getPosition(text, pos, line, column);
    const std::string line_text = StringUtils::getLineFromPos(text, pos - column);

    std::string s = "Line " + StringUtils::toString(static_cast<uint64_t>(line + 1)) + ", column " +
                    StringUtils::toString(static_cast<uint64_t>(column + 1)) + ".";

    // At most kExcerptBytes of the line about the offset, each byte that is not printable
    // ASCII written as an escape, so that a binary file shows no raw bytes; "..." marks a cut.
    const size_t kExcerptBytes = 60;
    const size_t first = column > kExcerptBytes / 2 ? column - kExcerptBytes / 2 : 0;
    const size_t last = std::min(line_text.size(), first + kExcerptBytes);
    std::string excerpt = first > 0 ? "..." : "";
    size_t caret = excerpt.size();
    for (size_t i = first; i < last; ++i)
    {
        if (i == column)
            caret = excerpt.size();
        excerpt += escapedByte(static_cast<unsigned char>(line_text[i]));
    }
    if (column >= last)
        caret = excerpt.size();
    if (last < line_text.size())
        excerpt += "...";
    s += "\nXML around error:\n" + excerpt + "\n" + std::string(caret, ' ') + "^";
    return s;
}
