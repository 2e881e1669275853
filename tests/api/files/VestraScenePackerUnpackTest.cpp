/*
 * Checks how zip archives are extracted, summed and unpacked into folders, using the shared
 * archives that zipFixture names. Tests that unpack write into scratch folders of their own, then
 * compare returned paths, file contents and the tree left on disk. Failures are matched by
 * exception type through errorOf, mostly down to the exact message. The expected checksums and one
 * compressed size are computed by Python during the run, so /usr/bin/python3 must be able to
 * import xxhash.
 */
#include "api/files/VestraScenePacker.h"

#include "api/host/ProgressListener.h"
#include "foundation/FileUtils.h"
#include "tests/api/files/ZipFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Keeps the reported values in call order, so a test can compare the whole sequence, including how
// many calls were made.
class RecordingListener : public Vestra::ProgressListener
{
public:
    void progress(float fraction_done) override { fractions.push_back(fraction_done); }
    std::vector<float> fractions;
};

std::string readFile(const std::string& path)
{
    // Binary mode keeps line ends and zero bytes as they are on disk. A file that can't be opened
    // reads as "", the same as an empty one, so existence has to be checked separately.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Every path below dir, relative to it, in sorted order.
std::vector<std::string> treeOf(const std::string& dir)
{
    std::vector<std::string> out;
    // The directory iterator throws on a missing folder; here a missing folder counts as an empty
    // tree.
    if (!std::filesystem::exists(dir))
        return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        out.push_back(std::filesystem::relative(e.path(), dir).string());
    // Directory iteration has no defined order, so the list is sorted before tests compare it with
    // literals.
    std::sort(out.begin(), out.end());
    return out;
}

// Catches just the packer's own exception type; another type escapes and fails the calling test,
// and a call that succeeds yields "(no exception)".
std::string extractError(const std::string& archive, const std::string& dest)
{
    return errorOf<VestraScenePackerExcep>(
        [&] { VestraScenePacker::extractZip(archive, dest, nullptr); });
}

// The sums as Python's zipfile and xxhash compute them.
std::string pythonSums(const std::string& archive)
{
    // Prints one "name sum" line for each entry that isn't a folder, in the order of the archive's
    // directory. The checksum test builds its own text in the same format, and the seed of 1 must
    // match the packer's.
    const ExternalTool::Result r = ExternalTool::run(
        "/usr/bin/python3 -c \"import sys, zipfile, xxhash\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for i in z.infolist():\n"
        "    if not i.filename.endswith('/'):\n"
        "        print(i.filename, xxhash.xxh64(z.read(i), seed=1).intdigest())\n\" '" +
        archive + "'");
    // An ASSERT would not compile here, because it returns without a value. After a failure the
    // caller still gets whatever was printed.
    EXPECT_EQ(r.exit_status, 0);
    return r.output;
}

// An entry's compressed size as Python's zipfile reads it.
std::string compressedSize(const std::string& archive, const std::string& entry)
{
    // Takes a fixture name rather than a path, unlike pythonSums. end='' leaves out the newline,
    // since the number is spliced into the middle of an expected message.
    const ExternalTool::Result r = ExternalTool::run(
        "/usr/bin/python3 -c \"import sys, zipfile\n"
        "print(zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2]).compress_size, end='')\" '" +
        zipFixture(archive) + "' '" + entry + "'");
    EXPECT_EQ(r.exit_status, 0);
    return r.output;
}

} // namespace

