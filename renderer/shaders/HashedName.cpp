#include "renderer/shaders/HashedName.h"

#include "foundation/XXH64Hasher.h"

void writeHashedName(const char* name, size_t name_len, char* out)
{
    const uint64_t h = XXH64Hasher::hash(name, name_len, hashedNameSeed);
    out[0] = 'l';
    for (int i = 0; i < 32; ++i)
        out[1 + i] = ((h >> i) & 1) ? 'l' : '1';
}

std::string hashedName(const std::string& name)
{
    std::string result(hashedNameLength, 'l');
    writeHashedName(name.data(), name.size(), &result[0]);
    return result;
}

uint64_t obsFileNameHash(const std::string& file_name)
{
    return XXH64Hasher::hash(file_name.data(), file_name.size(), obsFileNameSeed);
}
