/*
 * Exercises how the parser turns background elements into background settings nodes, both the
 * current nested form and the older skylight, background and env_map forms. The first group feeds
 * single elements to the parser methods and compares the resulting node, its material, the
 * collected warnings and the exact failure messages. The second group writes whole scene files to
 * a scratch folder and checks which background nodes the parsed root holds. Warnings pile up on
 * the one parser a test uses, so many checks on them depend on the order of the calls before. A
 * last test writes materials with negative layers back to XML and reads them again.
 */
#include "api/scene/EmissionScale.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/parser/SceneParser.h"
#include "api/materials/Spectrum.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/materials/WavelengthDependentParam.h"
#include "tests/api/parser/SceneParserElementFixture.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace
{

using Vestra::DiffuseMaterial;
using Vestra::Material;
using Vestra::NO_UID;
using Vestra::Reference;
using Vestra::SceneNodeBackgroundSettings;
using Vestra::SceneNodeRef;
using Vestra::SceneNodeRootRef;
using Vestra::SceneParser;
using Vestra::String;
using Vestra::SunSkyMaterial;
using Vestra::WavelengthDependentParam;

// Both prefixes end in a space because the context of the failing element follows directly when
// the expected message is put together.
const std::string NO_SPECTRUM = "No 'spectrum' element found in background element. ";
const std::string NO_ENV_MAP = "Could not find 'latlong' or 'spherical' element. ";

// The value of a constant parameter holding a uniform spectrum; NaN for anything else.
double uniformValue(const Reference<WavelengthDependentParam>& param)
{
    // The type is checked before the cast, since static_cast itself verifies nothing. NaN compares
    // unequal to everything, itself included, so a wrong kind of parameter makes an EXPECT_EQ on
    // the result fail instead of passing by chance.
    if (param.isNull() || param->getType() != 0)
        return std::numeric_limits<double>::quiet_NaN();
    const auto& spectrum = static_cast<const Vestra::ConstantWavelengthDependentParam&>(*param);
    // A constant parameter can hold other kinds of spectrum, such as one built from rgb, so the
    // inner type needs its own check before the second cast.
    if (spectrum.spectrum.isNull() || spectrum.spectrum->getType() != 4)
        return std::numeric_limits<double>::quiet_NaN();
    return static_cast<const Vestra::UniformSpectrum&>(*spectrum.spectrum).value;
}

// Adds shortcuts for building a sunsky material and for reaching the concrete material behind a
// node. The element, context and message helpers and the parser itself come from the base fixture.
class SceneParserBackgroundTest : public SceneParserElementFixture
{
protected:
    // Wraps the body in a complete material element named "sky", so a test spells out just the
    // sunsky children. The name therefore shows up in the result although no test body mentions
    // it.
    Reference<Material> sunskyMaterial(const std::string& body)
    {
        // The parser hands the material's UID back through this argument. It is dropped here
        // because the tests that use this helper look at the material alone.
        uint32_t uid = 0;
        return parser.parseMaterial(
            element("<material><name>sky</name><sunsky>" + body + "</sunsky></material>"),
            String("/s"), uid);
    }

    // Checks the material's type and then casts to it. The returned reference points into the
    // node's material, so the node must stay alive while it is used; the tests keep it in a local
    // variable for that reason.
    static const SunSkyMaterial& sunsky(const Reference<SceneNodeBackgroundSettings>& node)
    {
        // These are EXPECT and not ASSERT because a fatal gtest assertion returns without a value,
        // which does not compile in a function that returns a reference.
        EXPECT_TRUE(node->background_material.nonNull());
        EXPECT_EQ(node->background_material->getType(), Material::SunSky);
        return static_cast<const SunSkyMaterial&>(*node->background_material);
    }

    // Counterpart of sunsky() for the old background and env_map forms, which both produce a
    // diffuse material. The same lifetime rule holds for the reference.
    static const DiffuseMaterial& diffuse(const Reference<SceneNodeBackgroundSettings>& node)
    {
        EXPECT_TRUE(node->background_material.nonNull());
        EXPECT_EQ(node->background_material->getType(), Material::Diffuse);
        return static_cast<const DiffuseMaterial&>(*node->background_material);
    }
};

TEST_F(SceneParserBackgroundTest, EmptyBackgroundSettings)
{
    // With nothing inside, the element still gives a usable node: a default name, no UID, and null
    // references for both the material and the emission scale. Code that takes such a node has to
    // expect the nulls.
    const Reference<SceneNodeBackgroundSettings> node =
        parser.parseBackgroundSettings(element("<background_settings/>"), String("/s"));
    EXPECT_EQ(node->getName().toStdString(), "Background Settings");
    EXPECT_EQ(node->getUID(), NO_UID);
    EXPECT_TRUE(node->background_material.isNull());
    EXPECT_TRUE(node->emission_scale.isNull());
    EXPECT_TRUE(parser.getWarnings().empty());
}

// The material is the node's own: it enters no name map, and its UID is dropped.
TEST_F(SceneParserBackgroundTest, BackgroundSettingsHoldTheirMaterial)
{
    // The three ids differ on purpose: 12 belongs to the node, 3 is the material the emission
    // scale refers to, and 40 is the material's own. A mix-up between them would show in the
    // checks below.
    const Reference<SceneNodeBackgroundSettings> node = parser.parseBackgroundSettings(
        element("<background_settings><uid>12</uid><name>Env</name>"
                "<emission_scale><material_uid>3</material_uid><measure>luminance</measure>"
                "<value>250</value></emission_scale>"
                "<background_material><material><name>sky</name><uid>40</uid>"
                "<sunsky><sundir>0 1 1</sundir><turbidity>4</turbidity>"
                "<enable_sky>false</enable_sky></sunsky>"
                "<backface_emit>true</backface_emit></material></background_material>"
                "</background_settings>"),
        String("/s"));
    EXPECT_EQ(node->getUID(), 12u);
    EXPECT_EQ(node->getName().toStdString(), "Env");
    ASSERT_TRUE(node->emission_scale.nonNull());
    EXPECT_EQ(node->emission_scale->measure, Vestra::EmissionScale::Luminance);
    EXPECT_EQ(node->emission_scale->value, 250.0);
    EXPECT_EQ(node->emission_scale->getMaterialUID(), 3u);
    const SunSkyMaterial& m = sunsky(node);
    EXPECT_EQ(m.name.toStdString(), "sky");
    // The direction is not normalised. The input 0 1 1 keeps a y of 1.0, where a unit vector would
    // have about 0.707.
    EXPECT_EQ(m.sundir[1], 1.0);
    EXPECT_EQ(m.turbidity, 4.0);
    EXPECT_FALSE(m.enable_sky);
    // Here the flag stands beside the sunsky element, as a child of the material, and is read.
    // Placed inside the sunsky element it has no effect, as the SunSkyMaterial test shows.
    EXPECT_TRUE(m.backface_emit);
    EXPECT_TRUE(parser.material_name_map.find(String("sky")) == parser.material_name_map.end());
    EXPECT_TRUE(parser.getWarnings().empty());
}

TEST_F(SceneParserBackgroundTest, SunSkyMaterial)
{
    // Every optional child gets a value other than its default, and the two layers differ (2 and
    // 5), so a child that is skipped or stored in the wrong field is noticed.
    const Reference<Material> full =
        sunskyMaterial("<sundir>0 0 2</sundir><turbidity>3.5</turbidity>"
                       "<extra_atmospheric>true</extra_atmospheric><enable_sky>false</enable_sky>"
                       "<sun_layer>2</sun_layer><sky_layer>5</sky_layer>"
                       "<backface_emit>true</backface_emit><model>hosek</model>");
    ASSERT_EQ(full->getType(), Material::SunSky);
    const SunSkyMaterial& f = static_cast<const SunSkyMaterial&>(*full);
    EXPECT_EQ(f.sundir[0], 0.0);
    EXPECT_EQ(f.sundir[1], 0.0);
    EXPECT_EQ(f.sundir[2], 2.0); // stored as written
    EXPECT_EQ(f.turbidity, 3.5);
    EXPECT_TRUE(f.extra_atmospheric);
    EXPECT_FALSE(f.enable_sky);
    EXPECT_EQ(f.sun_layer, 2u);
    EXPECT_EQ(f.sky_layer, 5u);
    EXPECT_EQ(f.model.toStdString(), "hosek");
    // "backface_emit" inside the type element is accepted and not read.
    EXPECT_FALSE(f.backface_emit);

    // With just the two required children present, the remaining fields show their defaults: sky
    // enabled, no extra atmospheric, both layers 0 and the model "original".
    const Reference<Material> plain =
        sunskyMaterial("<sundir>0.5 0.5 0.5</sundir><turbidity>2.25</turbidity>");
    const SunSkyMaterial& p = static_cast<const SunSkyMaterial&>(*plain);
    EXPECT_EQ(p.sundir[0], 0.5);
    EXPECT_EQ(p.turbidity, 2.25);
    EXPECT_FALSE(p.extra_atmospheric);
    EXPECT_TRUE(p.enable_sky);
    EXPECT_EQ(p.sun_layer, 0u);
    EXPECT_EQ(p.sky_layer, 0u);
    EXPECT_EQ(p.model.toStdString(), "original");
    EXPECT_EQ(p.name.toStdString(), "sky");
    EXPECT_TRUE(parser.getWarnings().empty());
}

TEST_F(SceneParserBackgroundTest, SunSkyFailures)
{
    // One row per failure. The message is kept apart from its context because the context is
    // computed from the parsed node and can't be written as a constant in the table.
    struct Case
    {
        const char* body;
        const char* child; // whose context ends the message, or null for the sunsky element
        std::string message;
    };
    // The two wordings for a bad Vec3 are distinct cases: "0 1" runs out of numbers before the
    // third component, while "0 1 2 x" yields three numbers and then has text left over.
    const std::vector<Case> cases = {
        {"<sundir>0 0 1</sundir>", nullptr, "could not find element 'turbidity'."},
        {"<turbidity>2</turbidity>", nullptr, "could not find element 'sundir'."},
        {"<sundir>0 1</sundir><turbidity>2</turbidity>", "sundir",
         "Failed to parse Vec3 from '0 1'."},
        {"<sundir>0 1 2 x</sundir><turbidity>2</turbidity>", "sundir",
         "Parse error while parsing Vec3 from '0 1 2 x'."},
        {"<sundir>0 0 1</sundir><turbidity>clear</turbidity>", "turbidity",
         "Failed to parse double from 'clear'."},
        {"<sundir>0 0 1</sundir><turbidity>2</turbidity><sun_layer>two</sun_layer>", "sun_layer",
         "Failed to parse integer from 'two'."},
    };
    for (const Case& c : cases)
    {
        pugi::xml_node sunsky = element(std::string("<sunsky>") + c.body + "</sunsky>");
        // For the row with sundir "0 1" the expected text is "Failed to parse Vec3 from '0 1'."
        // followed by the context of the sundir child. For a missing element there is no child to
        // point at, so the context of sunsky itself is used.
        const std::string expected = c.message + ctx(c.child ? sunsky.child(c.child) : sunsky);
        EXPECT_EQ(messageOf([&] { parser.parseSunSkyMaterial(sunsky); }), expected) << c.body;
    }
}

// The old form always has a sky: "enable_sky" is accepted without a warning but not read.
TEST_F(SceneParserBackgroundTest, SkylightAlwaysEnablesTheSky)
{
    // A skylight carries no base directory argument and no nested material element. The sky values
    // sit directly in it, and the parser builds the sunsky material from them.
    const Reference<SceneNodeBackgroundSettings> node =
        parser.parseSkylight(element("<skylight><sundir>0 0 2</sundir><turbidity>3</turbidity>"
                                     "<enable_sky>false</enable_sky></skylight>"));
    EXPECT_EQ(node->getName().toStdString(), "Background Settings");
    EXPECT_EQ(node->getUID(), NO_UID);
    EXPECT_TRUE(node->emission_scale.isNull());
    const SunSkyMaterial& m = sunsky(node);
    EXPECT_EQ(m.sundir[0], 0.0);
    EXPECT_EQ(m.sundir[1], 0.0);
    EXPECT_EQ(m.sundir[2], 2.0);
    EXPECT_EQ(m.turbidity, 3.0);
    EXPECT_TRUE(m.enable_sky);
    EXPECT_FALSE(m.extra_atmospheric);
    EXPECT_EQ(m.model.toStdString(), "original");
    // In this form a name would belong to the node, so the material it builds stays unnamed.
    EXPECT_TRUE(m.name.empty());
    EXPECT_FALSE(m.backface_emit);
    EXPECT_EQ(m.emission_sampling_factor, 1.0);
    EXPECT_TRUE(parser.getWarnings().empty());

    // The second skylight sets the optional children, including name and uid, which end up on the
    // node and not on the material. The layers are given in the order sky then sun, with different
    // values, to show they are matched by element name.
    const Reference<SceneNodeBackgroundSettings> full = parser.parseSkylight(
        element("<skylight><name>Old sky</name><uid>7</uid><sundir>1 2 3</sundir>"
                "<turbidity>5</turbidity><extra_atmospheric>true</extra_atmospheric>"
                "<sky_layer>1</sky_layer><sun_layer>3</sun_layer><model>captured</model>"
                "</skylight>"));
    EXPECT_EQ(full->getName().toStdString(), "Old sky");
    EXPECT_EQ(full->getUID(), 7u);
    const SunSkyMaterial& f = sunsky(full);
    EXPECT_EQ(f.sundir[0], 1.0);
    EXPECT_EQ(f.turbidity, 5.0);
    EXPECT_TRUE(f.extra_atmospheric);
    EXPECT_EQ(f.sky_layer, 1u);
    EXPECT_EQ(f.sun_layer, 3u);
    EXPECT_EQ(f.model.toStdString(), "captured");
    EXPECT_TRUE(parser.getWarnings().empty());
}

// The old form reads its direction with the parent's context, unlike the sunsky material.
TEST_F(SceneParserBackgroundTest, SkylightFailures)
{
    struct Case
    {
        const char* body;
        const char* child; // whose context ends the message, or null for the skylight element
        std::string message;
    };
    // Both bad directions have a null child here, where the sunsky table names "sundir". The uid
    // row keeps its own element's context, so the difference applies to the direction and not to
    // all children of a skylight.
    const std::vector<Case> cases = {
        {"<turbidity>2</turbidity>", nullptr, "could not find element 'sundir'."},
        {"<sundir>0 0 1</sundir>", nullptr, "could not find element 'turbidity'."},
        {"<sundir>0 1</sundir><turbidity>2</turbidity>", nullptr,
         "Failed to parse Vec3 from '0 1'."},
        {"<sundir>0 1 2 x</sundir><turbidity>2</turbidity>", nullptr,
         "Parse error while parsing Vec3 from '0 1 2 x'."},
        {"<uid>-3</uid><sundir>0 0 1</sundir><turbidity>2</turbidity>", "uid",
         "Failed to parse unsigned integer from '-3'."},
    };
    for (const Case& c : cases)
    {
        pugi::xml_node skylight = element(std::string("<skylight>") + c.body + "</skylight>");
        const std::string expected = c.message + ctx(c.child ? skylight.child(c.child) : skylight);
        EXPECT_EQ(messageOf([&] { parser.parseSkylight(skylight); }), expected) << c.body;
    }
}

TEST_F(SceneParserBackgroundTest, OldBackgroundEmitsItsSpectrum)
{
    // The old form becomes a diffuse material with zero albedo, so it reflects nothing, and the
    // spectrum goes into base_emission. The separate emission parameter stays null; the env_map
    // forms use that one for their image.
    const Reference<SceneNodeBackgroundSettings> node = parser.parseBackground(
        element("<background><spectrum><uniform><value>0.5</value></uniform></spectrum>"
                "</background>"));
    EXPECT_EQ(node->getName().toStdString(), "Background Settings");
    EXPECT_EQ(node->getUID(), NO_UID);
    const DiffuseMaterial& m = diffuse(node);
    EXPECT_EQ(uniformValue(m.albedo), 0.0);
    EXPECT_EQ(uniformValue(m.base_emission), 0.5);
    EXPECT_TRUE(m.emission.isNull());
    EXPECT_TRUE(m.name.empty());
    EXPECT_EQ(m.layer, 0u);
    EXPECT_FALSE(m.random_triangle_colours);
    EXPECT_TRUE(m.bump.isNull());
    EXPECT_TRUE(parser.getWarnings().empty());

    // "uid" and "name" are not read by the old form: they are unexpected.
    pugi::xml_node named =
        element("<background><name>B</name><spectrum><rgb><rgb>1 0.5 0</rgb></rgb></spectrum>"
                "</background>");
    const Reference<SceneNodeBackgroundSettings> rgb = parser.parseBackground(named);
    EXPECT_EQ(rgb->getName().toStdString(), "Background Settings");
    // uniformValue would give NaN for an rgb spectrum, so this checks just that an emission was
    // read. The warning count of 1 below relies on the first parse having left none.
    ASSERT_TRUE(diffuse(rgb).base_emission.nonNull());
    ASSERT_EQ(parser.getWarnings().size(), 1u);
    EXPECT_EQ(parser.getWarnings()[0].toStdString(),
              "Found unexpected element 'name'." + ctx(named));

    // The colour child does not stand in for a spectrum, so the parse fails. The message ends with
    // the context of the background element, as there is no spectrum element to name.
    pugi::xml_node none = element("<background><colour>1 1 1</colour></background>");
    EXPECT_EQ(messageOf([&] { parser.parseBackground(none); }), NO_SPECTRUM + ctx(none));
    // A bad number deep inside the spectrum is reported with the context of the innermost value
    // element, not of the background around it.
    pugi::xml_node bad = element("<background><spectrum><uniform><value>x</value></uniform>"
                                 "</spectrum></background>");
    EXPECT_EQ(messageOf([&] { parser.parseBackground(bad); }),
              "Failed to parse double from 'x'." +
                  ctx(bad.child("spectrum").child("uniform").child("value")));
}

TEST_F(SceneParserBackgroundTest, EnvMapForms)
{
    // The generator number is the expected type of the texture coordinate generator, which is how
    // the two forms differ in the result: latlong gives 1 and spherical gives 2.
    struct Case
    {
        const char* xml;
        int32_t generator; // spherical 1, spherical environment 2
        double gain;
        const char* path;
    };
    // The rows also cover how paths and numbers are read. A relative path is joined to the base
    // "/s" after surrounding spaces are removed, so " probe.exr " becomes "/s/probe.exr", while an
    // absolute path stays as it is. "1f" is read as 1.0, and path may come before gain.
    const std::vector<Case> cases = {
        {"<env_map><latlong><gain>2</gain><path>sky.hdr</path></latlong></env_map>", 1, 2.0,
         "/s/sky.hdr"},
        {"<env_map><spherical><width>512</width><gain>0.5</gain><path> probe.exr </path>"
         "</spherical></env_map>",
         2, 0.5, "/s/probe.exr"},
        {"<env_map><latlong><path>/abs/sky.hdr</path><gain>1f</gain></latlong></env_map>", 1, 1.0,
         "/abs/sky.hdr"},
    };
    for (const Case& c : cases)
    {
        const Reference<SceneNodeBackgroundSettings> node =
            parser.parseEnvMap(element(c.xml), String("/s"));
        EXPECT_EQ(node->getName().toStdString(), "Background Settings") << c.xml;
        EXPECT_EQ(node->getUID(), NO_UID) << c.xml;
        const DiffuseMaterial& m = diffuse(node);
        EXPECT_EQ(uniformValue(m.albedo), 0.0) << c.xml;
        // The gain ends up as a uniform base_emission and the image as the texture in emission.
        // With a gain of 0.5 the base emission is 0.5, and the texture itself keeps the neutral a,
        // b and c values 0, 1 and 0.
        EXPECT_EQ(uniformValue(m.base_emission), c.gain) << c.xml;
        ASSERT_TRUE(m.emission.nonNull());
        // A fatal check, because the cast on the next statement would read the wrong class if the
        // parameter were not a texture.
        ASSERT_EQ(m.emission->getType(), 2) << c.xml;
        const Vestra::Texture& t =
            static_cast<const Vestra::TextureWavelengthDependentParam&>(*m.emission).texture;
        EXPECT_EQ(t.path.toStdString(), c.path);
        EXPECT_EQ(t.a, 0.0);
        EXPECT_EQ(t.b, 1.0);
        EXPECT_EQ(t.c, 0.0);
        EXPECT_EQ(t.uv_set_index, 0);
        EXPECT_EQ(t.exponent, 1.0);
        EXPECT_FALSE(t.exponent_set);
        EXPECT_FALSE(t.smooth);
        ASSERT_TRUE(t.tex_coord_generation.nonNull());
        ASSERT_EQ(t.tex_coord_generation->getType(), c.generator) << c.xml;
        // Each generator class has its own rotation member, so the cast has to follow the type
        // confirmed just above. The reference is copied, which keeps the rotation alive
        // independently of the generator.
        const Reference<Vestra::Rotation> rotation =
            c.generator == 1
                ? static_cast<const Vestra::SphericalTexCoordGenerator&>(*t.tex_coord_generation)
                      .rotation
                : static_cast<const Vestra::SphericalEnvTexCoordGenerator&>(*t.tex_coord_generation)
                      .rotation;
        ASSERT_TRUE(rotation.nonNull());
        EXPECT_EQ(rotation->getType(), 0); // a matrix
        EXPECT_TRUE(rotation->isIdentity());
    }
    // This also shows that a width inside the spherical element is accepted silently. Inside
    // latlong the same child gives a warning, as the next test checks.
    EXPECT_TRUE(parser.getWarnings().empty());
}

TEST_F(SceneParserBackgroundTest, EnvMapChoiceAndFailures)
{
    // Both forms: a warning, and "latlong" is used.
    pugi::xml_node both = element("<env_map><spherical><gain>3</gain><path>b.hdr</path></spherical>"
                                  "<latlong><gain>2</gain><path>a.hdr</path></latlong></env_map>");
    // The spherical element stands first in the file with gain 3, yet the result has gain 2. The
    // choice therefore does not follow document order, even though the warning words it as if
    // spherical had been taken.
    const Reference<SceneNodeBackgroundSettings> node = parser.parseEnvMap(both, String("/s"));
    EXPECT_EQ(uniformValue(diffuse(node).base_emission), 2.0);
    ASSERT_EQ(parser.getWarnings().size(), 1u);
    EXPECT_EQ(parser.getWarnings()[0].toStdString(),
              "Found unexpected element 'latlong',  already parsed mutually exclusive element "
              "'spherical'." +
                  ctx(both));

    // Neither: the check's warning, then the failure.
    pugi::xml_node empty = element("<env_map/>");
    EXPECT_EQ(messageOf([&] { parser.parseEnvMap(empty, String("/s")); }), NO_ENV_MAP + ctx(empty));
    // The parser keeps the warning from the earlier parse, so the new one is at index 1. Adding a
    // parse that warns above this point would shift the index.
    ASSERT_EQ(parser.getWarnings().size(), 2u);
    EXPECT_EQ(parser.getWarnings()[1].toStdString(),
              "Failed to find child for element 'env_map' - Child should be one of 'latlong', '"
              "spherical'." +
                  ctx(empty));

    struct Case
    {
        const char* xml;
        const char* message;
    };
    // "gain" is looked at before "path".
    const std::vector<Case> cases = {
        {"<latlong/>", "could not find element 'gain'."},
        {"<latlong><path>a.hdr</path></latlong>", "could not find element 'gain'."},
        {"<latlong><gain>1</gain></latlong>", "could not find element 'path'."},
        {"<spherical><gain>1</gain></spherical>", "could not find element 'path'."},
    };
    for (const Case& c : cases)
    {
        pugi::xml_node inner = element(std::string("<env_map>") + c.xml + "</env_map>");
        EXPECT_EQ(messageOf([&] { parser.parseEnvMap(inner, String("/s")); }),
                  c.message + ctx(inner.first_child()))
            << c.xml;
    }
    // From here on the latlong parser is called directly on a latlong element, without the env_map
    // wrapper that chooses between the two forms.
    pugi::xml_node bad_gain = element("<latlong><gain>bright</gain><path>a</path></latlong>");
    EXPECT_EQ(messageOf([&] { parser.parseLatLongEnvMap(bad_gain, String("/s")); }),
              "Failed to parse double from 'bright'." + ctx(bad_gain.child("gain")));

    pugi::xml_node odd = element("<latlong><gain>1</gain><path>a</path><width>5</width></latlong>");
    parser.parseLatLongEnvMap(odd, String("/s"));
    // Uses the last warning, since the earlier parses in this test have already added others to
    // the same parser.
    EXPECT_EQ(parser.getWarnings().back().toStdString(),
              "Found unexpected element 'width'." + ctx(odd));
}

TEST_F(SceneParserBackgroundTest, ConfinedEnvMapPathStaysInTheDocumentFolder)
{
    ExternalTool::ScratchDir dir;
    const String base(dir.path());
    // Confinement is switched on by this flag on the parser; the EnvMapForms test leaves the flag
    // alone and accepts an absolute path.
    parser.confine_paths = true;
    // The three paths leave the folder in different ways: directly upwards, by being absolute, and
    // by going down one level and up two. The last shows that the path is judged by where it ends,
    // not by how it starts.
    for (const char* bad : {"../sky.hdr", "/etc/passwd", "maps/../../sky.hdr"})
    {
        pugi::xml_node env = element(std::string("<env_map><latlong><gain>1</gain><path>") + bad +
                                     "</path></latlong></env_map>");
        // The message quotes the path as written in the XML, not the resolved one, and it ends
        // without an element context, unlike most failures in these tests.
        EXPECT_EQ(messageOf([&] { parser.parseEnvMap(env, base); }),
                  "The path '" + std::string(bad) +
                      "' leads outside the folder of the document ('" + dir.path() + "').")
            << bad;
    }
    // A subfolder is allowed. The test does not create maps/sky.hdr before this call, so accepting
    // the path does not depend on the image being there.
    const Reference<SceneNodeBackgroundSettings> inside = parser.parseEnvMap(
        element("<env_map><spherical><gain>1</gain><path>maps/sky.hdr</path></spherical>"
                "</env_map>"),
        base);
    EXPECT_EQ(static_cast<const Vestra::TextureWavelengthDependentParam&>(*diffuse(inside).emission)
                  .texture.path.toStdString(),
              dir.file("maps/sky.hdr"));
}

TEST_F(SceneParserBackgroundTest, BackgroundMaterialFailures)
{
    // An empty background_material element is an error, although leaving the element out
    // altogether is fine and gives a null material.
    pugi::xml_node empty = element("<background_settings><background_material/>"
                                   "</background_settings>");
    EXPECT_EQ(messageOf([&] { parser.parseBackgroundSettings(empty, String("/s")); }),
              "Failed to find expected element 'material'." +
                  ctx(empty.child("background_material")));
    pugi::xml_node untyped =
        element("<background_material><material><name>m</name></material></background_material>");
    EXPECT_EQ(messageOf([&] { parser.parseBackgroundMaterial(untyped, String("/s")); }),
              "no material element of any type found " + ctx(untyped.child("material")));
    // "1.5" begins with a valid integer and has ".5" left over, hence "Parse error while parsing".
    // The skylight value "-3" is refused outright and gets the "Failed to parse" wording.
    pugi::xml_node bad_uid = element("<background_settings><uid>1.5</uid></background_settings>");
    EXPECT_EQ(messageOf([&] { parser.parseBackgroundSettings(bad_uid, String("/s")); }),
              "Parse error while parsing unsigned integer from '1.5'." + ctx(bad_uid.child("uid")));
    pugi::xml_node bad_scale =
        element("<background_settings><emission_scale><material_uid>1</material_uid>"
                "<measure>watts</measure><value>1</value></emission_scale>"
                "</background_settings>");
    EXPECT_EQ(messageOf([&] { parser.parseBackgroundSettings(bad_scale, String("/s")); }),
              "No such measure 'watts'");
    // The failures above reach the caller through the message alone. The check also gives the
    // count of 1 below a clean starting point.
    EXPECT_TRUE(parser.getWarnings().empty());

    // A sundir directly in background_settings belongs to no form the parser knows there. It draws
    // a warning and the parse goes on, in contrast to the failing cases above.
    pugi::xml_node extra = element("<background_settings><sundir>0 0 1</sundir>"
                                   "</background_settings>");
    parser.parseBackgroundSettings(extra, String("/s"));
    ASSERT_EQ(parser.getWarnings().size(), 1u);
    EXPECT_EQ(parser.getWarnings()[0].toStdString(),
              "Found unexpected element 'sundir'." + ctx(extra));
}

// Whole scene files: the root always ends up with a background, and of several the first is
// the one the scene uses.
class SceneParserBackgroundFileTest : public ::testing::Test
{
protected:
    // The same scratch folder serves as both scene directories, so a small inifile.xml is written
    // there before a test parses its first scene.
    SceneParserBackgroundFileTest()
    {
        scratch.write("inifile.xml", "<config><renderer_settings/></config>");
        dirs = Vestra::SceneDirectories{String(scratch.path()), String(scratch.path())};
    }

    // Wraps the body in a scene element and writes it to the same file name each time, so a later
    // call in a test replaces the earlier scene on disk. The roots already returned are separate
    // objects and can still be compared.
    SceneNodeRootRef parse(const std::string& body)
    {
        return parser.parseSceneFile(String(scratch.write("s.vrs", "<scene>" + body + "</scene>")),
                                     dirs, String());
    }

    // Collects the background nodes in the order in which the root holds them, which lets the
    // tests use index 0 for the first one. The type test comes before the downcast.
    static std::vector<Reference<SceneNodeBackgroundSettings>>
    backgrounds(const SceneNodeRootRef& r)
    {
        std::vector<Reference<SceneNodeBackgroundSettings>> found;
        for (const SceneNodeRef& n : r->nodes)
            if (n->getType() == Vestra::SceneNodeType::BackgroundSettings)
                found.push_back(n.downcast<SceneNodeBackgroundSettings>());
        return found;
    }

    ExternalTool::ScratchDir scratch;
    Vestra::SceneDirectories dirs;
    SceneParser parser;
};

TEST_F(SceneParserBackgroundFileTest, OneBackgroundPerScene)
{
    // A scene without a background element still gets one node with the default name. Its material
    // is null, so having a background node does not mean there is anything to emit.
    const SceneNodeRootRef none = parse("");
    ASSERT_EQ(backgrounds(none).size(), 1u);
    EXPECT_TRUE(backgrounds(none)[0]->background_material.isNull());
    EXPECT_EQ(backgrounds(none)[0]->getName().toStdString(), "Background Settings");

    const SceneNodeRootRef sky =
        parse("<skylight><sundir>0 0 1</sundir><turbidity>2</turbidity></skylight>");
    ASSERT_EQ(backgrounds(sky).size(), 1u);
    // Compares addresses, because the root must return the very node in its list and not an equal
    // copy.
    EXPECT_EQ(backgrounds(sky)[0].getPointer(), sky->getBackgroundSettings().getPointer());
    ASSERT_TRUE(backgrounds(sky)[0]->background_material.nonNull());
    EXPECT_EQ(backgrounds(sky)[0]->background_material->getType(), Material::SunSky);
    EXPECT_NE(backgrounds(sky)[0]->getUID(), NO_UID); // given one by the root

    const SceneNodeRootRef current =
        parse("<background_settings><uid>5</uid><background_material><material><name>env"
              "</name><diffuse/></material></background_material></background_settings>");
    ASSERT_EQ(backgrounds(current).size(), 1u);
    // A UID given in the file is kept, in contrast to the skylight above, which had none and was
    // assigned one.
    EXPECT_EQ(current->getBackgroundSettings()->getUID(), 5u);
    // Nothing of a background's material is a material node of the scene.
    for (const SceneNodeRef& n : current->nodes)
        EXPECT_NE(n->getType(), Vestra::SceneNodeType::Material);
    EXPECT_TRUE(parser.getWarnings().empty());
}

// Every background element becomes a node; the first in the file is the one used downstream.
TEST_F(SceneParserBackgroundFileTest, SeveralBackgroundsFirstIsUsed)
{
    // The three old forms are mixed so that each position can be told apart. Index 0 should be the
    // env_map, index 1 the skylight and index 2 the background.
    const SceneNodeRootRef root =
        parse("<env_map><latlong><gain>2</gain><path>sky.hdr</path></latlong></env_map>"
              "<skylight><sundir>0 0 1</sundir><turbidity>2</turbidity></skylight>"
              "<background><spectrum><uniform><value>1</value></uniform></spectrum>"
              "</background>");
    const std::vector<Reference<SceneNodeBackgroundSettings>> all = backgrounds(root);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(root->getBackgroundSettings().getPointer(), all[0].getPointer());
    EXPECT_EQ(all[0]->background_material->getType(), Material::Diffuse);
    EXPECT_EQ(all[1]->background_material->getType(), Material::SunSky);
    // Auto-assigned UIDs, so no clash is reported.
    EXPECT_NE(all[0]->getUID(), all[1]->getUID());
    EXPECT_TRUE(parser.getWarnings().empty());

    // The env_map and the background element both give a diffuse material, so the type check above
    // can't tell index 0 from index 2. The texture path can, and it shows as well that a relative
    // path in a scene file is resolved against the scene's folder.
    const std::string path = scratch.path() + "/sky.hdr";
    EXPECT_EQ(static_cast<const Vestra::TextureWavelengthDependentParam&>(
                  *all[0]->background_material->emission)
                  .texture.path.toStdString(),
              path);
}

TEST_F(SceneParserBackgroundFileTest, FailureNamesTheElement)
{
    try
    {
        parse("<background/>");
        // FAIL() returns from the test, so a parse that succeeds by mistake is reported here and
        // never reaches the handler.
        FAIL() << "no exception";
    }
    catch (const SceneParserExcep& e)
    {
        // The expected context is taken from a second document with the same text that parse()
        // writes, as the one the parser loaded is not available here. If parse() changes its
        // wrapping, this string has to change with it.
        pugi::xml_document doc;
        doc.load_string("<scene><background/></scene>");
        EXPECT_EQ(
            e.what(),
            NO_SPECTRUM +
                SceneParseUtils::getElementContext(doc.first_child().first_child()).toStdString() +
                "");
    }
}

} // namespace

