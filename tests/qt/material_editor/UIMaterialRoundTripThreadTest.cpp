// A material of each of the fifteen types, with every field and common channel away from its
// default and the channels in turn constant, texture and shader, is written into a scene, read
// back with the parser, read into a UI material and built again: the built material writes the
// same text as the one read, apart from the losses that are asserted one by one. The last test
// builds under the root's mutex while render threads read the scene, as the main window does.

#include "api/host/Lock.h"
#include "api/materials/CompoundMaterials.h"
#include "api/materials/MaterialClasses.h"
#include "foundation/Exception.h"
#include "qt/material_editor/UIMaterial.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/qt/material_editor/MaterialFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using Vestra::Reference;
using namespace uimaterialtest;

namespace
{

struct TripCase
{
    int type;
    int variant;
};

std::string caseName(const ::testing::TestParamInfo<TripCase>& info)
{
    return "Type" + std::to_string(info.param.type) + "Variant" +
           std::to_string(info.param.variant);
}

std::vector<TripCase> allTrips()
{
    std::vector<TripCase> cases;
    for (int type = 0; type <= 14; ++type)
        for (int variant = 0; variant < 3; ++variant)
            cases.push_back({type, variant});
    return cases;
}

class UIMaterialRoundTrip : public ::testing::TestWithParam<TripCase>
{
protected:
    ExternalTool::ScratchDir dir;
};

// A sum or exit portal in a scene file has no layer, channels or shared shader: the API material
// is given them here, as one built by other code could hold them, so that the build is seen to
// drop them.
void giveTheCommonPartFileFormsLeaveOut(Vestra::Material& material, int variant)
{
    const FixtureIds none{Vestra::NO_UID, Vestra::NO_UID, Vestra::NO_UID};
    const Vestra::MaterialRef donor = fullMaterial(Vestra::Material::Diffuse, variant, none);
    material.layer = donor->layer;
    if (material.emission.isNull())
        material.emission = donor->emission;
    if (material.base_emission.isNull())
        material.base_emission = donor->base_emission;
    if (material.bump.isNull())
        material.bump = donor->bump;
    if (material.displacement.isNull())
        material.displacement = donor->displacement;
    if (material.normal_map.isNull())
        material.normal_map = donor->normal_map;
    if (material.shared_shader_info.isNull())
        material.shared_shader_info = donor->shared_shader_info;
}

// The common part a sum or an exit portal does not carry: each field is asserted to have been
// read with a value and to be built without it, then cleared in the original.
void expectCommonPartDropped(Vestra::Material& original, const Vestra::Material& rebuilt)
{
    EXPECT_EQ(original.layer, 2u);
    EXPECT_EQ(rebuilt.layer, 0u);
    original.layer = 0;
    EXPECT_TRUE(original.emission.nonNull());
    EXPECT_TRUE(rebuilt.emission.isNull());
    original.emission.setNull();
    EXPECT_TRUE(original.base_emission.nonNull());
    EXPECT_TRUE(rebuilt.base_emission.isNull());
    original.base_emission.setNull();
    EXPECT_TRUE(original.bump.nonNull());
    EXPECT_TRUE(rebuilt.bump.isNull());
    original.bump.setNull();
    EXPECT_TRUE(original.displacement.nonNull());
    EXPECT_TRUE(rebuilt.displacement.isNull());
    original.displacement.setNull();
    EXPECT_TRUE(original.normal_map.nonNull());
    EXPECT_TRUE(rebuilt.normal_map.isNull());
    original.normal_map.setNull();
    EXPECT_TRUE(original.shared_shader_info.nonNull());
    EXPECT_TRUE(rebuilt.shared_shader_info.isNull());
    original.shared_shader_info.setNull();
    EXPECT_TRUE(original.backface_emit);
    EXPECT_FALSE(rebuilt.backface_emit);
    original.backface_emit = false;
    EXPECT_TRUE(original.shadow_catcher);
    EXPECT_FALSE(rebuilt.shadow_catcher);
    original.shadow_catcher = false;
    EXPECT_EQ(original.emission_sampling_factor, 0.375);
    EXPECT_EQ(rebuilt.emission_sampling_factor, 1.0);
    original.emission_sampling_factor = 1.0;
}

TEST_P(UIMaterialRoundTrip, BuildsTheTextItWasReadFrom)
{
    const TripCase c = GetParam();
    FixtureScene scene(dir.path(), c.type, c.variant);
    const Vestra::MaterialRef original = scene.subject->material;
    ASSERT_EQ(original->getType(), c.type);
    if (c.type == Vestra::Material::Sum || c.type == Vestra::Material::ExitPortal)
        giveTheCommonPartFileFormsLeaveOut(*original, c.variant);
    const std::string read_text = materialText(*original);
    // The witnesses that each form is in the text: every type with channels of its own, besides
    // the null material, whose file form carries only some of the common channels.
    if (c.type != Vestra::Material::SunSky && c.type != Vestra::Material::ExitPortal &&
        c.type != Vestra::Material::Null)
    {
        for (const char* witness :
             {"<constant>", "<texture>", "<shader>", "<spherical_environment>", "<param>"})
            EXPECT_NE(read_text.find(witness), std::string::npos) << witness;
    }

    const UIMaterialRef ui = new UIMaterial(original, false);
    const Vestra::MaterialRef rebuilt = ui->buildMaterial(scene.root);
    ASSERT_TRUE(rebuilt.nonNull());
    ASSERT_EQ(rebuilt->getType(), c.type);
    EXPECT_NE(rebuilt.getPointer(), original.getPointer());
    // Reading and building changed nothing of the scene's material.
    EXPECT_EQ(materialText(*original), read_text);

    // The deliberate losses, each on its own; the original is then brought to what the build
    // is meant to give.
    EXPECT_TRUE(original->delta_emission);
    EXPECT_FALSE(rebuilt->delta_emission);
    original->delta_emission = false;
    if (c.type == Vestra::Material::Specular)
    {
        auto& specular = static_cast<Vestra::SpecularMaterial&>(*original);
        EXPECT_EQ(specular.private_data.toStdString(), "c2VjcmV0");
        EXPECT_TRUE(static_cast<const Vestra::SpecularMaterial&>(*rebuilt).private_data.empty());
        specular.private_data = "";
    }
    if (c.type == Vestra::Material::Sum || c.type == Vestra::Material::ExitPortal)
        expectCommonPartDropped(*original, *rebuilt);
    if (c.type == Vestra::Material::Phong && c.variant != 1)
    {
        auto& phong = static_cast<Vestra::PhongMaterial&>(*original);
        ASSERT_TRUE(phong.roughness.nonNull());
        EXPECT_TRUE(phong.exponent.nonNull());
        EXPECT_TRUE(static_cast<const Vestra::PhongMaterial&>(*rebuilt).exponent.isNull());
        phong.exponent.setNull();
    }

    EXPECT_EQ(materialText(*rebuilt), materialText(*original));
}

INSTANTIATE_TEST_SUITE_P(EveryType, UIMaterialRoundTrip, ::testing::ValuesIn(allTrips()), caseName);

// The main window's rebuild: under the root's mutex, build from the UI material, put the result
// into the node and mark it, while render threads take the same mutex to read the graph (here:
// write the node's material out, which follows its node references).
TEST(UIMaterialBuild, RunsUnderTheRootMutexWhileTheEngineReadsTheGraph)
{
    ExternalTool::ScratchDir dir;
    FixtureScene scene(dir.path(), Vestra::Material::Coating, 0);
    Vestra::SceneNodeMaterial* node = scene.subject;
    const UIMaterialRef ui = new UIMaterial(node->material, false);
    node->material->delta_emission = false;
    const std::string expected = materialText(*node->material);

    std::atomic<bool> stop(false);
    std::atomic<int> differing(0);
    std::vector<std::thread> engine;
    for (int t = 0; t < 2; ++t)
        engine.emplace_back(
            [&]
            {
                while (!stop.load())
                {
                    Vestra::Lock lock(scene.root->getMutex());
                    if (materialText(*node->material) != expected)
                        ++differing;
                }
            });
    for (int i = 0; i < 50; ++i)
    {
        Vestra::Lock lock(scene.root->getMutex());
        const Vestra::MaterialRef built = ui->buildMaterial(scene.root);
        ASSERT_TRUE(built.nonNull());
        node->material = built;
        node->setDirtyFlags(node->getDirtyFlags() | static_cast<uint32_t>(ui->getChangeFlags()) |
                            1u);
    }
    stop = true;
    for (std::thread& t : engine)
        t.join();
    // Every rebuild gave the same material, and the engine never saw a half-made one.
    EXPECT_EQ(differing.load(), 0);
    EXPECT_EQ(materialText(*node->material), expected);
}

} // namespace