TEST(VestraScenePackerUnpack, ExtractsFilesAndFoldersWithProgressBelowOne)
{
    ExternalTool::ScratchDir dest;
    RecordingListener listener;
    VestraScenePacker::extractZip(zipFixture("good.zip"), dest.path(), &listener);

    EXPECT_EQ(treeOf(dest.path()),
              (std::vector<std::string>{"a.png", "empty.txt", "scene.vrs", "sub", "sub/b.txt"}));
    EXPECT_EQ(readFile(dest.file("scene.vrs")), "<scene>\n</scene>\n");
    EXPECT_EQ(readFile(dest.file("sub/b.txt")), "below");
    EXPECT_EQ(readFile(dest.file("a.png")).size(), 256u * 40u);
    // A missing file would read as empty too; the tree comparison above is what proves that
    // empty.txt was created.
    EXPECT_EQ(readFile(dest.file("empty.txt")), "");
    // Five entries: 0, then after each entry but the last.
    EXPECT_EQ(listener.fractions, (std::vector<float>{0.f, 0.2f, 0.4f, 0.6f, 0.8f}));
}

TEST(VestraScenePackerUnpack, KeepsFilesThatAlreadyExist)
{
    ExternalTool::ScratchDir dest;
    dest.write("scene.vrs", "mine");
    // A dangling link must be kept too, not written through.
    const std::string elsewhere = dest.file("elsewhere.txt");
    // The link sits where the archive's empty.txt belongs, and its target doesn't exist. A check
    // that follows links would take the name for free, and opening it for writing would create
    // elsewhere.txt.
    std::filesystem::create_symlink(elsewhere, dest.file("empty.txt"));
    VestraScenePacker::extractZip(zipFixture("good.zip"), dest.path(), nullptr);
    EXPECT_EQ(readFile(dest.file("scene.vrs")), "mine");
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    // Keeping existing files must not stop the remaining entries from being extracted.
    EXPECT_EQ(readFile(dest.file("sub/b.txt")), "below");
}

TEST(VestraScenePackerUnpack, RefusesHostileArchivesBeforeWritingAnything)
{
    struct Case
    {
        const char* archive;
        std::string message; // with ARCHIVE standing for the archive's path
    };
    // The ratio case declares 67108865 bytes, which is 64 MiB plus one, so it lies just past the
    // size that the 64 MiB zeros test expects to unpack.
    const Case cases[] = {
        {"dotdot.zip", "Invalid path '../x' in 'ARCHIVE'."},
        {"inner_dotdot.zip", "Invalid path 'sub/../../x' in 'ARCHIVE'."},
        {"absolute.zip", "Invalid path '/etc/x' in 'ARCHIVE'."},
        {"drive.zip", "Invalid path 'C:/x' in 'ARCHIVE'."},
        {"backslash.zip", "Invalid path 'sub\\..\\..\\x' in 'ARCHIVE'."},
        {"link.zip", "Symbolic link 'link' in 'ARCHIVE' is not allowed."},
        {"dup.zip", "Entry 'a.txt' occurs more than once in 'ARCHIVE'."},
        {"bomb.zip", "Unpacked size of zip file 'ARCHIVE' is too large."},
        {"total_bomb.zip", "Unpacked size of zip file 'ARCHIVE' is too large."},
        {"ratio_bomb.zip", "Entry 'big.bin' in zip file 'ARCHIVE' inflates " +
                               compressedSize("ratio_bomb.zip", "big.bin") +
                               " bytes to 67108865, more than 200 times."},
        {"many.zip", "Too many entries in zip file 'ARCHIVE'."},
        // minizip takes an end record at offset 0 for no end record at all, so an archive
        // without entries fails to open rather than at its first entry.
        {"no_entries.zip", "Failed to open zip file at 'ARCHIVE'."},
        {"not_there.zip", "Failed to open zip file at 'ARCHIVE'."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.archive);
        ExternalTool::ScratchDir parent;
        // The target folder doesn't exist yet, so an empty parent afterwards shows that not even
        // the folder was made.
        const std::string dest = parent.file("out");
        const std::string archive = zipFixture(c.archive);
        std::string expected = c.message;
        // Replaces the 7 characters of the placeholder. Every message in the table must contain
        // it, since replace throws when find returns npos.
        expected.replace(expected.find("ARCHIVE"), 7, archive);
        EXPECT_EQ(extractError(archive, dest), expected);
        EXPECT_EQ(treeOf(parent.path()), std::vector<std::string>{});

        // Checksumming and unpackArchive must refuse the archive with the same message as
        // extractZip, so the three entry points can't drift apart.
        std::vector<std::pair<std::string, uint64_t>> sums;
        EXPECT_EQ(errorOf<VestraScenePackerExcep>(
                      [&] { VestraScenePacker::computeZipChecksums(archive, sums); }),
                  expected);
        EXPECT_EQ(errorOf<VestraScenePackerExcep>(
                      [&] { VestraScenePacker::unpackArchive(archive, parent.path()); }),
                  expected);
        EXPECT_EQ(treeOf(parent.path()), std::vector<std::string>{});
    }
}

