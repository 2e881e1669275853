/*
 * Feeds small material texts to the reader from memory and compares the records, or the exact
 * exception text, with what is expected. The helpers read into a new library for each call, so
 * cases share no state; the test of reuse calls the reader directly on a list it has already
 * filled. Numbers and messages are compared exactly, so a change in defaults, blank handling or
 * line counting shows up here.
 */
#include "api/files/MTLLibrary.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

MTLLibrary readText(const std::string& text)
{
    MTLLibrary library;
    MeshFile::readMTLFromMemory(text.data(), text.size(), "lib.mtl", library);
    return library;
}

std::string errorOf(const std::string& text)
{
    try
    {
        readText(text);
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "";
}

} // namespace

TEST(MTLLibraryTest, RecordsStartFromTheDefaultsAndTakeTheirKeywords)
{
    // The first record sets nothing and so shows the defaults. The second is written with a tab
    // after the keyword, trailing and leading blanks and one CRLF ending, none of which may reach
    // the values.
    const MTLLibrary lib = readText("# materials\n"
                                    "newmtl plain\n"
                                    "\n"
                                    "newmtl\tshiny  \n"
                                    "  Kd 0.1 0.2 0.3\n"
                                    "Ks 1 1 1\r\n"
                                    "Tf 0.5 0.25 0.125\n"
                                    "Ns 20\n"
                                    "Ni 1.33\n"
                                    "d 0.5\n"
                                    "illum 2\n"
                                    "map_Kd textures/wood grain.png\n");
    EXPECT_EQ(lib.path, "lib.mtl");
    ASSERT_EQ(lib.materials.size(), 2u);
    const MTLMaterial& a = lib.materials[0];
    EXPECT_EQ(a.name, "plain");
    EXPECT_EQ(a.Kd, Colour3f(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(a.Ks, Colour3f(0.33333f, 0.33333f, 0.33333f));
    EXPECT_EQ(a.Tf, Colour3f(1, 1, 1));
    EXPECT_EQ(a.Ns, 500.f);
    EXPECT_EQ(a.Ni, 1.5f);
    EXPECT_EQ(a.d, 1.f);
    EXPECT_EQ(a.map_Kd, "");
    const MTLMaterial& b = lib.materials[1];
    EXPECT_EQ(b.name, "shiny");
    EXPECT_EQ(b.Kd, Colour3f(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(b.Ks, Colour3f(1, 1, 1));
    EXPECT_EQ(b.Tf, Colour3f(0.5f, 0.25f, 0.125f));
    EXPECT_EQ(b.Ns, 20.f);
    EXPECT_EQ(b.Ni, 1.33f);
    EXPECT_EQ(b.d, 0.5f);
    // The value ends at the first blank: "textures/wood grain.png" is read as "textures/wood".
    EXPECT_EQ(b.map_Kd, "textures/wood");
}

TEST(MTLLibraryTest, ReadingEmptiesTheListFirst)
{
    MTLLibrary lib;
    // Three records before the read and one after it: a reader that appended would leave four.
    lib.materials.resize(3);
    const std::string text = "newmtl a\n";
    MeshFile::readMTLFromMemory(text.data(), text.size(), "x.mtl", lib);
    ASSERT_EQ(lib.materials.size(), 1u);
    EXPECT_EQ(lib.materials[0].name, "a");
}

TEST(MTLLibraryTest, ErrorsNameTheLine)
{
    const struct
    {
        std::string text;
        std::string message;
    } cases[] = {
        {"Kd 1 1 1\n", "No material specified yet. (line 1)"},
        {"# c\nmap_Kd a.png\n", "No material specified yet. (line 2)"},
        {"newmtl a\nKd x 1 1\n", "Parse error while reading colour on line 2"},
        {"newmtl a\nKd 1 x 1\n", "Parse error while reading colouur on line 2"},
        {"newmtl a\n\nTf 1 1\n", "Parse error while reading colour on line 3"},
        {"newmtl a\nKs 1 1 1\nKs 1\n", "Parse error while reading colouur on line 3"},
        {"newmtl a\nNs\n", "Parse error while reading Ns on line 2"},
        {"newmtl a\nNi one\n", "Parse error while reading Ni on line 2"},
        {"newmtl a\r\nd -\r\n", "Parse error while reading d on line 2"},
        // Other keywords need no material and are not parsed.
        {"illum x\nKa 1\nnewmtl a\n", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(errorOf(c.text), c.message);
    }
}
