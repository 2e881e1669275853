#pragma once

#include <string>

// Generated shading-language code is compared without its whitespace: the
// tokens and their order are fixed, the layout is free.
inline std::string withoutWhitespace(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            out += c;
    return out;
}
