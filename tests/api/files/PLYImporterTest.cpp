/*
 * Reads ASCII PLY texts, mostly from memory, and checks the mesh they give. The reader works value
 * by value: x and y are kept until z completes a vertex, and a face list gives one triangle from
 * its first three entries. Bad headers and bodies are caught as Vestra::Exception, while bad
 * indices get as far as the mesh and come back as VestraException.
 */
#include "api/scene/Mesh.h"
#include "api/files/PLYImporter.h"
#include "api/host/VestraException.h"
#include "foundation/Exception.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Vestra::Mesh;

namespace
{

// The length is passed along with the bytes, so an empty text arrives as size 0, which the error
// test uses.
void readText(const std::string& text, Mesh& mesh, float scale = 1.f)
{
    MeshFile::readPLYFromMemory((const uint8_t*)text.data(), text.size(), mesh, scale);
}

// Also checks that each triangle has UV indices and a material of 0, as this importer sets
// neither. The three indices joined by | are 0 only if each of them is 0.
std::vector<uint32_t> triangleCorners(const Mesh& m)
{
    std::vector<uint32_t> out;
    for (const Vestra::Triangle& t : m.triangles)
    {
        out.insert(out.end(), t.vertex_indices, t.vertex_indices + 3);
        EXPECT_EQ(t.uv_indices[0] | t.uv_indices[1] | t.uv_indices[2], 0u);
        EXPECT_EQ(t.mat_index, 0u);
    }
    return out;
}

// The nx column stands for properties the importer does not use. Its 9s must be stepped over in
// each row, or the coordinates after them would shift.
const char* const SQUARE = "ply\n"
                           "format ascii 1.0\n"
                           "element vertex 4\n"
                           "property float x\n"
                           "property float y\n"
                           "property float z\n"
                           "property float nx\n"
                           "element face 1\n"
                           "property list uchar int vertex_indices\n"
                           "end_header\n"
                           "0 0 0 9\n"
                           "1000 0 0 9\n"
                           "1000 2000 0 9\n"
                           "0 2000 -500 9\n"
                           "4 0 1 2 3\n";

} // namespace

