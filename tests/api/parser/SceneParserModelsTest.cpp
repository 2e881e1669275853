/*
 * Feeds small XML elements to the scene parser and checks the model nodes, error texts and
 * resolved paths that come back. The fixture turns text into a node, gives the context that ends
 * an error message, and catches the message of a thrown exception. The calls within a test share
 * one parser, so their order matters: a mesh or material has to be registered before the old model
 * element that names it, and confine_paths holds until it is set again. The model2 element only
 * records UIDs, while the old model element binds mesh and materials by name at once.
 */
#include "api/scene/EmissionScale.h"
#include "api/scene/IESProfile.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeModel.h"
#include "api/parser/SceneParser.h"
#include "tests/api/parser/SceneParserElementFixture.h"
#include "api/materials/VolumeParam.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using Vestra::Reference;
using Vestra::SceneNodeModel;
using Vestra::SceneParser;
using Vestra::String;

class SceneParserModelsTest : public SceneParserElementFixture
{
protected:
    // The base folder is "/s", so a relative profile path must come back under "/s/".
    Reference<SceneNodeModel> model2(const std::string& text)
    {
        return parser.parseModel2(element(text), String("/s")).downcast<SceneNodeModel>();
    }
};

TEST_F(SceneParserModelsTest, Model2Fields)
{
    // The two key frames, two profiles and two scales differ in which optional children they
    // carry, so one parse shows both given values and defaults.
    const Reference<SceneNodeModel> m = model2(
        "<model2><uid>9</uid><scale>2</scale><invisible_to_camera>true</invisible_to_camera>"
        "<keyframe><time>1</time><pos>1 2 3</pos><S>2 0 0 0 1 0 0 0 1</S></keyframe>"
        "<keyframe><time>0</time><pos>0 0 0</pos><rotation_quaternion><axis>0 1 0</axis>"
        "<angle>1.5</angle></rotation_quaternion></keyframe>"
        "<ies_profile><material_uid>4</material_uid><material_name>x</material_name>"
        "<path> a.ies </path></ies_profile>"
        "<ies_profile><material_name>lamp</material_name><path>/abs/b.ies</path></ies_profile>"
        "<emission_scale><material_uid>4</material_uid><measure>luminance</measure>"
        "<value>7</value></emission_scale>"
        "<emission_scale><material_name>m</material_name><measure>luminous_emittance</measure>"
        "<value>1</value></emission_scale>"
        "<geometry_uid>12</geometry_uid>"
        "<materials><uid>5</uid><other>6</other><material_uid>7</material_uid></materials>"
        "</model2>");
    // Without a name element the node is called "Object".
    EXPECT_EQ(m->getName().toStdString(), "Object");
    EXPECT_EQ(m->getUID(), 9u);
    EXPECT_EQ(m->scale, 2.0);
    EXPECT_TRUE(m->invisible_to_camera);
    ASSERT_EQ(m->keyframes.size(), 2u);
    // Key frames keep the order of the document and are not sorted by time: the one at time 1 was
    // written first.
    EXPECT_EQ(m->keyframes[0].time, 1.0);
    EXPECT_EQ(m->keyframes[0].S.e[0], 2.0);
    // A key frame without a rotation gets the z axis, and one without S gets a matrix whose first
    // entry is 1.
    EXPECT_EQ(m->keyframes[0].axis.z, 1.0);
    EXPECT_EQ(m->keyframes[1].axis.y, 1.0);
    EXPECT_EQ(m->keyframes[1].angle, 1.5);
    EXPECT_EQ(m->keyframes[1].S.e[0], 1.0);
    ASSERT_EQ(m->ies_profiles.size(), 2u);
    EXPECT_EQ(m->ies_profiles[0]->material_uid, 4u);
    // When a profile gives both a UID and a name, the UID wins and the name is dropped, so "x"
    // does not appear.
    EXPECT_TRUE(m->ies_profiles[0]->material_name.empty());
    // The spaces around " a.ies " are trimmed before the path is joined to the base folder. The
    // absolute path below is left as it is.
    EXPECT_EQ(m->ies_profiles[0]->path.toStdString(), "/s/a.ies");
    EXPECT_EQ(m->ies_profiles[1]->material_name.toStdString(), "lamp");
    EXPECT_EQ(m->ies_profiles[1]->path.toStdString(), "/abs/b.ies");
    ASSERT_EQ(m->emission_scales.size(), 2u);
    EXPECT_EQ(m->emission_scales[0]->measure, Vestra::EmissionScale::Luminance);
    EXPECT_EQ(m->emission_scales[0]->value, 7.0);
    EXPECT_EQ(m->emission_scales[1]->measure, Vestra::EmissionScale::LuminousEmittance);
    EXPECT_EQ(m->emission_scales[1]->material_name.toStdString(), "m");
    // Both uid and material_uid children count, in document order. The child "other" is skipped
    // without a warning, so three children give two UIDs.
    ASSERT_EQ(m->material_uids.size(), 2u);
    EXPECT_EQ(m->material_uids[0], 5u);
    EXPECT_EQ(m->material_uids[1], 7u);
    EXPECT_TRUE(parser.getWarnings().empty());

    // "pos" wins over key frames; no key frames at all is fine.
    const Reference<SceneNodeModel> p =
        model2("<model2><name>P</name><pos>4 5 6</pos><keyframe><time>3</time><pos>0 0 0</pos>"
               "</keyframe><geometry_uid>1</geometry_uid><materials/></model2>");
    // The single key frame is made from the model's own pos at time 0; the written one at time 3
    // is gone.
    ASSERT_EQ(p->keyframes.size(), 1u);
    EXPECT_EQ(p->keyframes[0].pos.z, 6.0);
    EXPECT_EQ(p->keyframes[0].time, 0.0);
    // A missing uid element leaves the largest 32-bit value as the UID.
    EXPECT_EQ(p->getUID(), 0xFFFFFFFFu);
    EXPECT_TRUE(p->material_uids.empty());
    EXPECT_TRUE(
        model2("<model2><geometry_uid>1</geometry_uid><materials/></model2>")->keyframes.empty());
}

