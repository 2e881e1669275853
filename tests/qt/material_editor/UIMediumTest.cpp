// The UI medium: its defaults, what it reads of each kind of API medium and what it builds back,
// with the losses a rebuild makes named one by one.

#include "qt/material_editor/UIMedium.h"

#include "api/materials/Medium.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/Spectrum.h"
#include "api/materials/VolumeParam.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using Vestra::Reference;

namespace
{

// The cast is checked at run time, so a build of the wrong class ends the test with a thrown
// string, which GoogleTest reports as a failure, instead of reading fields that are not there. The
// result refers into the object that m holds, which is why the tests keep each built medium in a
// named local while they look at it.
template <class T> const T& as(const Reference<Vestra::Medium>& m)
{
    const T* p = dynamic_cast<const T*>(m.getPointer());
    if (!p)
        throw std::string("wrong medium class");
    return *p;
}

// The RGB colour of a constant volume parameter, gain applied.
void expectConstantRGB(const Reference<Vestra::VolumeParam>& param, double r, double g, double b)
{
    // A failed ASSERT here returns from this helper only. The calling test carries on with its
    // next line.
    ASSERT_TRUE(param.nonNull());
    // Type 0 is the constant parameter. The tag has to be checked first because the static_cast
    // below checks nothing itself.
    ASSERT_EQ(param->getType(), 0);
    const auto& constant = static_cast<const Vestra::ConstantVolumeParam&>(*param);
    ASSERT_TRUE(constant.spectrum.nonNull());
    // Type 2 is the RGB spectrum, and the same rule holds: tag first, then the cast.
    ASSERT_EQ(constant.spectrum->getType(), 2);
    const auto& rgb = static_cast<const Vestra::RGBSpectrum&>(*constant.spectrum);
    EXPECT_DOUBLE_EQ(rgb.rgb[0], r);
    EXPECT_DOUBLE_EQ(rgb.rgb[1], g);
    EXPECT_DOUBLE_EQ(rgb.rgb[2], b);
}

Reference<Vestra::BasicMedium> basicMedium()
{
    Reference<Vestra::BasicMedium> m = new Vestra::BasicMedium();
    m->name = "glass inside";
    m->precedence = 42;
    m->ior = 1.33;
    m->cauchy_b_coeff = 0.004;
    m->max_extinction_coeff = 7;
    m->absorption_coefficient = new Vestra::ConstantVolumeParam(new Vestra::RGBSpectrum(0.1, 0.2, 0.3, 1.0));
    m->fast_sss = true;
    return m;
}

} // namespace

TEST(UIMediumTest, TheDefaultBuildsABasicMediumWithTheDocumentedValues)
{
    const UIMedium medium;
    EXPECT_EQ(medium.nodeType(), 1);
    EXPECT_EQ(medium.medium_type, 0);
    EXPECT_TRUE(medium.absorption->required);
    // Scattering is optional, unlike the required absorption. While it is off, the build leaves
    // subsurface_scattering null instead of filling in a default colour.
    EXPECT_FALSE(medium.scattering->enabled);
    const Reference<Vestra::Medium> built = medium.buildMedium();
    const auto& basic = as<Vestra::BasicMedium>(built);
    EXPECT_EQ(basic.name.toStdString(), "Medium");
    EXPECT_EQ(basic.precedence, 10);
    EXPECT_DOUBLE_EQ(basic.ior, 1.6);
    EXPECT_DOUBLE_EQ(basic.cauchy_b_coeff, 0.0);
    EXPECT_DOUBLE_EQ(basic.max_extinction_coeff, 1.0);
    expectConstantRGB(basic.absorption_coefficient, 0.8, 0.8, 0.8);
    EXPECT_TRUE(basic.subsurface_scattering.isNull());
    EXPECT_FALSE(basic.fast_sss);
    // Each build is a new object: the scene never shares a medium with the model.
    EXPECT_NE(medium.buildMedium().getPointer(), built.getPointer());
}

// The expected values are the literals of basicMedium(), so both halves of the trip are tested at
// once: a value lost in the read or in the build comes out as a default.
TEST(UIMediumTest, ABasicMediumIsReadAndBuiltBackFieldByField)
{
    const UIMedium medium(basicMedium());
    EXPECT_EQ(medium.getName(), "glass inside");
    const Reference<Vestra::Medium> built = medium.buildMedium();
    const auto& basic = as<Vestra::BasicMedium>(built);
    EXPECT_EQ(basic.name.toStdString(), "glass inside");
    EXPECT_EQ(basic.precedence, 42);
    EXPECT_DOUBLE_EQ(basic.ior, 1.33);
    EXPECT_DOUBLE_EQ(basic.cauchy_b_coeff, 0.004);
    EXPECT_DOUBLE_EQ(basic.max_extinction_coeff, 7.0);
    expectConstantRGB(basic.absorption_coefficient, 0.1, 0.2, 0.3);
    EXPECT_TRUE(basic.fast_sss);
    // A source with null subsurface scattering must be read as scattering switched off, otherwise
    // the rebuild would add scattering that the scene never had.
    EXPECT_FALSE(medium.scattering->enabled);
    EXPECT_TRUE(basic.subsurface_scattering.isNull());
}

