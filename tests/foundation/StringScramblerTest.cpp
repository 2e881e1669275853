/*
 * Checks that a string turned into 32-bit words comes back unchanged and that impossible word
 * lists are refused with an exception. The layout the tests build on is data words first, four
 * text bytes to a word, and one length word at the end. Several checks take that last word from a
 * real result and combine it with other words, so the decoded length must not depend on where the
 * word stands.
 */
#include "foundation/Exception.h"
#include "foundation/StringScrambler.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

// Only the message matters here, so the decoded text is dropped.
std::string unscrambleMessage(const std::vector<uint32_t>& words)
{
    try
    {
        StringScrambler::unscramble(words);
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "no exception";
}

TEST(StringScramblerTest, WordCountsAndRoundTrip)
{
    // The fixed seed gives the same bytes on each run.
    std::mt19937 rng(1);
    std::string binary(1000, '\0');
    for (char& c : binary)
        c = static_cast<char>(rng());
    struct Case
    {
        std::string text;
        size_t words;
    };
    // The count is the length divided by four, rounded up, plus one: 5 characters give 2 + 1 = 3
    // words and 1000 give 251.
    const Case cases[] = {
        {"", 1},
        {"a", 2},
        {"abcd", 2},
        {"abcde", 3},
        {"abcdefgh", 3},
        {"xyz", 2},
        {std::string("\0\0\0\0\0\0\0", 7), 3},
        {std::string("\xff\x80\x01", 3), 2},
        {binary, 251},
    };
    for (const Case& c : cases)
    {
        const std::vector<uint32_t> words = StringScrambler::scramble(c.text);
        EXPECT_EQ(words.size(), c.words) << c.text.size();
        EXPECT_EQ(StringScrambler::unscramble(words), c.text) << c.text.size();
    }
}

// Every byte value in every lane comes back, and the words do not show the text.
TEST(StringScramblerTest, AllByteValuesInAllPositions)
{
    std::string text;
    for (int lane = 0; lane < 4; ++lane)
        for (int v = 0; v < 256; ++v)
        {
            text.push_back(static_cast<char>(v));
            text.append(static_cast<size_t>(lane + 1), 'q');
        }
    const std::vector<uint32_t> words = StringScrambler::scramble(text);
    EXPECT_EQ(StringScrambler::unscramble(words), text);

    const std::string plain = "plain text";
    const std::vector<uint32_t> hidden = StringScrambler::scramble(plain);
    const std::string raw(reinterpret_cast<const char*>(hidden.data()), hidden.size() * 4);
    EXPECT_EQ(raw.find("plain"), std::string::npos);
    EXPECT_EQ(raw.find("text"), std::string::npos);
}

TEST(StringScramblerTest, ScrambleReusesTheVector)
{
    // Ten stale words must shrink to the three that five characters need.
    std::vector<uint32_t> words(10, 7u);
    const std::string text = "hello";
    StringScrambler::scramble(reinterpret_cast<const uint8_t*>(text.data()), 5, words);
    EXPECT_EQ(words.size(), 3u);
    EXPECT_EQ(words, StringScrambler::scramble(text));
    // A null pointer is accepted with length 0 and leaves just the length word.
    StringScrambler::scramble(nullptr, 0, words);
    EXPECT_EQ(words.size(), 1u);
    EXPECT_EQ(StringScrambler::unscramble(words), "");
}

TEST(StringScramblerTest, BadLengthIsADecodeError)
{
    const std::vector<uint32_t> one = StringScrambler::scramble("a");
    const std::vector<uint32_t> five = StringScrambler::scramble("abcde");
    const std::vector<uint32_t> empty = StringScrambler::scramble("");

    // The length word alone, claiming one byte.
    EXPECT_EQ(unscrambleMessage({one.back()}), "String decode error");
    // Five bytes claimed, one data word given.
    EXPECT_EQ(unscrambleMessage({five[0], five.back()}), "String decode error");
    // Without a single word there is no length to read.
    EXPECT_EQ(unscrambleMessage({}), "String decode error");
    // Garbage in the length word claims far more than the words hold.
    EXPECT_EQ(unscrambleMessage({1, 2, 3, 0x12345678u}), "String decode error");

    // A lone length word saying 0 is the empty text; extra words in front are ignored.
    EXPECT_EQ(unscrambleMessage(empty), "no exception");
    EXPECT_EQ(StringScrambler::unscramble({5u, 6u, empty.back()}), "");
    // The data is taken from the front, so the 99 between it and the length word has no effect.
    EXPECT_EQ(StringScrambler::unscramble({one[0], 99u, one.back()}), "a");
}

TEST(StringScramblerTest, FailedUnscrambleLeavesTheOutputAlone)
{
    const std::vector<uint32_t> five = StringScrambler::scramble("abcde");
    // Five bytes need two data words, and here one is given. The throw must come before out is
    // touched.
    const uint32_t words[] = {five[0], five.back()};
    std::string out = "untouched";
    EXPECT_THROW(StringScrambler::unscramble(words, 2, out), Vestra::Exception);
    EXPECT_EQ(out, "untouched");
    StringScrambler::unscramble(five.data(), 3, out);
    EXPECT_EQ(out, "abcde");
}

} // namespace
