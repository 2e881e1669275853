/*
 * Checks that the texture cache gives differently spelled paths to one file a single key, and so a
 * single decode and entry. Each test runs on its own fixture object, with a fresh server and a
 * scratch folder that SetUp fills with small images whose widths tell them apart. Tests load by
 * path, which is resolved on disk first, or look up by raw name, which is used as it stands. They
 * then compare Map2D pointers, reference counts and numTextures() to see what was shared, replaced
 * or evicted.
 */
#include "graphics/TextureServer.h"

#include "graphics/Bitmap.h"
#include "graphics/PNGEncoder.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{

// A scratch folder with tex/a.png (4x2 RGB), tex/b.png (2x2 RGB), tex/bad.png (not a PNG).
class TextureServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(dir.file("tex"));
        writePNG("tex/a.png", 4, 2);
        writePNG("tex/b.png", 2, 2);
        dir.write("tex/bad.png", "this is no PNG file");
    }

    void writePNG(const std::string& name, size_t w, size_t h)
    {
        // Three bytes per pixel, matching the channel count given to Bitmap: 4 x 2 pixels take 24
        // bytes.
        std::vector<unsigned char> pixels(w * h * 3, 100);
        PNGEncoder::writePlain(Bitmap(w, h, 3, pixels.data()), dir.file(name));
    }

    // std::filesystem::canonical throws for a file that does not exist, so call this only for
    // names already written. It also resolves links above the scratch folder, so expected keys
    // hold even where the temporary directory is itself a link.
    std::string canonical(const std::string& name)
    {
        return std::filesystem::canonical(dir.file(name)).string();
    }

    ExternalTool::ScratchDir dir;
    TextureServer server;
};

// Turns a throw into a message and flag that one EXPECT_EQ can compare. A call that returns
// normally gives "(no exception)" and -1, which no expected pair uses, so a missing throw fails
// the test. Exceptions of other types pass through to gtest.
template <class F> std::pair<std::string, int> serverErrorOf(F f)
{
    try
    {
        f();
    }
    catch (const TextureServerExcep& e)
    {
        return {e.what(), e.getFlag()};
    }
    return {"(no exception)", -1};
}

} // namespace

TEST_F(TextureServerTest, PathsToOneFileShareOneEntryAndOneDecode)
{
    std::filesystem::create_symlink(dir.file("tex"), dir.file("link"));
    const RefPtr<Map2D> a = server.getTexForPath("", dir.file("tex/a.png"));
    ASSERT_TRUE(a.nonNull());
    EXPECT_EQ(a->width(), 4u);
    // Letter case, "." and "..", a link and a backslash all lead to the same file.
    for (const char* variant :
         {"tex/A.PNG", "TEX/a.png", "tex/./sub/../a.png", "link/A.png", "tex\\a.png"})
    {
        SCOPED_TRACE(variant);
        // The file system looks up "sub" before it applies "..", so the folder has to exist for
        // this spelling to name a file.
        if (std::string(variant).find("sub") != std::string::npos)
            std::filesystem::create_directories(dir.file("tex/sub"));
        EXPECT_EQ(TextureServer::keyForPath(dir.file(variant)), canonical("tex/a.png"));
        EXPECT_TRUE(server.isTextureLoadedForPath(dir.file(variant)));
        // Equal pointers show that the cached map came back; a second decode would have made
        // another object.
        EXPECT_EQ(server.getTexForPath("", dir.file(variant)).getPointer(), a.getPointer());
    }
    EXPECT_EQ(server.numTextures(), 1u);
}

TEST_F(TextureServerTest, ANameThatCouldMeanTwoFilesIsNotGuessed)
{
    // Needs a file system that tells letter case apart; the 1x1 size shows which of the two files
    // was loaded.
    writePNG("tex/A.png", 1, 1);
    // Both exist as written: two files, two entries.
    EXPECT_EQ(server.getTexForPath("", dir.file("tex/a.png"))->width(), 4u);
    EXPECT_EQ(server.getTexForPath("", dir.file("tex/A.png"))->width(), 1u);
    EXPECT_EQ(server.numTextures(), 2u);
    // Matches neither file exactly but both without regard to case. Loading therefore throws with
    // flag 1, while keyForPath, which reports no error, hands the path back unchanged.
    const std::string ambiguous = dir.file("tex/A.PNG");
    EXPECT_EQ(serverErrorOf([&] { server.getTexForPath("", ambiguous); }),
              std::make_pair("More than one file matches '" + ambiguous +
                                 "' without regard to letter case",
                             1));
    EXPECT_EQ(TextureServer::keyForPath(ambiguous), ambiguous);
}

TEST_F(TextureServerTest, UnresolvablePaths)
{
    const std::string missing = dir.file("tex/none.png");
    EXPECT_EQ(serverErrorOf([&] { server.getTexForPath("", missing); }),
              std::make_pair("Could not find file '" + missing + "'", 1));
    EXPECT_EQ(serverErrorOf([&] { server.removeTextureForPath(missing); }),
              std::make_pair("Could not find file '" + missing + "'", 0));
    EXPECT_FALSE(server.isTextureLoadedForPath(missing));
    EXPECT_EQ(TextureServer::keyForPath(missing), missing);
    // The argument loads a.png, which makes the one entry counted below. The insert itself adds
    // nothing and does not throw, because its path leads to no file.
    server.insertTextureForPath(server.getTexForPath("", dir.file("tex/a.png")), missing);
    EXPECT_EQ(server.numTextures(), 1u);
}

