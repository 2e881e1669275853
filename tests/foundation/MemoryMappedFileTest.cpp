/*
 * Checks that mapping a file yields its exact bytes, that an empty file gives size zero and a null
 * pointer, and that failures carry the expected messages. It also checks that the mapping and the
 * stdio handle give back their descriptors. Inputs live in a scratch directory made by each test;
 * one helper turns a thrown exception into its text and another counts the entries of
 * /proc/self/fd. That count covers the whole process, so a test compares it before and after its
 * own work, and nothing else may open or close files in between.
 */
#include "foundation/Exception.h"
#include "foundation/FileHandle.h"
#include "foundation/MemoryMappedFile.h"

#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{

// A callable that throws nothing yields a marker text, so comparing the result with an expected
// message fails visibly. Other exception types pass through to the test framework.
template <class F> std::string exceptionMessage(F f)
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

// The directory iterator holds a descriptor of its own while it counts, so the result includes it.
// The excess is the same on each call, so differences between two counts stay exact.
size_t openDescriptorCount()
{
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        (void)entry;
        ++n;
    }
    return n;
}

} // namespace

TEST(MemoryMappedFileTest, MapsTheWholeFile)
{
    ExternalTool::ScratchDir scratch;
    std::string content(100000, '\0');
    // Seven is odd, so the pattern runs through all 256 byte values, zero included, before it
    // repeats. A comparison that stopped at a NUL would therefore not cover the content.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + 3);
    const MemoryMappedFile file(scratch.write("data.bin", content));
    ASSERT_EQ(file.fileSize(), content.size());
    ASSERT_NE(file.fileData(), nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(file.fileData()), file.fileSize()), content);
}

TEST(MemoryMappedFileTest, AnEmptyFileIsValidWithNoData)
{
    ExternalTool::ScratchDir scratch;
    const MemoryMappedFile file(scratch.write("empty.bin", ""));
    EXPECT_EQ(file.fileSize(), 0u);
    EXPECT_EQ(file.fileData(), nullptr);
}

TEST(MemoryMappedFileTest, Failures)
{
    ExternalTool::ScratchDir scratch;
    // The quotes in the name show that the message takes the path as it is, without escaping.
    const std::string missing = scratch.file("missing 'quoted'.bin");
    EXPECT_EQ(exceptionMessage([&] { MemoryMappedFile f(missing); }),
              "Failed to open file '" + missing + "'");
    // A directory opens read-only but cannot be mapped.
    EXPECT_EQ(exceptionMessage([&] { MemoryMappedFile f(scratch.path()); }),
              "File mmap failed for path '" + scratch.path() + "'");
}

TEST(MemoryMappedFileTest, ReleasesItsDescriptorOnEveryPath)
{
    ExternalTool::ScratchDir scratch;
    const std::string data = scratch.write("data.bin", "abc");
    const std::string empty = scratch.write("empty.bin", "");
    const size_t before = openDescriptorCount();
    for (int i = 0; i < 50; ++i)
    {
        {
            MemoryMappedFile a(data);
            MemoryMappedFile b(empty);
        }
        // The returned text is dropped on purpose: the helper is here to swallow the exception so
        // that the loop goes on to the count.
        exceptionMessage([&] { MemoryMappedFile f(scratch.path()); });
        exceptionMessage([&] { MemoryMappedFile f(scratch.file("missing")); });
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(FileHandleTest, OpensAndCloses)
{
    ExternalTool::ScratchDir scratch;
    const std::string path = scratch.write("text.txt", "hello");
    const size_t before = openDescriptorCount();
    {
        FileHandle handle(path, "rb");
        ASSERT_NE(handle.f, nullptr);
        // Eight zeroed bytes and a five-byte read leave a terminator behind the text, which the
        // string built from buf relies on.
        char buf[8] = {};
        EXPECT_EQ(std::fread(buf, 1, sizeof(buf), handle.f), 5u);
        EXPECT_EQ(std::string(buf), "hello");
        EXPECT_EQ(openDescriptorCount(), before + 1);
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(FileHandleTest, FailureMessageEndsWithAFullStop)
{
    ExternalTool::ScratchDir scratch;
    const std::string path = scratch.file("missing.png");
    EXPECT_EQ(exceptionMessage([&] { FileHandle h(path, "rb"); }),
              "Failed to open file '" + path + "'.");
    // Mode "wb" would create a missing file, so the write case needs a missing directory to fail.
    const std::string in_missing_dir = scratch.file("nodir/out.txt");
    EXPECT_EQ(exceptionMessage([&] { FileHandle h(in_missing_dir, "wb"); }),
              "Failed to open file '" + in_missing_dir + "'.");
}
