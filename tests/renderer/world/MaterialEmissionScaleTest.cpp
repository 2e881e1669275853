/*
 * Checks how a photometric emission setting becomes a factor on a material's emission. One group
 * of tests feeds a measure code, target value, power and area to emissionScaleMultiplier and
 * compares the factor. Another covers the conversion from the scene's measure codes to the
 * renderer's, which are offset by one. The rest build the per-material list of a model and the
 * list of the background from scene objects made by two small helpers.
 */
#include "renderer/world/MaterialEmissionScale.h"
#include "api/host/Reference.h"
#include "api/scene/EmissionScale.h"
#include "api/scene/IESProfile.h"
#include "api/scene/SceneLoaderExcep.h"
#include "api/scene/SceneNodeModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

TEST(MaterialEmissionScaleTest, DefaultIsNoScaling)
{
    const MaterialEmissionScale scale;
    EXPECT_EQ(scale.measure, 0);
    EXPECT_EQ(scale.value, 1.0);
    for (double P : {0.0, 1e-3, 250.0, 1e12})
        EXPECT_EQ(emissionScaleMultiplier(scale, P, 5.0, false), 1.f);
}

struct MultiplierCase
{
    // The renderer's code, where 0 is none, so the scene's numbering must not be used here.
    int32_t measure;
    // The target value, the emitted power and the area. Emittance compares the value with P / A,
    // so 100 against 250 / 5 = 50 gives 2.
    double value, P, A;
    bool backface_emit;
    float expected;
};

class EmissionMultiplierTest : public ::testing::TestWithParam<MultiplierCase>
{
};

TEST_P(EmissionMultiplierTest, Multiplier)
{
    const MultiplierCase& c = GetParam();
    EXPECT_FLOAT_EQ(emissionScaleMultiplier(MaterialEmissionScale(c.measure, c.value), c.P, c.A,
                                            c.backface_emit),
                    c.expected);
}

const double PI = 3.14159265358979323846;
const double NaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(Table, EmissionMultiplierTest,
                         ::testing::Values(
                             // flux 1000 lm over P = 250: x4
                             MultiplierCase{1, 1000, 250, 5, false, 4.f},
                             // emittance 100 lux over P / A = 50: x2
                             MultiplierCase{4, 100, 250, 5, false, 2.f},
                             // intensity: P / pi candela, both faces P / 2pi
                             MultiplierCase{2, 10, 250, 5, false, (float)(10 / (250 / PI))},
                             MultiplierCase{2, 10, 250, 5, true, (float)(10 / (250 / (2 * PI)))},
                             // luminance: one face u = pi, both faces u = 2pi, twice the factor
                             MultiplierCase{3, 7, 250, 5, false, (float)(7 / (250 / (5 * PI)))},
                             MultiplierCase{3, 7, 250, 5, true, (float)(2 * 7 / (250 / (5 * PI)))},
                             // unknown codes are none
                             MultiplierCase{7, 1000, 250, 5, false, 1.f},
                             MultiplierCase{-1, 1000, 250, 5, false, 1.f},
                             // no power: the emission stays as it is
                             MultiplierCase{1, 1000, 0, 5, false, 1.f},
                             MultiplierCase{4, 1000, -3, 5, false, 1.f},
                             MultiplierCase{3, 1000, NaN, 5, false, 1.f}));

TEST(MaterialEmissionScaleTest, FromSceneScaleShiftsMeasureAndNoneIsZero)
{
    Vestra::EmissionScale scene;
    scene.value = 12.5;
    // Indexed by the scene's code: 0 to 3 move up by one, and 4, the scene's none, becomes 0. The
    // value is carried over unchanged.
    const int32_t expected[5] = {1, 2, 3, 4, 0};
    for (int32_t m = 0; m <= 4; ++m)
    {
        scene.measure = m;
        const MaterialEmissionScale s(scene);
        EXPECT_EQ(s.measure, expected[m]);
        EXPECT_EQ(s.value, 12.5);
    }
    // A plain shift would give 18; a code outside the scene's range has to end as none instead.
    scene.measure = 17;
    EXPECT_EQ(MaterialEmissionScale(scene).measure, 0);
}

