/*
 * Feeds the STL reader text and binary input, from memory and from disk, and checks the resulting
 * Mesh or the error text. One pair of facets exists in both forms, TWO_FACETS as numbers that
 * binarySTL() packs and ASCII_TWO_FACETS as text, so expectTwoFacets() can judge either.
 * binarySTL() takes the facet count apart from the corners, which lets the error cases build
 * headers that don't match their data.
 */
#include "api/scene/Mesh.h"
#include "api/files/STLImporter.h"
#include "foundation/Exception.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using Vestra::Mesh;

namespace
{

void readBytes(const std::string& bytes, Mesh& mesh, float scale = 1.f)
{
    MeshFile::readSTLFromMemory((const uint8_t*)bytes.data(), bytes.size(), mesh, scale);
}

// An empty result means that nothing was thrown. It can't pass for an expected failure, since the
// expected messages are not empty.
std::string errorOf(const std::string& bytes)
{
    Mesh m;
    try
    {
        readBytes(bytes, m);
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "";
}

// Low byte first whatever the host, as binary STL requires: 0x01020304 goes out as 04 03 02 01.
void putU32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back((char)((v >> (8 * i)) & 0xFF));
}

void putF32(std::string& s, float f)
{
    uint32_t u;
    // Copies the bit pattern, where a cast would convert the value: 1.0f has to become 0x3F800000,
    // not 1.
    std::memcpy(&u, &f, 4);
    putU32(s, u);
}

// A binary file: the given 80-byte header start, count n, and the facets' corners.
std::string binarySTL(const std::string& header_start, uint32_t n,
                      const std::vector<float>& corners)
{
    std::string s = header_start;
    // Pads a short header with zeros or cuts a long one, so the count lands at offset 80 either
    // way.
    s.resize(80, '\0');
    putU32(s, n);
    // A facet takes 12 bytes of normal, 36 of corners and 2 of attribute, 50 in all, so two facets
    // make a file of 84 + 100 = 184 bytes. The loop follows the corners and not n.
    for (size_t f = 0; f * 9 < corners.size(); ++f)
    {
        for (int k = 0; k < 3; ++k)
            putF32(s, 7.f); // normal, never read
        for (int k = 0; k < 9; ++k)
            putF32(s, corners[9 * f + k]);
        s += "\xAB\xCD"; // attribute word
    }
    return s;
}

// Nine numbers per facet, x y z for each corner. The corners (0, 0, 0) and (0, 1000, 0) occur in
// both facets, which shows that equal positions aren't merged.
const std::vector<float> TWO_FACETS = {0, 0, 0, 1000, 0,    0, 0, 1000, 0,
                                       0, 0, 0, 0,    1000, 0, 0, 0,    -2000};

// The same corners as TWO_FACETS, written with variations the parser must accept: tabs, exponents,
// a CRLF ending, a blank line between facets and text after endsolid.
const char* const ASCII_TWO_FACETS = "solid thing\n"
                                     "  facet normal 0 0 1\n"
                                     "    outer loop\n"
                                     "      vertex 0 0 0\n"
                                     "      vertex 1000 0 0\n"
                                     "      vertex 0 1000 0\n"
                                     "    endloop\n"
                                     "  endfacet\r\n"
                                     "\n"
                                     "  facet normal 1 0 0\n"
                                     "    outer\tloop\n"
                                     "      vertex 0 0 0\n"
                                     "      vertex\t0 1e3 0\n"
                                     "      vertex 0 0 -2.0e+3\n"
                                     "    endloop\n"
                                     "  endfacet\n"
                                     "endsolid thing\n"
                                     "trailing text is ignored\n";

void expectTwoFacets(const Mesh& m, float scale)
{
    // A failed ASSERT leaves this helper before the loops index past the end, but the calling test
    // carries on.
    ASSERT_EQ(m.verts.size(), 6u);
    ASSERT_EQ(m.triangles.size(), 2u);
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_FLOAT_EQ(m.verts[i].x, TWO_FACETS[3 * i] * scale);
        EXPECT_FLOAT_EQ(m.verts[i].y, TWO_FACETS[3 * i + 1] * scale);
        EXPECT_FLOAT_EQ(m.verts[i].z, TWO_FACETS[3 * i + 2] * scale);
    }
    for (uint32_t t = 0; t < 2; ++t)
    {
        for (uint32_t k = 0; k < 3; ++k)
        {
            // Corner k of triangle t is position 3t + k, so the second triangle uses 3, 4 and 5.
            EXPECT_EQ(m.triangles[t].vertex_indices[k], 3 * t + k);
            EXPECT_EQ(m.triangles[t].uv_indices[k], 0u);
        }
        EXPECT_EQ(m.triangles[t].mat_index, 0u);
    }
    EXPECT_EQ(m.used_materials.size(), 0u);
    EXPECT_EQ(m.normals.size(), 0u);
    EXPECT_EQ(m.num_materials_referenced, 1u);
    // The bounds must cover the scaled positions: at scale 0.001 the lowest z is -2.
    EXPECT_FLOAT_EQ(m.getAABB().min.z, -2000 * scale);
}

} // namespace