TEST(UIMediumTest, AHenyeyGreensteinMediumRebuildsWithItsCoefficientAndAUniformPhaseFunction)
{
    Reference<Vestra::BasicMedium> source = basicMedium();
    // Set so that the empty private data at the end is proved to come from the rebuild and not
    // from a source that had none.
    source->private_data = "opaque bytes";
    Reference<Vestra::SubsurfaceScattering> sss = new Vestra::SubsurfaceScattering();
    sss->scattering_coefficient =
        new Vestra::ConstantVolumeParam(new Vestra::RGBSpectrum(0.5, 0.25, 0.125, 1.0));
    // A phase function of another kind than the uniform one, so that type 0 in the rebuilt medium
    // shows a replacement and not a copy.
    sss->phase_function =
        new Vestra::HenyeyGreensteinPhaseFunction(new Vestra::UniformSpectrum(0.7));
    source->subsurface_scattering = sss;

    const UIMedium medium(source);
    EXPECT_TRUE(medium.scattering->enabled);
    const Reference<Vestra::Medium> built = medium.buildMedium();
    const auto& basic = as<Vestra::BasicMedium>(built);
    ASSERT_TRUE(basic.subsurface_scattering.nonNull());
    expectConstantRGB(basic.subsurface_scattering->scattering_coefficient, 0.5, 0.25, 0.125);
    // The losses of a rebuild: the phase function becomes uniform, the private data goes.
    ASSERT_TRUE(basic.subsurface_scattering->phase_function.nonNull());
    // Type 0 is the uniform phase function. The 0.7 given to the source has no place in the
    // result.
    EXPECT_EQ(basic.subsurface_scattering->phase_function->getType(), 0);
    EXPECT_TRUE(basic.private_data.empty());
}

// The presence of the scattering object, not of its coefficient, decides whether scattering is on.
// The missing colour is then filled from the default 0.8 of the record.
TEST(UIMediumTest, ScatteringWithoutACoefficientIsEnabledAndBuildsTheDefaultColour)
{
    Reference<Vestra::BasicMedium> source = basicMedium();
    source->subsurface_scattering = new Vestra::SubsurfaceScattering();
    const UIMedium read(source);
    EXPECT_TRUE(read.scattering->enabled);
    const Reference<Vestra::Medium> built = read.buildMedium();
    expectConstantRGB(as<Vestra::BasicMedium>(built)
                          .subsurface_scattering->scattering_coefficient,
                      0.8, 0.8, 0.8);

    // Enabled on the page after reading a medium that does not scatter.
    UIMedium enabled(basicMedium());
    // Makes sure that scattering starts off, so that the line below is the only thing that can
    // turn it on.
    ASSERT_FALSE(enabled.scattering->enabled);
    enabled.scattering->enabled = true;
    const Reference<Vestra::Medium> enabled_built = enabled.buildMedium();
    const auto& basic = as<Vestra::BasicMedium>(enabled_built);
    ASSERT_TRUE(basic.subsurface_scattering.nonNull());
    expectConstantRGB(basic.subsurface_scattering->scattering_coefficient, 0.8, 0.8, 0.8);
}

TEST(UIMediumTest, AWavelengthDependentShaderAbsorptionRoundTrips)
{
    Reference<Vestra::BasicMedium> source = basicMedium();
    // Kept in a local so that its address can be compared with the built one at the end.
    const Reference<Vestra::ShaderInfo> info =
        new Vestra::ShaderInfo({}, {}, {}, "def eval(vec3 pos, real wavelen) real : 0.25");
    // The true flag marks the parameter as wavelength dependent. It has to survive the trip
    // together with the shader text.
    source->absorption_coefficient = new Vestra::ShaderVolumeParam(info, true);
    const UIMedium medium(source);
    EXPECT_EQ(medium.absorption->type, 1);
    EXPECT_EQ(medium.absorption->texture_shader_mode, UIChannelMode::Shader);
    EXPECT_TRUE(medium.absorption->shader->wavelength_dependence_allowed);
    const Reference<Vestra::Medium> built = medium.buildMedium();
    const auto& basic = as<Vestra::BasicMedium>(built);
    ASSERT_EQ(basic.absorption_coefficient->getType(), 1);
    const auto& shader = static_cast<const Vestra::ShaderVolumeParam&>(*basic.absorption_coefficient);
    EXPECT_TRUE(shader.wavelength_dependent);
    EXPECT_EQ(shader.shader_info->shader.toStdString(),
              "def eval(vec3 pos, real wavelen) real : 0.25");
    // Equal text but another object: the rebuilt parameter must not hold the ShaderInfo it was
    // read from.
    EXPECT_NE(shader.shader_info.getPointer(), info.getPointer());
}

