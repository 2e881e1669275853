#include "sorrel/nodes/StringLiteral.h"

#include "sorrel/nodes/NodeText.h"

#include "foundation/StringUtils.h"

namespace Sorrel
{

ASTNodeRef StringLiteral::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this, new StringLiteral(value, location));
}

void StringLiteral::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "String literal: '" << value << "'\n";
}

// Escaped as the lexer reads escapes, so that the text parses back to the same bytes: a quote
// or a backslash written as it stands would end the literal or start an escape. Bytes of 128
// and more stand as they are (the lexer copies them).
std::string StringLiteral::sourceString() const
{
    std::string text = "\"";
    for (const char c : value)
    {
        switch (c)
        {
        case '"':
            text += "\\\"";
            break;
        case '\\':
            text += "\\\\";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                text += "\\u{" + StringUtils::toHexString(static_cast<unsigned char>(c)) + "}";
            else
                text += c;
        }
    }
    return text + "\"";
}

} // namespace Sorrel