TEST(STLImporterTest, BothFormsGiveThreePositionsPerFacetWithScale)
{
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"ascii", ASCII_TWO_FACETS},
        {"binary", binarySTL("exported by a tool", 2, TWO_FACETS)},
        // A binary header may begin with "solid" as well; its size gives it away.
        {"binary with solid header", binarySTL("solid AssimpScene\n facet", 2, TWO_FACETS)},
        {"binary with trailing bytes", binarySTL("", 2, TWO_FACETS) + "extra"},
    };
    for (const auto& c : cases)
        for (float scale : {1.f, 0.001f})
        {
            SCOPED_TRACE(std::string(c.name) + " scale " + std::to_string(scale));
            Mesh m;
            readBytes(c.bytes, m, scale);
            expectTwoFacets(m, scale);
        }
}

TEST(STLImporterTest, EmptyMeshes)
{
    // The text inputs are far shorter than the 84 bytes of the smallest binary file and must still
    // be accepted. The "solid" header with count 0 makes exactly 84 bytes, so its size matches the
    // binary form.
    for (const std::string& bytes :
         {std::string("solid\nendsolid"), std::string("solid x\r\n  endsolid x\r\n"),
          binarySTL("", 0, {}), binarySTL("solid", 0, {})})
    {
        SCOPED_TRACE(bytes);
        Mesh m;
        readBytes(bytes, m);
        EXPECT_EQ(m.verts.size(), 0u);
        EXPECT_EQ(m.triangles.size(), 0u);
    }
}

TEST(STLImporterTest, BinaryFacetsAreKeptEvenWhenDegenerate)
{
    Mesh m;
    // All three corners coincide, so the facet has no area. Keeping it means the triangle count
    // stays equal to the count in the header.
    readBytes(binarySTL("", 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}), m);
    EXPECT_EQ(m.triangles.size(), 1u);
    EXPECT_EQ(m.verts.size(), 3u);
}

TEST(STLImporterTest, AnUnparsableASCIINumberIsZero)
{
    Mesh m;
    readBytes("solid\nfacet normal 0 0 1\nouter loop\nvertex 1 2 3\nvertex 4 5 6\n"
              "vertex 7 8 9\nendloop\nendfacet\n"
              "facet normal 0 0 1\nouter loop\nvertex 1 2 3\nvertex 4\nvertex 7 8 9\n"
              "endloop\nendfacet\nendsolid\n",
              m);
    // The line "vertex 4" ends early, so y and z become 0. The parser must not take the missing
    // numbers from the following line, which would leave the facet a corner short. Index 4 is the
    // second corner of the second facet.
    ASSERT_EQ(m.verts.size(), 6u);
    EXPECT_EQ(m.verts[4].x, 4.f);
    EXPECT_EQ(m.verts[4].y, 0.f);
    EXPECT_EQ(m.verts[4].z, 0.f);
}

