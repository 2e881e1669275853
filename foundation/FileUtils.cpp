/*
 * Wraps POSIX and C file calls for path text, directory listing and whole-file reading and
 * writing, reporting most failures as FileUtilsExcep. The path helpers work on text alone and
 * accept both slash kinds; the others ask the file system. Reads copy out of a memory mapping, and
 * plain writes share one helper that checks the close as well as the write. Directory walks build
 * on getFilesInDir, which returns the raw listing, so its callers skip the "." and ".." entries
 * where these matter.
 */
#include "foundation/FileUtils.h"

#include "foundation/Exception.h"
#include "foundation/MemoryMappedFile.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

namespace FileUtils
{

namespace
{

// A backslash counts too, although POSIX allows it inside a file name, so that paths written on
// Windows split the same way.
inline bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// The error text is taken from the code saved right after the failing call: the
// message is built afterwards, and building it may touch errno.
[[noreturn]] void throwWithError(const std::string& message, int err)
{
    throw FileUtilsExcep(message + ": " + PlatformUtils::getErrorStringForCode(err));
}

std::string::size_type lastSeparatorPos(const std::string& path)
{
    return path.find_last_of("/\\");
}

// Owns an open directory stream and closes it on each way out, also when collecting the names
// throws. Copying is deleted because two owners would close the same stream twice.
class DirHandle
{
public:
    explicit DirHandle(DIR* d) : dir(d) {}
    ~DirHandle()
    {
        if (dir)
            closedir(dir);
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;

    DIR* dir;
};

void writeWithMode(const std::string& path, const void* data, size_t size, const char* mode)
{
    FILE* f = std::fopen(path.c_str(), mode);
    if (!f)
        throw FileUtilsExcep("Could not open '" + path + "' for writing.");
    // With size 0 fwrite is skipped, so data may then be null. The result is only noted here, not
    // thrown, because the file must be closed first.
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    // Buffered bytes reach the disk at close, so a full disk shows up only there.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok)
        throw FileUtilsExcep("Write to '" + path + "' failed.");
}

} // namespace

// Writes a temporary file beside the target and renames it over the target, so a reader opening
// path finds either the old content or the whole new one. On failure the temporary file is removed
// and an existing target keeps its content.
void writeEntireFileReplacing(const std::string& path, const std::string& data)
{
    // The process id separates processes and the atomic counter separates calls within one, so
    // concurrent writers of the same path do not share a temporary file. Process 1234 writing
    // "a.txt" first uses "a.txt.tmp1234_0". Staying in the target's folder matters because rename
    // cannot cross file systems.
    static std::atomic<uint64_t> counter(0);
    const std::string temp_path = path + ".tmp" + std::to_string((long long)getpid()) + "_" +
                                  std::to_string(counter.fetch_add(1));
    FILE* f = std::fopen(temp_path.c_str(), "wb");
    if (!f)
        throw FileUtilsExcep("Could not open '" + path + "' for writing.");
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose stands first so that it runs even after a failed write; the other order would leak
    // the file.
    ok = (std::fclose(f) == 0) && ok;
    if (ok)
        ok = rename(temp_path.c_str(), path.c_str()) == 0;
    if (!ok)
    {
        remove(temp_path.c_str());
        throw FileUtilsExcep("Write to '" + path + "' failed.");
    }
}

// An absolute path, or one with a drive letter such as "C:x", replaces dir instead of being
// appended. No separator is merged: "a/" and "b" give "a//b".
std::string join(const std::string& dir, const std::string& path)
{
    if (dir.empty())
        return path;
    if (!path.empty() && isSeparator(path[0]))
        return path;
    if (path.size() >= 2 && path[1] == ':')
        return path;
    return dir + "/" + path;
}

std::string toPlatformSlashes(const std::string& path)
{
    std::string result = path;
    for (char& c : result)
        if (c == '\\')
            c = '/';
    return result;
}

// The text before the last separator, without it. Both "name" and "/name" give the empty string,
// so a caller that must tell them apart looks at the path itself.
std::string getDirectory(const std::string& path)
{
    const std::string::size_type pos = lastSeparatorPos(path);
    return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::string getFilename(const std::string& path)
{
    const std::string::size_type pos = lastSeparatorPos(path);
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// Returns only the parts that a separator ends, so the file name after the last one is dropped:
// "a/b/c.txt" gives "a" and "b". A leading separator yields an empty first part, by which
// createDirsForPath recognises an absolute path.
std::vector<std::string> getDirectoryComponents(const std::string& path)
{
    std::vector<std::string> components;
    std::string current;
    for (char c : path)
    {
        if (isSeparator(c))
        {
            components.push_back(current);
            current.clear();
        }
        else
        {
            current.push_back(c);
        }
    }
    return components;
}

// Accepts only non-empty relative paths without a drive letter and without a ".." part. This is a
// test of the text: links on disk are not looked at.
bool isPathSafe(const std::string& path)
{
    if (path.empty() || isSeparator(path[0]))
        return false;
    if (path.size() >= 2 && path[1] == ':')
        return false;
    std::string::size_type start = 0;
    while (true)
    {
        const std::string::size_type end = path.find_first_of("/\\", start);
        const std::string::size_type len = (end == std::string::npos ? path.size() : end) - start;
        // Only a part that is exactly ".." is refused: "a/../b" fails at its second part, while
        // "a/..b" passes because that part has length 3.
        if (len == 2 && path[start] == '.' && path[start + 1] == '.')
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// Replaces each byte outside the kept set by an underscore and its decimal code, so '/' (47)
// becomes "_47".
std::string makeOSFriendlyFilename(const std::string& name)
{
    std::string result;
    result.reserve(name.size());
    for (char c : name)
    {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '(' || c == ')' || c == ' ' || c == '-' ||
                          c == '.' || c == '_';
        if (keep)
        {
            result.push_back(c);
        }
        else
        {
            result.push_back('_');
            // The cast to signed char gives the same text whether plain char is signed or not:
            // byte 0xC3 becomes "_-61".
            result += std::to_string((int)(signed char)c);
        }
    }
    return result;
}

// True for directories as well as files. stat follows links, so a link whose target is gone counts
// as absent, as does a path that cannot be examined.
bool fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t getFileSize(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
    {
        const int err = errno;
        throwWithError("Failed to get size of file: '" + path + "'", err);
    }
    return (uint64_t)st.st_size;
}

// Returns bare names in the order the system delivers them, which is unspecified, with "." and
// ".." included.
std::vector<std::string> getFilesInDir(const std::string& dir)
{
    DirHandle handle(opendir(dir.c_str()));
    if (!handle.dir)
    {
        const int err = errno;
        throwWithError("Failed to open dir '" + dir + "'", err);
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(handle.dir))
        names.push_back(entry->d_name);
    return names;
}

std::vector<std::string> getFilesInDirFullPaths(const std::string& dir)
{
    std::vector<std::string> paths;
    for (const std::string& name : getFilesInDir(dir))
        if (name != "." && name != "..")
            paths.push_back(join(dir, name));
    return paths;
}

std::vector<std::string> getFilesInDirWithExtensionFullPaths(const std::string& dir,
                                                             const std::string& extension)
{
    std::vector<std::string> paths;
    for (const std::string& name : getFilesInDir(dir))
        if (name != "." && name != ".." && StringUtils::hasExtension(name, extension))
            paths.push_back(join(dir, name));
    return paths;
}

std::string getCanonicalPath(const std::string& path)
{
    // Given a null buffer, realpath allocates the result with malloc, hence the free below. It
    // resolves links and needs the path to exist.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
    {
        const int err = errno;
        throw FileUtilsExcep("realpath failed: " + PlatformUtils::getErrorStringForCode(err));
    }
    std::string result(resolved);
    free(resolved);
    return result;
}

// Finds a file whose name may differ in letter case from the one on disk. An exact match wins;
// otherwise the folder is listed and the first entry equal in lower case is taken. Only the last
// part is matched this way, so the folder's own name must already have the right case.
std::string findActualPath(const std::string& path)
{
    const std::string p = toPlatformSlashes(path);
    if (fileExists(p))
        return getCanonicalPath(p);

    const std::string dir = getDirectory(p);
    // A bare name lives in the working directory, and "/name" in the root; listing
    // the empty directory text would fail for both.
    const std::string list_dir = !dir.empty() ? dir : (!p.empty() && p[0] == '/' ? "/" : ".");
    const std::string wanted = StringUtils::toLowerCase(getFilename(p));
    for (const std::string& entry : getFilesInDir(list_dir))
        if (StringUtils::toLowerCase(entry) == wanted)
            return getCanonicalPath(join(list_dir, entry));

    throw FileUtilsExcep("Could not find file '" + path + "'");
}

void createDir(const std::string& dir)
{
    // The umask may take bits away from 0770. An existing directory is an error here, unlike in
    // createDirIfDoesNotExist, and so is a missing parent.
    if (mkdir(dir.c_str(), 0770) != 0)
    {
        const int err = errno;
        throwWithError("Failed to create directory '" + dir + "'", err);
    }
}

namespace
{

// Makes the folder unless it is there, also when another process or thread makes it between
// the look and the making (two programs of one user starting at once).
void makeDirUnlessPresent(const std::string& dir)
{
    if (fileExists(dir) || mkdir(dir.c_str(), 0770) == 0)
        return;
    const int err = errno;
    // EEXIST is also reported for a plain file or a dangling link of that name, so the directory
    // test decides whether the folder is really there.
    if (err == EEXIST && isDirectory(dir))
        return;
    throwWithError("Failed to create directory '" + dir + "'", err);
}

} // namespace

void createDirIfDoesNotExist(const std::string& dir)
{
    makeDirUnlessPresent(dir);
}

// Makes each folder leading to path, outermost first since mkdir needs the parent. The part after
// the last separator is taken as a file name and not created: "/x/y/f.txt" makes "/x" and then
// "/x/y".
void createDirsForPath(const std::string& path)
{
    const std::vector<std::string> components = getDirectoryComponents(path);
    std::string prefix;
    for (size_t i = 0; i < components.size(); ++i)
    {
        const std::string& component = components[i];
        if (component.empty())
        {
            // A leading separator starts the walk at the root; doubled separators
            // further on add nothing.
            if (i == 0)
                prefix = "/";
            continue;
        }
        prefix += component;
        // A drive such as "C:" is not a folder to make; it only starts the prefix of the folders
        // after it.
        if (prefix.back() != ':')
            makeDirUnlessPresent(prefix);
        prefix += "/";
    }
}

void deleteEmptyDir(const std::string& dir)
{
    if (rmdir(dir.c_str()) != 0)
    {
        const int err = errno;
        throwWithError("Failed to delete directory '" + dir + "'", err);
    }
}

// Empties the folder depth first, because rmdir removes only empty directories. A path that is
// missing or is a plain file is left alone without an error, but a failed deletion inside throws
// and leaves the rest in place.
void deleteDirectoryRecursive(const std::string& dir)
{
    // lstat describes a link itself, where stat would describe its target and hide that it is a
    // link.
    struct stat link_st;
    if (lstat(dir.c_str(), &link_st) != 0)
        return;
    if (S_ISLNK(link_st.st_mode))
    {
        // A link to a directory is removed as a link: following it would empty a
        // folder that lives elsewhere.
        if (isDirectory(dir))
            deleteFile(dir);
        return;
    }
    if (!S_ISDIR(link_st.st_mode))
        return;

    for (const std::string& entry : getFilesInDir(dir))
    {
        if (entry == "." || entry == "..")
            continue;
        const std::string full = join(dir, entry);
        struct stat st;
        // lstat again, so a link to a folder goes to deleteFile and is not descended into.
        if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            deleteDirectoryRecursive(full);
        else
            deleteFile(full);
    }
    deleteEmptyDir(dir);
}

void readEntireFile(const std::string& path, std::string& data_out)
{
    try
    {
        MemoryMappedFile file(path);
        data_out.assign((const char*)file.fileData(), (size_t)file.fileSize());
    }
    catch (Vestra::Exception& e)
    {
        throw FileUtilsExcep("Could not open '" + path + "' for reading: " + e.what());
    }
}

void readEntireFileToBytes(const std::string& path, std::vector<uint8_t>& data_out)
{
    try
    {
        MemoryMappedFile file(path);
        const uint8_t* data = (const uint8_t*)file.fileData();
        data_out.assign(data, data + (size_t)file.fileSize());
    }
    catch (Vestra::Exception& e)
    {
        throw FileUtilsExcep("Could not open '" + path + "' for reading: " + e.what());
    }
}

// Turns CR LF into LF. A CR without an LF right after it stays, so CR CR LF becomes CR LF.
std::string readEntireFileTextModeToString(const std::string& path)
{
    std::string raw;
    readEntireFile(path, raw);
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
    {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
            continue; // the LF that follows is kept
        text.push_back(raw[i]);
    }
    return text;
}

void readEntireFileTextMode(const std::string& path, std::string& data_out)
{
    data_out = readEntireFileTextModeToString(path);
}

void writeEntireFile(const std::string& path, const std::vector<uint8_t>& data)
{
    writeWithMode(path, data.data(), data.size(), "wb");
}

void writeEntireFile(const std::string& path, const std::string& data)
{
    writeWithMode(path, data.data(), data.size(), "wb");
}

void writeEntireFileTextMode(const std::string& path, const std::string& data)
{
    // On POSIX systems mode "w" writes the same bytes as "wb"; line ends are not translated.
    writeWithMode(path, data.data(), data.size(), "w");
}

// Holds the whole content in memory. The source is read completely before the destination is
// opened, so a failed read leaves dst as it was. Only the bytes are copied, not the permissions or
// times.
void copyFile(const std::string& src, const std::string& dst)
{
    std::vector<uint8_t> bytes;
    readEntireFileToBytes(src, bytes);
    writeEntireFile(dst, bytes);
}

void moveFile(const std::string& src, const std::string& dst)
{
    // rename replaces an existing destination file, and fails when the two paths lie on different
    // file systems; there is no fallback to copying.
    if (rename(src.c_str(), dst.c_str()) != 0)
    {
        const int err = errno;
        throwWithError("Failed to move file '" + src + "' to '" + dst + "'", err);
    }
}

void deleteFile(const std::string& path)
{
    // remove deletes a link rather than its target, and also accepts an empty directory. A missing
    // path is an error.
    if (remove(path.c_str()) != 0)
    {
        const int err = errno;
        throwWithError("Failed to delete file '" + path + "'", err);
    }
}

// Returns null on failure instead of throwing, with errno left by fopen. The caller owns the file
// and closes it with fclose.
FILE* openFile(const std::string& path, const std::string& mode)
{
    return std::fopen(path.c_str(), mode.c_str());
}

} // namespace FileUtils
