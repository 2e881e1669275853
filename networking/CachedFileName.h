#pragma once

#include <string>

// The name under which a network slave keeps a file of its master's scene, in the folder of the
// cached scene: "empty" for an empty path, else the decimal text of the path's XXH64 hash (seed
// 0x13EC8B7036160A1B) over its bytes, ".", and the path's extension (the text after its last
// "."). Of the extension only ASCII letters and digits are kept, at most 16 of them, so that the
// name is always one plain file name inside the cache folder whatever the master sends; a path
// without an extension gives the hash and a lone dot.
std::string getCachedFilenameForPath(const std::string& path);
