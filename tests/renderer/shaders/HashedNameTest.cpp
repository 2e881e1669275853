/*
 * Checks hashedName and obsFileNameHash against a separate Python implementation, and checks the
 * form of a hashed name. randomNames supplies a repeatable set of names; the first test writes
 * them to a binary file, runs the script on it and compares the results line by line in the same
 * order.
 */
#include "renderer/shaders/HashedName.h"

#include "foundation/StringUtils.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace
{

// Random names of 0 to 40 bytes: identifier characters, and now and then a UTF-8 sequence.
std::vector<std::string> randomNames(int n)
{
    static const char* const utf8[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8C\x88", "\xCE\xBB"};
    static const char ident[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    // The fixed seed gives the same names on every run, so the index in a failure message can be
    // traced back to its name.
    std::mt19937 rng(86);
    // These fixed names come first, the empty one among them, and random ones fill the list up to
    // n. For n of seven or less only the fixed names are returned.
    std::vector<std::string> names = {"",
                                      "e",
                                      "evalG",
                                      "evalG_float__float_",
                                      "\xC3\xA9t\xC3\xA9",
                                      "c.txt",
                                      "sorrel_opencl_support_code_declarations.cl"};
    while (int(names.size()) < n)
    {
        // len counts picks from 0 to 40, and a pick from utf8 adds several bytes at once.
        const int len = int(rng() % 41);
        std::string s;
        for (int i = 0; i < len; ++i)
        {
            if (rng() % 16 == 0)
                s += utf8[rng() % 4];
            else
                s += ident[rng() % (sizeof(ident) - 1)];
        }
        names.push_back(s);
    }
    return names;
}

} // namespace

TEST(HashedNameTest, MatchesAnIndependentPythonImplementation)
{
    const std::vector<std::string> names = randomNames(10000);
    std::string blob;
    for (const std::string& s : names)
    {
        // Each record is the length as four raw bytes and then the name's bytes. The length lets
        // the reader tell an empty name from the end of the data and needs no separator character.
        const uint32_t n = uint32_t(s.size());
        blob.append(reinterpret_cast<const char*>(&n), 4);
        blob += s;
    }
    ExternalTool::ScratchDir dir;
    const std::string in = dir.write("names.bin", blob);
    const std::string out = dir.file("results.txt");
    const ExternalTool::Result r = ExternalTool::run(
        "/usr/bin/python3 " VESTRA_SOURCE_DIR "/tests/renderer/shaders/hashed_name_reference.py " +
        std::to_string(hashedNameSeed) + " " + std::to_string(obsFileNameSeed) + " '" + in + "' '" +
        out + "' 2>&1");
    // A failed script stops the test here, before its result file is read.
    ASSERT_EQ(0, r.exit_status) << r.output;
    const std::vector<uint8_t> bytes = ExternalTool::readBytes(out);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    size_t i = 0;
    std::string hashed, file_hex;
    while (lines >> hashed >> file_hex)
    {
        // More lines than names would index past the end of names, so this has to stop the test.
        // Too few lines are caught by the count after the loop.
        ASSERT_LT(i, names.size());
        EXPECT_EQ(hashed, hashedName(names[i])) << "name " << i;
        EXPECT_EQ(file_hex, StringUtils::toHexString(obsFileNameHash(names[i]))) << "name " << i;
        ++i;
    }
    EXPECT_EQ(names.size(), i);
}

TEST(HashedNameTest, HasTheShapeOfAnIdentifier)
{
    for (const std::string& name : randomNames(200))
    {
        const std::string h = hashedName(name);
        // A leading l, which keeps the name a valid identifier, and then 32 characters that are
        // each l or 1, one for each bit kept of the hash.
        ASSERT_EQ(33u, h.size());
        EXPECT_EQ('l', h[0]);
        EXPECT_EQ(std::string::npos, h.find_first_not_of("l1"));
    }
    EXPECT_NE(hashedName("a"), hashedName("b"));
}