TEST(VestraScenePackerUnpack, CorruptDataFailsAtTheEntrysCloseAndLeavesNothingOfIt)
{
    ExternalTool::ScratchDir dest;
    const std::string archive = zipFixture("bad_crc.zip");
    // An entry's CRC can be judged only after its data has been read to the end, so output may
    // already be on disk when the error comes. The empty tree shows that it was removed.
    EXPECT_EQ(extractError(archive, dest.path()),
              "Failed to go to close file in '" + archive + "'.");
    EXPECT_EQ(treeOf(dest.path()), std::vector<std::string>{});

    // unpackArchive made the folder, so it takes the folder away again.
    ExternalTool::ScratchDir base;
    EXPECT_EQ(errorOf<VestraScenePackerExcep>(
                  [&] { VestraScenePacker::unpackArchive(archive, base.path()); }),
              "Failed to go to close file in '" + archive + "'.");
    EXPECT_EQ(treeOf(base.path()), std::vector<std::string>{});
}

// Up to the size where the ratio is judged, an entry may inflate as far as it likes.
TEST(VestraScenePackerUnpack, AnEntryOfExactly64MiBOfZerosUnpacks)
{
    ExternalTool::ScratchDir dest;
    VestraScenePacker::extractZip(zipFixture("zeros_64mb.zip"), dest.path(), nullptr);
    // 64 << 20 is 67108864, one byte less than the entry refused in ratio_bomb.zip; together the
    // two tests fix the boundary.
    EXPECT_EQ(std::filesystem::file_size(dest.file("zeros.bin")), uint64_t(64) << 20);
}

TEST(VestraScenePackerUnpack, ChecksumsMatchPythonsAndSkipFolders)
{
    const std::string archive = zipFixture("good.zip");
    std::vector<std::pair<std::string, uint64_t>> sums;
    VestraScenePacker::computeZipChecksums(archive, sums);
    std::string ours;
    for (const auto& s : sums)
        ours += s.first + " " + std::to_string(s.second) + "\n";
    // One text comparison covers names, sums and order at once.
    EXPECT_EQ(ours, pythonSums(archive));
    // Five entries less the folder "sub" leaves four. The count also catches the case where both
    // texts are empty.
    EXPECT_EQ(sums.size(), 4u);
}

TEST(VestraScenePackerUnpack, UnpackingTwiceReusesTheFolder)
{
    ExternalTool::ScratchDir base;
    // good.zip holds an empty file: its folder must still be recognised.
    const std::string archive = zipFixture("good.zip");
    const std::string first = VestraScenePacker::unpackArchive(archive, base.path());
    EXPECT_EQ(first, base.path() + "/good");
    // Taken before the second call, to show that reuse leaves the file's time stamp alone.
    const auto mtime = std::filesystem::last_write_time(first + "/scene.vrs");
    base.write("good/extra.txt", "extra files do not matter");
    const std::string second = VestraScenePacker::unpackArchive(archive, base.path());
    EXPECT_EQ(second, first);
    EXPECT_EQ(std::filesystem::last_write_time(first + "/scene.vrs"), mtime);
    EXPECT_EQ(treeOf(base.path()).front(), "good");
    EXPECT_EQ(treeOf(base.path()).size(), 7u); // good, and six paths below it

    // A changed file below a subfolder is compared too.
    base.write("good/sub/b.txt", "changed");
    // "good" no longer matches the archive and good_1 doesn't exist yet, so the files go there.
    EXPECT_EQ(VestraScenePacker::unpackArchive(archive, base.path()), base.path() + "/good_1");
}

