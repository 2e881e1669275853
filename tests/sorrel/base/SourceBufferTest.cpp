/*
 * Checks how a source text is held, loaded and quoted in messages. The quoting cases give a byte
 * index and expect the buffer's name, the line number, the line itself and a caret under the byte.
 * The loading tests write files into a scratch directory and compare a CR LF file with its LF
 * twin, both in text and in the positions reported for it.
 */
#include "sorrel/base/SourceBuffer.h"

#include "sorrel/base/BaseException.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <string>

using Sorrel::SourceBuffer;

namespace
{

// Returns a marker when nothing is thrown, so the caller's comparison fails with a readable text.
// It takes a plain function pointer, so a lambda passed here must not capture. Exceptions of other
// types pass through.
std::string thrownMessage(void (*f)(const std::string&), const std::string& arg)
{
    try
    {
        f(arg);
    }
    catch (const Sorrel::BaseException& e)
    {
        return e.what();
    }
    return "(nothing thrown)";
}

} // namespace

TEST(SourceBufferTest, ErrorContextString)
{
    struct Case
    {
        const char* name;
        std::string text;
        uint32_t index;
        std::string expected;
    };
    const Case cases[] = {
        {"src", "abc", 0, "\nsrc, line 1:\nabc\n^"},
        {"src", "abc", 2, "\nsrc, line 1:\nabc\n  ^"},
        // A line feed belongs to the line it ends.
        {"src", "ab\ncd", 2, "\nsrc, line 1:\nab\n  ^"},
        {"src", "ab\ncd", 3, "\nsrc, line 2:\ncd\n^"},
        {"src", "ab\ncd", 4, "\nsrc, line 2:\ncd\n ^"},
        {"src", "ab\n\ncd\n", 3, "\nsrc, line 2:\n\n^"},
        {"src", "ab\n\ncd\n", 6, "\nsrc, line 3:\ncd\n  ^"},
        // Tabs are copied into the caret line, other bytes become spaces.
        {"shader", "def f() int :\n\tx + y", 15, "\nshader, line 2:\n\tx + y\n\t^"},
        {"src", "a\tb\tc", 4, "\nsrc, line 1:\na\tb\tc\n \t \t^"},
        // Columns count bytes: the two bytes of U+00E9 take two places.
        {"src", "\xC3\xA9=x", 3, "\nsrc, line 1:\n\xC3\xA9=x\n   ^"},
        {"src", "", 0, "\nsrc, line 1:\n\n^"},
        // At or past the end: the first line with the caret at column 0.
        {"src", "ab\ncd", 5, "\nsrc, line 1:\nab\n^"},
        {"src", "ab\ncd\n", 6, "\nsrc, line 1:\nab\n^"},
        {"src", "ab\ncd", 4000000000u, "\nsrc, line 1:\nab\n^"},
        {"src", "", 4000000000u, "\nsrc, line 1:\n\n^"},
        // A buffer built in memory keeps its carriage returns.
        {"src", "ab\r\ncd", 5, "\nsrc, line 2:\ncd\n ^"},
        {"", "x", 0, "\n, line 1:\nx\n^"},
    };
    for (const Case& c : cases)
    {
        const RefPtr<SourceBuffer> buffer = new SourceBuffer(c.name, c.text);
        EXPECT_EQ(Sorrel::errorContextString(*buffer, c.index), c.expected)
            << "text '" << c.text << "' index " << c.index;
    }
}

TEST(SourceBufferTest, PositionTextOfALocation)
{
    const RefPtr<SourceBuffer> buffer = new SourceBuffer("source", "a\nbc");
    EXPECT_EQ(Sorrel::errorContext(Sorrel::SourceLocation(3, buffer.getPointer())),
              "\nsource, line 2:\nbc\n ^");
    // With a buffer present, this index counts as one past the end and falls back to the first
    // line, unlike the same index without a buffer below.
    EXPECT_EQ(Sorrel::errorContext(Sorrel::SourceLocation(4000000000u, buffer.getPointer())),
              "\nsource, line 1:\na\n^");
    const Sorrel::SourceLocation invalid = Sorrel::SourceLocation::invalidLocation();
    EXPECT_EQ(invalid.char_index, 4000000000u);
    EXPECT_EQ(invalid.source_buffer, nullptr);
    EXPECT_EQ(Sorrel::errorContext(invalid), "Invalid Location");
    // Index 0 would be a good position, so here the null buffer alone decides.
    EXPECT_EQ(Sorrel::errorContext(Sorrel::SourceLocation(0, nullptr)), "Invalid Location");
}

