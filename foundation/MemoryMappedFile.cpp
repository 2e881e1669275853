/*
 * Maps a whole file for reading: the constructor opens it, measures it by seeking and maps it, and
 * the destructor undoes the mapping and closes the descriptor.
 */
#include "foundation/MemoryMappedFile.h"

#include "foundation/Exception.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

MemoryMappedFile::MemoryMappedFile(const std::string& path) : fd(-1), data(nullptr), size(0)
{
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        throw Vestra::Exception("Failed to open file '" + path + "'");

    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end == static_cast<off_t>(-1) || ::lseek(fd, 0, SEEK_SET) == static_cast<off_t>(-1))
    {
        // Pipes and other unseekable files cannot be mapped.
        ::close(fd);
        throw Vestra::Exception("File mmap failed for path '" + path + "'");
    }
    size = static_cast<uint64_t>(end);
    // mmap rejects a zero length; data stays null, which tells the destructor to skip munmap.
    if (size == 0)
        return;

    void* mapping = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    // The destructor does not run when a constructor throws, so the descriptor is closed here.
    if (mapping == MAP_FAILED)
    {
        ::close(fd);
        throw Vestra::Exception("File mmap failed for path '" + path + "'");
    }
    data = mapping;
}

MemoryMappedFile::~MemoryMappedFile()
{
    if (data)
        ::munmap(data, static_cast<size_t>(size));
    ::close(fd);
}
