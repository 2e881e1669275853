/*
 * Exercises path text handling, file queries, folder creation and deletion, whole-file reads and
 * writes, and error messages on a POSIX system. The path text tests are tables of input and
 * expected output. The others build a small tree in a ScratchDir, call FileUtils on it and check
 * the outcome mostly with std::filesystem, stat or realpath, so that a mistake shared by two
 * FileUtils functions can't hide itself. Error texts are fetched through messageOf and compared
 * whole. The working directory and the umask belong to the whole process, so the tests that change
 * them put the old value back.
 */
#include "foundation/FileUtils.h"

#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ExternalTool::ScratchDir;
using FileUtils::FileUtilsExcep;

namespace
{

// Runs f, which must throw FileUtilsExcep, and returns its message.
template <class F> std::string messageOf(F f)
{
    try
    {
        f();
    }
    catch (FileUtilsExcep& e)
    {
        return e.what();
    }
    // ADD_FAILURE records the failure but does not leave the function, so a value must still be
    // returned. Exceptions of other types are not caught here and pass on to the caller.
    ADD_FAILURE() << "no FileUtilsExcep thrown";
    return std::string();
}

// Directory listings come in no fixed order, so tests sort both the result and the expected names
// before comparing. The vector is taken by value, which leaves the caller's copy in its own order.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST(FileUtilsPathTextTest, Join)
{
    struct Case
    {
        const char* dir;
        const char* path;
        const char* expected;
    };
    // A second path replaces the directory when it starts with a slash or backslash or has a colon
    // as its second character: "b:c" comes back alone, while "bc:d" has its colon one place later
    // and gives "a/bc:d". An empty directory adds no separator. Otherwise one slash is inserted
    // without looking for one already there, so "a/" and "b" give "a//b".
    const Case cases[] = {
        {"", "x/y", "x/y"},      {"a", "b", "a/b"}, {"a/", "b", "a//b"},
        {"a", "", "a/"},         {"a", "/x", "/x"}, {"a", "\\x", "\\x"},
        {"a", "C:\\x", "C:\\x"}, {"a", "C:", "C:"}, {"a", "b:c", "b:c"},
        {"a", "bc:d", "a/bc:d"}, {"a", "x", "a/x"}, {"/root/dir", "f.txt", "/root/dir/f.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileUtils::join(c.dir, c.path), c.expected) << c.dir << " + " << c.path;
}

TEST(FileUtilsPathTextTest, DirectoryAndFilename)
{
    struct Case
    {
        const char* path;
        const char* directory;
        const char* filename;
    };
    // The path is cut at its last separator of either kind, and that separator belongs to neither
    // half. So "//a" gives "/" and "a", and "a/b/" has an empty filename. With no separator the
    // whole text is the filename and the directory is empty.
    const Case cases[] = {
        {"a/b/", "a/b", ""},
        {"/x", "", "x"},
        {"x", "", "x"},
        {"", "", ""},
        {"a/b/c.png", "a/b", "c.png"},
        {"a\\b\\c", "a\\b", "c"},
        {"a/b\\c", "a/b", "c"},
        {"a\\b/c", "a\\b", "c"},
        {"/", "", ""},
        {"//a", "/", "a"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(FileUtils::getDirectory(c.path), c.directory) << c.path;
        EXPECT_EQ(FileUtils::getFilename(c.path), c.filename) << c.path;
    }
}

TEST(FileUtilsPathTextTest, DirectoryComponents)
{
    struct Case
    {
        const char* path;
        std::vector<std::string> components;
    };
    // Text after the last separator counts as the filename and is dropped; the rest is split at
    // each separator. Empty pieces are kept, so "/a/b/f.txt" starts with an empty component, which
    // tells it from the relative "a/b/f.txt", and "a//b/" has one in the middle.
    const Case cases[] = {
        {"/a/b/f.txt", {"", "a", "b"}},
        {"a/b/f.txt", {"a", "b"}},
        {"f.txt", {}},
        {"", {}},
        {"a//b/", {"a", "", "b"}},
        {"C:\\dir\\f", {"C:", "dir"}},
        {"a\\b/c\\d", {"a", "b", "c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileUtils::getDirectoryComponents(c.path), c.components) << c.path;
}

TEST(FileUtilsPathTextTest, ToPlatformSlashes)
{
    // Each backslash becomes one slash and runs are not collapsed: the two backslashes before d
    // come out as two slashes.
    EXPECT_EQ(FileUtils::toPlatformSlashes("a\\b/c\\\\d"), "a/b/c//d");
    EXPECT_EQ(FileUtils::toPlatformSlashes(""), "");
}

TEST(FileUtilsPathTextTest, IsPathSafe)
{
    struct Case
    {
        const char* path;
        bool safe;
    };
    // Refused are an empty path, a leading separator, a colon as second character, and a component
    // that is exactly "..", with slash and backslash both ending a component. The ".." rule is
    // textual: "a/../b" is refused although it would stay inside its folder. Dots that are part of
    // a longer name, as in "..a" or "...", are accepted.
    const Case cases[] = {
        {"textures/wood.png", true},
        {"wood.png", true},
        {"a/./b", true},
        {"..a/b", true},
        {"a../b", true},
        {"a/...", true},
        {"a/..b", true},
        {".", true},
        {"a/", true},
        {"", false},
        {"/etc/x", false},
        {"\\etc\\x", false},
        {"C:x", false},
        {"C:\\x", false},
        {"::", false},
        {"../x", false},
        {"..\\x", false},
        {"a/../../x", false},
        {"a\\..\\..\\x", false},
        {"a/..", false},
        {"a\\..", false},
        {"..", false},
        {"a/../b", false},
        {"a/b/..\\c", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileUtils::isPathSafe(c.path), c.safe) << "'" << c.path << "'";
}

TEST(FileUtilsPathTextTest, MakeOSFriendlyFilename)
{
    struct Case
    {
        std::string name;
        std::string expected;
    };
    // Letters, digits, space, parentheses, hyphen, underscore and dot stay. Other bytes become an
    // underscore and their decimal value read as a signed 8-bit number: '/' is 47, and byte 0xC3
    // is 195 - 256 = -61. The row with an embedded NUL passes its length, 3, because the string
    // would otherwise end after "a".
    const Case cases[] = {
        {"Render (2) - final_v1.0 AZaz09", "Render (2) - final_v1.0 AZaz09"},
        {"a/b:c", "a_47b_58c"},
        {"\xC3\xA9", "_-61_-87"},
        {"", ""},
        {std::string("a\0b", 3), "a_0b"},
        {"\x7F\xFF\x80", "_127_-1_-128"},
        {"\\\"'*?<>|", "_92_34_39_42_63_60_62_124"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileUtils::makeOSFriendlyFilename(c.name), c.expected) << c.name;
}

TEST(FileUtilsQueryTest, ExistsDirectoryAndSize)
{
    ScratchDir scratch;
    const std::string file = scratch.write("f.bin", std::string(1234, 'x'));
    EXPECT_TRUE(FileUtils::fileExists(file));
    EXPECT_FALSE(FileUtils::isDirectory(file));
    // A directory counts as existing too, so callers that need a plain file must also ask
    // isDirectory.
    EXPECT_TRUE(FileUtils::fileExists(scratch.path()));
    EXPECT_TRUE(FileUtils::isDirectory(scratch.path()));
    EXPECT_FALSE(FileUtils::fileExists(scratch.file("missing")));
    EXPECT_FALSE(FileUtils::isDirectory(scratch.file("missing")));
    EXPECT_TRUE(FileUtils::fileExists("/dev/null")); // anything stat can see

    const ExternalTool::Result size = ExternalTool::run("stat -c %s '" + file + "'");
    ASSERT_EQ(size.exit_status, 0);
    // stat ends its output with a newline, hence the one added to the size here.
    EXPECT_EQ(std::to_string(FileUtils::getFileSize(file)) + "\n", size.output);
    EXPECT_EQ(FileUtils::getFileSize(scratch.write("empty", "")), 0u);
}

TEST(FileUtilsQueryTest, Listings)
{
    ScratchDir scratch;
    const std::string dir = scratch.path();
    scratch.write("a.PNG", "1");
    scratch.write("b.png", "2");
    scratch.write("c.jpg", "3");
    scratch.write("png", "4");
    scratch.write(".png", "5");
    // A folder whose name ends in the extension shows that the listings do not filter by file
    // type.
    fs::create_directory(dir + "/sub.png");

    // This listing gives bare names and includes "." and "..". The full-path listing below leaves
    // those two out and puts the directory in front.
    EXPECT_EQ(sorted(FileUtils::getFilesInDir(dir)),
              sorted({".", "..", "a.PNG", "b.png", "c.jpg", "png", ".png", "sub.png"}));
    EXPECT_EQ(sorted(FileUtils::getFilesInDirFullPaths(dir)),
              sorted({dir + "/a.PNG", dir + "/b.png", dir + "/c.jpg", dir + "/png", dir + "/.png",
                      dir + "/sub.png"}));
    // The extension matches in either case and needs its dot: "a.PNG" and ".png" are listed, the
    // file named just "png" is not. The folder "sub.png" is listed as well, so an entry may not be
    // readable as a file.
    EXPECT_EQ(sorted(FileUtils::getFilesInDirWithExtensionFullPaths(dir, "png")),
              sorted({dir + "/a.PNG", dir + "/b.png", dir + "/.png", dir + "/sub.png"}));
}

TEST(FileUtilsQueryTest, CanonicalPathAgreesWithRealpath)
{
    ScratchDir scratch;
    fs::create_directories(scratch.path() + "/real/inner");
    scratch.write("real/inner/f.txt", "x");
    fs::create_directory_symlink(scratch.path() + "/real", scratch.path() + "/link");
    // The path runs through a symlink and holds both "." and "..", so resolving it takes more than
    // trimming text: the result must name real/inner/f.txt.
    const std::string path = scratch.path() + "/link/inner/./../inner/f.txt";

    const ExternalTool::Result expected = ExternalTool::run("realpath '" + path + "'");
    ASSERT_EQ(expected.exit_status, 0);
    EXPECT_EQ(FileUtils::getCanonicalPath(path) + "\n", expected.output);
}

TEST(FileUtilsQueryTest, FindActualPathIgnoresCaseOfFileName)
{
    ScratchDir scratch;
    fs::create_directory(scratch.path() + "/dir");
    const std::string actual = scratch.write("dir/texture.png", "png");
    // The scratch folder may itself lie below a symlink, so the expected value is made canonical
    // before it is compared with the canonical result.
    const std::string canonical = fs::canonical(actual).string();

    // The queries differ from the file on disk in letter case, separator style or a ".." step, and
    // each must lead to the one canonical path. An exact spelling works the same way as a wrong
    // one.
    EXPECT_EQ(FileUtils::findActualPath(scratch.path() + "/dir/TEXTURE.PNG"), canonical);
    EXPECT_EQ(FileUtils::findActualPath(scratch.path() + "/dir/texture.png"), canonical);
    EXPECT_EQ(FileUtils::findActualPath(scratch.path() + "\\dir\\Texture.Png"), canonical);
    EXPECT_EQ(FileUtils::findActualPath(scratch.path() + "/dir/../dir/TEXTURE.png"), canonical);

    const std::string missing = scratch.path() + "/dir/NOPE.PNG";
    EXPECT_EQ(messageOf([&] { FileUtils::findActualPath(missing); }),
              "Could not find file '" + missing + "'");
    // The message repeats the path as the caller wrote it, backslashes included, and not the
    // converted form used for the search.
    const std::string backslashed = scratch.path() + "\\dir\\NOPE.PNG";
    EXPECT_EQ(messageOf([&] { FileUtils::findActualPath(backslashed); }),
              "Could not find file '" + backslashed + "'");
    // If the folder can't be opened there are no names to compare, so the error is that of opening
    // it and names the folder without the file.
    EXPECT_EQ(messageOf([&] { FileUtils::findActualPath(scratch.path() + "/nodir/A.PNG"); }),
              "Failed to open dir '" + scratch.path() + "/nodir': No such file or directory");
}

TEST(FileUtilsQueryTest, FindActualPathOfBareNameLooksInWorkingDirectory)
{
    ScratchDir scratch;
    const std::string actual = scratch.write("texture.png", "png");
    // A bare name has no directory part, so the search has to fall back to the working directory,
    // which is moved into the scratch folder for this one call.
    const fs::path old_cwd = fs::current_path();
    fs::current_path(scratch.path());
    std::string found;
    try
    {
        found = FileUtils::findActualPath("TEXTURE.PNG");
    }
    catch (FileUtilsExcep& e)
    {
        // The message is kept in found instead of letting the exception leave the test, so the
        // working directory is restored first and the comparison below then fails with the text in
        // view.
        found = "threw: " + e.what();
    }
    fs::current_path(old_cwd);
    EXPECT_EQ(found, fs::canonical(actual).string());
}

TEST(FileUtilsDirectoryTest, CreateDirsForPath)
{
    ScratchDir scratch;
    const std::string file = scratch.path() + "/x/y/file.txt";
    FileUtils::createDirsForPath(file);
    EXPECT_TRUE(fs::is_directory(scratch.path() + "/x"));
    EXPECT_TRUE(fs::is_directory(scratch.path() + "/x/y"));
    // The last component is taken as a file name and is not created.
    EXPECT_FALSE(fs::exists(file));

    // Existing folders are kept, doubled separators add nothing.
    scratch.write("x/keep.txt", "k");
    // One call covers doubled separators, folders that already exist and a backslash as separator;
    // only z and w are new.
    FileUtils::createDirsForPath(scratch.path() + "//x//y/z\\w/file.txt");
    EXPECT_TRUE(fs::is_directory(scratch.path() + "/x/y/z/w"));
    EXPECT_TRUE(fs::exists(scratch.path() + "/x/keep.txt"));

    // A trailing separator makes the last component a folder too.
    FileUtils::createDirsForPath(scratch.path() + "/t/u/");
    EXPECT_TRUE(fs::is_directory(scratch.path() + "/t/u"));

    // The permission bits 0770, less the umask.
    const mode_t mask = umask(0);
    // umask can be read only by setting it, so the line above sets it to 0 and this one puts the
    // old value back before anything else is created.
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat((scratch.path() + "/x").c_str(), &st), 0);
    // With a umask of 022, for example, the folder must have mode 0750. Masking with 0777 removes
    // the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0770u & ~mask);
}

TEST(FileUtilsDirectoryTest, CreateDirsForRelativePath)
{
    ScratchDir scratch;
    const fs::path old_cwd = fs::current_path();
    fs::current_path(scratch.path());
    // The folders are made below the working directory, and f, as the file name, is left out.
    FileUtils::createDirsForPath("r/s/f");
    fs::current_path(old_cwd);
    EXPECT_TRUE(fs::is_directory(scratch.path() + "/r/s"));
    EXPECT_FALSE(fs::exists(scratch.path() + "/r/s/f"));
}

TEST(FileUtilsDirectoryTest, DeleteRecursiveRemovesLinksNotTargets)
{
    ScratchDir scratch;
    // This folder lies beside the tree to be deleted and is reached from it only through links. A
    // deletion that followed dirlink would empty it.
    const std::string outside = scratch.path() + "/outside";
    fs::create_directories(outside + "/deep");
    scratch.write("outside/precious.txt", "keep me");
    scratch.write("outside/deep/also.txt", "keep me too");

    const std::string tree = scratch.path() + "/tree";
    fs::create_directories(tree + "/a/b/c");
    scratch.write("tree/top.txt", "1");
    scratch.write("tree/a/b/c/leaf.txt", "2");
    scratch.write("tree/a/.hidden", "3");
    fs::create_directory_symlink(outside, tree + "/a/dirlink");
    fs::create_symlink(outside + "/precious.txt", tree + "/filelink");
    // A dangling link has no target to examine, so the deletion must look at the link itself to
    // remove it; left behind, it would keep its parent folder from being deleted.
    fs::create_symlink(scratch.path() + "/nowhere", tree + "/a/b/dangling");

    FileUtils::deleteDirectoryRecursive(tree);

    // symlink_status does not follow links, so a leftover link would count as existing even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(sorted(FileUtils::getFilesInDir(outside)),
              sorted({".", "..", "precious.txt", "deep"}));
    // "keep me" is 7 bytes long, so the linked file was neither removed nor truncated.
    EXPECT_EQ(ExternalTool::readBytes(outside + "/precious.txt").size(), 7u);
    EXPECT_TRUE(fs::exists(outside + "/deep/also.txt"));
}

TEST(FileUtilsDirectoryTest, DeleteRecursiveOnLinkToDirectoryRemovesOnlyTheLink)
{
    ScratchDir scratch;
    fs::create_directory(scratch.path() + "/target");
    scratch.write("target/f.txt", "x");
    const std::string link = scratch.path() + "/link";
    fs::create_directory_symlink(scratch.path() + "/target", link);

    // The same rule holds for the path passed in: a link to a directory is removed as a link, and
    // the directory behind it is not entered.
    FileUtils::deleteDirectoryRecursive(link);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::exists(scratch.path() + "/target/f.txt"));
}

TEST(FileUtilsDirectoryTest, DeleteRecursiveLeavesNonDirectoriesAlone)
{
    ScratchDir scratch;
    // A missing path and, below, a plain file are both left alone without an exception, so a
    // caller learns nothing from the return about whether anything was deleted.
    FileUtils::deleteDirectoryRecursive(scratch.path() + "/does/not/exist");
    const std::string file = scratch.write("plain.txt", "x");
    FileUtils::deleteDirectoryRecursive(file);
    EXPECT_TRUE(fs::exists(file));
    // The trailing slash is accepted, and the folder goes together with plain.txt, which is still
    // in it.
    FileUtils::deleteDirectoryRecursive(scratch.path() + "/");
    EXPECT_FALSE(fs::exists(scratch.path()));
}

TEST(FileUtilsErrorTest, MessagesCarryPathAndSystemText)
{
    ScratchDir scratch;
    const std::string dir = scratch.path();
    const std::string file = scratch.write("file.txt", "abc");
    fs::create_directory(dir + "/full");
    scratch.write("full/x", "x");
    const std::string missing = dir + "/missing";
    // A path below a plain file fails with "Not a directory" instead of "No such file or
    // directory", which gives a second system text to check.
    const std::string under_file = file + "/x";

    struct Case
    {
        // std::function lets lambdas of different types share one table. They capture the path
        // strings by reference, so those strings must outlive the loop that makes the calls.
        std::function<void()> call;
        std::string message;
    };
    // Whole messages are compared, so rewording one means changing its row. They differ in what
    // they carry: the realpath one names no path, and those for reading and writing file contents
    // have no system text. For createDirsForPath the path named is the first folder that can't be
    // made: the plain file itself is passed over and "x" below it is reported.
    const Case cases[] = {
        {[&] { FileUtils::getFileSize(missing); },
         "Failed to get size of file: '" + missing + "': No such file or directory"},
        {[&] { FileUtils::getFileSize(under_file); },
         "Failed to get size of file: '" + under_file + "': Not a directory"},
        {[&] { FileUtils::getFilesInDir(missing); },
         "Failed to open dir '" + missing + "': No such file or directory"},
        {[&] { FileUtils::getFilesInDir(file); },
         "Failed to open dir '" + file + "': Not a directory"},
        {[&] { FileUtils::getFilesInDirFullPaths(missing); },
         "Failed to open dir '" + missing + "': No such file or directory"},
        {[&] { FileUtils::getCanonicalPath(missing); },
         "realpath failed: No such file or directory"},
        {[&] { FileUtils::createDir(dir); },
         "Failed to create directory '" + dir + "': File exists"},
        {[&] { FileUtils::createDir(missing + "/sub"); },
         "Failed to create directory '" + missing + "/sub': No such file or directory"},
        {[&] { FileUtils::createDirsForPath(under_file + "/y/f"); },
         "Failed to create directory '" + under_file + "': Not a directory"},
        {[&] { FileUtils::deleteEmptyDir(dir + "/full"); },
         "Failed to delete directory '" + dir + "/full': Directory not empty"},
        {[&] { FileUtils::deleteEmptyDir(missing); },
         "Failed to delete directory '" + missing + "': No such file or directory"},
        {[&] { FileUtils::deleteFile(missing); },
         "Failed to delete file '" + missing + "': No such file or directory"},
        {[&] { FileUtils::moveFile(missing, dir + "/to"); },
         "Failed to move file '" + missing + "' to '" + dir + "/to': No such file or directory"},
        {[&] { FileUtils::moveFile(file, dir + "/full"); },
         "Failed to move file '" + file + "' to '" + dir + "/full': Is a directory"},
        {[&]
         {
             std::string s;
             FileUtils::readEntireFile(missing, s);
         },
         "Could not open '" + missing + "' for reading: Failed to open file '" + missing + "'"},
        {[&]
         {
             std::vector<uint8_t> b;
             FileUtils::readEntireFileToBytes(under_file, b);
         },
         "Could not open '" + under_file + "' for reading: Failed to open file '" + under_file +
             "'"},
        {[&] { FileUtils::readEntireFileTextModeToString(missing); },
         "Could not open '" + missing + "' for reading: Failed to open file '" + missing + "'"},
        {[&] { FileUtils::copyFile(missing, dir + "/copy"); },
         "Could not open '" + missing + "' for reading: Failed to open file '" + missing + "'"},
        {[&] { FileUtils::writeEntireFile(missing + "/f", std::string("x")); },
         "Could not open '" + missing + "/f' for writing."},
        {[&] { FileUtils::writeEntireFileTextMode(dir, "x"); },
         "Could not open '" + dir + "' for writing."},
        {[&] {
             // /dev/full can be opened for writing, but writes to it fail for lack of space. That
             // reaches the write error after a successful open; with buffered output, three bytes
             // may fail only when the buffer is flushed.
             FileUtils::writeEntireFile("/dev/full", std::vector<uint8_t>{1, 2, 3});
         },
         "Write to '/dev/full' failed."},
        {[&] { FileUtils::copyFile(file, "/dev/full"); }, "Write to '/dev/full' failed."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageOf(c.call), c.message);

    // Nothing was created or lost by the failing calls.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(dir + "/to"));
    // The refused move onto a folder has left its source in place.
    EXPECT_TRUE(fs::exists(file));
}

TEST(FileUtilsFileTest, WholeFileRoundTrip)
{
    ScratchDir scratch;
    std::vector<uint8_t> bytes(70000);
    // i * 7 alone repeats every 256 bytes, so i >> 8 is added to shift each block: byte 0 is 0,
    // while byte 256 is 1792 + 1, which is 1 modulo 256. A neighbouring block read twice or out of
    // order would then show.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (uint8_t)(i * 7 + (i >> 8));

    const std::string bin = scratch.file("data.bin");
    FileUtils::writeEntireFile(bin, bytes);
    // The file is read by ExternalTool first, so that a writer and a reader with matching mistakes
    // can't cancel each other out.
    EXPECT_EQ(ExternalTool::readBytes(bin), bytes);
    std::vector<uint8_t> read_back;
    FileUtils::readEntireFileToBytes(bin, read_back);
    EXPECT_EQ(read_back, bytes);
    std::string as_string;
    FileUtils::readEntireFile(bin, as_string);
    EXPECT_EQ(as_string, std::string(bytes.begin(), bytes.end()));

    // Writing truncates, and empty data gives an empty file.
    FileUtils::writeEntireFile(bin, std::string("ab\0c", 4));
    // as_string still holds 70000 bytes from the read before, so this also shows that reading
    // replaces the old content. The explicit length of 4 keeps the NUL and the c after it.
    FileUtils::readEntireFile(bin, as_string);
    EXPECT_EQ(as_string, std::string("ab\0c", 4));
    FileUtils::writeEntireFile(bin, std::vector<uint8_t>());
    FileUtils::readEntireFileToBytes(bin, read_back);
    EXPECT_TRUE(read_back.empty());
    EXPECT_EQ(fs::file_size(bin), 0u);
    FileUtils::writeEntireFile("/dev/full", std::string()); // nothing to write, nothing fails

    // Text mode writes the bytes unchanged.
    const std::string text = "line1\r\nline2\n";
    FileUtils::writeEntireFileTextMode(scratch.file("t.txt"), text);
    FileUtils::readEntireFile(scratch.file("t.txt"), as_string);
    EXPECT_EQ(as_string, text);
}

TEST(FileUtilsFileTest, TextModeReadFoldsCRLFOnly)
{
    ScratchDir scratch;
    struct Case
    {
        std::string bytes;
        std::string text;
    };
    // Only a CR directly before an LF is dropped, and the result is not scanned again: "\r\r\n"
    // becomes "\r\n", not "\n". A lone CR, also at the very end, and the order LF CR stay as they
    // are.
    const Case cases[] = {
        {"a\r\nb\rc", "a\nb\rc"}, {"", ""},         {"\r", "\r"},
        {"\r\r\n", "\r\n"},       {"\n\r", "\n\r"}, {"x\r\n\r\n", "x\n\n"},
    };
    int i = 0;
    for (const Case& c : cases)
    {
        const std::string path = scratch.write("t" + std::to_string(i++), c.bytes);
        EXPECT_EQ(FileUtils::readEntireFileTextModeToString(path), c.text);
        // Old content shows that the output is replaced and not appended to, which matters most
        // for the empty file.
        std::string out = "stale";
        FileUtils::readEntireFileTextMode(path, out);
        EXPECT_EQ(out, c.text);
    }
}

TEST(FileUtilsFileTest, CopyMoveDelete)
{
    ScratchDir scratch;
    // Three binary bytes and the eight of " payload" make 11. The first is a NUL, so a copy that
    // treated the content as a C string would come out empty.
    const std::string src = scratch.write("src.bin", std::string("\x00\x01\xFF payload", 11));
    const std::string copy = scratch.file("copy.bin");
    FileUtils::copyFile(src, copy);
    EXPECT_EQ(ExternalTool::readBytes(copy), ExternalTool::readBytes(src));

    // The temporary-then-move pattern replaces an existing file.
    const std::string final_path = scratch.write("final.bin", "old");
    FileUtils::moveFile(copy, final_path);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(ExternalTool::readBytes(final_path), ExternalTool::readBytes(src));

    FileUtils::deleteFile(final_path);
    EXPECT_FALSE(fs::exists(final_path));

    // openFile returns a plain FILE pointer that the caller must close. A missing file gives null
    // here and no exception, unlike the read functions.
    FILE* f = FileUtils::openFile(src, "rb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(FileUtils::openFile(scratch.file("missing"), "rb"), nullptr);
    // Backslashes stay as they are, in contrast to toPlatformSlashes.
    EXPECT_EQ(FileUtils::toFileStreamPath("a\\b/c"), "a\\b/c");
}
