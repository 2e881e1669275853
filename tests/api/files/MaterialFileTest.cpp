/*
 * Checks how a material node, together with the materials it blends, is saved to a plain or packed
 * file and loaded back into a scene root. The fixture puts two diffuse nodes under a root and a
 * texture file in a scratch folder; tests add blends, save them and inspect the result through raw
 * reads, external tools or a second root. Order matters throughout: the collector puts referenced
 * materials before the blend that names them, and the saved document and the loaded nodes keep
 * that order. Packed files are unpacked below a base folder that the caller passes in.
 */
#include "api/files/MaterialFile.h"

#include "api/materials/CompoundMaterials.h"
#include "api/materials/DisplacementParam.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/PathCountMap.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/files/VestraScenePacker.h"
#include "foundation/Exception.h"
#include "tests/api/files/ZipFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <thread>

namespace
{

// Binary mode keeps the bytes as stored, which the exact prefix and suffix checks below need. A
// file that cannot be opened gives an empty string, not an error, so a wrong path shows up as a
// failed comparison.
std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A root with the diffuse materials "red" (bump-mapped by tex/t.png) and "green", and blends
// of them.
class MaterialFileTest : public ::testing::Test
{
protected:
    // The root must exist before diffuse() runs, because diffuse() adds its node to it. The
    // texture is written here so that packed saves have bytes to store; the packing test reads the
    // same text back after unpacking.
    void SetUp() override
    {
        std::filesystem::create_directory(dir.file("tex"));
        dir.write("tex/t.png", "texture bytes");
        root = new Vestra::SceneNodeRoot();
        red = diffuse("red", "tex/t.png");
        green = diffuse("green", "");
    }

    // Builds a named node and adds it to the root. A non-empty tex is stored with the scratch
    // folder in front, which is why the plain file shows the full path; with an empty one the bump
    // stays unset.
    Vestra::Reference<Vestra::SceneNodeMaterial> diffuse(const char* name, const std::string& tex)
    {
        Vestra::Reference<Vestra::SceneNodeMaterial> node(new Vestra::SceneNodeMaterial());
        Vestra::Reference<Vestra::DiffuseMaterial> material(new Vestra::DiffuseMaterial());
        if (!tex.empty())
        {
            Vestra::Reference<Vestra::TextureDisplacementParam> bump(
                new Vestra::TextureDisplacementParam());
            bump->texture.path = Vestra::String(dir.file(tex));
            material->bump = bump;
        }
        node->material = material;
        node->setName(Vestra::String(name));
        root->addNode(node);
        return node;
    }

    // Refers to both inputs twice, by UID and by node reference, and the two must name the same
    // nodes. With in_root false the new node stays outside the scene graph, a state that saving
    // refuses. Each blend is named "mix", whatever its inputs.
    Vestra::Reference<Vestra::SceneNodeMaterial>
    blend(const Vestra::Reference<Vestra::SceneNodeMaterial>& a,
          const Vestra::Reference<Vestra::SceneNodeMaterial>& b, bool in_root = true)
    {
        Vestra::Reference<Vestra::SceneNodeMaterial> node(new Vestra::SceneNodeMaterial());
        Vestra::Reference<Vestra::BlendMaterial> material(new Vestra::BlendMaterial());
        material->a_mat_uid = a->getUID();
        material->b_mat_uid = b->getUID();
        material->a_node = a;
        material->b_node = b;
        node->material = material;
        node->setName(Vestra::String("mix"));
        if (in_root)
            root->addNode(node);
        return node;
    }

    // The tests compare the result with "(no exception)" where f is expected to finish normally.
    static std::string exceptionOf(const std::function<void()>& f)
    {
        return errorOf<Vestra::Exception>(f);
    }

    ExternalTool::ScratchDir dir;
    Vestra::Reference<Vestra::SceneNodeRoot> root;
    Vestra::Reference<Vestra::SceneNodeMaterial> red, green;
};

} // namespace

