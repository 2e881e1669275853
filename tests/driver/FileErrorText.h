#pragma once

#include "api/parser/SceneParseUtils.h"
#include "foundation/Exception.h"

#include <string>

// The class and message of what a settings or queue file operation throws: its readers throw
// Vestra::Exception for document and file errors and let the element readers' errors pass.
template <class F> std::string fileErrorOf(F f)
{
    try
    {
        f();
    }
    catch (const Vestra::Exception& e)
    {
        return "Exception: " + e.what();
    }
    catch (const Vestra::SceneParseUtilsExcep& e)
    {
        return "SceneParseUtilsExcep: " + e.what();
    }
    return "(no error)";
}
