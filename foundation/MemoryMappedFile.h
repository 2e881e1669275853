#pragma once

#include <cstdint>
#include <string>

// A read-only, shared mapping of a whole file, kept until destruction. An empty
// file gives a valid object with null data and size 0.
//
// Known limit: if another process truncates the file while it is mapped, touching
// the lost pages raises SIGBUS; nothing here can turn that into an exception.
class MemoryMappedFile
{
public:
    // Throws Vestra::Exception when the file cannot be opened or mapped.
    explicit MemoryMappedFile(const std::string& path);
    ~MemoryMappedFile();

    MemoryMappedFile(const MemoryMappedFile&) = delete;
    MemoryMappedFile& operator=(const MemoryMappedFile&) = delete;

    const void* fileData() const { return data; }
    uint64_t fileSize() const { return size; }

private:
    int fd;
    void* data;
    uint64_t size;
};