namespace
{

// Layers are written as the signed numbers the reader takes, so a layer read as -1 comes back
// from a saved file as the same value instead of a number the reader refuses.
TEST_F(SceneParserElementFixture, LayersReadAsNegativeNumbersSurviveWriteAndRead)
{
    // The materials cover the sun, sky, diffuse and coating layers. Values such as -7 and -2 are
    // used beside -1, so that treating -1 alone as special would not be enough to pass.
    const std::string materials[] = {
        "<material><name>sky</name><sunsky><sundir>0 0 1</sundir><turbidity>2</turbidity>"
        "<sun_layer>-1</sun_layer><sky_layer>-7</sky_layer></sunsky></material>",
        "<material><name>d</name><diffuse><layer>-1</layer></diffuse></material>",
        "<material><name>c</name><coating><substrate_material_uid>3</substrate_material_uid>"
        "<roughness><constant>0.2</constant></roughness><thickness><constant>1</constant>"
        "</thickness><layer>-2</layer></coating></material>"};
    for (const std::string& text : materials)
    {
        SCOPED_TRACE(text);
        // The text is parsed, written, parsed again and written again, and the two written forms
        // are compared. The input can't be compared directly, because the writer is free to format
        // it differently or to add default values. The string is copied out before the temporary
        // material node goes away.
        const std::string first =
            parser.parseMaterialNode(element(text), String("/s"))->writeXMLString().toStdString();
        // Makes sure a minus sign really follows a tag in the output. Without this check, a writer
        // that dropped the layers would give two equal texts and the comparison below would still
        // pass.
        EXPECT_NE(std::string::npos, first.find(">-")) << first;
        const std::string second =
            parser.parseMaterialNode(element(first), String("/s"))->writeXMLString().toStdString();
        EXPECT_EQ(first, second);
    }
    EXPECT_TRUE(parser.getWarnings().empty());
}

} // namespace
