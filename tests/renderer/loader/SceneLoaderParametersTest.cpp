/*
 * Checks how the scene loader builds material parameters in four families, spectrum, scalar,
 * displacement and vec3, from constant, shader and texture descriptions. Helpers make a
 * description for a chosen form, with a shader text that can be swapped for one lacking the
 * family's entry point. The tests pass these to the loader's build and require methods, then look
 * at the class of the result, the values it holds or the text of the exception. The last test
 * covers the conversion of a Phong exponent to a roughness, which has its own builder and its own
 * fallback for shaders.
 */
#include "tests/renderer/loader/SceneLoaderTestSupport.h"

#include "api/materials/DisplacementParam.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/Spectrum.h"
#include "api/materials/Vec3Param.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "api/scene/Rotation.h"
#include "foundation/PlatformUtils.h"
#include "renderer/shaders/ShaderMatParameters.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/TextureMatParameters.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

using Vestra::Reference;
using Vestra::SceneLoaderExcep;
using Vestra::String;

namespace
{

enum Form
{
    Constant,
    Shader,
    UVTexture,
    SphericalTexture,
    EnvironmentTexture
};

// Expects one of the three texture forms. Constant and Shader would fall into the last branch and
// get the environment generator, so the callers deal with those first.
Vestra::Texture textureWith(Form form)
{
    Vestra::Texture t;
    t.path = String("/nonexistent/t.png"); // the grey substitute: enough to tell classes
    if (form == UVTexture)
        t.tex_coord_generation = new Vestra::UVTexCoordGenerator();
    else if (form == SphericalTexture)
        t.tex_coord_generation = new Vestra::SphericalTexCoordGenerator(
            Reference<Vestra::Rotation>(new Vestra::AxisRotation(0, 0, 1, 0.5)));
    else
        t.tex_coord_generation = new Vestra::SphericalEnvTexCoordGenerator(
            Reference<Vestra::Rotation>(new Vestra::MatrixRotation()));
    return t;
}

Reference<Vestra::ShaderInfo> shader(const char* text)
{
    return new Vestra::ShaderInfo(Vestra::Vector<Reference<Vestra::ShaderParam>>(),
                                  Vestra::Vector<String>(), Vestra::Vector<Vestra::Texture>(),
                                  String(text));
}

// Each family's shader, and one that defines what no family looks for.
const char* const COLOUR_SHADER = "def eval(vec3 pos) vec3 : pos";
// The colour and vec3 texts are identical, but the scalar entry returns a real and the
// displacement entry takes no position, so the texts are kept apart by family.
const char* const SCALAR_SHADER = "def eval(vec3 pos) real : 1.0";
const char* const DISPLACE_SHADER = "def eval() real : 1.0";
const char* const VEC3_SHADER = "def eval(vec3 pos) vec3 : pos";
const char* const WRONG_SHADER = "def f() int : 1";

Reference<Vestra::WavelengthDependentParam> colourParam(Form form,
                                                       const char* text = COLOUR_SHADER)
{
    if (form == Constant)
        return new Vestra::ConstantWavelengthDependentParam(new Vestra::UniformSpectrum(0.5));
    if (form == Shader)
        return new Vestra::ShaderWavelengthDependentParam(shader(text));
    Reference<Vestra::TextureWavelengthDependentParam> p(
        new Vestra::TextureWavelengthDependentParam());
    p->texture = textureWith(form);
    return p;
}

Reference<Vestra::WavelengthIndependentParam> scalarParam(Form form,
                                                         const char* text = SCALAR_SHADER)
{
    if (form == Constant)
        return new Vestra::ConstantWavelengthIndependentParam(0.25);
    if (form == Shader)
        return new Vestra::ShaderWavelengthIndependentParam(shader(text));
    Reference<Vestra::TextureWavelengthIndependentParam> p(
        new Vestra::TextureWavelengthIndependentParam());
    p->texture = textureWith(form);
    return p;
}

Reference<Vestra::DisplacementParam> displaceParam(Form form, const char* text = DISPLACE_SHADER)
{
    if (form == Constant)
        return new Vestra::ConstantDisplacementParam(0.125);
    if (form == Shader)
        return new Vestra::ShaderDisplacementParam(shader(text));
    Reference<Vestra::TextureDisplacementParam> p(new Vestra::TextureDisplacementParam());
    p->texture = textureWith(form);
    return p;
}

// There is no constant branch, so any form other than Shader becomes a texture. Pass Shader or a
// texture form.
Reference<Vestra::Vec3Param> vec3Param(Form form, const char* text = VEC3_SHADER)
{
    if (form == Shader)
        return new Vestra::ShaderVec3Param(shader(text));
    Reference<Vestra::TextureVec3Param> p(new Vestra::TextureVec3Param());
    p->texture = textureWith(form);
    return p;
}

} // namespace

