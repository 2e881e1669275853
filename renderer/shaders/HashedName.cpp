#include "renderer/shaders/HashedName.h"

#include "foundation/XXH64Hasher.h"

#include <cstring>

namespace
{

// The eight characters of each byte value, least significant bit first; built at compile time,
// so it is there for static initialisers that hash names.
struct ByteCharacters
{
    constexpr ByteCharacters() : chars{}
    {
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i)
                chars[b][i] = ((b >> i) & 1) ? 'l' : '1';
    }
    char chars[256][8];
};

constexpr ByteCharacters byte_characters;

} // namespace

void writeHashedName(const char* name, size_t name_len, char* out)
{
    const uint64_t h = XXH64Hasher::hash(name, name_len, hashedNameSeed);
    out[0] = 'l';
    for (int byte = 0; byte < 4; ++byte)
        std::memcpy(out + 1 + 8 * byte, byte_characters.chars[(h >> (8 * byte)) & 0xFF], 8);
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
