#pragma once

#include <cstdio>
#include <string>

// A C file that is closed on destruction; readers use f directly.
class FileHandle
{
public:
    // mode is an fopen mode such as "rb". Throws Vestra::Exception when the file
    // cannot be opened.
    FileHandle(const std::string& path, const std::string& mode);
    ~FileHandle();

    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    FILE* f;
};