TEST(VestraScenePackerUnpack, ArchivesOfOneNameGetNumberedFolders)
{
    ExternalTool::ScratchDir base;
    const std::string a =
        VestraScenePacker::unpackArchive(zipFixture("first/scene.pvrs"), base.path());
    // Same stem but different contents: "scene" is taken by the first archive, so the search moves
    // on to scene_1.
    const std::string b =
        VestraScenePacker::unpackArchive(zipFixture("second/scene.pvrs"), base.path());
    EXPECT_EQ(a, base.path() + "/scene");
    EXPECT_EQ(b, base.path() + "/scene_1");
    EXPECT_EQ(readFile(b + "/scene.vrs"), "<scene>two</scene>\n");
    // A changed file makes the folder another archive's.
    base.write("scene/scene.vrs", "edited");
    EXPECT_EQ(VestraScenePacker::unpackArchive(zipFixture("first/scene.pvrs"), base.path()),
              base.path() + "/scene_2");
    // The search passes the edited "scene" and stops at scene_1, which still matches, although
    // scene_2 exists by now.
    EXPECT_EQ(VestraScenePacker::unpackArchive(zipFixture("second/scene.pvrs"), base.path()),
              base.path() + "/scene_1");
}

TEST(VestraScenePackerUnpack, FolderNameIsTheTrimmedStem)
{
    ExternalTool::ScratchDir base;
    // The stem is "my scene " with a trailing space, which must not end up in the folder name.
    EXPECT_EQ(VestraScenePacker::unpackArchive(zipFixture("my scene .pvrs"), base.path()),
              base.path() + "/my scene");
}

TEST(VestraScenePackerUnpack, RefusesStemsThatNameNoFolderOfTheirOwn)
{
    // Without ".pvrs" these names leave "..", ".", nothing and a single space that trims to
    // nothing. The first two would mean the parent of the base folder and the base folder itself.
    for (const char* name : {"...pvrs", "..pvrs", ".pvrs", " .pvrs"})
    {
        SCOPED_TRACE(name);
        ExternalTool::ScratchDir base;
        const std::string archive = zipFixture(name);
        EXPECT_EQ(errorOf<VestraScenePackerExcep>(
                      [&] { VestraScenePacker::unpackArchive(archive, base.path()); }),
                  "Invalid archive name '" + archive + "'.");
        EXPECT_EQ(treeOf(base.path()), std::vector<std::string>{});
    }
}

TEST(VestraScenePackerUnpack, GivesUpWhenAllHundredFoldersHoldOtherFiles)
{
    ExternalTool::ScratchDir base;
    base.write("three", "a file, not a folder");
    const std::string archive = zipFixture("three.zip");
    // An existing candidate that is not a folder ends the call with the listing's error.
    EXPECT_NE(errorOf<FileUtils::FileUtilsExcep>(
                  [&] { VestraScenePacker::unpackArchive(archive, base.path()); }),
              "(no exception)");
    // The plain file has to go first, because the loop creates a folder of the same name at k = 0.
    std::filesystem::remove(base.file("three"));
    // Fills all 100 candidates, "three" and three_1 to three_99. They are empty, so none matches
    // the archive and none is free.
    for (int k = 0; k <= 99; ++k)
        std::filesystem::create_directory(
            base.file(k == 0 ? "three" : "three_" + std::to_string(k)));
    EXPECT_EQ(errorOf<VestraScenePackerExcep>(
                  [&] { VestraScenePacker::unpackArchive(archive, base.path()); }),
              "Failed to make a directory to unpack archive.");
}