typedef SceneLoaderFixture SceneLoaderParametersTest;

TEST_F(SceneLoaderParametersTest, FamilyByFormGivesItsClassOrItsFamilysMessage)
{
    // Building is deferred until the loop calls it, so an exception is raised inside the loop's
    // try block and not while the table is being filled. The result is a reference because
    // std::type_info cannot be copied.
    typedef std::function<const std::type_info&()> Build;
    Vestra::SceneLoader& l = *loader;
    // This is the fixture's own context, not a copy. The lambdas capture by reference, so they see
    // the resource path that is set after they are created.
    Vestra::SceneLoadContext& c = context;
    const Reference<Vestra::ShaderInfo> none;
    auto colour = [&](Form f, const char* text = nullptr) -> Build {
        // The form and text are copied because they are parameters of the outer lambda and are
        // gone once it returns. The other captures are locals of the test and outlive the table.
        return [&, f, text]() -> const std::type_info& {
            auto p = text ? l.buildSpectrumMatParameter(c, String("mat"), colourParam(f, text), none)
                          : l.buildSpectrumMatParameter(c, String("mat"), colourParam(f), none);
            // Applied to a reference to a polymorphic object, typeid gives the dynamic class and
            // not the declared one. The type_info lasts as long as the program, so it can be
            // returned although p is released here.
            const auto& object = *p;
            return typeid(object);
        };
    };
    auto scalar = [&](Form f, const char* text = nullptr) -> Build {
        return [&, f, text]() -> const std::type_info& {
            auto p = text ? l.buildScalarMatParameter(c, String("mat"), scalarParam(f, text), none)
                          : l.buildScalarMatParameter(c, String("mat"), scalarParam(f), none);
            const auto& object = *p;
            return typeid(object);
        };
    };
    auto displace = [&](Form f, const char* text = nullptr) -> Build {
        return [&, f, text]() -> const std::type_info& {
            auto p = text ? l.buildDisplaceMatParameter(c, String("mat"), displaceParam(f, text), none)
                          : l.buildDisplaceMatParameter(c, String("mat"), displaceParam(f), none);
            const auto& object = *p;
            return typeid(object);
        };
    };
    auto vec3 = [&](Form f, const char* text = nullptr) -> Build {
        return [&, f, text]() -> const std::type_info& {
            auto p = text ? l.buildVec3MatParameter(c, String("mat"), vec3Param(f, text), none)
                          : l.buildVec3MatParameter(c, String("mat"), vec3Param(f), none);
            const auto& object = *p;
            return typeid(object);
        };
    };
    // The shader forms compile with the installed standard library; a shader without the
    // family's entry fails with the family's message, rethrown as the loader's.
    c.resourcesPath = PlatformUtils::getResourceDirectoryPath();

    struct Case
    {
        const char* what;
        Build build;
        const std::type_info* type; // null: error expected
        std::string error;
    };
    // Spectrum textures accept all three generators, with the environment form becoming the
    // spherical class too. The scalar, displacement and vec3 families accept UV alone, so the same
    // two forms carry a class in the first group and a message in the others.
    const std::vector<Case> cases = {
        {"spectrum constant", colour(Constant), &typeid(ConstantSpectrumMatParameter), ""},
        {"spectrum shader", colour(Shader), &typeid(ShaderSpectrumMatParameter), ""},
        {"spectrum shader without eval", colour(Shader, WRONG_SHADER), nullptr,
         "Couldn't find function eval(float, vec3, opaque) or eval(vec3, opaque)"},
        {"spectrum uv", colour(UVTexture),
         &typeid(TextureSpectrumMatParameter<::UVTexCoordGenerator>), ""},
        {"spectrum spherical", colour(SphericalTexture),
         &typeid(TextureSpectrumMatParameter<::SphericalTexCoordGenerator>), ""},
        {"spectrum environment", colour(EnvironmentTexture),
         &typeid(TextureSpectrumMatParameter<::SphericalTexCoordGenerator>), ""},
        {"scalar constant", scalar(Constant), &typeid(ConstantScalarMatParameter), ""},
        {"scalar shader", scalar(Shader), &typeid(ShaderScalarMatParameter), ""},
        {"scalar shader without eval", scalar(Shader, WRONG_SHADER), nullptr,
         "Failed to find function 'eval(vec3, opaque)'"},
        {"scalar uv", scalar(UVTexture), &typeid(TextureScalarMatParameter<::UVTexCoordGenerator>),
         ""},
        {"scalar spherical", scalar(SphericalTexture), nullptr,
         "Invalid tex coord generation type for scalar param"},
        {"scalar environment", scalar(EnvironmentTexture), nullptr,
         "Invalid tex coord generation type for scalar param"},
        {"displacement constant", displace(Constant), &typeid(ConstantDisplaceMatParameter), ""},
        {"displacement shader", displace(Shader), &typeid(ShaderDisplaceMatParameter), ""},
        {"displacement shader without eval", displace(Shader, WRONG_SHADER), nullptr,
         "Failed to find function 'eval(opaque)'"},
        {"displacement uv", displace(UVTexture),
         &typeid(TextureDisplaceMatParameter<::UVTexCoordGenerator>), ""},
        {"displacement spherical", displace(SphericalTexture), nullptr,
         "Invalid tex coord generation type for displacement param"},
        {"displacement environment", displace(EnvironmentTexture), nullptr,
         "Invalid tex coord generation type for displacement param"},
        {"vec3 shader", vec3(Shader), &typeid(ShaderVec3MatParameter), ""},
        {"vec3 shader without eval", vec3(Shader, WRONG_SHADER), nullptr,
         "Couldn't find function eval(vec3, opaque)."},
        {"vec3 uv", vec3(UVTexture), &typeid(TextureVec3MatParameter<::UVTexCoordGenerator>), ""},
        {"vec3 spherical", vec3(SphericalTexture), nullptr,
         "Invalid tex coord generation type for vec3 param"},
        {"vec3 environment", vec3(EnvironmentTexture), nullptr,
         "Invalid tex coord generation type for vec3 param"},
    };
    for (const Case& cs : cases)
    {
        try
        {
            const std::type_info& t = cs.build();
            // ASSERT leaves the test before the next line can dereference a null type, which is
            // what happens when a case meant to fail is built.
            ASSERT_NE(cs.type, nullptr) << cs.what << " built " << t.name();
            EXPECT_EQ(t, *cs.type) << cs.what;
        }
        catch (SceneLoaderExcep& e)
        {
            // The first check catches an exception where a class was expected, the second a wrong
            // text. Both name the case, since the loop shares these lines.
            EXPECT_EQ(cs.type, nullptr) << cs.what << ": " << e.what();
            EXPECT_EQ(e.what(), cs.error) << cs.what;
        }
    }
}

