#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Path text, directories and whole-file I/O. Paths are UTF-8; "/" and "\" both
// separate components when a path is taken apart, and "/" is used when one is
// built. Failures of the operating system carry its error text after ": ".
namespace FileUtils
{

class FileUtilsExcep
{
public:
    explicit FileUtilsExcep(std::string message) : message_(std::move(message)) {}

    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// ---- Path text (no file-system access) ----

// path when dir is empty or path is absolute ("/x", "\x", "C:..."), else dir + "/" +
// path with no merging of separators.
std::string join(const std::string& dir, const std::string& path);

std::string toPlatformSlashes(const std::string& path);

// The text before the last separator; empty when there is none.
std::string getDirectory(const std::string& path);

// The text after the last separator; the whole path when there is none.
std::string getFilename(const std::string& path);

// Every piece followed by a separator, empty pieces included; the file name is not
// an element. "/a/b/f.txt" gives "", "a", "b".
std::vector<std::string> getDirectoryComponents(const std::string& path);

// Whether a relative path from an archive stays inside the folder it is put in:
// not empty, not absolute, not a drive path, and no component equal to "..".
bool isPathSafe(const std::string& path);

// Keeps letters, digits, "(", ")", " ", "-", "." and "_"; every other byte b
// becomes "_" followed by b as a signed 8-bit decimal.
std::string makeOSFriendlyFilename(const std::string& name);

// ---- Queries ----

bool fileExists(const std::string& path);

bool isDirectory(const std::string& path);

uint64_t getFileSize(const std::string& path);

// Every entry, "." and ".." included, in the order the system gives them.
std::vector<std::string> getFilesInDir(const std::string& dir);

// join(dir, name) for every entry except "." and "..".
std::vector<std::string> getFilesInDirFullPaths(const std::string& dir);

// As getFilesInDirFullPaths, for names with the extension (any ASCII case).
std::vector<std::string> getFilesInDirWithExtensionFullPaths(const std::string& dir,
                                                             const std::string& extension);

// Absolute, with links, "." and ".." resolved.
std::string getCanonicalPath(const std::string& path);

// The canonical path of path, or, when it does not exist, of the entry in its
// directory whose name equals its file name without regard to ASCII case.
std::string findActualPath(const std::string& path);

// ---- Directories ----

void createDir(const std::string& dir);

void createDirIfDoesNotExist(const std::string& dir);

// Creates every missing directory on the way to the file path; never the file.
void createDirsForPath(const std::string& path);

void deleteEmptyDir(const std::string& dir);

// Deletes dir and everything below it. Symbolic links are removed as links and
// never followed.
void deleteDirectoryRecursive(const std::string& dir);

// ---- Files ----

void readEntireFile(const std::string& path, std::string& data_out);

void readEntireFileToBytes(const std::string& path, std::vector<uint8_t>& data_out);

// The file's bytes with every CR LF pair turned into LF.
std::string readEntireFileTextModeToString(const std::string& path);

void readEntireFileTextMode(const std::string& path, std::string& data_out);

void writeEntireFile(const std::string& path, const std::vector<uint8_t>& data);

void writeEntireFile(const std::string& path, const std::string& data);

void writeEntireFileTextMode(const std::string& path, const std::string& data);

// Writes the bytes under a temporary name beside path, then renames that over path, so that
// path holds either its old contents or all of the new ones. The messages name path:
// "Could not open '" + path + "' for writing." or "Write to '" + path + "' failed." (the
// temporary file is removed then).
void writeEntireFileReplacing(const std::string& path, const std::string& data);

void copyFile(const std::string& src, const std::string& dst);

// rename: callers write under a temporary name, then move over the final one.
void moveFile(const std::string& src, const std::string& dst);

void deleteFile(const std::string& path);

// fopen; null on failure, no exception.
FILE* openFile(const std::string& path, const std::string& mode);

inline std::string toFileStreamPath(const std::string& path)
{
    return path;
}

} // namespace FileUtils
