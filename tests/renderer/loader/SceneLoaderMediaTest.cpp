/*
 * Exercises how the scene loader turns medium descriptions into renderer media, covering
 * coefficients, phase functions, index tables, private data, alignment and the loader's two
 * caches. Helpers build a description and wrap it in a node with an identifier, which then goes to
 * the loader directly or inside a material. The fixture separates the outcomes: one method returns
 * the built medium as its concrete class, the other the text of a refusal. Identifiers matter
 * because one cache is keyed by identifier and the other by content.
 */
#include "tests/renderer/loader/PrivateDataCipher.h"
#include "tests/renderer/loader/SceneLoaderTestSupport.h"

#include "api/materials/MaterialClasses.h"
#include "api/materials/Medium.h"
#include "api/materials/Spectrum.h"
#include "api/materials/VolumeParam.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "api/scene/SceneNodeMedium.h"
#include "renderer/media/AtmosphereMedium.h"
#include "renderer/media/BasicMedium.h"
#include "renderer/media/PhaseFunctions.h"
#include "renderer/materials/Translucent.h"
#include "renderer/textures/ConstantMatParameters.h"

#include <cstdint>
#include <string>
#include <vector>

using Vestra::Reference;
using Vestra::SceneLoaderExcep;
using Vestra::String;

namespace
{

Reference<Vestra::BasicMedium> basicMedium(const char* name)
{
    Reference<Vestra::BasicMedium> m(new Vestra::BasicMedium());
    m->name = String(name);
    return m;
}

// The loader takes nodes, so the test picks the identifier here. The medium is held by reference,
// which lets one description sit in several nodes and be edited between loads, as the atmosphere
// test does.
Reference<Vestra::SceneNodeMedium> mediumNode(Vestra::SceneNodeUID uid,
                                              const Reference<Vestra::Medium>& medium)
{
    Reference<Vestra::SceneNodeMedium> n(new Vestra::SceneNodeMedium());
    n->medium = medium;
    n->setUID(uid);
    return n;
}

Reference<Vestra::VolumeParam> constantVolume(double v)
{
    return new Vestra::ConstantVolumeParam(new Vestra::UniformSpectrum(v));
}

// The value of a constant volume parameter at 550 nm.
float constantValue(const RefPtr<::VolumeParameter>& p)
{
    // A null pointer and a parameter of another class both fail the cast and give -1. No test
    // expects a negative coefficient, so that value cannot pass as a match.
    const auto* c = dynamic_cast<const ConstantVolumeParameter*>(p.getPointer());
    if (c == nullptr)
        return -1.f;
    return c->spectrum->evaluate(550.f);
}

// Wavelengths are given in metres, such as 400e-9, while the table made from them is in
// nanometres. An empty list is passed on unchanged so that its refusal can be tested.
Reference<Vestra::RegularSpectrum> regular(double start, double end, std::vector<double> values)
{
    Vestra::Vector<double> v;
    for (double x : values)
        v.push_back(x);
    return new Vestra::RegularSpectrum(start, end, v);
}

} // namespace

class SceneLoaderMediaTest : public SceneLoaderFixture
{
protected:
    // Success becomes "no error", so a medium that loads when it should be refused shows up as a
    // string mismatch. Exceptions of other types escape to the test framework.
    std::string mediumError(const Reference<Vestra::Medium>& medium, Vestra::SceneNodeUID uid = 1)
    {
        try
        {
            loader->getMedium(mediumNode(uid, medium).getPointer(), context);
        }
        catch (const SceneLoaderExcep& e)
        {
            return e.what();
        }
        return "no error";
    }

    // The reference points into the object that kept owns, so read what is needed before the next
    // call overwrites kept. If the loader built another class, the reference cast throws
    // std::bad_cast instead of giving a null.
    const ::BasicMedium& basic(const Reference<Vestra::Medium>& medium, Vestra::SceneNodeUID uid = 1)
    {
        kept = loader->getMedium(mediumNode(uid, medium).getPointer(), context);
        return dynamic_cast<const ::BasicMedium&>(*kept);
    }

    RefPtr<::Medium> kept;
};