TEST(PLYImporterTest, AFaceGivesTheTriangleOfItsFirstThreeVertices)
{
    Mesh m;
    readText(SQUARE, m);
    ASSERT_EQ(m.verts.size(), 4u);
    EXPECT_EQ(m.verts[3].z, -500.f);
    EXPECT_EQ(m.normals.size(), 0u);
    EXPECT_EQ(m.num_uv_mappings, 0u);
    // The face lists four corners, but the fourth is dropped without an error, and no quad is
    // made. Vertex 3 stays in the mesh although no triangle uses it.
    EXPECT_EQ(triangleCorners(m), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(m.quads.size(), 0u);
    ASSERT_EQ(m.used_materials.size(), 1u);
    EXPECT_EQ(m.used_materials[0], Vestra::String("default"));
    EXPECT_EQ(m.getAABB().max.y, 2000.f);
}

TEST(PLYImporterTest, ScaleTurnsMillimetresIntoMetres)
{
    Mesh m;
    readText(SQUARE, m, 0.001f);
    EXPECT_FLOAT_EQ(m.verts[1].x, 1.f);
    EXPECT_FLOAT_EQ(m.verts[2].y, 2.f);
    EXPECT_FLOAT_EQ(m.verts[3].z, -0.5f);
}

TEST(PLYImporterTest, AVertexIsAddedWhenItsZArrives)
{
    Mesh m;
    // With z first, each vertex takes the x and y of the row before. Row one gives (0, 0, 1), as
    // both start at 0, and then stores 2 and 3. Row two gives (2, 3, 4) and row three (5, 6, 7).
    // The final 8 and 9 reach no vertex.
    readText("ply\nformat ascii 1.0\nelement vertex 3\n"
             "property float z\nproperty float x\nproperty float y\n"
             "element face 0\nproperty list uchar int vertex_indices\nend_header\n"
             "1 2 3\n4 5 6\n7 8 9\n",
             m);
    ASSERT_EQ(m.verts.size(), 3u);
    EXPECT_EQ(m.verts[0].x, 0.f);
    EXPECT_EQ(m.verts[0].y, 0.f);
    EXPECT_EQ(m.verts[0].z, 1.f);
    EXPECT_EQ(m.verts[1].x, 2.f);
    EXPECT_EQ(m.verts[1].y, 3.f);
    EXPECT_EQ(m.verts[1].z, 4.f);
    EXPECT_EQ(m.verts[2].x, 5.f);
    EXPECT_EQ(m.verts[2].z, 7.f);
}

TEST(PLYImporterTest, FaceListsNamedVertexIndexAreReadToo)
{
    Mesh m;
    readText("ply\nformat ascii 1.0\nelement vertex 3\n"
             "property float x\nproperty float y\nproperty float z\n"
             "element face 2\nproperty list uchar uint vertex_index\nend_header\n"
             "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 2 1 0\n",
             m);
    // The second face has the same corners in reverse. It is kept as a triangle of its own, with
    // its winding unchanged.
    EXPECT_EQ(triangleCorners(m), (std::vector<uint32_t>{0, 1, 2, 2, 1, 0}));
}

TEST(PLYImporterTest, FacesWithTooFewOrDegenerateCornersAddNothing)
{
    Mesh m;
    // The first face has two corners and the second repeats vertex 1. Both are skipped without an
    // error, but their numbers must still be consumed so that the third face is read from the
    // right place.
    readText("ply\nformat ascii 1.0\nelement vertex 3\n"
             "property float x\nproperty float y\nproperty float z\n"
             "element face 3\nproperty list uchar int vertex_indices\nend_header\n"
             "0 0 0\n1 0 0\n0 1 0\n2 0 1\n3 0 1 1\n3 1 2 0\n",
             m);
    EXPECT_EQ(triangleCorners(m), (std::vector<uint32_t>{1, 2, 0}));
}

TEST(PLYImporterTest, ErrorsAreTheReadersMessages)
{
    // Declares one face but stops before its row, so used alone it is a body that ends too early.
    // The cases add a row that is too short or has a word in place of a number.
    const std::string header = "ply\nformat ascii 1.0\nelement vertex 3\n"
                               "property float x\nproperty float y\nproperty float z\n"
                               "element face 1\nproperty list uchar int vertex_indices\n"
                               "end_header\n0 0 0\n1 0 0\n0 1 0\n";
    const struct
    {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "could not read header."},
        {"ply\nformat ascii 1.0\nelement vertex 1\n", "could not read header."},
        {header, "read of body failed."},
        {header + "3 0 1\n", "read of body failed."},
        {header + "3 0 1 x\n", "read of body failed."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        Mesh m;
        try
        {
            readText(c.text, m);
            ADD_FAILURE() << "expected Vestra::Exception";
        }
        catch (const Vestra::Exception& e)
        {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(PLYImporterTest, IndicesOutsideTheVerticesAreRefusedByTheMesh)
{
    // The list holds doubles so that the rows can carry fractions, negative numbers and nan.
    const std::string header = "ply\nformat ascii 1.0\nelement vertex 3\n"
                               "property float x\nproperty float y\nproperty float z\n"
                               "element face 1\nproperty list uchar double vertex_indices\n"
                               "end_header\n0 0 0\n1 0 0\n0 1 0\n";
    // A fraction is cut off, so 2.9 is vertex 2. Values that do not fit, here -1, 1e30 and nan,
    // all become 4294967295, the largest uint32_t. That is past the three vertices, so the mesh's
    // own bounds check refuses them.
    const struct
    {
        std::string face;
        std::string message;
    } cases[] = {
        {"3 0 1 3\n", "Triangle vertex index is out of bounds. (vertex index=3)"},
        {"3 0 1 2.9\n", ""}, // truncated to 2
        {"3 0 -1 2\n", "Triangle vertex index is out of bounds. (vertex index=4294967295)"},
        {"3 0 1e30 2\n", "Triangle vertex index is out of bounds. (vertex index=4294967295)"},
        {"3 0 nan 2\n", "Triangle vertex index is out of bounds. (vertex index=4294967295)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.face);
        Mesh m;
        // Stays empty when nothing is thrown, which is what the 2.9 case expects.
        std::string message;
        try
        {
            readText(header + c.face, m);
        }
        catch (const Vestra::VestraException& e)
        {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
    }
}

TEST(PLYImporterTest, AMissingFileIsRefusedWithItsPath)
{
    Mesh m;
    try
    {
        MeshFile::readPLY("/nonexistent/m.ply", m, 1.f);
        FAIL() << "expected Vestra::Exception";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "could not open file '/nonexistent/m.ply' for reading.");
    }
}

TEST(PLYImporterTest, ReadsFromAFile)
{
    ExternalTool::ScratchDir dir;
    Mesh m;
    // The scale must reach the reader through the file path as well: 2000 * 2 is exactly 4000 in a
    // float, so no tolerance is needed.
    MeshFile::readPLY(dir.write("sq.ply", SQUARE), m, 2.f);
    EXPECT_EQ(m.verts.size(), 4u);
    EXPECT_EQ(m.verts[2].y, 4000.f);
    EXPECT_EQ(m.triangles.size(), 1u);
}
