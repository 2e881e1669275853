/*
 * Tests how scrambled resource files are read, how they are found by a hash of their file name,
 * and how names marked with '$' are replaced by hashed ones. The first tests write small files
 * into a scratch directory and read them back; the later ones examine what the build staged and
 * run the resource tool itself. Name expansion records its results in a map that the caller passes
 * in, so collisions are noticed across calls and across texts for as long as the same map is used.
 */
#include "renderer/shaders/ObsResources.h"

#include "renderer/shaders/HashedName.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/renderer/shaders/HashedNameCollision.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringScrambler.h"
#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace
{

// Copies the words in the machine's own byte order, four bytes each, giving the byte image that
// the tests write as a resource file.
std::string wordsAsBytes(const std::vector<uint32_t>& words)
{
    std::string bytes(words.size() * 4, '\0');
    // With no words, data() may be null, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (!bytes.empty())
        std::memcpy(&bytes[0], words.data(), bytes.size());
    return bytes;
}

// Turns a Vestra::Exception into its text so that tests can compare messages. A call that throws
// nothing yields a marker string, which then fails the comparison visibly; exceptions of unrelated
// types pass through to the test framework.
std::string messageOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "(no exception)";
}

TEST(ObsResourcesTest, DecodesScrambledFilesAndRefusesDamagedOnes)
{
    ExternalTool::ScratchDir dir;
    // "hello" scrambles to two data words and the length word: a 12-byte file.
    const std::vector<uint32_t> hello = StringScrambler::scramble("hello");
    ASSERT_EQ(3u, hello.size());
    const std::string good = dir.write("good", wordsAsBytes(hello));
    EXPECT_EQ("hello", readObsResourceFile(good));

    // Ten bytes leave a remainder of two when divided into four-byte words, so the file is refused
    // for its length, before decoding.
    const std::string ten = dir.write("ten", "0123456789");
    EXPECT_EQ("invalid file length for file '" + ten + "'",
              messageOf([&] { readObsResourceFile(ten); }));
    // Three words whose length word claims more than two data words hold.
    std::vector<uint32_t> bad = hello;
    // The length word comes last, so back() fetches it. Nine characters need three data words,
    // while the two kept from "hello" hold at most eight bytes.
    bad[2] = StringScrambler::scramble("123456789").back();
    const std::string damaged = dir.write("damaged", wordsAsBytes(bad));
    EXPECT_EQ("String decode error", messageOf([&] { readObsResourceFile(damaged); }));
    // Zero is a multiple of four, so an empty file gets past the length check and fails in
    // decoding instead, having no length word.
    const std::string empty = dir.write("empty", "");
    EXPECT_EQ("String decode error", messageOf([&] { readObsResourceFile(empty); }));

    const std::string missing = dir.file("missing");
    const std::string message = messageOf([&] { readObsResourceFile(missing); });
    // Position 0 means that the message starts with this text. What follows is left open, and the
    // next check just requires that something does.
    EXPECT_EQ(0u, message.find("Could not open '" + missing + "' for reading: ")) << message;
    EXPECT_GT(message.size(), ("Could not open '" + missing + "' for reading: ").size());
}

TEST(ObsResourcesTest, ResourcesAreNamedByTheHashOfTheirFileName)
{
    ExternalTool::ScratchDir dir;
    const std::string hex = StringUtils::toHexString(obsFileNameHash("c.txt"));
    EXPECT_EQ(dir.path() + "/data/obs/" + hex, obsResourcePath(dir.path(), "c.txt"));
    // The data/obs directory must exist before the resource is written into it under its hashed
    // name.
    FileUtils::createDirsForPath(obsResourcePath(dir.path(), "c.txt"));
    dir.write("data/obs/" + hex, wordsAsBytes(StringScrambler::scramble("the text")));
    // Directory parts are dropped before hashing, with either kind of slash, so the three
    // spellings lead to the same file.
    for (const char* name : {"c.txt", "a/b/c.txt", "a\\b\\c.txt"})
        EXPECT_EQ("the text", loadObsResource(dir.path(), name)) << name;
    const std::string missing = messageOf([&] { loadObsResource(dir.path(), "d.txt"); });
    // The message gives the hashed path that was tried, not the name the caller asked for.
    EXPECT_EQ(0u, missing.find("Could not open '" + obsResourcePath(dir.path(), "d.txt") + "'"));
}

