// What a slave lets a master's scene name: files of its cache folder and of the resources only;
// and the path map that relinking fills.

#include "api/scene/PathMap.h"
#include "driver/VestraDriver.h"
#include "foundation/FileUtils.h"
#include "networking/ClientRenderThread.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

TEST(SlavePathsTest, OnlyFilesInsideTheCacheOrTheResourcesMayBeNamed)
{
    ExternalTool::ScratchDir dir;
    const std::string cache = dir.file("cache");
    const std::string resources = dir.file("resources");
    FileUtils::createDirIfDoesNotExist(cache);
    FileUtils::createDirIfDoesNotExist(resources);
    FileUtils::createDirIfDoesNotExist(dir.file("cache/sub"));
    dir.write("cache/tex.png", "x");
    dir.write("resources/ies.ies", "x");
    dir.write("outside.txt", "secret");
    ASSERT_EQ(::symlink(dir.file("outside.txt").c_str(), dir.file("cache/link.png").c_str()), 0);
    ASSERT_EQ(::symlink(dir.path().c_str(), dir.file("cache/up").c_str()), 0);
    // A sibling whose name starts with the cache folder's.
    FileUtils::createDirIfDoesNotExist(dir.file("cache2"));
    dir.write("cache2/tex.png", "x");

    struct Case
    {
        std::string path;
        bool allowed;
    };
    const Case cases[] = {
        {cache + "/tex.png", true},          {"tex.png", true}, // relative to the cache folder
        {cache + "/missing.png", true},    // not there yet: judged by its folder
        {cache + "/sub/../tex.png", true}, // stays inside
        {resources + "/ies.ies", true},      {"/etc/passwd", false},
        {cache + "/../outside.txt", false},  {"../outside.txt", false},
        {cache + "/link.png", false},        // a symbolic link out of the cache
        {cache + "/up/outside.txt", false},  // a linked folder out of the cache
        {cache + "/missing/../../x", false}, // ".." after a folder that does not exist
        {dir.file("cache2/tex.png"), false}, // a prefix of the name is not the folder
    };
    for (const Case& c : cases)
    {
        std::string error;
        try
        {
            checkPathsInsideFolders({c.path}, {cache, resources}, cache);
        }
        catch (const VestraDriverExcep& e)
        {
            error = e.what();
        }
        EXPECT_EQ(error,
                  c.allowed ? "" : "Scene refers to a file outside the network cache: " + c.path)
            << c.path;
    }
}

TEST(SlavePathsTest, PathMapGrowsAtNinePerBucketAndReplacesAnExistingKey)
{
    Vestra::PathMap map;
    ASSERT_EQ(map.numBuckets(), 4u);
    for (int i = 0; i < 35; ++i)
        map.insert(Vestra::String("/p/" + std::to_string(i)), Vestra::String("v"));
    EXPECT_EQ(map.numBuckets(), 4u);
    map.insert(Vestra::String("/p/35"), Vestra::String("v"));
    EXPECT_EQ(map.numBuckets(), 8u); // 36 / 4 = 9
    EXPECT_EQ(map.size(), 36u);

    map.insert(Vestra::String("/p/7"), Vestra::String("a longer value than before"));
    EXPECT_EQ(map.size(), 36u);
    ASSERT_NE(map.find(Vestra::String("/p/7")), nullptr);
    EXPECT_EQ(map.find(Vestra::String("/p/7"))->toStdString(), "a longer value than before");
    for (int i = 0; i < 36; ++i)
        EXPECT_NE(map.find(Vestra::String("/p/" + std::to_string(i))), nullptr) << i;
}