// Media reached through materials are shared by content, while a direct getMedium call builds a
// new object even for an identifier already stored. The assertions follow both maps along the two
// paths.
TEST_F(SceneLoaderMediaTest, EqualContentSharesTheFirstNodesMedium)
{
    // Two glossy materials, each inside its own medium node of equal content.
    auto glossyIn = [](Vestra::SceneNodeUID medium_uid) {
        Reference<Vestra::GlossyTransparent> g(new Vestra::GlossyTransparent());
        g->name = String("g");
        g->roughness = new Vestra::ConstantWavelengthIndependentParam(0.2);
        Reference<Vestra::BasicMedium> water = basicMedium("water");
        water->ior = 1.33;
        g->medium_node = mediumNode(medium_uid, water);
        return g;
    };
    const RefPtr<::Material> first = loader->getMaterial(glossyIn(11).getPointer(), context, 1, true);
    const RefPtr<::Material> second = loader->getMaterial(glossyIn(12).getPointer(), context, 2, true);
    const ::Medium* a = static_cast<const ::Translucent&>(*first).medium.getPointer();
    const ::Medium* b = static_cast<const ::Translucent&>(*second).medium.getPointer();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->mediumUID, 11);
    // Identifier 12 gets no entry of its own: its content is already known from node 11, so the
    // second material takes that medium and both maps stay at one entry.
    EXPECT_EQ(loader->mediaByUID.size(), 1u);
    EXPECT_EQ(loader->mediaByHash.size(), 1u);

    // A rebuilt node replaces its identifier's entry but not the content's.
    Reference<Vestra::BasicMedium> water = basicMedium("water");
    water->ior = 1.33;
    const RefPtr<::Medium> rebuilt = loader->getMedium(mediumNode(11, water).getPointer(), context);
    EXPECT_NE(rebuilt.getPointer(), a);
    EXPECT_EQ(loader->mediaByUID[11].getPointer(), rebuilt.getPointer());
    EXPECT_EQ(loader->mediaByHash.begin()->second.getPointer(), a);

    EXPECT_THROW(loader->getMaterialMedium(nullptr, context), SceneLoaderExcep);
}

TEST_F(SceneLoaderMediaTest, BasicMediumCoefficientsAndPhaseFunctions)
{
    // No subsurface block: a constant zero scattering coefficient and no phase function.
    {
        Reference<Vestra::BasicMedium> m = basicMedium("clear");
        m->absorption_coefficient = constantVolume(0.25);
        const ::BasicMedium& b = basic(m);
        // Exact comparison works in these tests because 0, 0.25, 0.5, 0.75 and 3 are held without
        // rounding in a float.
        EXPECT_EQ(constantValue(b.scattering), 0.f);
        EXPECT_EQ(constantValue(b.absorption), 0.25f);
        EXPECT_TRUE(b.phase_function.isNull());
    }
    // A cleared absorption slot absorbs nothing.
    {
        Reference<Vestra::BasicMedium> m = basicMedium("cleared");
        m->absorption_coefficient = Reference<Vestra::VolumeParam>();
        EXPECT_EQ(constantValue(basic(m, 2).absorption), 0.f);
    }
    // Each phase function by its code.
    struct Case
    {
        Reference<Vestra::PhaseFunction> phase;
        // A plain function pointer is enough because the lambdas capture nothing. Their
        // dynamic_cast gives null for a null pointer, so an absent phase function fails the check
        // too.
        bool (*is)(const ::PhaseFunction*);
    };
    const std::vector<Case> cases = {
        {new Vestra::UniformPhaseFunction(),
         [](const ::PhaseFunction* p) { return dynamic_cast<const ::UniformPhaseFunction*>(p) != nullptr; }},
        {new Vestra::HenyeyGreensteinPhaseFunction(new Vestra::UniformSpectrum(0.3)),
         [](const ::PhaseFunction* p) {
             return dynamic_cast<const ::HenyeyGreensteinPhaseFunction*>(p) != nullptr;
         }},
        {new Vestra::MieCumulusPhaseFunction(),
         [](const ::PhaseFunction* p) { return dynamic_cast<const ::MieCumulusPhaseFunction*>(p) != nullptr; }},
    };
    Vestra::SceneNodeUID uid = 10;
    for (const Case& c : cases)
    {
        Reference<Vestra::BasicMedium> m = basicMedium("milk");
        m->subsurface_scattering = new Vestra::SubsurfaceScattering();
        m->subsurface_scattering->scattering_coefficient = constantVolume(3.0);
        m->subsurface_scattering->phase_function = c.phase;
        const ::BasicMedium& b = basic(m, ++uid);
        EXPECT_EQ(constantValue(b.scattering), 3.f);
        EXPECT_TRUE(c.is(b.phase_function.getPointer())) << c.phase->getType();
    }
}

