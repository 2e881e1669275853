/*
 * Turns a path from the master into a flat cache file name made of a seeded hash and a filtered
 * extension.
 */
#include "networking/CachedFileName.h"

#include "foundation/StringUtils.h"
#include "foundation/XXH64Hasher.h"

#include <cstdint>

namespace
{

const uint64_t path_hash_seed = 0x13EC8B7036160A1Bull;
const size_t max_extension_length = 16;

bool isAsciiAlphanumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

std::string getCachedFilenameForPath(const std::string& path)
{
    if (path.empty())
        return "empty";
    XXH64Hasher hasher(path_hash_seed);
    hasher.update(path.data(), path.size());

    std::string extension;
    // Filtering runs before the length test, so dropped characters use up none of the 16: an
    // extension "p-n/g" gives "png".
    for (char c : StringUtils::getExtension(path))
        if (isAsciiAlphanumeric(c) && extension.size() < max_extension_length)
            extension.push_back(c);
    return StringUtils::toString(hasher.digest()) + "." + extension;
}