TEST_F(SceneParserModelsTest, OldModelBindsTheMeshAndItsMaterials)
{
    // The material goes straight into the name map instead of being parsed. It must be there
    // before parseModel runs, because that call looks up the mesh's material names.
    Reference<Vestra::SceneNodeMaterial> red(new Vestra::SceneNodeMaterial());
    red->setUID(21);
    parser.material_name_map.insert(String("red"), red);
    parser.parseMesh(element("<mesh><name>box</name><uid>30</uid><embedded_2>"
                             "<used_material_name>red</used_material_name>"
                             "<v p='0 0 0'/><v p='1 0 0'/><v p='0 1 0'/><t v='0 1 2' m='0'/>"
                             "</embedded_2></mesh>"),
                     String());
    const Reference<SceneNodeModel> m =
        parser
            .parseModel(element("<model><name>ignored</name><mesh_name>box</mesh_name>"
                                "<pos>1 1 1</pos></model>"),
                        String())
            .downcast<SceneNodeModel>();
    // The old model's own name element has no effect; the name is built from the mesh name.
    EXPECT_EQ(m->getName().toStdString(), "box instance");
    EXPECT_EQ(m->geometry_uid, 30u);
    ASSERT_EQ(m->materials.size(), 1u);
    // Comparing pointers shows that the model shares the registered node and does not hold a copy.
    EXPECT_EQ(m->materials[0].getPointer(), red.getPointer());
}

TEST_F(SceneParserModelsTest, Failures)
{
    // parseMesh accepts the unknown material name "blue"; the error appears only when a model
    // binds the mesh.
    parser.parseMesh(element("<mesh><name>plain</name><embedded_2><used_material_name>blue"
                             "</used_material_name><v p='0 0 0'/><v p='1 0 0'/><v p='0 1 0'/>"
                             "<t v='0 1 2' m='0'/></embedded_2></mesh>"),
                     String());
    // With loading off, "later" is registered by name but has no geometry. That separates the "not
    // loaded" error from the "undefined" one, and x.obj need not exist.
    parser.loadExternalMeshes = false;
    parser.parseMesh(element("<mesh><name>later</name><external><path>x.obj</path></external>"
                             "</mesh>"),
                     String());

    pugi::xml_node undefined = element("<model><mesh_name>nope</mesh_name></model>");
    EXPECT_EQ(messageOf([&] { parser.parseModel(undefined, String()); }),
              "Model tried to use undefined mesh 'nope'. " + ctx(undefined));
    pugi::xml_node unloaded = element("<model><mesh_name>later</mesh_name></model>");
    EXPECT_EQ(messageOf([&] { parser.parseModel(unloaded, String()); }),
              "Model tried to use mesh 'later', whose geometry is not loaded. " + ctx(unloaded));
    EXPECT_EQ(messageOf(
                  [&] {
                      parser.parseModel(element("<model><mesh_name>plain</mesh_name></model>"),
                                        String());
                  }),
              "Error while binding material 'blue' to geometry 'plain': No such material "
              "defined 'blue'");
    // Measure names are case-sensitive: "luminance" is accepted in the first test, "Luminance" is
    // not.
    EXPECT_EQ(messageOf(
                  [&]
                  {
                      parser.parseEmissionScale(
                          element("<emission_scale><material_uid>1"
                                  "</material_uid><measure>Luminance</measure>"
                                  "<value>1</value></emission_scale>"));
                  }),
              "No such measure 'Luminance'");
    // The expected text comes from the helper itself, so the check is that parseModel2 passes that
    // error on unchanged, whatever its wording. An empty materials element is valid; a missing one
    // is not.
    pugi::xml_node no_materials = element("<model2><geometry_uid>1</geometry_uid></model2>");
    EXPECT_EQ(messageOf([&] { parser.parseModel2(no_materials, String()); }),
              messageOf([&] { SceneParser::getChildElement(no_materials, "materials"); }));
    pugi::xml_node bad_uid =
        element("<model2><geometry_uid>1</geometry_uid><materials><uid>x</uid></materials>"
                "</model2>");
    EXPECT_EQ(messageOf([&] { parser.parseModel2(bad_uid, String()); }),
              messageOf([&] { SceneParser::parseUInt(bad_uid.child("materials").child("uid")); }));
}