TEST_F(MaterialFileTest, CollectsEachReferencedMaterialOnceAndTheMaterialLast)
{
    // The inputs are green then red, the reverse of the order in which the root received them, so
    // the result shows that the blend's own order counts.
    const auto mix = blend(green, red);
    Vestra::Vector<Vestra::SceneNodeRef> nodes;
    Vestra::collectMaterialNodes(mix, nodes);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].getPointer(), green.getPointer());
    EXPECT_EQ(nodes[1].getPointer(), red.getPointer());
    EXPECT_EQ(nodes[2].getPointer(), mix.getPointer());

    // Both sides name the same node, so the list has two entries, red and the blend, not three.
    const auto twice = blend(red, red);
    Vestra::Vector<Vestra::SceneNodeRef> once;
    Vestra::collectMaterialNodes(twice, once);
    ASSERT_EQ(once.size(), 2u);
    EXPECT_EQ(once[0].getPointer(), red.getPointer());

    // The blend has no root, so the save throws, and no file may be left at the target path.
    const auto loose = blend(red, green, false);
    EXPECT_EQ(exceptionOf([&] { Vestra::saveMaterialFile(dir.file("x.vrm"), loose, 0); }),
              "Material getting saved must have been added to a scene graph (root node cannot "
              "be null)");
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.vrm")));
    EXPECT_EQ(exceptionOf(
                  [&]
                  {
                      Vestra::writeMaterialFile(dir.file("x.vrm"),
                                                Vestra::Vector<Vestra::SceneNodeRef>(), false, 0);
                  }),
              "No materials to be written.");
}

