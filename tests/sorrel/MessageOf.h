#pragma once

#include "sorrel/base/BaseException.h"

#include <functional>
#include <string>

namespace SorrelTest
{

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
