/*
 * Hashes content in two ways: XXH64 over a memory-mapped file, and SHA-256 over bytes in memory,
 * written out as hexadecimal text.
 */
#include "foundation/FileChecksum.h"

#include "foundation/Exception.h"
#include "foundation/MemoryMappedFile.h"

#include <openssl/sha.h>
#include <xxhash.h>

namespace FileChecksum
{

uint64_t fileChecksum(const std::string& path)
{
    MemoryMappedFile file(path);
    // Tested before hashing, since XXH64 would return an ordinary-looking value for no bytes.
    if (file.fileSize() == 0)
        throw Vestra::Exception("Failed to compute checksum over file '" + path +
                                ", file is empty.");
    return XXH64(file.fileData(), static_cast<size_t>(file.fileSize()), 1);
}

std::string sha256Hex(const std::string& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : digest)
    {
        // The high half comes first: byte 0xA7 gives 'a', then '7'.
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

} // namespace FileChecksum