TEST_F(MaterialFileTest, PlainMaterialFileIsXMLWithAbsolutePaths)
{
    const auto mix = blend(green, red);
    // The upper-case extension still selects the plain XML form.
    Vestra::saveMaterialFile(dir.file("m.VRM"), mix, 0);
    const std::string text = readFile(dir.file("m.VRM"));
    EXPECT_EQ(text.substr(0, 51), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<scenedata>\n");
    EXPECT_EQ(text.substr(text.size() - 13), "</scenedata>\n");
    EXPECT_NE(text.find("\t<material>\n"), std::string::npos) << text;
    EXPECT_NE(text.find(dir.file("tex/t.png")), std::string::npos) << text;
    // Positions in the text stand for document order: green, red, then mix, as the collector lists
    // them.
    EXPECT_LT(text.find("green"), text.find("red"));
    EXPECT_LT(text.find("red"), text.find("mix"));
    // xmllint exits with 0 only if the document is well formed; --noout stops it from printing the
    // document again.
    EXPECT_EQ(ExternalTool::run("xmllint --noout '" + dir.file("m.VRM") + "'").exit_status, 0);
}

// A save that cannot create its file says so, for a plain and for a packed material.
TEST_F(MaterialFileTest, SavingWhereNoFileCanBeMadeIsReported)
{
    const std::string plain = dir.file("missing/m.vrm");
    EXPECT_EQ(exceptionOf([&] { Vestra::saveMaterialFile(plain, red, 0); }),
              "Failed to open material file '" + plain + "' for writing: No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(plain));
    const std::string packed = dir.file("missing/m.pvrm");
    // For the packed save only the fact of a failure is checked, not its type or text, so the
    // handler takes any exception.
    bool reported = false;
    try
    {
        Vestra::saveMaterialFile(packed, red, 0);
    }
    catch (...)
    {
        reported = true;
    }
    EXPECT_TRUE(reported);
    EXPECT_FALSE(std::filesystem::exists(packed));
}

// The temporary documents of packed saves in /tmp.
static std::set<std::string> temporaryMaterialDocuments()
{
    std::set<std::string> names;
    // With an error code passed in, a folder that cannot be opened gives no entries instead of
    // throwing.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec))
    {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 matches only at the start of the name, and compare looks at the
        // last four characters. "vestra_material_1.vrm" is taken, "vestra_material_1.vrm.bak" is
        // not.
        if (name.rfind("vestra_material_", 0) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".vrm") == 0)
            names.insert(name);
    }
    return names;
}

TEST_F(MaterialFileTest, PackedMaterialHoldsItsTexturesAndUnpacksOnce)
{
    // Taken before the save, so that documents already lying in the folder are not blamed on it.
    const std::set<std::string> before = temporaryMaterialDocuments();
    Vestra::saveMaterialFile(dir.file("shiny.pvrm"), red, 0);
    // Python's zipfile lists the entries in archive order: the texture under its bare file name,
    // then the document, named after the archive with the extension vrm.
    const ExternalTool::Result entries =
        ExternalTool::run("/usr/bin/python3 -c \"import sys, zipfile\n"
                          "print(' '.join(zipfile.ZipFile(sys.argv[1]).namelist()))\" '" +
                          dir.file("shiny.pvrm") + "'");
    EXPECT_EQ(entries.output, "t.png shiny.vrm\n");
    // No temporary document is left behind. Tests running at the same time make and remove
    // their own for a moment, so a new name must be gone within a few seconds.
    std::set<std::string> left;
    // A hundred tries with pauses of 50 ms give other tests about 5 seconds to clean up; the first
    // look without new names ends the wait.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        left.clear();
        for (const std::string& name : temporaryMaterialDocuments())
            if (!before.count(name))
                left.insert(name);
        if (left.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The streamed operand is evaluated only when the check fails, and then the set holds at least
    // one name to dereference.
    EXPECT_TRUE(left.empty()) << *left.begin();

    // The base folder does not exist yet; unpacking creates it and, below unpacked_materials, a
    // folder named after the archive.
    const std::string base = dir.file("appdata");
    const std::string vrm = Vestra::unpackMaterialFile(dir.file("shiny.pvrm"), base);
    EXPECT_EQ(vrm, base + "/unpacked_materials/shiny/shiny.vrm");
    // Inside a package the texture path is the bare file name, unlike the full path in a plain
    // file, so it refers to the copy unpacked beside the document.
    EXPECT_NE(readFile(vrm).find("<path>t.png</path>"), std::string::npos) << readFile(vrm);
    EXPECT_EQ(readFile(base + "/unpacked_materials/shiny/t.png"), "texture bytes");
    // A second call finds the folder already there and must still succeed with the same path.
    EXPECT_EQ(Vestra::unpackMaterialFile(dir.file("shiny.pvrm"), base), vrm);

    // Any extension but vrm packs.
    Vestra::saveMaterialFile(dir.file("other.xyz"), red, 0);
    // Zip archives with entries begin with the letters PK, so two bytes are enough to tell the
    // packed form from XML.
    EXPECT_EQ(readFile(dir.file("other.xyz")).substr(0, 2), "PK");
}

TEST_F(MaterialFileTest, UnpackFailures)
{
    const std::string packed = zipFixture("three.zip");
    EXPECT_EQ(exceptionOf([&] { Vestra::unpackMaterialFile(packed, dir.path()); }),
              "Failed to find .vrm file with valid XML in packed Vestra material file '" + packed +
                  "'.");
    // An entry path that climbs out of the target folder is refused, and the message quotes both
    // the entry and the archive.
    const std::string hostile = zipFixture("dotdot.zip");
    EXPECT_EQ(exceptionOf([&] { Vestra::unpackMaterialFile(hostile, dir.path()); }),
              "Unpack error: Invalid path '../x' in '" + hostile + "'.");
}

TEST_F(MaterialFileTest, LoadingUnpacksPackedFilesAndParsesScenedata)
{
    const std::string base = dir.file("appdata");
    std::filesystem::create_directory(dir.file("doc"));
    dir.write("doc/empty.vrm", "<?xml version=\"1.0\"?>\n<scenedata>\n</scenedata>\n");
    Vestra::Reference<Vestra::SceneNodeRoot> loaded(new Vestra::SceneNodeRoot());
    ASSERT_EQ(
        exceptionOf([&] { Vestra::loadMaterialFile(base, dir.file("doc/empty.vrm"), *loaded); }),
        "(no exception)");
    EXPECT_EQ(loaded->nodes.size(), 0u);
    // A plain file is loaded in place, so the base folder is not created. This check has to come
    // before the packed load below, which does create it.
    EXPECT_FALSE(std::filesystem::exists(base));

    // A packed one, in any letter case of its extension, is unpacked below the base first.
    VestraScenePacker::packScene(dir.file("doc/empty.vrm"), dir.file("doc/empty.PVRM"), nullptr);
    ASSERT_EQ(
        exceptionOf([&] { Vestra::loadMaterialFile(base, dir.file("doc/empty.PVRM"), *loaded); }),
        "(no exception)");
    EXPECT_TRUE(std::filesystem::exists(base + "/unpacked_materials/empty/empty.vrm"));

    dir.write("bad.vrm", "<scene/>");
    EXPECT_EQ(exceptionOf([&] { Vestra::loadMaterialFile(base, dir.file("bad.vrm"), *loaded); }),
              "Failed to parse material: Unknown root element 'scene'");
    const std::string evil = dir.file("evil.pvrm");
    // The copy gives the archive a pvrm extension, which sends the loader down the unpacking
    // route. The unpack error arrives without the "Failed to parse material" prefix seen above.
    std::filesystem::copy_file(zipFixture("dotdot.zip"), evil);
    EXPECT_EQ(exceptionOf([&] { Vestra::loadMaterialFile(base, evil, *loaded); }),
              "Unpack error: Invalid path '../x' in '" + evil + "'.");
}

TEST_F(MaterialFileTest, PackedSingleMaterialRoundTripsThroughLoading)
{
    Vestra::saveMaterialFile(dir.file("red.pvrm"), red, 0);
    const std::string base = dir.file("appdata");
    Vestra::Reference<Vestra::SceneNodeRoot> loaded(new Vestra::SceneNodeRoot());
    ASSERT_EQ(exceptionOf([&] { Vestra::loadMaterialFile(base, dir.file("red.pvrm"), *loaded); }),
              "(no exception)");
    ASSERT_EQ(loaded->nodes.size(), 1u);
    EXPECT_EQ(loaded->nodes[0]->getName().toStdString(), "red");
    ASSERT_EQ(loaded->nodes[0]->getType(), Vestra::SceneNodeType::Material);
    // The texture now comes from the unpacked folder.
    Vestra::PathCountMap paths;
    // The cast is valid only because the type was asserted just before.
    static_cast<Vestra::SceneNodeMaterial*>(loaded->nodes[0].getPointer())
        ->material->collectTexturePaths(paths);
    ASSERT_EQ(paths.size(), 1u);
    paths.forEach(
        [&](const Vestra::String& p, int32_t)
        {
            // Both paths are brought to canonical form first, so that symbolic links or dot parts
            // in the scratch path cannot make equal files look different.
            EXPECT_EQ(std::filesystem::weakly_canonical(p.toStdString()),
                      std::filesystem::weakly_canonical(base + "/unpacked_materials/red/t.png"));
        });
}

TEST_F(MaterialFileTest, PackedMaterialRoundTripsThroughLoading)
{
    const auto mix = blend(green, red);
    Vestra::saveMaterialFile(dir.file("mix.PVRM"), mix, 0);
    const std::string base = dir.file("appdata");
    Vestra::Reference<Vestra::SceneNodeRoot> loaded(new Vestra::SceneNodeRoot());
    ASSERT_EQ(exceptionOf([&] { Vestra::loadMaterialFile(base, dir.file("mix.PVRM"), *loaded); }),
              "(no exception)");
    // Saving the blend also stored its two inputs, hence three nodes. The size is asserted because
    // the next lines index into the list.
    ASSERT_EQ(loaded->nodes.size(), 3u);
    EXPECT_EQ(loaded->nodes[0]->getName().toStdString(), "green");
    EXPECT_EQ(loaded->nodes[1]->getName().toStdString(), "red");
    EXPECT_EQ(loaded->nodes[2]->getName().toStdString(), "mix");
    EXPECT_TRUE(std::filesystem::exists(base + "/unpacked_materials/mix/mix.vrm"));
}
