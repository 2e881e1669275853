#include "sorrel/types/TypeSourceText.h"

namespace Sorrel
{

// Names in type texts are identifiers and address-space words, so every "|" and ">" in the
// text is the type syntax's own.
std::string typeSourceString(const Type& type)
{
    const std::string text = type.toString();
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '|')
            out += "||";
        else
        {
            out += c;
            if (c == '>' && i + 1 < text.size() && text[i + 1] == '>')
                out += ' ';
        }
    }
    return out;
}

} // namespace Sorrel