TEST_F(SceneLoaderMediaTest, RefusedMediaGiveTheirMessagesAndAreNotCached)
{
    // Scattering is set but the phase function is not, which is refused. With no subsurface block
    // at all, as in the test before, the same absence is accepted.
    Reference<Vestra::BasicMedium> no_phase = basicMedium("a");
    no_phase->subsurface_scattering = new Vestra::SubsurfaceScattering();
    no_phase->subsurface_scattering->scattering_coefficient = constantVolume(1.0);
    Reference<Vestra::BasicMedium> short_table = basicMedium("b");
    // The sample spacing is the range divided by the number of values less one, which would be a
    // division by zero here.
    short_table->ior_table = regular(400e-9, 700e-9, {1.5});
    Reference<Vestra::BasicMedium> uniform_table = basicMedium("c");
    uniform_table->ior_table = new Vestra::UniformSpectrum(1.5);
    Reference<Vestra::BasicMedium> null_constant = basicMedium("d");
    null_constant->absorption_coefficient =
        new Vestra::ConstantVolumeParam(Reference<Vestra::Spectrum>());

    struct Case
    {
        Reference<Vestra::Medium> medium;
        std::string message;
    };
    const std::vector<Case> cases = {
        {new Vestra::Dermis(), "Dermis not currently supported."},
        {new Vestra::Epidermis(), "Epidermis not currently supported."},
        {no_phase, "No phase function defined for medium."},
        {short_table, "An index-of-refraction table needs at least two values; it has 1."},
        {uniform_table, "ior_table spectrum type must be regular_tabulated."},
        {null_constant, "Invalid constant volume parameter."},
    };
    for (const Case& c : cases)
    {
        // All cases use identifier 1 and both maps are checked after each, so an entry stored
        // before the failure is seen at once and reported with its own case.
        EXPECT_EQ(mediumError(c.medium), c.message);
        EXPECT_TRUE(loader->mediaByUID.empty()) << c.message;
        EXPECT_TRUE(loader->mediaByHash.empty()) << c.message;
    }
}

TEST_F(SceneLoaderMediaTest, IORTableRepeatsItsEndSamples)
{
    const ::RegularTable t = Vestra::makeRegularWavelengthTable(*regular(400e-9, 700e-9, {1.5, 1.6, 1.7}));
    // Three samples over 400 to 700 nm lie 300 / (3 - 1) = 150 nm apart. Each end sample is
    // repeated one step outside, so five values run from 400 - 150 = 250 to 700 + 150 = 850.
    const std::vector<float> expected = {1.5f, 1.5f, 1.6f, 1.7f, 1.7f};
    EXPECT_EQ(t.values, expected);
    EXPECT_EQ(t.count, 5);
    EXPECT_FLOAT_EQ(t.start, 250.f);
    EXPECT_FLOAT_EQ(t.end, 850.f);
    EXPECT_FLOAT_EQ(t.inverse_spacing, 1.f / 150.f);

    // The medium reads its index from the table.
    Reference<Vestra::BasicMedium> m = basicMedium("prism");
    m->ior_table = regular(400e-9, 700e-9, {1.5, 1.6, 1.7});
    const ::BasicMedium& b = basic(m);
    // (550 - 250) / 150 = 2, which falls on the third entry of the padded table, 1.6.
    EXPECT_FLOAT_EQ(b.iorAt(550.f), 1.6f);
    EXPECT_TRUE(b.dispersive);

    EXPECT_THROW(Vestra::makeRegularWavelengthTable(*regular(400e-9, 700e-9, {})), SceneLoaderExcep);
    EXPECT_THROW(Vestra::makeRegularWavelengthTable(*regular(700e-9, 400e-9, {1.5, 1.6})),
                 SceneLoaderExcep);
}

