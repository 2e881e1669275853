/*
 * Checks that a material file holding a blend and its two parts survives a save and a reload
 * through the library's loader object. The fixture builds the three nodes in a throwaway scene,
 * saves them to a scratch directory and creates the loader by name. One test then loads the file
 * into a scene and follows the shifted UIDs and links; the other loads it without a scene and
 * feeds the loader inputs it must refuse. Both rest on the file's UIDs being 1, 2 and 3.
 */
#include "api/files/MaterialFile.h"
#include "api/host/VestraException.h"
#include "api/materials/CompoundMaterials.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "driver/LibraryEntryPoints.h"
#include "driver/LibraryObjects.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using Vestra::Reference;
using Vestra::SceneNodeMaterial;
using Vestra::SceneNodeRef;
using Vestra::SceneNodeRoot;
using Vestra::String;

Reference<SceneNodeMaterial> diffuse(SceneNodeRoot& root, const char* name)
{
    Reference<SceneNodeMaterial> node(new SceneNodeMaterial());
    node->material = Reference<Vestra::Material>(new Vestra::DiffuseMaterial());
    node->setName(String(name));
    root.addNode(node);
    return node;
}

class MaterialSerialisationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A blend of two diffuse materials, UIDs 1, 2 and 3, written as a material file.
        Reference<SceneNodeRoot> source(new SceneNodeRoot());
        // The order of these calls fixes the UIDs: green gets 1, red 2 and, once added below, mix
        // 3.
        Reference<SceneNodeMaterial> green = diffuse(*source, "green");
        Reference<SceneNodeMaterial> red = diffuse(*source, "red");
        Reference<SceneNodeMaterial> mix(new SceneNodeMaterial());
        Reference<Vestra::BlendMaterial> blend(new Vestra::BlendMaterial());
        // The UIDs can be copied here because diffuse() has already added both nodes to the scene.
        blend->a_mat_uid = green->getUID();
        blend->b_mat_uid = red->getUID();
        blend->a_node = green;
        blend->b_node = red;
        mix->material = blend;
        mix->setName(String("mix"));
        source->addNode(mix);
        ASSERT_EQ(mix->getUID(), 3u);
        path = dir.file("mix.vrm");
        // Only mix is passed, yet three nodes are read back later: the save reaches green and red
        // through the blend.
        Vestra::saveMaterialFile(path, mix, 0);

        Vestra::InterfaceBase* object = nullptr;
        ASSERT_EQ(createLibraryObject(String("MaterialSerialisationDLLAPI"), object), 0);
        loader = static_cast<Vestra::MaterialSerialisationDLLAPI*>(object);
    }

    // Returns the exception's text, or a fixed marker when the load succeeds, so a caller can
    // demand a failure without pinning its wording. Exceptions of other types pass through and
    // fail the test.
    std::string errorOf(const std::string& file, const Reference<SceneNodeRoot>& root)
    {
        Vestra::Vector<SceneNodeRef> nodes;
        try
        {
            loader->loadMaterialIntoScene(String(file), root, nodes);
        }
        catch (const Vestra::VestraException& e)
        {
            // The vector starts empty, so this catches a load that hands out some nodes before it
            // throws.
            EXPECT_EQ(nodes.size(), 0u);
            return e.what();
        }
        return "(no exception)";
    }

    ExternalTool::ScratchDir dir;
    std::string path;
    Reference<Vestra::MaterialSerialisationDLLAPI> loader;
};

} // namespace

