/*
 * Opens a C file in the constructor and closes it in the destructor, throwing if the opening
 * fails.
 */
#include "foundation/FileHandle.h"

#include "foundation/Exception.h"

FileHandle::FileHandle(const std::string& path, const std::string& mode)
    : f(std::fopen(path.c_str(), mode.c_str()))
{
    if (!f)
        throw Vestra::Exception("Failed to open file '" + path + "'.");
}

FileHandle::~FileHandle()
{
    if (f)
        std::fclose(f);
}
