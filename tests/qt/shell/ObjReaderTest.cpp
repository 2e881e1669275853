// The Import Model reader: the nodes a file adds, in order, and files that add nothing.

#include "qt/shell/ObjReader.h"

#include "api/host/Lock.h"
#include "api/host/VestraException.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/Spectrum.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "tests/qt/support/RunProgram.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace Vestra;

namespace
{

// Binary mode keeps each "\n" a single byte on every platform. The stream closes on return, so the
// text is flushed before a reader opens the path, and writing the same name again replaces the old
// content.
std::string writeFile(const QTemporaryDir& dir, const std::string& name, const std::string& text)
{
    const std::string path = dir.path().toStdString() + "/" + name;
    std::ofstream f(path, std::ios::binary);
    f << text;
    return path;
}

// A root holding one camera node, as a scene being edited does.
Reference<SceneNodeRoot> sceneWithCamera()
{
    // The camera takes nodes[0], so whatever an import adds starts at nodes[1], and a size of 1
    // means that nothing was added.
    Reference<SceneNodeRoot> root(new SceneNodeRoot());
    root->addNode(SceneNodeRef(new SceneNodeCamera()));
    return root;
}

// The message of whatever the reader throws; empty when it throws nothing.
std::string readError(const std::string& path, const Reference<SceneNodeRoot>& root)
{
    // The three exception types are caught separately and each message is copied into the returned
    // string. A type not listed here would escape and fail the test.
    try
    {
        ObjReader::read(path, root);
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    catch (const VestraException& e)
    {
        return e.what();
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        return e.what();
    }
    return std::string();
}

TEST(ObjReaderTest, AddsMeshThenMaterialsInFirstUseThenModelLast)
{
    QTemporaryDir dir;
    // Two materials, b used first; a quad and a triangle.
    const std::string path = writeFile(dir, "two.obj",
                                       "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 2\n"
                                       "usemtl b\nf 1 2 3 4\nusemtl a\nf 1 2 5\nusemtl b\nf 2 3 5\n");
    const Reference<SceneNodeRoot> root = sceneWithCamera();
    // Read before the import, because the new nodes take consecutive UIDs from this value: the
    // mesh gets it, the two materials the next two, and the model the value plus 3.
    const SceneNodeUID first_new = root->getNextUID();
    ObjReader::read(path, root);

    // One camera, one mesh, two materials and one model make 5. This is an ASSERT because the
    // lines below index up to nodes[4].
    ASSERT_EQ(root->nodes.size(), 5u);
    auto* mesh = dynamic_cast<SceneNodeMesh*>(root->nodes[1].getPointer());
    auto* mat_b = dynamic_cast<SceneNodeMaterial*>(root->nodes[2].getPointer());
    auto* mat_a = dynamic_cast<SceneNodeMaterial*>(root->nodes[3].getPointer());
    auto* model = dynamic_cast<SceneNodeModel*>(root->nodes[4].getPointer());
    // A dynamic_cast to the wrong type gives null, so this checks the order of the nodes and also
    // guards the dereferences that follow.
    ASSERT_TRUE(mesh && mat_b && mat_a && model);
    EXPECT_EQ(mesh->getUID(), first_new);
    EXPECT_EQ(model->getUID(), first_new + 3);
    EXPECT_TRUE(mesh->normal_smoothing);
    EXPECT_EQ(mat_b->getName().toStdString(), "b");
    EXPECT_EQ(mat_a->getName().toStdString(), "a");
    // The quad stays a quad; the later faces use the indices of their names.
    ASSERT_EQ(mesh->mesh->quads.size(), 1u);
    // Indices go to names by first use, so b is 0 and a is 1. The triangle 1 2 5 comes under a and
    // has index 1. The last face returns to b and reuses index 0 instead of adding a third
    // material.
    ASSERT_EQ(mesh->mesh->triangles.size(), 2u);
    EXPECT_EQ(mesh->mesh->triangles[0].mat_index, 1u);
    EXPECT_EQ(mesh->mesh->triangles[1].mat_index, 0u);

    // The grey diffuse: RGB 0.8 at gamma 2.2.
    for (SceneNodeMaterial* m : {mat_a, mat_b})
    {
        auto* diffuse = dynamic_cast<DiffuseMaterial*>(m->material.getPointer());
        ASSERT_TRUE(diffuse);
        auto* albedo = dynamic_cast<ConstantWavelengthDependentParam*>(diffuse->albedo.getPointer());
        ASSERT_TRUE(albedo);
        auto* rgb = dynamic_cast<RGBSpectrum*>(albedo->spectrum.getPointer());
        ASSERT_TRUE(rgb);
        // The comparison is exact, so the value must be stored as given: 0.8 rounded through a
        // float would not be equal.
        EXPECT_EQ(rgb->rgb[0], 0.8);
        EXPECT_EQ(rgb->rgb[1], 0.8);
        EXPECT_EQ(rgb->rgb[2], 0.8);
        EXPECT_EQ(rgb->gamma, 2.2);
    }

    // The model: the mesh with the materials in index order, one key frame at the origin
    // without a turn, the identity rotation.
    EXPECT_EQ(model->geometry.getPointer(), mesh);
    ASSERT_EQ(model->materials.size(), 2u);
    EXPECT_EQ(model->materials[0].getPointer(), mat_b);
    EXPECT_EQ(model->materials[1].getPointer(), mat_a);
    ASSERT_EQ(model->keyframes.size(), 1u);
    EXPECT_EQ(model->keyframes[0].pos.x, 0.0);
    EXPECT_EQ(model->keyframes[0].pos.y, 0.0);
    EXPECT_EQ(model->keyframes[0].pos.z, 0.0);
    EXPECT_EQ(model->keyframes[0].angle, 0.0);
    EXPECT_NE(dynamic_cast<MatrixRotation*>(model->rotation.getPointer()), nullptr);

    // Every new node is marked for the engine's next update.
    for (size_t i = 1; i < 5; ++i)
        EXPECT_EQ(root->nodes[i]->getDirtyFlags() & 1u, 1u) << i;
    // Four changed nodes are the five in the scene without the camera, which the import must leave
    // unmarked.
    EXPECT_EQ(root->changedNodes.size(), 4u);
}

TEST(ObjReaderTest, FacesWithoutMaterialGetDefaultAndAFileWithoutFacesGetsNone)
{
    QTemporaryDir dir;
    const Reference<SceneNodeRoot> root = sceneWithCamera();
    ObjReader::read(writeFile(dir, "plain.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), root);
    // Camera, mesh, one made-up material and model. With no usemtl line, the face still needs a
    // material to point to.
    ASSERT_EQ(root->nodes.size(), 4u);
    EXPECT_EQ(root->nodes[2]->getName().toStdString(), "default");

    const Reference<SceneNodeRoot> empty = sceneWithCamera();
    ObjReader::read(writeFile(dir, "points.obj", "v 0 0 0\n"), empty);
    // Without a face no material is used, so only the mesh and the model join the camera, and the
    // model directly follows the mesh.
    ASSERT_EQ(empty->nodes.size(), 3u);
    EXPECT_EQ(empty->nodes[1]->getType(), SceneNodeType::Mesh);
    EXPECT_EQ(empty->nodes[2]->getType(), SceneNodeType::Model);
}

TEST(ObjReaderTest, BadFilesAddNothingAndSayWhy)
{
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    struct Case
    {
        const char* name;
        std::string text;
        const char* message; // a part of it
    };
    // In the last case a fourth vertex is added before the second face, so its index 4 is valid
    // and the error can only come from a face without normals following one that has them.
    const Case cases[] = {
        {"position", "v 0 0\n", "Parse error while reading position on line 1"},
        {"normal", "vn 0 x 0\n", "Parse error while reading normal on line 1"},
        {"tex coord", "vt 0\n", "Parse error while reading tex coord on line 1"},
        {"index past the end", tri + "f 1 2 4\n", "Position index invalid"},
        {"comment after the face", tri + "f 1 2 3 # x\n", "line 4"},
        {"two corners", tri + "f 1 2\n", "Invalid number of vertices in face: 2 (line 4)"},
        {"normals mixed", tri + "vn 0 0 1\nf 1//1 2//1 3//1\nv 1 1 0\nf 2 3 4\n", "Must be zero normals"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases)
    {
        const Reference<SceneNodeRoot> root = sceneWithCamera();
        // Together with the node and changed-node counts, this shows that a failed import leaves
        // no trace in the scene, not even a used-up UID.
        const SceneNodeUID next = root->getNextUID();
        const std::string error = readError(writeFile(dir, "bad.obj", c.text), root);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(root->nodes.size(), 1u) << c.name;
        EXPECT_EQ(root->getNextUID(), next) << c.name;
        EXPECT_EQ(root->changedNodes.size(), 0u) << c.name;
    }

    // An unreadable path, and one with a name beyond ASCII that does not exist.
    for (const std::string& path : {dir.path().toStdString() + "/missing.obj",
                                    dir.path().toStdString() + "/m\xc3\xa9sh \xe2\x82\xac.obj"})
    {
        const Reference<SceneNodeRoot> root = sceneWithCamera();
        EXPECT_FALSE(readError(path, root).empty()) << path;
        EXPECT_EQ(root->nodes.size(), 1u);
    }
    // A readable non-ASCII name imports.
    const Reference<SceneNodeRoot> root = sceneWithCamera();
    // An empty string here means that nothing was thrown. The bytes c3 a9 in the name must reach
    // the file system unchanged for the file to be found.
    EXPECT_EQ(readError(writeFile(dir, "m\xc3\xa9sh.obj", tri + "f 1 2 3\n"), root), "");
    EXPECT_EQ(root->nodes.size(), 4u);
}

} // namespace

// The triangles an import gives, a quad counting two, are those another OBJ reader gives after
// triangulating: `assimp info` (assimp-utils) prints its triangulated face count.
TEST(ObjReaderTest, TheTriangleCountIsTheTriangulatedFaceCountOfAnotherReader)
{
    const std::string grid = [] {
        // 4 x 3 quads, every other one split into two triangles.
        std::string s;
        // The vertices go row by row, five to a row and four rows, 20 in all. The index formula
        // below relies on this order.
        for (int y = 0; y <= 3; ++y)
            for (int x = 0; x <= 4; ++x)
                s += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
            {
                // OBJ indices start at 1, hence the + 1. For x = 1 and y = 2 the corners are a =
                // 12, b = 13, c = 18 and d = 17, going round the cell. Both triangles of a split
                // cell share the diagonal from a to c.
                const int a = y * 5 + x + 1, b = a + 1, c = a + 6, d = a + 5;
                if ((x + y) % 2 == 0)
                    s += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
                         std::to_string(d) + "\n";
                else
                    s += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\nf " +
                         std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(d) + "\n";
            }
        return s;
    }();
    struct Case
    {
        const char* name;
        std::string text;
    };
    // By hand, the first case gives 1 + 2 + 1 = 4 triangles and the grid 6 quads and 12 triangles,
    // so 24. Negative indices count back from the latest vertex: -3 -2 -1 means 1 2 3 after three
    // vertices, and -4 to -1 means 1 2 3 4 after the fourth.
    const Case cases[] = {
        {"triangles and a quad", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 2 3 4\nf 5 1 2\n"},
        {"a grid of quads and triangles", grid},
        {"corners with texture coordinates and normals, two materials",
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
         "usemtl a\nf 1/1/1 2/2/1 3/3/1 4/4/1\nusemtl b\nf 1/1/1 3/3/1 4/4/1\nf 1//1 2//1 3//1\n"},
        {"relative indices and groups",
         "g one\nv 0 0 0\nv 1 0 0\nv 1 1 0\nf -3 -2 -1\ng two\nv 0 1 0\nf -4 -3 -2 -1\n"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile(dir, "model.obj", c.text);
        // parse gives the mesh alone, so no scene is needed here. Quads stay quads in it, and each
        // is counted as two below to match a triangulated count.
        const Reference<Mesh> mesh = ObjReader::parse(path);
        ASSERT_TRUE(mesh.nonNull());
        const size_t triangles = mesh->triangles.size() + 2 * mesh->quads.size();

        const guitest::ProgramResult info = guitest::runProgram("assimp", {"info", QString::fromStdString(path)});
        // The test needs the assimp program to be installed. A non-zero exit stops the test here
        // with the program's own output in the failure message.
        ASSERT_EQ(info.exit_status, 0) << info.describe();
        // The multiline option lets ^ and $ match at each line of the output, so the count is
        // found wherever the "Faces:" line stands.
        const QRegularExpressionMatch faces =
            QRegularExpression("^Faces:\\s+(\\d+)\\s*$", QRegularExpression::MultilineOption)
                .match(QString::fromUtf8(info.out));
        ASSERT_TRUE(faces.hasMatch()) << info.describe();
        EXPECT_EQ(triangles, faces.captured(1).toULongLong());
    }
}
