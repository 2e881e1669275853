/*
 * Rethrows the exception being handled inside a try block of its own, so that a chain of typed
 * handlers can turn it into text and a caller needs just one catch (...).
 */
#include "qt/mainwindow/ExceptionText.h"

#include "api/files/VestraScenePackerExcep.h"
#include "api/host/VestraException.h"
#include "api/parser/SceneParseUtils.h"
#include "api/parser/SceneParserExcep.h"
#include "foundation/ArgumentParser.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"

#include <exception>
#include <new>

std::string currentExceptionText()
{
    try
    {
        // A bare throw needs an exception in flight: called outside a handler, it ends the process
        // through std::terminate.
        throw;
    }
    catch (const SceneParserExcep& e)
    {
        return e.what();
    }
    catch (const Vestra::SceneParseUtilsExcep& e)
    {
        return e.what();
    }
    catch (const Vestra::VestraException& e)
    {
        return e.what();
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    catch (const ArgumentParserExcep& e)
    {
        return e.what();
    }
    catch (const VestraScenePackerExcep& e)
    {
        return e.what();
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        return e.what();
    }
    catch (const PlatformUtils::PlatformUtilsExcep& e)
    {
        return e.what();
    }
    catch (const std::bad_alloc&)
    {
        // Must stay ahead of the std::exception handler, since std::bad_alloc derives from it and
        // the first matching handler wins.
        return "out of memory";
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "unknown failure";
    }
}
