/*
 * Reads scrambled text resources and replaces marked identifiers with hashed names. A load goes
 * from the logical name to a hashed path, then to the file's bytes, then through the word decoder
 * to plain text. File errors are turned into Vestra::Exception. Expanding marks is a separate step
 * on plain text, with a map supplied by the caller that carries the names met from one text to the
 * next.
 */
#include "renderer/shaders/ObsResources.h"

#include "renderer/shaders/HashedName.h"
#include "renderer/shaders/IdentifierRenamer.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/StringScrambler.h"
#include "foundation/StringUtils.h"

#include <cstdint>
#include <cstring>
#include <vector>

std::string readObsResourceFile(const std::string& path)
{
    std::string bytes;
    try
    {
        FileUtils::readEntireFile(path, bytes);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
    return decodeObsResource(bytes, path);
}

std::string decodeObsResource(const std::string& bytes, const std::string& path)
{
    // A length of 0 passes and gives an empty word list, while 6 bytes would be refused.
    if (bytes.size() % 4 != 0)
        throw Vestra::Exception("invalid file length for file '" + path + "'");
    // Copying into a word vector avoids reading the string's bytes through a misaligned pointer.
    std::vector<uint32_t> words(bytes.size() / 4);
    if (!words.empty())
        std::memcpy(words.data(), bytes.data(), bytes.size()); // little-endian hosts only
    return StringScrambler::unscramble(words);
}

std::string obsResourcePath(const std::string& resources_dir, const std::string& logical_name)
{
    // Directories are dropped before hashing, so two resources with the same file name in
    // different directories would share one path.
    const std::string file = FileUtils::getFilename(logical_name);
    return resources_dir + "/data/obs/" + StringUtils::toHexString(obsFileNameHash(file));
}

std::string loadObsResource(const std::string& resources_dir, const std::string& logical_name)
{
    const std::string path = obsResourcePath(resources_dir, logical_name);
    std::string bytes;
    try
    {
        FileUtils::readEntireFile(path, bytes);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
    // The stored file's name is a hash: a damaged one is named by the resource it holds.
    return decodeObsResource(bytes, logical_name);
}

namespace
{

bool isIdentifierStart(char c)
{
    // Plain ASCII ranges, independent of the locale; bytes above 127 end an identifier.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isIdentifierChar(char c)
{
    return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

} // namespace

std::string expandHashedNameMarks(const std::string& text, std::map<std::string, std::string>& seen)
{
    static const IdentifierRenamer renamer(true);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size())
    {
        // A "$" at the very end, or before a digit as in "$1", is copied like any other character.
        if (text[i] != '$' || i + 1 >= text.size() || !isIdentifierStart(text[i + 1]))
        {
            out += text[i++];
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && isIdentifierChar(text[end]))
            ++end;
        // In "a$foo_1+b" the mark is at 1 and end stops at 7, so the name is the 5 characters
        // "foo_1".
        const std::string name = text.substr(i + 1, end - i - 1);
        if (renamer.keepsName(name))
            throw Vestra::Exception("'" + name + "' is never renamed: write it without '$'.");
        const std::string hashed = hashedName(name);
        // A name met before finds its own entry and passes; only a different name under the same
        // hash throws.
        const auto inserted = seen.emplace(hashed, name);
        if (!inserted.second && inserted.first->second != name)
            throw Vestra::Exception("Hashed name collision between '" + inserted.first->second +
                                    "' and '" + name + "'.");
        out += hashed;
        i = end;
    }
    return out;
}