TEST(ObsResourcesTest, MarkedNamesAreHashedAndCollisionsRefused)
{
    std::map<std::string, std::string> seen;
    // A '$' counts as a mark just where a name follows it directly. Those before ')' or a space
    // and the one at the end stay as they are, and the unmarked "int" is left alone.
    EXPECT_EQ("float " + hashedName("f_int_") + "(int $); $ " + hashedName("_x1") + "$",
              expandHashedNameMarks("float $f_int_(int $); $ $_x1$", seen));
    // One entry for each of the two names; the '$' signs that stayed added nothing.
    EXPECT_EQ(2u, seen.size());
    // A name marked again is no collision; one with the same hashed form is.
    const auto& pair = hashedNameCollision();
    // Enters the first name of the pair into the same map, without which the second name below
    // would have nothing to collide with.
    expandHashedNameMarks("$" + pair.first + " $f_int_", seen);
    // The message puts the name already recorded first and the newly met one second.
    EXPECT_EQ("Hashed name collision between '" + pair.first + "' and '" + pair.second + "'.",
              messageOf([&] { expandHashedNameMarks("$" + pair.second, seen); }));
    // Names the renamer keeps are never hashed in generated code: marking one is a mistake.
    for (const char* kept : {"vec3", "e12", "tuple_3", "FullHitInfo"})
        EXPECT_EQ(std::string("'") + kept + "' is never renamed: write it without '$'.",
                  messageOf([&] { expandHashedNameMarks(std::string("$") + kept, seen); }));
}

// The build staged every text of data/gpu/ and the standard library; each reads back as its
// source (marks hashed), and the checksum list matches the files.
TEST(ObsResourcesTest, StagedResourcesReadBackAsTheirSources)
{
    const std::string resources = PlatformUtils::getResourceDirectoryPath();
    const std::vector<std::string> texts =
        FileUtils::getFilesInDirFullPaths(VESTRA_SOURCE_DIR "/data/gpu");
    // With an empty list the loop below would pass without having compared anything.
    ASSERT_FALSE(texts.empty());
    // One map serves all the source texts, so two names from different files that hash alike would
    // also be caught here.
    std::map<std::string, std::string> seen;
    for (const std::string& source : texts)
    {
        SCOPED_TRACE(source);
        std::string text;
        FileUtils::readEntireFile(source, text);
        const std::string staged = loadObsResource(resources, FileUtils::getFilename(source));
        // The build writes the material look-up tables and the noise tables into the support
        // code at its two markers.
        if (FileUtils::getFilename(source) != "sorrel_opencl_support_code.cl")
        {
            EXPECT_EQ(expandHashedNameMarks(text, seen), staged);
            continue;
        }
        const std::string material_marker = "// @MATERIAL_TABLES@";
        const std::string noise_marker = "// @NOISE_TABLES@";
        const size_t at = text.find(material_marker), noise_at = text.find(noise_marker);
        ASSERT_NE(at, std::string::npos);
        ASSERT_NE(noise_at, std::string::npos);
        // The order matters for the cutting below: were the noise marker first, the unsigned
        // length of the middle part would wrap around.
        ASSERT_LT(at, noise_at);
        // The text is cut at the markers into head, middle and tail, and each piece is expanded on
        // its own, as the marker lines themselves do not occur in the staged text.
        const std::string head = expandHashedNameMarks(text.substr(0, at), seen);
        const size_t middle_start = at + material_marker.size();
        const std::string middle =
            expandHashedNameMarks(text.substr(middle_start, noise_at - middle_start), seen);
        const std::string tail =
            expandHashedNameMarks(text.substr(noise_at + noise_marker.size()), seen);
        // Strictly greater, because the inserted tables must add length. It also keeps the
        // subtraction for the tail below from wrapping.
        ASSERT_GT(staged.size(), head.size() + middle.size() + tail.size());
        EXPECT_EQ(staged.substr(0, head.size()), head);
        EXPECT_EQ(staged.substr(staged.size() - tail.size()), tail);
        // The middle is searched for rather than compared at a fixed place, since its offset
        // depends on the length of the tables written before it.
        EXPECT_NE(staged.find(middle), std::string::npos);
        for (const char* table :
             {"float lookupGrid64A[4096]", "float lookupGrid64B[4096]", "float lookupGrid32[1024]",
              "float lookupGrid32x16[16384]", "uchar vestra_noise_perm_x[256]",
              "uchar vestra_noise_perm_y[256]", "uchar vestra_noise_perm_z[256]",
              "uchar vestra_noise_perm_w[256]", "float vestra_noise_cell_values[256]"})
            EXPECT_NE(staged.find(std::string("__constant ") + table + " = {"), std::string::npos)
                << table;
        // The markers must have been replaced, not merely followed by the tables. Leaving the
        // comment slashes out of the search finds a leftover marker in any spacing.
        EXPECT_EQ(staged.find("@MATERIAL_TABLES@"), std::string::npos);
        EXPECT_EQ(staged.find("@NOISE_TABLES@"), std::string::npos);
    }
    const std::string stdlib = VESTRA_SOURCE_DIR "/data/VSL_stdlib.txt";
    // Runs when the source tree has the library text. That text is staged twice, once in plain
    // form and once scrambled under its hashed name, and both must equal the source with no
    // expansion of marks.
    if (FileUtils::fileExists(stdlib))
    {
        std::string text, plain;
        FileUtils::readEntireFile(stdlib, text);
        FileUtils::readEntireFile(resources + "/VSL_stdlib.txt", plain);
        EXPECT_EQ(text, plain);
        EXPECT_EQ(text, loadObsResource(resources, "VSL_stdlib.txt"));
    }
    // Run from the resource directory so that relative paths in the list resolve there. With
    // --strict, badly formed lines also make the exit status non-zero, and 2>&1 brings error text
    // into the output shown on failure.
    const ExternalTool::Result r = ExternalTool::run(
        "cd '" + resources + "' && sha256sum --check --strict data/obs_checksums.sha256 2>&1");
    EXPECT_EQ(0, r.exit_status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(": OK")) << r.output;
}

