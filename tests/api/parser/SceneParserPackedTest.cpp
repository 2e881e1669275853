/*
 * Checks how a scene file that includes a zipped scene is parsed, from unpacking on disk to the
 * resulting nodes or error text. The fixture points XDG_DATA_HOME at a scratch directory, builds
 * archives with Python and parses a small scene that includes them. Successful parses are judged
 * by the mesh node found and the folders left behind, failing ones by their message. The
 * environment variable belongs to the whole process, so it is set before a parse and put back
 * after each test.
 */
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/parser/SceneParser.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Vestra::SceneParser;
using Vestra::String;

// The app-data folder of these tests lives in the scratch directory.
class SceneParserPackedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The value is copied into old_value before setenv runs, because setenv may invalidate the
        // pointer that getenv returned.
        const char* old = std::getenv("XDG_DATA_HOME");
        // A variable that is set but empty still counts as set, so TearDown restores it as empty
        // instead of removing it.
        had_old = old != nullptr;
        if (had_old)
            old_value = old;
        setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
        dir.write("inifile.xml", "<config><renderer_settings/></config>");
    }
    void TearDown() override
    {
        if (had_old)
            setenv("XDG_DATA_HOME", old_value.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    // A zip made by Python's zipfile from name=text pairs.
    std::string zip(const std::string& name, const std::string& entries_py)
    {
        // The entries text lands inside a double-quoted command argument, so its Python strings
        // use single quotes; a double quote in it would end the argument early.
        const std::string path = dir.file(name);
        const ExternalTool::Result r =
            ExternalTool::run("/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('" + path +
                              "', 'w', zipfile.ZIP_DEFLATED); [z.writestr(k, v) for k, v "
                              "in " +
                              entries_py + "]; z.close()\"");
        // An ASSERT cannot be used here because the function returns a value, so a failed run is
        // recorded and the test goes on.
        EXPECT_EQ(r.exit_status, 0) << r.output;
        return path;
    }

    Vestra::SceneNodeRootRef parse(const std::string& body)
    {
        // The fixed name matters: the unpacking test parses scene.vrs a second time with another
        // parser.
        const std::string scene = dir.write("scene.vrs", "<scene>" + body + "</scene>");
        return parser.parseSceneFile(String(scene), {String(dir.path()), String(dir.path())},
                                     String());
    }

    // Returns the parser's message, or a marker text when nothing was thrown, so a missing
    // exception shows up in the comparison.
    std::string failure(const std::string& body)
    {
        try
        {
            parse(body);
        }
        catch (const SceneParserExcep& e)
        {
            return e.what();
        }
        return "no exception";
    }

    ExternalTool::ScratchDir dir;
    SceneParser parser;
    bool had_old = false;
    std::string old_value;
};

TEST_F(SceneParserPackedTest, APackedSceneUnpacksIntoTheAppDataFolderAndParses)
{
    // Of the four backslashes C++ leaves two, the quoted shell argument one, and Python then reads
    // a line break, so tri.obj has one statement per line.
    zip("p.pvrs", "[('p.vrs', '<scenedata><mesh><name>m</name><uid>5</uid><external><path>"
                  "tri.obj</path></external></mesh></scenedata>'), ('tri.obj', 'v 0 0 0\\\\nv 1 "
                  "0 0\\\\nv 0 1 0\\\\nf 1 2 3\\\\n')]");
    const std::string include = "<include><pathname>p.pvrs</pathname></include>";
    const Vestra::SceneNodeRootRef root = parse(include);
    // The mesh has uid 5 in the packed file and is looked up as 10000005, so ids of this include
    // are shifted by 10000000.
    const Vestra::SceneNode* mesh = root->findNode(10000005);
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(static_cast<const Vestra::SceneNodeMesh*>(mesh)->mesh.nonNull());
    const std::string unpacked = dir.file("data/Vestra Renderer/unpacked_scenes");
    size_t folders = 0;
    for (const auto& e : std::filesystem::directory_iterator(unpacked))
    {
        ++folders;
        EXPECT_TRUE(std::filesystem::exists(e.path() / "p.vrs"));
    }
    EXPECT_EQ(folders, 1u);

    // A second parse finds the same files and reuses their folder.
    SceneParser again;
    const std::string scene = dir.file("scene.vrs");
    again.parseSceneFile(String(scene), {String(dir.path()), String(dir.path())}, String());
    folders = 0;
    for (const auto& e : std::filesystem::directory_iterator(unpacked))
        folders += e.is_directory() ? 1 : 0;
    EXPECT_EQ(folders, 1u);
}

TEST_F(SceneParserPackedTest, ParsesAtOnceEachReadAWholeFolder)
{
    // The Python list is left open here so that the padding entries can be appended; the closing
    // bracket is added when the zip is made.
    std::string entries = "[('p.vrs', '<scenedata><mesh><name>m</name><uid>5</uid><external><path>"
                          "tri.obj</path></external></mesh></scenedata>'), ('tri.obj', 'v 0 0 "
                          "0\\\\nv 1 0 0\\\\nv 0 1 0\\\\nf 1 2 3\\\\n')";
    // Enough bulk that an unpack takes a while.
    for (int i = 0; i < 40; ++i)
        entries += ", ('pad" + std::to_string(i) + ".bin', 'x' * 200000)";
    zip("p.pvrs", entries + "]");
    const std::string scene =
        dir.write("scene.vrs", "<scene><include><pathname>p.pvrs</pathname></include></scene>");
    // Sized before any thread starts, so each thread writes only its own slot and no lock is
    // needed.
    std::vector<std::string> results(6);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back(
            [&, t]
            {
                // An exception that leaves a thread function ends the process through
                // std::terminate, so the parser's exception is stored as a result text.
                try
                {
                    SceneParser p;
                    const Vestra::SceneNodeRootRef root = p.parseSceneFile(
                        String(scene), {String(dir.path()), String(dir.path())}, String());
                    const Vestra::SceneNode* mesh = root->findNode(10000005);
                    results[t] =
                        mesh != nullptr &&
                                static_cast<const Vestra::SceneNodeMesh*>(mesh)->mesh.nonNull()
                            ? "ok"
                            : "no mesh";
                }
                catch (const SceneParserExcep& e)
                {
                    results[t] = e.what();
                }
            });
    // Joining comes before the results are read and before TearDown changes the environment the
    // parsers depend on.
    for (std::thread& t : threads)
        t.join();
    for (const std::string& r : results)
        EXPECT_EQ(r, "ok");
}

TEST_F(SceneParserPackedTest, APackedSceneNamesNothingOutsideItsFolder)
{
    // This is a valid mesh in the scratch root. From data/Vestra Renderer/unpacked_scenes and the
    // scene's own folder, four steps up lead exactly here, so the refusal is not caused by a
    // missing file.
    dir.write("secret.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    zip("evil.pvrs", "[('e.vrs', '<scenedata><mesh><name>m</name><external><path>../../../../"
                     "secret.obj</path></external></mesh></scenedata>')]");
    const std::string m = failure("<include><pathname>evil.pvrs</pathname></include>");
    // rfind with start position 0 returns 0 only when the message begins with this text; the
    // folder name that follows is left open.
    EXPECT_EQ(m.rfind("The path '../../../../secret.obj' leads outside the folder of the "
                      "document ('",
                      0),
              0u)
        << m;
}

TEST_F(SceneParserPackedTest, APackedSceneWithoutASceneFileFails)
{
    const std::string path = zip("none.pvrs", "[('readme.txt', 'x')]");
    EXPECT_EQ(failure("<include><pathname>none.pvrs</pathname></include>"),
              "Failed to find .vrs file in packed Vestra scene file '" + path + "'.");
}

} // namespace