TEST_F(TextureServerTest, FailedDecodeWarnsAndLeavesTheMapAlone)
{
    const std::string bad = dir.file("tex/bad.png");
    testing::internal::CaptureStdout();
    // serverErrorOf catches the exception, so the capture started above is still ended and read
    // after the failed load.
    const auto error = serverErrorOf([&] { server.getTexForPath("", bad); });
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Warning: failed to decode texture '" + canonical("tex/bad.png") + "'.\n");
    EXPECT_EQ(error.second, 0);
    EXPECT_NE(error.first, "(no exception)");
    EXPECT_FALSE(server.isTextureLoadedForPath(bad));
    EXPECT_EQ(server.numTextures(), 0u);
}

TEST_F(TextureServerTest, RawNames)
{
    const RefPtr<Map2D> a = server.getTexForPath("", dir.file("tex/a.png"));
    // The suffix makes a key that names no file, which a lookup by path could not resolve.
    const std::string raw = canonical("tex/a.png") + "_scalar";
    EXPECT_FALSE(server.isTextureLoadedForRawName(raw));
    EXPECT_EQ(serverErrorOf([&] { server.getTexForRawName(raw); }),
              std::make_pair("key '" + raw + "' not found", 0));
    server.insertTextureForRawName(a, raw);
    EXPECT_TRUE(server.isTextureLoadedForRawName(raw));
    EXPECT_EQ(server.getTexForRawName(raw).getPointer(), a.getPointer());
    // A raw name is a key as given, never resolved.
    EXPECT_FALSE(server.isTextureLoadedForRawName(dir.file("tex/./a.png")));
    // Loading by path stored the entry under the canonical path, so that exact text also works as
    // a raw name.
    EXPECT_TRUE(server.isTextureLoadedForRawName(canonical("tex/a.png")));
}

TEST_F(TextureServerTest, InsertReplacesAndReleasesTheEarlierEntry)
{
    RefPtr<Map2D> a = server.getTexForPath("", dir.file("tex/a.png"));
    RefPtr<Map2D> b = server.getTexForPath("", dir.file("tex/b.png"));
    const Map2D* a_ptr = a.getPointer();
    // One reference is the local variable, the other is the server's entry.
    EXPECT_EQ(a->getRefCount(), 2);
    // No file is spelled "A.png" here, so the path resolves to a.png and the insert replaces that
    // entry. The server's reference to the old map goes, leaving a count of 1.
    server.insertTextureForPath(b, dir.file("tex/A.png"));
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(server.getTexForPath("", dir.file("tex/a.png")).getPointer(), b.getPointer());
    EXPECT_NE(a_ptr, b.getPointer());
    server.removeTextureForPath(dir.file("tex/a.png"));
    EXPECT_FALSE(server.isTextureLoadedForPath(dir.file("tex/a.png")));
    server.removeTextureForPath(dir.file("tex/a.png")); // no entry: nothing to do
}

TEST_F(TextureServerTest, RemovingUnusedTexturesKeepsHeldAndKeptOnes)
{
    RefPtr<Map2D> held = server.getTexForPath("", dir.file("tex/a.png"));
    // The returned reference dies at the end of the statement, so only the server holds b.png and
    // it counts as unused.
    server.getTexForPath("", dir.file("tex/b.png"));
    writePNG("tex/c.png", 1, 1);
    server.getTexForPath("", dir.file("tex/c.png"));
    ASSERT_EQ(server.numTextures(), 3u);

    // The names to keep are compared as keys, hence the canonical path. a.png survives because it
    // is held, c.png because it is listed, and b.png is neither.
    server.removeUnusedTexturesExcept({canonical("tex/c.png")});
    EXPECT_TRUE(server.isTextureLoadedForPath(dir.file("tex/a.png")));
    EXPECT_FALSE(server.isTextureLoadedForPath(dir.file("tex/b.png")));
    EXPECT_TRUE(server.isTextureLoadedForPath(dir.file("tex/c.png")));

    // The list applied to the previous call alone, so c.png is now evicted too.
    server.removeUnusedTextures();
    EXPECT_TRUE(server.isTextureLoadedForPath(dir.file("tex/a.png")));
    EXPECT_FALSE(server.isTextureLoadedForPath(dir.file("tex/c.png")));

    held.setNull();
    server.removeUnusedTextures();
    EXPECT_EQ(server.numTextures(), 0u);
}

TEST_F(TextureServerTest, ThreadsAskingForOneFileShareOneDecode)
{
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates under them.
    std::vector<RefPtr<Map2D>> got(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back(
            [&, i]
            {
                const char* variant = i % 2 ? "tex/A.png" : "tex/a.png";
                // The reference must be stored before the eviction below, or another thread could
                // drop the entry and force a second decode.
                got[i] = server.getTexForPath("", dir.file(variant));
                server.removeUnusedTexturesExcept({});
                server.isTextureLoadedForPath(dir.file("tex/b.png"));
            });
    for (std::thread& t : threads)
        t.join();
    // Every thread held its reference while evicting, so the first decode is the only one.
    for (const RefPtr<Map2D>& p : got)
        EXPECT_EQ(p.getPointer(), got[0].getPointer());
    EXPECT_EQ(server.numTextures(), 1u);
}