TEST_F(MaterialSerialisationTest, LoadingIntoASceneRaisesEveryUIDByItsNextFreeUID)
{
    Reference<SceneNodeRoot> root(new SceneNodeRoot());
    root->setNextUID(40);
    Vestra::Vector<SceneNodeRef> nodes;
    loader->loadMaterialIntoScene(String(path), root, nodes);

    ASSERT_EQ(nodes.size(), 3u);
    ASSERT_EQ(root->nodes.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(root->nodes[i].getPointer(), nodes[i].getPointer());
        EXPECT_EQ(nodes[i]->getParent(), root.getPointer());
    }
    // Each file UID is raised by 40, so 1, 2 and 3 become 41, 42 and 43.
    SceneNodeMaterial& green = static_cast<SceneNodeMaterial&>(*root->findNode(41));
    SceneNodeMaterial& red = static_cast<SceneNodeMaterial&>(*root->findNode(42));
    SceneNodeMaterial& mix = static_cast<SceneNodeMaterial&>(*root->findNode(43));
    EXPECT_EQ(green.getName().toStdString(), "green");
    EXPECT_EQ(red.getName().toStdString(), "red");
    EXPECT_EQ(mix.getName().toStdString(), "mix");
    // One past the highest UID now in use, 43, so the next node added cannot collide.
    EXPECT_EQ(root->getNextUID(), 44u);

    // The blend still names, and points at, its own two materials.
    const Vestra::BlendMaterial& blend = static_cast<const Vestra::BlendMaterial&>(*mix.material);
    const Vestra::Vector<Vestra::SceneNodeUID> uids = blend.getReferencedUIDs();
    ASSERT_EQ(uids.size(), 2u);
    EXPECT_EQ(uids[0], 41u);
    EXPECT_EQ(uids[1], 42u);
    // The blend holds its parts both as UIDs and as node references, so a load must update the two
    // together.
    EXPECT_EQ(blend.a_node.getPointer(), &green);
    EXPECT_EQ(blend.b_node.getPointer(), &red);
}

TEST_F(MaterialSerialisationTest, LoadingKeepsTheFileUIDsAndFailuresAddNothing)
{
    Vestra::Vector<SceneNodeRef> nodes;
    loader->loadMaterial(String(path), nodes);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0]->getUID(), 1u);
    EXPECT_EQ(nodes[2]->getUID(), 3u);
    EXPECT_EQ(nodes[0]->getParent(), nullptr);

    Reference<SceneNodeRoot> root(new SceneNodeRoot());
    dir.write("bad.vrm", "<scene/>");
    EXPECT_EQ(errorOf(dir.file("bad.vrm"), root),
              "Failed to parse material: Unknown root element 'scene'");
    EXPECT_NE(errorOf(dir.file("missing.vrm"), root), "(no exception)");
    // The file itself is good here, so the refusal can only come from the null scene.
    EXPECT_EQ(errorOf(path, Reference<SceneNodeRoot>()), "No scene to load the material into.");
    // A blend naming a material the file does not hold fails to link before anything is added.
    dir.write("dangling.vrm",
              "<scenedata><material><name>red</name><uid>2</uid><diffuse/></material>"
              "<material><name>mix</name><uid>3</uid><blend><blend><constant>0.5</constant>"
              "</blend><a_mat_uid>1</a_mat_uid><b_mat_uid>2</b_mat_uid></blend></material>"
              "</scenedata>");
    EXPECT_NE(errorOf(dir.file("dangling.vrm"), root), "(no exception)");
    // The same scene served the earlier failing loads, so this covers their leftovers too.
    EXPECT_EQ(root->nodes.size(), 0u);
    // A blend that is one of its own parts would never be freed: refused.
    dir.write("circle.vrm",
              "<scenedata><material><name>red</name><uid>2</uid><diffuse/></material>"
              "<material><name>mix</name><uid>3</uid><blend><blend><constant>0.5</constant>"
              "</blend><a_mat_uid>3</a_mat_uid><b_mat_uid>2</b_mat_uid></blend></material>"
              "</scenedata>");
    EXPECT_EQ(errorOf(dir.file("circle.vrm"), root),
              "Material file node 'mix' refers to itself through its references.");
    EXPECT_EQ(root->nodes.size(), 0u);
    // UIDs that would pass the last one are refused before anything is added.
    root->setNextUID(0xFFFFFFFDu);
    // File UID 3 plus 0xFFFFFFFD is 0x100000000, which needs more than 32 bits, though UIDs 1 and
    // 2 would still fit. One node out of range must therefore refuse the whole file.
    EXPECT_NE(errorOf(path, root), "(no exception)");
    EXPECT_EQ(root->nodes.size(), 0u);
}
