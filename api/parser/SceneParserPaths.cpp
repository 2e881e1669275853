/*
 * Joins a path from a document to a folder and, with confine_paths set, refuses it if it leads out
 * of that folder.
 */
#include "api/parser/SceneParser.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace Vestra
{

namespace
{

// Absolute and free of ".", ".." and links as far as the path exists; empty on failure.
std::filesystem::path settledPath(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(
        std::filesystem::absolute(path.empty() ? std::string(".") : path, ec), ec);
    if (ec)
        return std::filesystem::path();
    return p.lexically_normal();
}

// Compares whole path elements, not characters: "/a/bc" is not inside "/a/b", though a text prefix
// test would say so. The folder itself counts as inside.
bool isInside(const std::filesystem::path& dir, const std::filesystem::path& p)
{
    auto d = dir.begin();
    auto q = p.begin();
    for (; d != dir.end(); ++d, ++q)
    {
        // A trailing separator leaves an empty last element.
        if (d->empty())
            continue;
        if (q == p.end() || *d != *q)
            return false;
    }
    return true;
}

} // namespace

String SceneParser::resolvePath(const String& directory, const String& path) const
{
    const String full = joinPath(directory, path);
    if (!confine_paths)
        return full;
    // Both sides are settled the same way; otherwise a link in the folder's own path would make
    // its contents look foreign.
    const std::filesystem::path dir = settledPath(directory.toStdString());
    const std::filesystem::path target = settledPath(full.toStdString());
    if (dir.empty() || target.empty() || !isInside(dir, target))
        throw SceneParserExcep("The path '" + path.toStdString() +
                               "' leads outside the folder of the document ('" +
                               directory.toStdString() + "').");
    // The joined path is returned as it was built; the settled form serves only for the
    // comparison.
    return full;
}

} // namespace Vestra
