/*
 * Maps paths to canonical keys and keeps one decoded texture under each key. The path-based
 * operations first resolve their argument through actualPath, which works on the file system alone
 * and needs no lock, and only then lock the mutex and touch the map. The raw-name operations skip
 * that step and use the given string as it stands, so they meet the same entries only when handed
 * a key that actualPath would produce. Each caller of actualPath deals with its exception in its
 * own way: by rethrowing, returning a default or doing nothing.
 */
#include "graphics/TextureServer.h"

#include "foundation/ConsolePrint.h"
#include "foundation/FileUtils.h"
#include "foundation/Lock.h"
#include "foundation/StringUtils.h"
#include "graphics/ImFormatDecoder.h"

#include <vector>

TextureServer::TextureServer() {}

TextureServer::~TextureServer() {}

std::string TextureServer::actualPath(const std::string& path)
{
    const std::string p = FileUtils::toPlatformSlashes(path);
    if (FileUtils::fileExists(p))
        return FileUtils::getCanonicalPath(p);

    // An absolute path starts from the empty string, so that adding "/" and "tex" gives "/tex"; a
    // relative one starts from "." and gives "./tex".
    std::string current = !p.empty() && p[0] == '/' ? "" : ".";
    size_t start = 0;
    // For "a/b" start runs 0, 2, 4 and the loop ends past size 3. After a trailing slash start
    // equals the size, which yields an empty component that is skipped.
    while (start <= p.size())
    {
        size_t end = p.find('/', start);
        if (end == std::string::npos)
            end = p.size();
        const std::string component = p.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".")
            continue;

        const std::string exact = current + "/" + component;
        if (component == ".." || FileUtils::fileExists(exact))
        {
            current = exact;
            continue;
        }
        // An empty current stands for the root, which has to be listed as "/".
        const std::string list_dir = current.empty() ? "/" : current;
        const std::string wanted = StringUtils::toLowerCase(component);
        std::string match;
        int num_matches = 0;
        // If the parent is not a directory, the count stays 0 and the path is reported as not
        // found.
        if (FileUtils::isDirectory(list_dir))
            for (const std::string& entry : FileUtils::getFilesInDir(list_dir))
                if (entry != "." && entry != ".." && StringUtils::toLowerCase(entry) == wanted)
                {
                    match = entry;
                    // Counting goes on after the first match, since a second one makes the name
                    // ambiguous.
                    ++num_matches;
                }
        if (num_matches == 0)
            throw FileUtils::FileUtilsExcep("Could not find file '" + path + "'");
        if (num_matches > 1)
            throw FileUtils::FileUtilsExcep("More than one file matches '" + path +
                                            "' without regard to letter case");
        current = current + "/" + match;
    }
    if (current.empty() || current == ".")
        throw FileUtils::FileUtilsExcep("Could not find file '" + path + "'");
    return FileUtils::getCanonicalPath(current);
}

std::string TextureServer::keyForPath(const std::string& path)
{
    try
    {
        return actualPath(path);
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
        return path;
    }
}

RefPtr<Map2D> TextureServer::getTexForPath(const std::string& base_dir, const std::string& path)
{
    std::string key;
    try
    {
        key = actualPath(path);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw TextureServerExcep(e.what(), 1);
    }

    // The lookup and the insertion share one lock, so two threads asking for the same new file
    // cannot both decode it.
    Lock lock(mutex);
    if (textures.isInserted(key))
        return textures.getValue(key);
    RefPtr<Map2D> texture;
    try
    {
        // Decodes from the key, whose letter case matches the disk, rather than from the path as
        // requested.
        texture = ImFormatDecoder::decodeImage(base_dir, key);
    }
    catch (const ImFormatExcep& e)
    {
        consolePrint("Warning: failed to decode texture '" + key + "'.");
        throw TextureServerExcep(e.what(), 0);
    }
    // Reached only after a successful decode: a failure leaves no entry, and the next request
    // tries again.
    textures.insert(key, texture);
    return texture;
}

RefPtr<Map2D> TextureServer::getTexForRawName(const std::string& key)
{
    Lock lock(mutex);
    try
    {
        return textures.getValue(key);
    }
    catch (const NameMapExcep& e)
    {
        throw TextureServerExcep(e.what(), 0);
    }
}

bool TextureServer::isTextureLoadedForPath(const std::string& path)
{
    std::string key;
    try
    {
        key = actualPath(path);
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
        return false;
    }
    Lock lock(mutex);
    return textures.isInserted(key);
}

bool TextureServer::isTextureLoadedForRawName(const std::string& key)
{
    Lock lock(mutex);
    return textures.isInserted(key);
}

void TextureServer::insertTextureForPath(const RefPtr<Map2D>& texture, const std::string& path)
{
    std::string key;
    try
    {
        key = actualPath(path);
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
        return;
    }
    Lock lock(mutex);
    textures.insert(key, texture);
}

void TextureServer::insertTextureForRawName(const RefPtr<Map2D>& texture, const std::string& key)
{
    Lock lock(mutex);
    textures.insert(key, texture);
}

void TextureServer::removeTextureForPath(const std::string& path)
{
    std::string key;
    try
    {
        key = actualPath(path);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw TextureServerExcep(e.what(), 0);
    }
    Lock lock(mutex);
    textures.remove(key);
}

void TextureServer::removeUnusedTextures()
{
    removeUnusedTexturesExcept(std::set<std::string>());
}

void TextureServer::removeUnusedTexturesExcept(const std::set<std::string>& keep)
{
    // A texture that only the map holds cannot gain a holder meanwhile: every new reference is
    // handed out under this mutex.
    Lock lock(mutex);
    for (auto it = textures.begin(); it != textures.end();)
    {
        // The null test must come first, as the count is read through the pointer. A count of 1 is
        // the map's own reference; one outside holder makes it 2 and the entry stays.
        if ((it->second.isNull() || it->second->getRefCount() == 1) && keep.count(it->first) == 0)
            it = textures.erase(it);
        else
            ++it;
    }
}

size_t TextureServer::numTextures()
{
    Lock lock(mutex);
    return textures.size();
}
