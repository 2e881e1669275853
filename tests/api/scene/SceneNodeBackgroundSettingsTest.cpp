/*
 * Checks how a background node writes itself, with and without a material and an emission scale,
 * and how operations pass through it. The expected XML is built partly from what the material
 * writes by itself, so the test covers the wrapping and not the material's details. The node owns
 * its material by reference, and an operation run on the node also changes the UIDs held in that
 * material.
 */
#include "api/host/BufferOStream.h"
#include "api/materials/CompoundMaterials.h"
#include "api/scene/EmissionScale.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/XMLWriter.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vestra;

namespace
{

std::string xmlOf(const SceneNode& node)
{
    return node.writeXMLString().toStdString();
}

TEST(SceneNodeBackgroundSettingsTest, NewNodeWritesOnlyUIDAndName)
{
    SceneNodeBackgroundSettings b;
    b.setUID(6);
    EXPECT_EQ(xmlOf(b), "<background_settings>\n"
                        "\t<uid>6</uid>\n"
                        "\t<name>Background Settings</name>\n"
                        "</background_settings>\n");
    EXPECT_EQ(b.getMaxLayerIndex(), 0u);
}

TEST(SceneNodeBackgroundSettingsTest, MaterialIsWrittenInsideANamedMaterialElementWithoutUID)
{
    SceneNodeBackgroundSettings b;
    b.setUID(6);
    Reference<Material> sky(new DiffuseMaterial());
    sky->name = "sky";
    b.background_material = sky;
    Reference<EmissionScale> scale(new EmissionScale());
    scale->measure = EmissionScale::LuminousEmittance;
    scale->value = 1000;
    b.emission_scale = scale;

    // The material's own part, as the material writes it at the element's depth.
    XMLWriteOptions options;
    // Asked for depth 2, the material starts its own element with three tabs, one level deeper.
    // The rfind at position 0 is a starts-with test; it pins that indent before the text is reused
    // in the expected XML.
    BufferOStream own;
    sky->writeXML(own, 2, options);
    ASSERT_EQ(own.getStdString().rfind("\t\t\t<diffuse>", 0), 0u) << own.getStdString();

    const std::string xml = xmlOf(b);
    // 4294967295 is the largest uint32, written here for a scale whose material UID was not set.
    EXPECT_EQ(xml, "<background_settings>\n"
                   "\t<uid>6</uid>\n"
                   "\t<name>Background Settings</name>\n"
                   "\t<emission_scale>\n"
                   "\t\t<measure>luminous_emittance</measure>\n"
                   "\t\t<value>1000</value>\n"
                   "\t\t<material_uid>4294967295</material_uid>\n"
                   "\t</emission_scale>\n"
                   "\t<background_material>\n"
                   "\t\t<material>\n"
                   "\t\t\t<name>sky</name>\n" +
                       own.getStdString() +
                       "\t\t</material>\n"
                       "\t</background_material>\n"
                       "</background_settings>\n");
    EXPECT_EQ(xml.find("<uid>", xml.find("<material>")), std::string::npos);

    ExternalTool::ScratchDir dir;
    const std::string path = dir.write("b.xml", xml);
    EXPECT_EQ(ExternalTool::run("xmllint --noout '" + path + "' 2>&1").exit_status, 0);

    // The measure alone decides: the element disappears although the value is still 1000.
    scale->measure = EmissionScale::None;
    EXPECT_EQ(xmlOf(b).find("emission_scale"), std::string::npos);
}

TEST(SceneNodeBackgroundSettingsTest, IsNotCopiedAndPassesOperationsToItsMaterial)
{
    SceneNodeBackgroundSettings b;
    b.setUID(2);
    EXPECT_TRUE(b.clone().isNull());

    BlendMaterial* blend = new BlendMaterial();
    blend->a_mat_uid = 3;
    blend->b_mat_uid = 4;
    b.background_material = Reference<Material>(blend);
    SceneNodeOperation op(SceneNodeOperation::OffsetUIDs);
    op.uidOffset = 100;
    // Adds 100 to the node's UID and to both UIDs in the blend: 2, 3 and 4 become 102, 103 and
    // 104.
    b.process(op);
    EXPECT_EQ(b.getUID(), 102u);
    EXPECT_EQ(blend->a_mat_uid, 103u);
    EXPECT_EQ(blend->b_mat_uid, 104u);

    SceneNodeBackgroundSettings other;
    other.setUID(102);
    EXPECT_TRUE(b.equals(&other)); // UID and name only
}

} // namespace