TEST_F(SceneLoaderParametersTest, ConstantsKeepTheirValues)
{
    const Reference<Vestra::ShaderInfo> none;
    const auto s = loader->buildScalarMatParameter(context, String("m"), scalarParam(Constant), none);
    // The constants 0.25, 0.125 and 0.5 are exact in binary, so the conversions between double and
    // float lose nothing and no tolerance is needed.
    EXPECT_EQ(s->getConstantValue(), 0.25f);
    const auto d =
        loader->buildDisplaceMatParameter(context, String("m"), displaceParam(Constant), none);
    EXPECT_EQ(static_cast<const ConstantDisplaceMatParameter&>(*d).value, 0.125);
    const auto sp =
        loader->buildSpectrumMatParameter(context, String("m"), colourParam(Constant), none);
    EXPECT_EQ(static_cast<const ConstantSpectrumMatParameter&>(*sp).spectrum->evaluate(555.f),
              0.5f);
    // The spherical texture keeps its rotation; the grey substitute stands in for the file.
    const auto tex =
        loader->buildSpectrumMatParameter(context, String("m"), colourParam(SphericalTexture), none);
    // The cast is unchecked and rests on the class test above, which shows that the spherical form
    // gives this type.
    const auto& spherical =
        static_cast<const TextureSpectrumMatParameter<::SphericalTexCoordGenerator>&>(*tex);
    // Built with the same rotation arguments as textureWith uses. Sending one point through both
    // generators exposes a dropped or altered rotation without repeating the mapping's formula
    // here.
    const ::SphericalTexCoordGenerator expected(
        Reference<Vestra::Rotation>(new Vestra::AxisRotation(0, 0, 1, 0.5)));
    const Vec2f p(0.4f, 1.3f);
    EXPECT_FLOAT_EQ(spherical.generator.getTexCoords(p).x, expected.getTexCoords(p).x);
    EXPECT_FLOAT_EQ(spherical.generator.getTexCoords(p).y, expected.getTexCoords(p).y);
    EXPECT_EQ(spherical.texture.map->width(), 1u);
}

