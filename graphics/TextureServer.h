#pragma once

#include "foundation/Mutex.h"
#include "foundation/NameMap.h"
#include "foundation/RefPtr.h"
#include "graphics/Map2D.h"
#include "graphics/TextureServerExcep.h"

#include <set>
#include <string>

// The decoded textures of one scene, shared read-only by everything that renders it. A file is
// decoded the first time it is asked for and kept until a remove call finds that nobody else
// holds it.
//
// Keys. The key of a path is the file's actual path: its canonical path when it exists as
// written; otherwise each component that does not exist is matched, without regard to ASCII
// letter case, against the entries of its folder, and taken when exactly one entry matches (so
// scenes written where "Tex/A.PNG" and "tex/a.png" are one file still find it, while on a
// case-sensitive system a name that could mean two files is not guessed at). Paths to one
// file through different folders or links share the key.
//
// Every operation but keyForPath holds the server's one mutex while it touches the map, and
// getTexForPath holds it through the decode: other threads asking meanwhile wait.
class TextureServer
{
public:
    TextureServer();
    virtual ~TextureServer();
    TextureServer(const TextureServer&) = delete;
    TextureServer& operator=(const TextureServer&) = delete;

    // The cached texture for the path's key, decoded (ImFormatDecoder::decodeImage with
    // base_dir) and cached first when missing. Throws TextureServerExcep with flag 1 when the
    // path cannot be resolved; with flag 0 and the decoder's message, after printing a warning,
    // when the file does not decode.
    RefPtr<Map2D> getTexForPath(const std::string& base_dir, const std::string& path);

    // The texture held under exactly this key; TextureServerExcep (flag 0) when none is.
    RefPtr<Map2D> getTexForRawName(const std::string& key);

    bool isTextureLoadedForPath(const std::string& path);
    bool isTextureLoadedForRawName(const std::string& key);

    // Puts the texture under the key, replacing and releasing an earlier entry. A path that
    // cannot be resolved changes nothing.
    void insertTextureForPath(const RefPtr<Map2D>& texture, const std::string& path);
    void insertTextureForRawName(const RefPtr<Map2D>& texture, const std::string& key);

    // Forgets the path's entry, if there is one; TextureServerExcep (flag 0) when the path
    // cannot be resolved.
    void removeTextureForPath(const std::string& path);

    // Forgets every entry that only the server references ...
    void removeUnusedTextures();
    // ... except those whose key is in keep.
    void removeUnusedTexturesExcept(const std::set<std::string>& keep);

    // The key of a path, or the path unchanged when it cannot be resolved.
    static std::string keyForPath(const std::string& path);

    // The key of a path; FileUtils::FileUtilsExcep when it cannot be resolved.
    static std::string actualPath(const std::string& path);

    size_t numTextures();

private:
    NameMap<RefPtr<Map2D>> textures;
    Mutex mutex;
};