TEST_F(SceneParserModelsTest, ConfinedPathsStayInTheDocumentFolder)
{
    ExternalTool::ScratchDir dir;
    // Only this file is written. The folder sub and new.ies do not exist, so a path can pass the
    // check without naming an existing file.
    dir.write("inside.ies", "x");
    parser.confine_paths = true;
    const String base(dir.path());
    // An accepted path is joined as written: "sub/.." goes down one level and back up, and it
    // stays in the result uncollapsed.
    EXPECT_EQ(parser.resolvePath(base, String("inside.ies")).toStdString(), dir.file("inside.ies"));
    EXPECT_EQ(parser.resolvePath(base, String("sub/../new.ies")).toStdString(),
              dir.file("sub/../new.ies"));
    // Three ways out: climbing at once, an absolute path, and climbing after going down.
    // "a/../../x" goes down one level and up two, which ends one above the folder.
    for (const char* bad : {"../outside.ies", "/etc/passwd", "a/../../x"})
        EXPECT_EQ(messageOf([&] { parser.resolvePath(base, String(bad)); }),
                  "The path '" + std::string(bad) +
                      "' leads outside the folder of the document ('" + dir.path() + "').")
            << bad;
    pugi::xml_node ies = element("<ies_profile><material_uid>1</material_uid>"
                                 "<path>../../etc/x.ies</path></ies_profile>");
    EXPECT_EQ(messageOf([&] { parser.parseIESProfile(ies, base); }),
              "The path '../../etc/x.ies' leads outside the folder of the document ('" +
                  dir.path() + "').");
    // A local scene keeps its freedom.
    parser.confine_paths = false;
    EXPECT_EQ(parser.resolvePath(base, String("../x")).toStdString(), dir.path() + "/../x");
}

// Textures and shader includes of a confined document are held to its folder as well.
TEST_F(SceneParserModelsTest, ConfinedTextureAndShaderIncludePaths)
{
    ExternalTool::ScratchDir dir;
    const String base(dir.path());
    // One text serves the texture and the shader include, since both use the same path and the
    // same base folder.
    const std::string outside =
        "The path '../x.png' leads outside the folder of the document ('" + dir.path() + "').";
    parser.confine_paths = true;
    pugi::xml_node texture = element("<texture><path>../x.png</path></texture>");
    EXPECT_EQ(messageOf([&] { parser.parseTexture(texture, base); }), outside);
    pugi::xml_node inside = element("<texture><path>tex/a.png</path></texture>");
    EXPECT_EQ(parser.parseTexture(inside, base).path.toStdString(), dir.file("tex/a.png"));
    pugi::xml_node shader = element("<shader><shader><![CDATA[def f() real : 1.0]]></shader>"
                                    "<include>../x.png</include></shader>");
    EXPECT_EQ(messageOf([&] { parser.parseShaderInfo(shader, base); }), outside);
    for (const char* bad : {"../v.dat", "/etc/v.dat", "a/../../v.dat"})
    {
        pugi::xml_node voxel = element(std::string("<voxel><voxeldata_path>") + bad +
                                       "</voxeldata_path><wavelength_dependent>false"
                                       "</wavelength_dependent></voxel>");
        // parseVoxelVolumeParam gets no base folder, so its message cannot name one, unlike the
        // messages above.
        EXPECT_EQ(messageOf([&] { parser.parseVoxelVolumeParam(voxel); }),
                  "The path '" + std::string(bad) + "' leads outside the folder of the document.")
            << bad;
    }
    pugi::xml_node voxel = element("<voxel><voxeldata_path>v/a.dat</voxeldata_path>"
                                   "<wavelength_dependent>false</wavelength_dependent></voxel>");
    // messageOf returns this text when the call throws nothing.
    EXPECT_EQ(messageOf([&] { parser.parseVoxelVolumeParam(voxel); }), "no exception");
    parser.confine_paths = false;
    // The same texture node that was rejected above is now accepted, so the outcome depends on the
    // flag at the time of the call.
    EXPECT_EQ(parser.parseTexture(texture, base).path.toStdString(), dir.path() + "/../x.png");
}

} // namespace