TEST_F(SceneLoaderParametersTest, AbsentParametersAndRequiredOnes)
{
    const Reference<Vestra::ShaderInfo> none;
    // For the build methods an absent parameter is a null result and not an error, so their
    // callers must test before use. The require methods below turn the same null into an exception
    // naming the parameter and the material.
    EXPECT_TRUE(loader->buildSpectrumMatParameter(context, String("m"), nullptr, none).isNull());
    EXPECT_TRUE(loader->buildScalarMatParameter(context, String("m"), nullptr, none).isNull());
    EXPECT_TRUE(loader->buildDisplaceMatParameter(context, String("m"), nullptr, none).isNull());
    EXPECT_TRUE(loader->buildVec3MatParameter(context, String("m"), nullptr, none).isNull());

    // The trailing underscore keeps the name clear of requires, a keyword since C++20.
    const std::vector<std::function<void()>> requires_ = {
        [&] { loader->requireScalarMatParameter(context, String("m"), nullptr, none, "sigma"); },
        [&] { loader->requireSpectrumMatParameter(context, String("m"), nullptr, none, "sigma"); },
        [&] { loader->requireDisplaceMatParameter(context, String("m"), nullptr, none, "sigma"); },
    };
    for (const auto& call : requires_)
    {
        try
        {
            call();
            // ADD_FAILURE records the failure without throwing or returning, so the remaining
            // methods are still tried.
            ADD_FAILURE() << "accepted an absent parameter";
        }
        catch (SceneLoaderExcep& e)
        {
            EXPECT_EQ(e.what(), "Parameter 'sigma' must be non-null.  (In material 'm')");
        }
    }
    EXPECT_TRUE(loader
                    ->requireScalarMatParameter(context, String("m"), scalarParam(Constant), none,
                                                "sigma")
                    .nonNull());

    // A constant without its spectrum is refused, not dereferenced.
    try
    {
        // The parameter object itself is present here, so a null check on the parameter passes and
        // the spectrum inside needs a check of its own.
        loader->buildSpectrumMatParameter(
            context, String("m"),
            new Vestra::ConstantWavelengthDependentParam(Reference<Vestra::Spectrum>()), none);
        ADD_FAILURE();
    }
    catch (SceneLoaderExcep& e)
    {
        EXPECT_EQ(e.what(), "Constant parameter without a spectrum.");
    }
}

TEST_F(SceneLoaderParametersTest, RoughnessFromPhongExponent)
{
    // Roughness falls as the exponent grows: 100 gives (2 / 102)^(1/6) = 0.5193 and 2 gives (2 /
    // 4)^(1/6) = 0.8909. The negative case is clamped, so -5 gives (2 / 2)^(1/6) = 1, the same as
    // 0.
    struct Case
    {
        double exponent;
        float roughness;
    };
    // (2 / (max(e, 0) + 2))^(1/6).
    const std::vector<Case> cases = {
        {0.0, 1.f}, {100.0, 0.5193f}, {1000.0, 0.3548f}, {-5.0, 1.f}, {2.0, 0.8909f}};
    for (const Case& c : cases)
    {
        const auto r = loader->buildRoughnessFromExponent(
            context, String("m"), new Vestra::ConstantWavelengthIndependentParam(c.exponent));
        // The expected values are rounded to four decimals, an error of at most 0.00005, so 1e-4
        // leaves room for that and for float arithmetic.
        EXPECT_NEAR(r->getConstantValue(), c.roughness, 1e-4) << c.exponent;
    }
    // A NaN must come through the clamp. Argument order decides this: std::max(e, 0.0) returns e
    // when the comparison is false, whereas std::max(0.0, e) would return 0 and give a roughness
    // of 1.
    const auto nan = loader->buildRoughnessFromExponent(
        context, String("m"),
        new Vestra::ConstantWavelengthIndependentParam(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_TRUE(std::isnan(nan->getConstantValue()));
    // Negative and NaN exponents are converted silently. Checking this here also ties the single
    // message counted below to the shader case.
    EXPECT_TRUE(print.msgs.empty());

    // A shader exponent cannot be converted: 0.4, said once.
    const auto shaded = loader->buildRoughnessFromExponent(context, String("shiny"),
                                                           scalarParam(Shader));
    EXPECT_EQ(shaded->getConstantValue(), 0.4f);
    ASSERT_EQ(print.msgs.size(), 1u);
    EXPECT_EQ(print.msgs[0].rfind("WARNING: ", 0), 0u);
    // The warning must quote the material's name, which is why this call uses a distinctive one
    // instead of the usual m.
    EXPECT_NE(print.msgs[0].find("'shiny'"), std::string::npos);

    const auto textured =
        loader->buildRoughnessFromExponent(context, String("m"), scalarParam(UVTexture));
    const ScalarMatParameter& textured_object = *textured;
    // The same description given to buildScalarMatParameter yields TextureScalarMatParameter. The
    // separate class marks a texture that holds exponents, so the two must not be swapped.
    EXPECT_EQ(typeid(textured_object), typeid(ExponentTextureScalarMatParameter<::UVTexCoordGenerator>));
    try
    {
        // The exponent path keeps the scalar family's limit to UV textures and its message.
        loader->buildRoughnessFromExponent(context, String("m"), scalarParam(SphericalTexture));
        ADD_FAILURE();
    }
    catch (SceneLoaderExcep& e)
    {
        EXPECT_EQ(e.what(), "Invalid tex coord generation type for scalar param");
    }
}
