/*
 * Reads one OBJ model as the reference, then runs a table of file and reader pairs through the
 * same comparison. Each mesh is flattened to a list of corner positions first, so a format that
 * shares vertices differently still agrees, while a change in the order of triangles or corners
 * does not.
 */
#include "api/scene/Mesh.h"
#include "api/files/OBJImporter.h"
#include "api/files/PLYImporter.h"
#include "api/files/STLImporter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

// One model exported by assimp and converted by admesh (tests/data/meshes/make_meshes.sh):
// every importer must give the triangles that the OBJ importer reads from the source.

using Vestra::Mesh;

namespace
{

const std::string DIR = std::string(VESTRA_TEST_DATA_DIR) + "/meshes/";

// The corner positions of every triangle, in order.
std::vector<Vec3f> trianglePositions(const Mesh& m)
{
    std::vector<Vec3f> out;
    for (const Vestra::Triangle& t : m.triangles)
        for (int k = 0; k < 3; ++k)
            out.push_back(m.verts[t.vertex_indices[k]]);
    return out;
}

// The tolerance is 1e-6 while a is at most 1 in size and grows with a above that: for a = 50 it is
// 5e-5. A NaN on either side gives false.
bool near(float a, float b)
{
    return std::fabs(a - b) <= 1e-6f * std::max(1.f, std::fabs(a));
}

} // namespace

TEST(MeshImportAgreementTest, ExportedFilesImportToTheSourceTriangles)
{
    const float scale = 0.001f; // the model is in millimetres
    Mesh source;
    MTLLibrary library;
    MeshFile::readOBJ(DIR + "icosahedron.obj", source, false, library, scale);
    // A reference that was not read whole stops the test here, before other files are measured
    // against it.
    ASSERT_EQ(source.triangles.size(), 20u);
    ASSERT_EQ(source.verts.size(), 12u);
    const std::vector<Vec3f> expected = trianglePositions(source);

    const struct
    {
        const char* file;
        void (*read)(const std::string&, Mesh&, float);
    } cases[] = {
        {"icosahedron_assimp.ply", MeshFile::readPLY},
        {"icosahedron_assimp_le.ply", MeshFile::readPLY},
        {"icosahedron_assimp.stl", MeshFile::readSTL},
        {"icosahedron_assimp_bin.stl", MeshFile::readSTL},
        {"icosahedron_admesh.stl", MeshFile::readSTL},
        {"icosahedron_admesh_bin.stl", MeshFile::readSTL},
        {"icosahedron_solid_header_bin.stl", MeshFile::readSTL},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        Mesh m;
        c.read(DIR + c.file, m, scale);
        const std::vector<Vec3f> got = trianglePositions(m);
        // This has to stop the test, because the loop below indexes expected by the size of got.
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
        {
            SCOPED_TRACE("corner " + std::to_string(i));
            EXPECT_TRUE(near(got[i].x, expected[i].x)) << got[i].x << " " << expected[i].x;
            EXPECT_TRUE(near(got[i].y, expected[i].y)) << got[i].y << " " << expected[i].y;
            EXPECT_TRUE(near(got[i].z, expected[i].z)) << got[i].z << " " << expected[i].z;
        }
        EXPECT_TRUE(near(m.getAABB().min.y, source.getAABB().min.y));
        EXPECT_TRUE(near(m.getAABB().max.x, source.getAABB().max.x));
    }
}
