// Folders made by several threads at once, as two programs of one user starting together make
// their application-data and cache folders: whoever makes a folder first, nobody fails.

#include "foundation/FileUtils.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

TEST(FileUtilsThreadTest, FoldersMadeAtOnceByManyAreNoFailure)
{
    ExternalTool::ScratchDir scratch;
    const int threads = 8, paths = 200;
    std::atomic<int> ready{0}, failures{0};
    std::vector<std::thread> makers;
    for (int t = 0; t < threads; ++t)
        makers.emplace_back(
            [&]
            {
                ++ready;
                while (ready.load() < threads)
                {
                }
                for (int i = 0; i < paths; ++i)
                {
                    const std::string dir = scratch.path() + "/" + std::to_string(i) + "/a/b";
                    try
                    {
                        FileUtils::createDirsForPath(dir + "/file");
                        FileUtils::createDirIfDoesNotExist(dir + "/c");
                    }
                    catch (const FileUtils::FileUtilsExcep&)
                    {
                        ++failures;
                    }
                }
            });
    for (std::thread& m : makers)
        m.join();
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < paths; ++i)
        EXPECT_TRUE(FileUtils::isDirectory(scratch.path() + "/" + std::to_string(i) + "/a/b/c"));
    // A file where a folder of the path should be is still a failure.
    scratch.write("plain", "x");
    EXPECT_THROW(FileUtils::createDirsForPath(scratch.path() + "/plain/sub/file"),
                 FileUtils::FileUtilsExcep);
}
