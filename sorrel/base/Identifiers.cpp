/*
 * Builds names byte by byte with explicit ASCII ranges, so the result depends on neither the
 * locale nor char's signedness.
 */
#include "sorrel/base/Identifiers.h"

namespace Sorrel
{

std::string makeIdentifierSafe(const std::string& text)
{
    std::string s = text;
    for (char& c : s)
    {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!keep)
            c = '_';
    }
    return s;
}

} // namespace Sorrel