// The measure is in the scene's numbering, and uid names the material that the scale belongs to.
Vestra::Reference<Vestra::EmissionScale> sceneScale(int32_t measure, double value, uint32_t uid)
{
    Vestra::Reference<Vestra::EmissionScale> s(new Vestra::EmissionScale());
    s->measure = measure;
    s->value = value;
    s->setMaterialUID(uid);
    return s;
}

Vestra::Reference<Vestra::IESProfile> iesProfile(uint32_t uid)
{
    Vestra::Reference<Vestra::IESProfile> p(new Vestra::IESProfile());
    p->setMaterialUID(uid);
    return p;
}

TEST(MaterialEmissionScaleTest, ModelWithoutProfilesOrScalesHasEmptyList)
{
    Vestra::Reference<Vestra::SceneNodeModel> model(new Vestra::SceneNodeModel());
    model->material_uids.push_back(5);
    // One material is assigned, yet the result is an empty list and not a list with one default
    // entry.
    EXPECT_TRUE(buildModelEmissionScales(*model, {}).empty());
}

TEST(MaterialEmissionScaleTest, ModelListProfilesFirstThenScalesWin)
{
    Vestra::Reference<Vestra::SceneNodeModel> model(new Vestra::SceneNodeModel());
    for (uint32_t uid : {10u, 11u, 12u})
        model->material_uids.push_back(uid);
    model->ies_profiles.push_back(iesProfile(11));
    model->ies_profiles.push_back(iesProfile(12));
    model->emission_scales.push_back(sceneScale(Vestra::EmissionScale::Luminance, 300, 12));

    // The second argument runs parallel to ies_profiles: 800 goes with the profile of material 11
    // and 950 with that of 12. The result follows the order of material_uids, so material 10, with
    // neither, keeps the default entry.
    const std::vector<MaterialEmissionScale> list = buildModelEmissionScales(*model, {800, 950});
    // An assertion that ends the test, since the lines below would index past the end of a shorter
    // list.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], MaterialEmissionScale());
    EXPECT_EQ(list[1], MaterialEmissionScale(MaterialEmissionScale::LuminousFlux, 800));
    // Both an IES profile and an emission scale: the scale.
    EXPECT_EQ(list[2], MaterialEmissionScale(MaterialEmissionScale::Luminance, 300));
}

TEST(MaterialEmissionScaleTest, ScaleOfAnUnknownMaterialStopsTheLoad)
{
    Vestra::Reference<Vestra::SceneNodeModel> model(new Vestra::SceneNodeModel());
    model->material_uids.push_back(10);
    model->emission_scales.push_back(sceneScale(Vestra::EmissionScale::LuminousFlux, 300, 77));
    try
    {
        buildModelEmissionScales(*model, {});
        // Reached when the call returns normally, so a missing exception fails the test instead of
        // passing unnoticed.
        FAIL() << "no exception";
    }
    catch (const Vestra::SceneLoaderExcep& e)
    {
        EXPECT_EQ(e.what(), "No material with UID 77 assigned to model.");
    }
}

TEST(MaterialEmissionScaleTest, BackgroundList)
{
    const Vestra::Reference<Vestra::EmissionScale> scale =
        sceneScale(Vestra::EmissionScale::LuminousEmittance, 40000, Vestra::NO_UID);
    // The switched-off entry carries the value 0.0, unlike a default scale, whose value is 1.0.
    // The background list has one entry in all three cases: a true first argument gives this entry
    // even when a scale is passed, and so does a null scale.
    const MaterialEmissionScale off(0, 0.0);
    EXPECT_EQ(buildBackgroundEmissionScales(true, scale.getPointer()),
              std::vector<MaterialEmissionScale>{off});
    EXPECT_EQ(buildBackgroundEmissionScales(false, nullptr),
              std::vector<MaterialEmissionScale>{off});
    EXPECT_EQ(buildBackgroundEmissionScales(false, scale.getPointer()),
              std::vector<MaterialEmissionScale>{MaterialEmissionScale(4, 40000)});
}

} // namespace
