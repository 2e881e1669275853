/*
 * Checks which background materials the loader turns into an environment emitter, and the message
 * with which it refuses the rest. Small helpers assemble diffuse, sun and sky, and sum materials
 * in memory, and the tests pass these to buildEnvEmitter. Accepted materials are judged by the
 * concrete emitter type that comes back and by its spectrum or weights, refused ones by their
 * exact text where the loader words it itself. A null emitter is a third outcome, distinct from an
 * error.
 */
#include "api/materials/CompoundMaterials.h"
#include "api/materials/DisplacementParam.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/SceneNodeMaterial.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/lights/SkyLight.h"
#include "renderer/lights/SunSkyMapSumEnvEmitter.h"
#include "renderer/spectra/Spectrum.h"
#include "tests/renderer/loader/SceneLoaderTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using Vestra::Reference;

Vestra::WavelengthDependentParam* uniform(double v)
{
    return new Vestra::ConstantWavelengthDependentParam(new Vestra::UniformSpectrum(v));
}

// A negative argument leaves that parameter unset, which differs from setting it to zero:
// emitter(-1, 3) has an emission but no base emission, while emitter(0) would have a base emission
// of zero.
Reference<Vestra::Material> emitter(double base, double scale = -1)
{
    Vestra::DiffuseMaterial* m = new Vestra::DiffuseMaterial();
    if (base >= 0)
        m->base_emission = uniform(base);
    if (scale >= 0)
        m->emission = uniform(scale);
    return Reference<Vestra::Material>(m);
}

Reference<Vestra::Material> sunSky(const std::string& model = "original")
{
    Vestra::SunSkyMaterial* m = new Vestra::SunSkyMaterial();
    m->model = Vestra::String(model);
    return Reference<Vestra::Material>(m);
}

// The number of weights is independent of the number of children, so that mismatched sums can be
// made for the refusal tests.
Reference<Vestra::Material> sum(const std::vector<Reference<Vestra::Material>>& children,
                                const std::vector<double>& weights)
{
    Vestra::SumMaterial* m = new Vestra::SumMaterial();
    for (const Reference<Vestra::Material>& c : children)
    {
        Vestra::SceneNodeMaterial* node = new Vestra::SceneNodeMaterial();
        node->material = c;
        m->mat_nodes.push_back(Reference<Vestra::SceneNodeMaterial>(node));
        // Keeps mat_uids as long as mat_nodes. The uid is a filler, since the child material is
        // already attached to its node.
        m->mat_uids.push_back(0);
    }
    for (double w : weights)
        m->weights.push_back(
            Reference<Vestra::DisplacementParam>(new Vestra::ConstantDisplacementParam(w)));
    return Reference<Vestra::Material>(m);
}

// The shader returns a constant, yet it still counts as a shader parameter. The refusals therefore
// depend on the kind of parameter and not on whether its value varies.
Reference<Vestra::ShaderInfo> shaderInfo()
{
    return Reference<Vestra::ShaderInfo>(
        new Vestra::ShaderInfo(Vestra::Vector<Reference<Vestra::ShaderParam>>(),
                               Vestra::Vector<Vestra::String>(), Vestra::Vector<Vestra::Texture>(),
                               Vestra::String("def eval() real : 1.0")));
}

class SceneLoaderEnvironmentTest : public SceneLoaderFixture
{
protected:
    // An empty string means only that nothing was thrown. It does not tell a built emitter from a
    // null one, so tests that care look at the returned pointer themselves.
    std::string error(const Reference<Vestra::Material>& material)
    {
        try
        {
            loader->buildEnvEmitter(context, material);
        }
        catch (Vestra::SceneLoaderExcep& e)
        {
            return e.what();
        }
        return "";
    }
};

TEST_F(SceneLoaderEnvironmentTest, DiffuseBackgrounds)
{
    // Emission without a base emission describes no light.
    EXPECT_TRUE(loader->buildEnvEmitter(context, emitter(-1, 3)).isNull());

    const RefPtr<EnvEmitter> plain = loader->buildEnvEmitter(context, emitter(2));
    const IsotropicEnvEmitter& p = dynamic_cast<const IsotropicEnvEmitter&>(*plain);
    EXPECT_FLOAT_EQ(2.f, p.getEmission()->evaluate(550.f));

    // Base emission and emission are multiplied: 2 * 3 = 6 at every wavelength sampled.
    const RefPtr<EnvEmitter> product = loader->buildEnvEmitter(context, emitter(2, 3));
    const Spectrum& s = *dynamic_cast<const IsotropicEnvEmitter&>(*product).getEmission();
    // The 32 samples run evenly from 399 to 399 + 31 * 302/31 = 701, so both ends of the range are
    // covered as well as its interior.
    for (int i = 0; i < 32; ++i)
    {
        const float wavelength = 399.f + static_cast<float>(i) * 302.f / 31.f;
        EXPECT_FLOAT_EQ(6.f, s.evaluate(wavelength)) << wavelength;
    }

    Reference<Vestra::Material> shaded = emitter(-1);
    shaded->base_emission = new Vestra::ShaderWavelengthDependentParam(
        shaderInfo());
    EXPECT_EQ("Background diffuse material base emission must be constant.", error(shaded));
    Reference<Vestra::Material> shaded_scale = emitter(1);
    shaded_scale->emission = new Vestra::ShaderWavelengthDependentParam(
        shaderInfo());
    EXPECT_EQ("Only constant or texture emission parameter supported for background material "
              "currently.",
              error(shaded_scale));
}

