#pragma once

#include "sorrel/base/BaseException.h"

#include <functional>
#include <string>

namespace SorrelTest
{

// The position text of the needle's occurrence skip + 1 in the one-line source of buffer "buf",
// the caret past columns further on (the lexer records the tokens that may have a second
// character, "<", "&", "!", "==", ..., at their second one).
inline std::string positionOf(const std::string& source, const std::string& needle,
                              size_t skip = 0, size_t past = 0)
{
    size_t column = source.find(needle);
    for (size_t i = 0; i < skip; ++i)
        column = source.find(needle, column + 1);
    return "\nbuf, line 1:\n" + source + "\n" + std::string(column + past, ' ') + "^";
}

// The message of the Sorrel::BaseException the function throws, or "(no exception)".
inline std::string messageOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const Sorrel::BaseException& e)
    {
        return e.what();
    }
    return "(no exception)";
}

} // namespace SorrelTest
