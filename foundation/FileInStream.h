#pragma once

#include "foundation/InStream.h"
#include "foundation/MemoryMappedFile.h"

#include <cstdint>
#include <cstring>
#include <string>

// Reads a whole file through a memory mapping: a read is a bounds test and a
// copy, with no system call. The file stays mapped until destruction.
class FileInStream : public InStream
{
public:
    // Throws Vestra::Exception when the file cannot be opened or mapped.
    explicit FileInStream(const std::string& path) : file(path), read_index(0) {}
    ~FileInStream() override {}

    int32_t readInt32() override
    {
        int32_t value;
        readData(&value, sizeof(value));
        return value;
    }

    uint32_t readUInt32() override
    {
        uint32_t value;
        readData(&value, sizeof(value));
        return value;
    }

    // Throws "Read past end of file." without copying or moving when fewer than
    // num_bytes remain.
    void readData(void* buffer, uint64_t num_bytes) override
    {
        if (num_bytes == 0)
            return;
        // Written so that a huge num_bytes cannot wrap the sum past the test.
        if (num_bytes > file.fileSize() - read_index)
            throwReadPastEOF();
        std::memcpy(buffer, static_cast<const unsigned char*>(file.fileData()) + read_index,
                    static_cast<size_t>(num_bytes));
        read_index += num_bytes;
    }

    bool endOfStream() override { return read_index >= file.fileSize(); }

private:
    [[noreturn]] static void throwReadPastEOF();

    MemoryMappedFile file;
    uint64_t read_index; // Never above the file size.
};
