/*
 * Reads short OBJ texts and checks the mesh they give, or the exact message when they are refused.
 * Most tests go through readText, which works from memory and leaves material libraries alone;
 * those about paths and libraries call readOBJ, mostly on files in a scratch directory. Indices in
 * the texts start at 1 and those expected in the mesh at 0. Parse errors are caught as
 * Vestra::Exception, and refusals by the mesh itself as VestraException.
 */
#include "api/scene/Mesh.h"
#include "api/files/OBJImporter.h"
#include "api/host/VestraException.h"
#include "foundation/Exception.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using Vestra::Mesh;

namespace
{

// The mesh is not cleared first, so a test can put something in it and see how the importer adds
// to it. The library is a dummy that is dropped on return.
void readText(const std::string& text, Mesh& mesh, float scale = 1.f)
{
    MTLLibrary library;
    MeshFile::readOBJFromMemory(text.data(), text.size(), "mem.obj", mesh, false, library, scale);
}

// The message of the Vestra::Exception that reading the text throws, or "" when it throws
// none.
std::string errorOf(const std::string& text)
{
    // Only Vestra::Exception and types derived from it become text. Anything else leaves this
    // function and fails the calling test.
    Mesh mesh;
    try
    {
        readText(text, mesh);
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "";
}

// Three vertex indices per triangle, in order, so one comparison covers vertex sharing, numbering
// and winding. Quads are not included.
std::vector<uint32_t> triangleCorners(const Mesh& m)
{
    std::vector<uint32_t> out;
    for (const Vestra::Triangle& t : m.triangles)
        out.insert(out.end(), t.vertex_indices, t.vertex_indices + 3);
    return out;
}

const char* const THREE_POINTS = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

} // namespace

TEST(OBJImporterTest, FullCornersGiveVerticesWithNormalsAndOneUVSet)
{
    Mesh m;
    readText("v 0 0 0\nv 2 0 0\nv 0 3 0\n"
             "vt 0 0\nvt 1 0\nvt 0 1\n"
             "vn 0 0 2\nvn 0 0 1\nvn 0 0 -4\n"
             "f 1/1/1 2/2/2 3/3/3\n",
             m);
    ASSERT_EQ(m.verts.size(), 3u);
    ASSERT_EQ(m.normals.size(), 3u);
    EXPECT_EQ(m.verts[1].x, 2.f);
    EXPECT_EQ(m.verts[2].y, 3.f);
    EXPECT_EQ(m.normals[0].z, 1.f); // normalised by the mesh
    EXPECT_EQ(m.normals[2].z, -1.f);
    EXPECT_EQ(m.num_uv_mappings, 1u);
    ASSERT_EQ(m.uv_pairs.size(), 3u);
    EXPECT_EQ(m.uv_pairs[2].y, 1.f);
    ASSERT_EQ(m.triangles.size(), 1u);
    const Vestra::Triangle& t = m.triangles[0];
    EXPECT_EQ(std::vector<uint32_t>(t.vertex_indices, t.vertex_indices + 3),
              (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(std::vector<uint32_t>(t.uv_indices, t.uv_indices + 3),
              (std::vector<uint32_t>{0, 1, 2}));
    // Without a usemtl line the name "default" is entered as material 0, so the triangle still
    // refers to an entry of used_materials.
    EXPECT_EQ(t.mat_index, 0u);
    ASSERT_EQ(m.used_materials.size(), 1u);
    EXPECT_EQ(m.used_materials[0], Vestra::String("default"));
    EXPECT_EQ(m.num_materials_referenced, 1u);
    EXPECT_EQ(m.getAABB().max.y, 3.f);
}

TEST(OBJImporterTest, CornersShareAVertexOnlyForTheSamePositionAndNormal)
{
    Mesh m;
    readText("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
             "vn 0 0 1\nvn 0 1 0\nvn 1 0 0\nvn 0 0 -1\nvn 0 1 1\n"
             "f 1//1 2//5 3//1\n"
             "f 4//1 3//1 2//5\n"  // shares (2, 5) and (3, 1)
             "f 2//4 4//1 3//1\n", // position 2 with another normal: a new vertex
             m);
    EXPECT_EQ(m.verts.size(), 5u);
    EXPECT_EQ(m.normals.size(), 5u);
    // Vertices are numbered as new pairs of position and normal turn up. The first face makes (1,
    // 1), (2, 5) and (3, 1) vertices 0, 1 and 2. The second adds (4, 1) as 3 and reuses 2 and 1.
    // The third adds (2, 4) as 4 and reuses 3 and 2.
    EXPECT_EQ(triangleCorners(m), (std::vector<uint32_t>{0, 1, 2, 3, 2, 1, 4, 3, 2}));
    EXPECT_EQ(m.verts[4].x, 1.f);
    EXPECT_EQ(m.normals[4].z, -1.f);
}

TEST(OBJImporterTest, NegativeIndicesCountBackFromTheElementsReadSoFar)
{
    Mesh m;
    readText("v 0 0 0\nv 1 0 0\nv 0 1 0\n"
             "vt 0.5 0.5\nvt 0.25 0.75\n"
             "f -3/-2 -2/-1 -1/-1\n"
             "v 5 5 5\n"
             "f -4 -1 -2\n",
             m);
    ASSERT_EQ(m.triangles.size(), 2u);
    // A negative index is added to the number of elements read when the face is met. With three
    // positions, -3 is 0. The fourth position comes before the second face, so there -4 is 0, -1
    // is 3 and -2 is 2.
    EXPECT_EQ(triangleCorners(m), (std::vector<uint32_t>{0, 1, 2, 0, 3, 2}));
    EXPECT_EQ(m.verts[3].x, 5.f);
    // Texture coordinates count back from their own total of two, not from the positions: -2 is 0
    // and -1 is 1.
    const Vestra::Triangle& t = m.triangles[0];
    EXPECT_EQ(std::vector<uint32_t>(t.uv_indices, t.uv_indices + 3),
              (std::vector<uint32_t>{0, 1, 1}));
}

TEST(OBJImporterTest, PolygonsBecomeTrianglesQuadsAndFans)
{
    Mesh m;
    readText("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0.5 2 0\nv 0 1 0\n"
             "f 1 2 3 4\n"
             "f 1 2 3 4 5\n",
             m);
    ASSERT_EQ(m.quads.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(m.quads[0].vertex_indices, m.quads[0].vertex_indices + 4),
              (std::vector<uint32_t>{0, 1, 2, 3}));
    // The four-cornered face stays a quad and adds nothing here. All nine indices come from the
    // five-cornered one, split into a fan around its first corner.
    EXPECT_EQ(triangleCorners(m), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
}

TEST(OBJImporterTest, FanTrianglesTakeTheUVIndicesOfTheirCorners)
{
    Mesh m;
    // The UV indices run against the vertex indices, so taking one for the other would show. The
    // corners have UVs 4, 3, 2, 1, 0, and the fan joins the first to each following pair: (4, 3,
    // 2), (4, 2, 1), (4, 1, 0).
    readText("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0.5 2 0\nv 0 1 0\n"
             "vt 0 0\nvt 1 0\nvt 1 1\nvt 0.5 1\nvt 0 1\n"
             "f 1/5 2/4 3/3 4/2 5/1\n",
             m);
    ASSERT_EQ(m.triangles.size(), 3u);
    std::vector<uint32_t> uvs;
    for (const Vestra::Triangle& t : m.triangles)
        uvs.insert(uvs.end(), t.uv_indices, t.uv_indices + 3);
    EXPECT_EQ(uvs, (std::vector<uint32_t>{4, 3, 2, 4, 2, 1, 4, 1, 0}));
}

TEST(OBJImporterTest, AFaceUsesAtMost256Corners)
{
    // 300 points on a circle: every fan triangle has area, so none is dropped.
    std::string text;
    // The last angle is 299 * 0.02 = 5.98, short of a full turn, so no point repeats.
    for (int i = 0; i < 300; ++i)
        text += "v " + std::to_string(std::cos(i * 0.02)) + " " +
                std::to_string(std::sin(i * 0.02)) + " 0\n";
    text += "f";
    for (int i = 1; i <= 300; ++i)
        text += " " + std::to_string(i);
    text += " 0 bogus\n"; // past the limit: never looked at
    Mesh m;
    readText(text, m);
    // A fan of n corners has n - 2 triangles, so 256 corners give 254. The longer face is cut
    // short without an error.
    EXPECT_EQ(m.triangles.size(), 254u);
    // Positions become vertices only when a face corner uses them, so the 44 points past the limit
    // are absent although their v lines were read.
    EXPECT_EQ(m.verts.size(), 256u);
    EXPECT_EQ(m.triangles.back().vertex_indices[2], 255u);
}

TEST(OBJImporterTest, UseMaterialNumbersNamesInOrderOfFirstUse)
{
    Mesh m;
    // Going back to "a" must find number 0 again instead of adding a fourth name. The last usemtl
    // shows that a tab may follow the keyword and that the name ends at the first blank, so "c d"
    // is stored as "c".
    readText(std::string(THREE_POINTS) + "usemtl a\nf 1 2 3\nusemtl b\nf 1 2 3\nusemtl a\nf 1 2 3\n"
                                         "usemtl\tc d\nf 1 2 3\n",
             m);
    ASSERT_EQ(m.used_materials.size(), 3u);
    EXPECT_EQ(m.used_materials[0], Vestra::String("a"));
    EXPECT_EQ(m.used_materials[1], Vestra::String("b"));
    EXPECT_EQ(m.used_materials[2], Vestra::String("c"));
    ASSERT_EQ(m.triangles.size(), 4u);
    EXPECT_EQ(m.triangles[0].mat_index, 0u);
    EXPECT_EQ(m.triangles[1].mat_index, 1u);
    EXPECT_EQ(m.triangles[2].mat_index, 0u);
    EXPECT_EQ(m.triangles[3].mat_index, 2u);
    EXPECT_EQ(m.num_materials_referenced, 3u);
}

TEST(OBJImporterTest, FacesBeforeAnyUseMaterialTakeDefault)
{
    Mesh m;
    // The first face enters "default" as material 0 before "x" is seen. Naming it later with
    // usemtl must lead to the same entry, not to a second one.
    readText(std::string(THREE_POINTS) + "f 1 2 3\nusemtl x\nf 1 2 3\nusemtl default\nf 1 2 3\n",
             m);
    ASSERT_EQ(m.used_materials.size(), 2u);
    EXPECT_EQ(m.used_materials[0], Vestra::String("default"));
    EXPECT_EQ(m.used_materials[1], Vestra::String("x"));
    EXPECT_EQ(m.triangles[0].mat_index, 0u);
    EXPECT_EQ(m.triangles[1].mat_index, 1u);
    EXPECT_EQ(m.triangles[2].mat_index, 0u);
}

TEST(OBJImporterTest, ScaleAppliesToPositionsOnly)
{
    Mesh m;
    readText("v 1000 -2000 500\nv 0 0 0\nv 0 1000 0\nvn 0 0 3\nvt 0.5 4\nf 1/1/1 2/1/1 3/1/1\n", m,
             0.001f);
    // Scaled values are compared with a tolerance because 0.001f is not exactly a thousandth. The
    // normal and the UV are not scaled, so they can be compared exactly.
    EXPECT_FLOAT_EQ(m.verts[0].x, 1.f);
    EXPECT_FLOAT_EQ(m.verts[0].y, -2.f);
    EXPECT_FLOAT_EQ(m.verts[0].z, 0.5f);
    EXPECT_EQ(m.normals[0].z, 1.f);
    EXPECT_EQ(m.uv_pairs[0].y, 4.f);
}

TEST(OBJImporterTest, LineEndsContinuationsCommentsAndIgnoredKeywords)
{
    // Each text describes the same three points and one face. The third point ends in 10 because 7
    // 8 9 would put all three on one line and leave the triangle without area. In "noise" the vp
    // line must not count as a position, and the fourth number of a v line is ignored.
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"LF", "v 1 2 3\nv 4 5 6\nv 7 8 10\nf 1 2 3\n"},
        {"CR LF", "v 1 2 3\r\nv 4 5 6\r\nv 7 8 10\r\nf 1 2 3\r\n"},
        {"lone CR", "v 1 2 3\rv 4 5 6\rv 7 8 10\rf 1 2 3"},
        {"continuation", "v 1 2 \\\n3\nv 4 \\\r\n5 6\nv 7\t8 \\\r10\nf 1 \\\n 2 3\n"},
        {"noise", "# comment\n\ng group\no obj\ns 1\nvp 1 2\n  \tv 1 2 3\nv 4 5 6 1.0\n"
                  "v 7 8 10\nf 1 2 3\n# end"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh m;
        readText(c.text, m);
        ASSERT_EQ(m.verts.size(), 3u);
        EXPECT_EQ(m.verts[0].z, 3.f);
        EXPECT_EQ(m.verts[1].y, 5.f);
        EXPECT_EQ(m.verts[2].z, 10.f);
        EXPECT_EQ(m.triangles.size(), 1u);
    }
}

TEST(OBJImporterTest, ErrorsNameTheLine)
{
    // An index of 0 is reported as written, but others are reported after conversion to a
    // zero-based index. With three positions, 4 is reported as 3, -4 as 3 - 4 = -1, and
    // -2147483648 as -2147483645. A number too large for an int counts as no integer at all. A
    // comment after the corners of a face is not skipped and is an error.
    const struct
    {
        std::string text;
        std::string message;
    } cases[] = {
        {"v 1 2\n", "Parse error while reading position on line 1"},
        {"# c\n\nv 1 x 3\n", "Parse error while reading position on line 3"},
        // A continued line counts once.
        {"v 1 2 \\\n3\nvt 0.5\n", "Parse error while reading tex coord on line 2"},
        {"\r\n\rvn 1 2\n", "Parse error while reading normal on line 3"},
        {std::string(THREE_POINTS) + "f 1 2\n", "Invalid number of vertices in face: 2 (line 4)"},
        {std::string(THREE_POINTS) + "f\n", "Invalid number of vertices in face: 0 (line 4)"},
        {std::string(THREE_POINTS) + "f 1 2 x\n",
         "syntax error: no integer following 'f' (line 4)"},
        {std::string(THREE_POINTS) + "f 1 2 3 # tail\n",
         "syntax error: no integer following 'f' (line 4)"},
        {std::string(THREE_POINTS) + "f 0 1 2\n",
         "Position index invalid. (index '0' out of bounds, on line 4)"},
        {std::string(THREE_POINTS) + "f 1 2 4\n",
         "Position index invalid. (index '3' out of bounds, on line 4)"},
        {std::string(THREE_POINTS) + "f 1 2 -4\n",
         "Position index invalid. (index '-1' out of bounds, on line 4)"},
        {std::string(THREE_POINTS) + "f 1 2 -2147483648\n",
         "Position index invalid. (index '-2147483645' out of bounds, on line 4)"},
        {std::string(THREE_POINTS) + "f 1 2 99999999999\n",
         "syntax error: no integer following 'f' (line 4)"},
        {std::string(THREE_POINTS) + "vt 0 0\nf 1/0 2/1 3/1\n",
         "Invalid tex coord index. (index '0' out of bounds, on line 5)"},
        {std::string(THREE_POINTS) + "vt 0 0\nf 1/1 2/1 3/-2\n",
         "Invalid tex coord index. (index '-1' out of bounds, on line 5)"},
        {std::string(THREE_POINTS) + "vn 0 0 1\nf 1//0 2//1 3//1\n",
         "Invalid normal index. (index '0' out of bounds, on line 5)"},
        {std::string(THREE_POINTS) + "vn 0 0 1\nf 1//1 2//2 3//1\n",
         "Normal index invalid. (index '1' out of bounds, on line 5)"},
        {std::string(THREE_POINTS) + "vn 0 0 1\nf 1//1 2// 3//1\n",
         "syntax error: no integer following '/' (line 5)"},
        // The position test comes after the whole corner is read.
        {std::string(THREE_POINTS) + "f 9/0 1 2\n",
         "Invalid tex coord index. (index '0' out of bounds, on line 4)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(errorOf(c.text), c.message);
    }
}

// A positive UV index past the end is not caught while parsing, unlike a position or normal index.
// It reaches the mesh, whose message gives the zero-based index without a line: 2 becomes 1, and 7
// becomes 6.
TEST(OBJImporterTest, MeshRefusalsPassThrough)
{
    // The value 1e39 is above the largest float, about 3.4e38, so that normal cannot be
    // normalised. In the last text the first face adds three vertices without normals and the
    // second finds all three again by their keys. Then 4//1 adds a fourth vertex with a normal,
    // which leaves one normal for four vertices.
    const struct
    {
        std::string text;
        std::string message;
    } cases[] = {
        {std::string(THREE_POINTS) + "vt 0 0\nf 1/1 2/2 3/1\n",
         "Triangle uv index is out of bounds. (uv index=1)"},
        {std::string(THREE_POINTS) + "v 1 1 0\nvt 0 0\nf 1/1 2/1 3/1 4/7\n",
         "Quad uv index is out of bounds. (uv index=6)"},
        {std::string(THREE_POINTS) + "vn 0 0 1e39\nf 1//1 2//1 3//1\n", "Invalid normal"},
        // The key of a corner without a normal is that of normal 1: such a file mixes
        // vertices with and without normals, which the mesh refuses.
        {std::string(THREE_POINTS) + "vn 0 0 1\nf 1 2 3\nf 1//1 2//1 3\nv 1 1 0\nf 4//1 1 2\n",
         "Must be zero normals, or normals.size() must equal verts.size()"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        Mesh m;
        try
        {
            readText(c.text, m);
            // This records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "expected VestraException";
        }
        catch (const Vestra::VestraException& e)
        {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(OBJImporterTest, AnEmptyFileGivesAnEmptyMesh)
{
    ExternalTool::ScratchDir dir;
    const std::string path = dir.write("empty.obj", "");
    Mesh m;
    MTLLibrary library;
    MeshFile::readOBJ(path, m, true, library, 1.f);
    EXPECT_EQ(m.verts.size(), 0u);
    EXPECT_EQ(m.triangles.size(), 0u);
    // One material is counted even though there are no triangles to use it.
    EXPECT_EQ(m.num_materials_referenced, 1u);
}

TEST(OBJImporterTest, AMissingFileIsRefusedWithItsPath)
{
    Mesh m;
    MTLLibrary library;
    try
    {
        MeshFile::readOBJ("/nonexistent/dir/m.obj", m, false, library, 1.f);
        FAIL() << "expected Vestra::Exception";
    }
    catch (const Vestra::Exception& e)
    {
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the message begins with this text. What follows the path is left open.
        EXPECT_EQ(e.what().rfind("Failed to open file '/nonexistent/dir/m.obj'", 0), 0u)
            << e.what();
    }
}

TEST(OBJImporterTest, MaterialLibraryIsReadOnlyWhenAskedAndWhenItExists)
{
    ExternalTool::ScratchDir dir;
    dir.write("m.mtl", "newmtl red\nKd 1 0 0\n");
    const std::string obj =
        dir.write("m.obj", std::string("mtllib m.mtl\nusemtl red\n") + THREE_POINTS + "f 1 2 3\n");
    const std::string obj_missing =
        dir.write("n.obj", std::string("mtllib none.mtl\n") + THREE_POINTS + "f 1 2 3\n");
    {
        Mesh m;
        MTLLibrary library;
        MeshFile::readOBJ(obj, m, true, library, 1.f);
        // The name after mtllib is taken relative to the directory of the OBJ file, not the
        // working directory.
        EXPECT_EQ(library.path, dir.file("m.mtl"));
        ASSERT_EQ(library.materials.size(), 1u);
        EXPECT_EQ(library.materials[0].name, "red");
        EXPECT_EQ(library.materials[0].Kd, Colour3f(1, 0, 0));
        EXPECT_EQ(m.used_materials[0], Vestra::String("red"));
    }
    {
        Mesh m;
        MTLLibrary library;
        MeshFile::readOBJ(obj, m, false, library, 1.f);
        EXPECT_TRUE(library.path.empty());
        EXPECT_TRUE(library.materials.empty());
    }
    {
        Mesh m;
        MTLLibrary library;
        // A library that cannot be found is passed over: no exception, no materials, and the
        // geometry is still read.
        MeshFile::readOBJ(obj_missing, m, true, library, 1.f);
        EXPECT_TRUE(library.materials.empty());
        EXPECT_EQ(m.triangles.size(), 1u);
    }
    // A library that fails ends the OBJ read.
    dir.write("m.mtl", "Kd 1 0 0\n");
    // The OBJ still names m.mtl, which now sets Kd before any newmtl. Rewriting it has to come
    // last, as the first block above needs the good version.
    Mesh m;
    MTLLibrary library;
    try
    {
        MeshFile::readOBJ(obj, m, true, library, 1.f);
        FAIL() << "expected Vestra::Exception";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "No material specified yet. (line 1)");
    }
}

TEST(OBJImporterTest, ManyDistinctMaterialNamesEachGetTheirOwnIndex)
{
    // Each usemtl enters its name even when no face follows it, so 50000 names are stored for two
    // triangles. The first face takes the last name, 49999, and m7 must be found again at 7.
    const int n = 50000;
    std::string text = THREE_POINTS;
    for (int i = 0; i < n; ++i)
        text += "usemtl m" + std::to_string(i) + "\n";
    text += "f 1 2 3\nusemtl m7\nf 1 2 3\n";
    Mesh m;
    readText(text, m);
    ASSERT_EQ(m.used_materials.size(), (size_t)n);
    EXPECT_EQ(m.used_materials[n - 1], Vestra::String("m" + std::to_string(n - 1)));
    EXPECT_EQ(m.triangles[0].mat_index, (uint32_t)(n - 1));
    EXPECT_EQ(m.triangles[1].mat_index, 7u);
}

TEST(OBJImporterTest, NamesAlreadyInTheMeshAreNotRepeated)
{
    Mesh m;
    // The importer has to look for names in the mesh's own list. If it knew only those from its
    // own text, "a" would be entered twice and "b" would land at 2.
    m.addMaterialUsed(Vestra::String("a"));
    readText(std::string(THREE_POINTS) + "usemtl a\nf 1 2 3\nusemtl b\nf 1 2 3\n", m);
    ASSERT_EQ(m.used_materials.size(), 2u);
    EXPECT_EQ(m.used_materials[1], Vestra::String("b"));
}