// The tool writes nothing when two marked names of its texts meet.
TEST(ObsResourcesTest, ToolRefusesCollidingTexts)
{
    ExternalTool::ScratchDir dir;
    const auto& pair = hashedNameCollision();
    // The two names that hash alike sit in separate files, so the tool can notice the collision
    // only by comparing names across its inputs.
    const std::string a = dir.write("a.cl", "int $" + pair.first + ";\n");
    const std::string b = dir.write("b.cl", "int $" + pair.second + ";\n");
    const std::string out = dir.path() + "/out";
    const ExternalTool::Result r =
        ExternalTool::run(std::string(VESTRA_MAKE_OBS_RESOURCES) + " '" + out + "' '" + out +
                          "/list' obs-marked:" + a + " obs-marked:" + b + " 2>&1");
    EXPECT_EQ(1, r.exit_status);
    // Neither the checksum list nor the first text may be left behind, although that text has no
    // collision within itself.
    EXPECT_FALSE(FileUtils::fileExists(out + "/list"));
    EXPECT_FALSE(FileUtils::fileExists(obsResourcePath(out, "a.cl")));
    // Apart they are written, and one at a fixed path reads back by that path.
    const ExternalTool::Result ok =
        ExternalTool::run(std::string(VESTRA_MAKE_OBS_RESOURCES) + " '" + out + "' '" + out +
                          "/list' obs-marked:" + a + " fixed:" + b + "=data/B 2>&1");
    ASSERT_EQ(0, ok.exit_status) << ok.output;
    EXPECT_EQ("int " + hashedName(pair.first) + ";\n", loadObsResource(out, "a.cl"));
    // The text at the fixed path is still scrambled, as it is read with the decoding reader, but
    // its '$' is kept.
    EXPECT_EQ("int $" + pair.second + ";\n", readObsResourceFile(out + "/data/B"));
}

} // namespace