TEST_F(SceneLoaderEnvironmentTest, SunSkyModels)
{
    // The pointer form of the cast gives null for another emitter type, which the comparison
    // reports. The next checks show that the model name is matched with regard to case and that an
    // empty name is not taken as a default.
    EXPECT_NE(nullptr, dynamic_cast<const SkyLight*>(
                           loader->buildEnvEmitter(context, sunSky()).getPointer()));
    EXPECT_EQ("Invalid sun sky model type: 'Original'", error(sunSky("Original")));
    EXPECT_EQ("Invalid sun sky model type: ''", error(sunSky("")));
    // The tabulated model reads its tables from the resources directory; none lie here.
    context.resourcesPath = dir.file("");
    // The model name itself is accepted here and the failure comes from reading the files, so only
    // the presence of a message is checked.
    EXPECT_FALSE(error(sunSky("captured-simulation")).empty());
}

TEST_F(SceneLoaderEnvironmentTest, SumWeightsFollowTheirChildren)
{
    // The weights stay at 0.3 and 0.7 while the children swap places. With the sun and sky first
    // its weight is 0.3, and with it second 0.7, so a loader that gave the first weight to the sun
    // and sky regardless would fail the second case.
    struct Case
    {
        bool sun_sky_first;
        double w0, w1, sun_sky_weight, second_weight;
    } cases[] = {{true, 0.3, 0.7, 0.3f, 0.7f}, {false, 0.3, 0.7, 0.7f, 0.3f}};
    for (const Case& c : cases)
    {
        const Reference<Vestra::Material> a = sunSky(), b = emitter(1);
        const RefPtr<EnvEmitter> built = loader->buildEnvEmitter(
            context, sum(c.sun_sky_first ? std::vector<Reference<Vestra::Material>>{a, b}
                                         : std::vector<Reference<Vestra::Material>>{b, a},
                         {c.w0, c.w1}));
        const SunSkyMapSumEnvEmitter& s = dynamic_cast<const SunSkyMapSumEnvEmitter&>(*built);
        EXPECT_FLOAT_EQ(static_cast<float>(c.sun_sky_weight), s.getSunSkyWeight());
        EXPECT_FLOAT_EQ(static_cast<float>(c.second_weight), s.getSecondWeight());
    }
}

TEST_F(SceneLoaderEnvironmentTest, RefusedBackgrounds)
{
    const std::string two_children = "only Sum material with 2 child materials supported currently.";
    const std::string one_each = "only Sum material with one sun/sky child and one diffuse child "
                                 "supported currently.";
    const std::string constant = "only constant weights for background material supported currently.";
    // The wrong child counts come with matching numbers of weights, so that the count of children
    // alone is at fault. Too few weights, one or none for two children, are reported with the same
    // message as weights that are not constant.
    struct Case
    {
        Reference<Vestra::Material> material;
        std::string message;
    } cases[] = {
        {sum({sunSky(), emitter(1), emitter(1)}, {1, 1, 1}), two_children},
        {sum({sunSky()}, {1}), two_children},
        {sum({emitter(1), emitter(2)}, {1, 1}), one_each},
        {sum({sunSky(), sunSky()}, {1, 1}), one_each},
        {sum({sunSky(), emitter(1)}, {1}), constant},
        {sum({sunSky(), emitter(1)}, {}), constant},
        {Reference<Vestra::Material>(new Vestra::NullMaterial()), "Unhandled background material type."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.message, error(c.material));

    // A sum whose diffuse child gives no emitter has nothing to add the sun and sky to.
    const std::string dark = error(sum({sunSky(), emitter(-1)}, {0.5, 0.5}));
    // Only a fragment of the message is matched, enough to show that the missing base emission is
    // named as the cause.
    EXPECT_NE(std::string::npos, dark.find("base emission")) << dark;
    // A weight of another form.
    Reference<Vestra::Material> shaded = sum({sunSky(), emitter(1)}, {1, 1});
    // The weight list keeps its length of two and only the second entry becomes null, so the
    // loader has to look at the entries and not just count them.
    static_cast<Vestra::SumMaterial&>(*shaded).weights[1] = Reference<Vestra::DisplacementParam>();
    EXPECT_EQ(constant, error(shaded));
}

} // namespace