TEST_F(SceneLoaderMediaTest, PrivateDataReplacesTableAndAbsorption)
{
    // The key must be in the loader before the load and must match the one that protects the text
    // below, or the data could not be read back.
    loader->privateDataKey = testPrivateDataKey();
    const std::string table =
        "<ior_table><regular_tabulated><start_wavelength>400e-9</start_wavelength>"
        "<end_wavelength>700e-9</end_wavelength><num_values>2</num_values>"
        "<values>1.4 1.8</values></regular_tabulated></ior_table>";
    // Absorption appears in two forms with different numbers to show which wins: the full volume
    // parameter's 0.75, not the bare spectrum's 0.5 or the medium's own 0.1.
    const std::string both =
        table +
        "<absorption_coefficient_spectrum><uniform><value>0.5</value></uniform>"
        "</absorption_coefficient_spectrum>"
        "<absorption_coefficient><constant><uniform><value>0.75</value></uniform></constant>"
        "</absorption_coefficient>";
    Reference<Vestra::BasicMedium> m = basicMedium("secret");
    m->absorption_coefficient = constantVolume(0.1);
    m->private_data = String(protectPrivateData(both, testPrivateDataKey()));
    const ::BasicMedium& b = basic(m);
    EXPECT_EQ(constantValue(b.absorption), 0.75f);
    // 550 nm lies midway between the two samples, so the result is (1.4 + 1.8) / 2 = 1.6.
    EXPECT_FLOAT_EQ(b.iorAt(550.f), 1.6f);

    // The spectrum element alone replaces the absorption as well.
    Reference<Vestra::BasicMedium> s = basicMedium("spectrum only");
    s->private_data = String(protectPrivateData(
        "<absorption_coefficient_spectrum><uniform><value>0.5</value></uniform>"
        "</absorption_coefficient_spectrum>",
        testPrivateDataKey()));
    EXPECT_EQ(constantValue(basic(s, 2).absorption), 0.5f);

    struct Case
    {
        std::string text;
        std::string message;
    };
    // Messages are compared as prefixes, which leaves the parser's own words open in the last
    // case. The voxel file error comes through without the private data prefix.
    const std::vector<Case> cases = {
        {"<ior_table><uniform><value>1.5</value></uniform></ior_table>",
         "Invalid medium private data: ior_table spectrum type must be regular_tabulated."},
        {"<absorption_coefficient><voxel><voxeldata_path>/nonexistent/v.vox</voxeldata_path>"
         "<wavelength_dependent>false</wavelength_dependent></voxel></absorption_coefficient>",
         "Failed to open file '/nonexistent/v.vox' for reading."},
        {"not < xml", "Invalid medium private data: "},
    };
    Vestra::SceneNodeUID uid = 10;
    for (const Case& c : cases)
    {
        Reference<Vestra::BasicMedium> bad = basicMedium("bad");
        bad->private_data = String(protectPrivateData(c.text, testPrivateDataKey()));
        const std::string error = mediumError(bad, ++uid);
        EXPECT_EQ(error.substr(0, c.message.size()), c.message) << error;
        EXPECT_EQ(loader->mediaByUID.count(uid), 0u);
    }
    // Text the decoder refuses.
    Reference<Vestra::BasicMedium> odd = basicMedium("odd");
    odd->private_data = String("ABC");
    // The default identifier 1 already has a medium from the start of this test. The refusal still
    // appears because getMedium builds from the node instead of returning the stored entry.
    EXPECT_EQ(mediumError(odd).rfind("Invalid medium private data: ", 0), 0u);
}

TEST_F(SceneLoaderMediaTest, AtmosphereIsBuiltInAlignedStorage)
{
    Reference<Vestra::Atmosphere> a(new Vestra::Atmosphere());
    a->name = String("air");
    a->precedence = 3;
    a->turbidity = 2.5;
    for (Vestra::SceneNodeUID uid = 1; uid <= 3; ++uid)
    {
        a->center[0] = (double)uid; // a new content each time: three media
        const RefPtr<::Medium> m = loader->getMedium(mediumNode(uid, a).getPointer(), context);
        ASSERT_NE(dynamic_cast<const ::AtmosphereMedium*>(m.getPointer()), nullptr);
        // Three objects are checked because a single allocation could fall on a 32-byte boundary
        // by chance.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m.getPointer()) % 32, 0u);
        EXPECT_EQ(m->precedence, 3);
        EXPECT_EQ(m->mediumUID, (int32_t)uid);
    }
    EXPECT_EQ(loader->mediaByHash.size(), 3u);
}
