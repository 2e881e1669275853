#pragma once

#include "foundation/OutStream.h"

#include <cstdint>
#include <fstream>
#include <string>

// Writes integers little-endian to a file that is created or emptied on
// construction, and closed (flushed) on destruction. A write that fails part-way
// leaves whatever was written before it.
class FileOutStream : public OutStream
{
public:
    // Throws Vestra::Exception when the file cannot be opened for writing.
    explicit FileOutStream(const std::string& path);
    ~FileOutStream() override;

    // Each throws Vestra::Exception "Write to file failed." when the stream has
    // failed.
    void writeInt32(int32_t value) override;
    void writeUInt32(uint32_t value) override;
    void writeData(const void* data, uint64_t num_bytes) override;

private:
    std::ofstream file;
};