TEST(SourceBufferTest, HoldsNameAndTextUnchanged)
{
    // The length is given because the text contains a zero byte; without it the string would end
    // after the y, at 4 bytes instead of 6.
    const std::string text("x\r\ny\0z", 6);
    const RefPtr<SourceBuffer> buffer = new SourceBuffer("generated", text);
    EXPECT_EQ(buffer->name, "generated");
    EXPECT_EQ(buffer->source, text);
}

TEST(SourceBufferTest, TextsOf4GiBOrMoreAreRefused)
{
    // The largest length that is accepted, 2^32 - 1. The check takes the length as a number, so
    // the limit can be tested without a text of that size.
    EXPECT_NO_THROW(SourceBuffer::checkSourceLength("s", 4294967295ull));
    try
    {
        SourceBuffer::checkSourceLength("big.vsl", 4294967296ull);
        ADD_FAILURE() << "nothing thrown";
    }
    catch (const Sorrel::BaseException& e)
    {
        EXPECT_EQ(e.what(), "Source 'big.vsl' is too long: 4294967296 bytes; a source text must "
                            "be shorter than 4 GiB.");
    }
}

TEST(SourceBufferTest, LoadFromDiskTurnsCRLFIntoLF)
{
    ExternalTool::ScratchDir dir;
    const std::string lf_text = "def f() int :\n\tx + y\n\n# end\n\"a\r\"\n";
    const std::string crlf_text = "def f() int :\r\n\tx + y\r\n\r\n# end\r\n\"a\r\"\r\n";
    const std::string lf_path = dir.write("lf.vsl", lf_text);
    const std::string crlf_path = dir.write("crlf.vsl", crlf_text);

    const RefPtr<SourceBuffer> lf = SourceBuffer::loadFromDisk(lf_path);
    const RefPtr<SourceBuffer> crlf = SourceBuffer::loadFromDisk(crlf_path);
    // The loader must hand over the only reference; a higher count would mean that the buffer is
    // not freed with its last user.
    EXPECT_EQ(lf->getRefCount(), 1);
    EXPECT_EQ(lf->name, lf_path);
    EXPECT_EQ(crlf->name, crlf_path);
    EXPECT_EQ(lf->source, lf_text);
    // A lone carriage return is kept; only CR LF pairs change.
    EXPECT_EQ(crlf->source, lf_text);
    // Runs up to and including the size, so the fallback for an index past the end is compared as
    // well.
    for (uint32_t i = 0; i <= lf_text.size(); ++i)
    {
        const std::string from_lf = Sorrel::errorContextString(*lf, i);
        std::string from_crlf = Sorrel::errorContextString(*crlf, i);
        // The context is a line feed followed by the buffer's name, so the path starts at position
        // 1. Swapping it leaves only the line number, the line and the caret to differ.
        from_crlf.replace(1, crlf_path.size(), lf_path);
        EXPECT_EQ(from_crlf, from_lf) << "index " << i;
    }

    const RefPtr<SourceBuffer> empty = SourceBuffer::loadFromDisk(dir.write("empty.vsl", ""));
    EXPECT_EQ(empty->source, "");
}

TEST(SourceBufferTest, LoadFromDiskReportsFileErrors)
{
    ExternalTool::ScratchDir dir;
    // Nothing is written under this name, so opening it has to fail.
    const std::string missing = dir.file("missing.vsl");
    EXPECT_EQ(thrownMessage([](const std::string& p) { SourceBuffer::loadFromDisk(p); }, missing),
              "Could not open '" + missing + "' for reading: Failed to open file '" + missing +
                  "'");
}
