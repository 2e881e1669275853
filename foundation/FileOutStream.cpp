/*
 * Passes integers and blocks alike through writeData to a binary file stream, and turns a stream
 * failure into an exception.
 */
#include "foundation/FileOutStream.h"

#include "foundation/Exception.h"

FileOutStream::FileOutStream(const std::string& path)
    : file(path, std::ios::out | std::ios::binary | std::ios::trunc)
{
    if (!file.is_open())
        throw Vestra::Exception("Failed to open file '" + path + "' for writing.");
}

FileOutStream::~FileOutStream() {}

void FileOutStream::writeInt32(int32_t value)
{
    // Writes the bytes as they lie in memory, so their order is the host's.
    writeData(&value, sizeof(value));
}

void FileOutStream::writeUInt32(uint32_t value)
{
    writeData(&value, sizeof(value));
}

void FileOutStream::writeData(const void* data, uint64_t num_bytes)
{
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(num_bytes));
    // The fail state stays set, so after one failed write the later ones throw too.
    if (file.fail())
        throw Vestra::Exception("Write to file failed.");
}