TEST(UIMediumTest, SwitchingTypesKeepsEveryTypesValues)
{
    Reference<Vestra::Dermis> dermis = new Vestra::Dermis();
    dermis->name = "skin";
    dermis->hemoglobin_fraction = 0.07;
    UIMedium medium(dermis);
    EXPECT_EQ(medium.medium_type, 1);

    // Only the type tag changes. The melanin values expected below were never set here, so they
    // are the record's own epidermis defaults, while the name "skin" is common to all types and
    // follows the switch.
    medium.medium_type = 2;
    const Reference<Vestra::Medium> built = medium.buildMedium();
    const auto& epidermis = as<Vestra::Epidermis>(built);
    EXPECT_DOUBLE_EQ(epidermis.melanin_fraction, 0.25);
    EXPECT_DOUBLE_EQ(epidermis.melanin_type_blend, 0.6);
    EXPECT_EQ(epidermis.name.toStdString(), "skin");

    // Going back gives 0.07 again, so neither the switch nor the build as an epidermis has
    // overwritten the dermis values.
    medium.medium_type = 1;
    const Reference<Vestra::Medium> dermis_built = medium.buildMedium();
    EXPECT_DOUBLE_EQ(as<Vestra::Dermis>(dermis_built).hemoglobin_fraction, 0.07);
}

TEST(UIMediumTest, AnAtmosphereAndAnEpidermisReadAndBuildUnchanged)
{
    Reference<Vestra::Atmosphere> atmosphere = new Vestra::Atmosphere();
    atmosphere->center[0] = 1;
    atmosphere->center[1] = -2;
    atmosphere->center[2] = 6.4e6;
    atmosphere->turbidity = 3.5;
    atmosphere->precedence = 3;
    // The UIMedium is a temporary that is gone after this statement, so the built medium has to
    // stand on its own.
    const Reference<Vestra::Medium> built = UIMedium(atmosphere).buildMedium();
    const auto& a = as<Vestra::Atmosphere>(built);
    // Exact comparison is right here because the values are only copied, with no arithmetic that
    // could round them.
    EXPECT_EQ(a.center[0], 1);
    EXPECT_EQ(a.center[1], -2);
    EXPECT_EQ(a.center[2], 6.4e6);
    EXPECT_EQ(a.turbidity, 3.5);
    EXPECT_EQ(a.precedence, 3);

    Reference<Vestra::Epidermis> epidermis = new Vestra::Epidermis();
    epidermis->melanin_fraction = 0.11;
    epidermis->melanin_type_blend = 0.9;
    const Reference<Vestra::Medium> epidermis_built = UIMedium(epidermis).buildMedium();
    const auto& e = as<Vestra::Epidermis>(epidermis_built);
    EXPECT_EQ(e.melanin_fraction, 0.11);
    EXPECT_EQ(e.melanin_type_blend, 0.9);
}

TEST(UIMediumTest, BuildFailuresNameTheirCauseAndChangeNothing)
{
    // One failing build: a label for the failure output, a function that makes the medium, and the
    // full text of the expected message.
    struct Case
    {
        const char* what;
        std::function<UIMediumRef()> make;
        const char* message;
    };
    const Case cases[] = {
        {"voxel absorption",
         []
         {
             Reference<Vestra::BasicMedium> source = basicMedium();
             source->absorption_coefficient = new Vestra::VoxelVolumeParam("cloud.vdb", false);
             return UIMediumRef(new UIMedium(source));
         },
         "Unknown volume parameter type."},
        {"voxel scattering",
         []
         {
             // The absorption stays a valid constant here, so the message can only come from the
             // scattering channel.
             Reference<Vestra::BasicMedium> source = basicMedium();
             source->subsurface_scattering = new Vestra::SubsurfaceScattering();
             source->subsurface_scattering->scattering_coefficient =
                 new Vestra::VoxelVolumeParam("cloud.vdb", true);
             return UIMediumRef(new UIMedium(source));
         },
         "Unknown volume parameter type."},
        {"type 4",
         []
         {
             UIMediumRef m = new UIMedium();
             m->medium_type = 4;
             return m;
         },
         "Unknown medium type."},
        {"type -1",
         []
         {
             UIMediumRef m = new UIMedium();
             m->medium_type = -1;
             return m;
         },
         "Unknown medium type."},
    };
    for (const Case& c : cases)
    {
        const UIMediumRef medium = c.make(); // reading a voxel parameter does not fail
        // Taken before the build, to show afterwards that a failed build has left the model's
        // choices as they were.
        const int32_t type_before = medium->medium_type;
        const int32_t kind_before = medium->absorption->type;
        try
        {
            medium->buildMedium();
            // Reached only if no exception came. Without it, a build that wrongly succeeds would
            // pass unnoticed.
            ADD_FAILURE() << c.what << ": built";
        }
        catch (const Vestra::Exception& e)
        {
            EXPECT_EQ(e.what(), c.message) << c.what;
        }
        EXPECT_EQ(medium->medium_type, type_before) << c.what;
        EXPECT_EQ(medium->absorption->type, kind_before) << c.what;
    }
}
