#include "foundation/FileChecksum.h"

#include "foundation/Exception.h"
#include "foundation/MemoryMappedFile.h"

#include <xxhash.h>

namespace FileChecksum
{

uint64_t fileChecksum(const std::string& path)
{
    MemoryMappedFile file(path);
    if (file.fileSize() == 0)
        throw Vestra::Exception("Failed to compute checksum over file '" + path +
                                ", file is empty.");
    return XXH64(file.fileData(), static_cast<size_t>(file.fileSize()), 1);
}

} // namespace FileChecksum