TEST(STLImporterTest, ErrorsAreTheReadersMessages)
{
    const std::string facet = "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n"
                              "  vertex 0 1 0\n endloop\nendfacet\n";
    // Count 3 needs 84 + 150 = 234 bytes and only 184 are there. Count 0xFFFFFFFF needs
    // 214748364834, but in 32-bit arithmetic 84 + 50 * n wraps to 34 and would seem to fit. In
    // text, keywords are matched as whole words, so "facets" is not taken for facet, and facet and
    // normal have to share a line.
    const struct
    {
        std::string bytes;
        std::string message;
    } cases[] = {
        {"", "Invalid file.  (file size too small)"},
        {"soli", "Invalid file.  (file size too small)"},
        {std::string(83, 'x'), "Invalid file.  (file size too small)"},
        {binarySTL("", 3, TWO_FACETS), "Invalid file.  (file size too small)"},
        {binarySTL("", 0xFFFFFFFFu, TWO_FACETS), "Invalid file.  (file size too small)"},
        {"solid x\n\nfacet normal 0 0 1\n", "Invalid file, expected 'facet' or 'endsolid'"},
        {"solid x\n", "Invalid file, expected 'facet' or 'endsolid'"},
        {"solid x\n123", "Invalid file, expected 'facet' or 'endsolid'"},
        {"solid x\nfacets normal", "Invalid file, expected 'endsolid'"},
        {"solid x\nsolid", "Invalid file, expected 'endsolid'"},
        {"solid x\n" + facet, "Invalid file, expected 'endsolid'"},
        {"solid x\n" + facet + "endsolidx", "Invalid file, expected 'endsolid'"},
        {"solid x\nfacet\nnormal 0 0 1\n", "Invalid file, expected 'normal'"},
        {"solid x\nfacet normal 0 0 1\nloop\n", "Invalid file, expected 'outer'"},
        {"solid x\nfacet normal 0 0 1\nouter\nloop\n", "Invalid file, expected 'loop'"},
        {"solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvert 1 0 0\n",
         "Invalid file, expected 'vertex'"},
        {"solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
         "endfacet\n",
         "Invalid file, expected 'endloop'"},
        {"solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
         "endloop\nendsolid\n",
         "Invalid file, expected 'endfacet'"},
        // Without the size match a binary file with a "solid" header is taken as text.
        {binarySTL("solid", 2, TWO_FACETS) + "x", "Invalid file, expected 'facet' or 'endsolid'"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(errorOf(c.bytes), c.message);
    }
}

TEST(STLImporterTest, AFailedASCIIReadLeavesNoFaceOverMissingPositions)
{
    Mesh m;
    try
    {
        // The third vertex is missing. Positions are added as they are read but a triangle only
        // once its corners are complete, so two positions remain and no triangle refers past them.
        readBytes("solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n", m);
        // FAIL() returns from the test instead of throwing, so the catch below can't swallow it.
        FAIL() << "expected Vestra::Exception";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "Invalid file, expected 'vertex'");
    }
    EXPECT_EQ(m.verts.size(), 2u);
    EXPECT_EQ(m.triangles.size(), 0u);
}

TEST(STLImporterTest, ReadsFromAFileAndRefusesAMissingOne)
{
    ExternalTool::ScratchDir dir;
    Mesh m;
    MeshFile::readSTL(dir.write("a.stl", ASCII_TWO_FACETS), m, 1.f);
    expectTwoFacets(m, 1.f);
    Mesh n;
    try
    {
        MeshFile::readSTL("/nonexistent/a.stl", n, 1.f);
        FAIL() << "expected Vestra::Exception";
    }
    catch (const Vestra::Exception& e)
    {
        // Compares just the start of the message, so the text after the path may vary.
        EXPECT_EQ(e.what().rfind("Failed to open file '/nonexistent/a.stl'", 0), 0u);
    }
}
