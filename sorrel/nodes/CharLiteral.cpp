#include "sorrel/nodes/CharLiteral.h"

#include "sorrel/nodes/NodeText.h"

#include "foundation/StringUtils.h"
#include "foundation/UTF8Utils.h"

namespace Sorrel
{

ASTNodeRef CharLiteral::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this, new CharLiteral(value, location));
}

void CharLiteral::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Char literal: '" << value << "'\n";
}

// A character literal holds one byte between its quotes, or one escape: the escapes the lexer
// reads are written for the bytes that need them, and a character of several bytes (which only
// a code-point escape can make) is written as that escape again.
std::string CharLiteral::sourceString() const
{
    if (value.size() == 1)
    {
        switch (value[0])
        {
        case '\'':
            return "'\\''";
        case '\\':
            return "'\\\\'";
        case '\n':
            return "'\\n'";
        case '\r':
            return "'\\r'";
        case '\t':
            return "'\\t'";
        default:
            // Other control bytes as code-point escapes, so that the text stays printable.
            if (static_cast<unsigned char>(value[0]) < 0x20 || value[0] == 0x7F)
                return "'\\u{" + StringUtils::toHexString(static_cast<unsigned char>(value[0])) +
                       "}'";
            return "'" + value + "'";
        }
    }
    if (!value.empty() &&
        UTF8Utils::numBytesForChar(static_cast<uint8_t>(value[0])) == value.size())
    {
        const uint32_t code_point = UTF8Utils::codePoint(value);
        if (UTF8Utils::charForCodePoint(code_point) == value)
            return "'\\u{" + StringUtils::toHexString(code_point) + "}'";
    }
    return "'" + value + "'";
}

} // namespace Sorrel
