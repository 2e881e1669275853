/*
 * Checks how a medium node and the media it holds behave: defaults, XML text, type codes, node
 * operations and the 64-bit hash. The XML tests write a node, medium or phase function at a chosen
 * depth and compare strings exactly, so a change in element order, indentation or number format
 * makes them fail. The hash tests pair a factory for a medium with a Python expression for the
 * bytes it should feed, have an external script compute XXH64 over those bytes, and compare the
 * results in order. Small builders at the top supply the uniform spectra and constant volume
 * parameters used throughout.
 */
#include "api/host/BufferOStream.h"
#include "api/materials/Medium.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeOperation.h"
#include "api/scene/XMLWriter.h"
#include "tests/api/materials/MaterialFixtures.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace Vestra;
using ApiTest::errorOf;
using ApiTest::xmlOf;

// n must not be negative: the cast would turn it into a huge size and the string constructor would
// throw.
std::string tabs(int n)
{
    return std::string(static_cast<size_t>(n), '\t');
}

// Each call builds a new object, so two media filled through this helper share no spectrum.
Reference<Spectrum> uniform(double v)
{
    return Reference<Spectrum>(new UniformSpectrum(v));
}

Reference<VolumeParam> constantVolume(double v)
{
    return Reference<VolumeParam>(new ConstantVolumeParam(uniform(v)));
}

// A uniform spectrum of value v inside a constant parameter, opened at depth d.
std::string constantUniformAt(int d, const std::string& v)
{
    // With d = 4 and v = "0" the constant tag gets four tabs, the uniform tag five and the value
    // six. The value is passed as text so that the expected number format is spelled out by the
    // test instead of being computed again.
    return tabs(d) + "<constant>\n" + tabs(d + 1) + "<uniform>\n" + tabs(d + 2) + "<value>" + v +
           "</value>\n" + tabs(d + 1) + "</uniform>\n" + tabs(d) + "</constant>\n";
}

TEST(MediumTest, NewNodeHoldsTheDefaultBasicMediumUnderItsName)
{
    SceneNodeMedium node;
    // The name lives in the medium. getName reads medium->name and setName writes it, while the
    // node's own name field stays empty, so a direct write to the medium shows through the node.
    EXPECT_EQ(node.getName(), String("Medium"));
    EXPECT_EQ(node.medium->name, String("Medium"));
    EXPECT_TRUE(node.name.empty());
    node.setName(String("Glass"));
    EXPECT_EQ(node.medium->name, String("Glass"));
    node.medium->name = "Water";
    EXPECT_EQ(node.getName(), String("Water"));

    // Type 0 is what makes the downcast below valid, so a mismatch has to stop the test here.
    ASSERT_EQ(node.medium->getType(), 0);
    const BasicMedium& m = static_cast<const BasicMedium&>(*node.medium);
    EXPECT_EQ(m.precedence, 10);
    EXPECT_FALSE(m.fast_sss);
    EXPECT_EQ(m.ior, 1.5);
    EXPECT_EQ(m.cauchy_b_coeff, 0.0);
    EXPECT_EQ(m.max_extinction_coeff, 1.0);
    EXPECT_TRUE(m.subsurface_scattering.isNull());
    EXPECT_TRUE(m.ior_table.isNull());
    EXPECT_TRUE(m.private_data.empty());
    ASSERT_TRUE(m.absorption_coefficient.nonNull());
    // Volume parameter code 0 is the constant variant and spectrum code 4 the uniform one; both
    // casts that follow depend on these two asserts.
    ASSERT_EQ(m.absorption_coefficient->getType(), 0);
    const auto& absorption = static_cast<const ConstantVolumeParam&>(*m.absorption_coefficient);
    ASSERT_EQ(absorption.spectrum->getType(), 4);
    EXPECT_EQ(static_cast<const UniformSpectrum&>(*absorption.spectrum).value, 0.0);

    // Each medium gets its own absorption objects.
    BasicMedium other;
    EXPECT_NE(other.absorption_coefficient.getPointer(), m.absorption_coefficient.getPointer());
}

TEST(MediumTest, DefaultBasicMediumNodeText)
{
    SceneNodeMedium node;
    node.setUID(2);
    // A medium indents its fields one level below the depth it is given, so precedence and basic
    // sit at two tabs although name sits at one. The absorption element is at three tabs, which
    // puts its constant at depth 4.
    EXPECT_EQ(xmlOf(node, 0), "<medium>\n\t<uid>2</uid>\n\t<name>Medium</name>\n"
                              "\t\t<precedence>10</precedence>\n\t\t<basic>\n"
                              "\t\t\t<ior>1.5</ior>\n\t\t\t<cauchy_b_coeff>0</cauchy_b_coeff>\n"
                              "\t\t\t<max_extinction_coeff>1</max_extinction_coeff>\n"
                              "\t\t\t<fast_sss>false</fast_sss>\n"
                              "\t\t\t<absorption_coefficient>\n" +
                                  constantUniformAt(4, "0") +
                                  "\t\t\t</absorption_coefficient>\n\t\t</basic>\n</medium>\n");
    // With UIDs switched off, the name follows the opening tag directly. A find result of 0 means
    // the text starts with this piece; what comes after it is not compared.
    XMLWriteOptions names;
    names.writeUIDs = false;
    EXPECT_EQ(xmlOf(node, 1, names)
                  .find("\t<medium>\n\t\t<name>Medium</name>\n\t\t\t<precedence>10</precedence>\n"),
              0u);
}

TEST(MediumTest, FullBasicMediumNestsScatteringTwoLevelsBelowItsWrapper)
{
    auto* m = new BasicMedium();
    // The reference owns the object from here on. The raw pointer is kept because the BasicMedium
    // fields cannot be reached through a Medium reference.
    Reference<Medium> ref(m);
    m->precedence = -3;
    m->fast_sss = true;
    // A null absorption must leave out its whole element, which is why the expected text goes from
    // fast_sss straight to the scattering.
    m->absorption_coefficient.setNull();
    m->subsurface_scattering = Reference<SubsurfaceScattering>(new SubsurfaceScattering());
    m->subsurface_scattering->scattering_coefficient = constantVolume(2);
    m->subsurface_scattering->phase_function =
        Reference<PhaseFunction>(new HenyeyGreensteinPhaseFunction(uniform(0.25)));
    m->ior_table = uniform(1.33);
    // The ampersand checks escaping: x&y has to come out as x&amp;y.
    m->private_data = "x&y";

    BufferOStream s;
    XMLWriteOptions o;
    m->writeXML(s, 0, o);
    // The scattering wrapper is at two tabs but its children are at four, skipping a level, so the
    // constant inside starts at depth 5. The ior_table beside it uses the normal single step.
    EXPECT_EQ(s.getStdString(),
              "\t<precedence>-3</precedence>\n\t<basic>\n\t\t<ior>1.5</ior>\n"
              "\t\t<cauchy_b_coeff>0</cauchy_b_coeff>\n"
              "\t\t<max_extinction_coeff>1</max_extinction_coeff>\n"
              "\t\t<fast_sss>true</fast_sss>\n"
              "\t\t<subsurface_scattering>\n"
              "\t\t\t\t<scattering_coefficient>\n" +
                  constantUniformAt(5, "2") +
                  "\t\t\t\t</scattering_coefficient>\n"
                  "\t\t\t\t<phase_function>\n"
                  "\t\t\t\t\t<henyey_greenstein>\n"
                  "\t\t\t\t\t\t<g_spectrum>\n"
                  "\t\t\t\t\t\t\t<uniform>\n\t\t\t\t\t\t\t\t<value>0.25</value>\n"
                  "\t\t\t\t\t\t\t</uniform>\n"
                  "\t\t\t\t\t\t</g_spectrum>\n"
                  "\t\t\t\t\t</henyey_greenstein>\n"
                  "\t\t\t\t</phase_function>\n"
                  "\t\t</subsurface_scattering>\n"
                  "\t\t<ior_table>\n\t\t\t<uniform>\n\t\t\t\t<value>1.33</value>\n"
                  "\t\t\t</uniform>\n\t\t</ior_table>\n"
                  "\t\t<private_data>x&amp;y</private_data>\n\t</basic>\n");
}

TEST(MediumTest, OtherMediaAndPhaseFunctionsText)
{
    struct Case
    {
        const char* label;
        // A callback hides the different signatures: the media take a depth and options, the phase
        // functions just a depth.
        std::function<void(OStream&)> write;
        const char* expected;
    };
    // Several of the lambdas hold this by reference, so it must outlive the case list.
    XMLWriteOptions o;
    const std::vector<Case> cases = {
        {"dermis",
         [&](OStream& s)
         {
             // writeTypeXML writes just the type's own element; the precedence line seen with
             // writeXML does not appear.
             Dermis d;
             d.hemoglobin_fraction = 0.125;
             d.writeTypeXML(s, 1, o);
         },
         "\t<dermis>\n\t\t<hemoglobin_fraction>0.125</hemoglobin_fraction>\n\t</dermis>\n"},
        {"epidermis",
         [&](OStream& s)
         {
             Epidermis e;
             e.melanin_fraction = 0.5;
             // Small numbers are written with a short exponent, 1e-7 and not 1e-07.
             e.melanin_type_blend = 1e-7;
             e.writeTypeXML(s, 0, o);
         },
         "<epidermis>\n\t<melanin_fraction>0.5</melanin_fraction>\n"
         "\t<melanin_type_blend>1e-7</melanin_type_blend>\n</epidermis>\n"},
        {"atmosphere",
         [&](OStream& s)
         {
             Atmosphere a;
             // The three coordinates share one element, separated by single spaces, and 6.4e6 is
             // written in full as 6400000.
             a.center[0] = 1;
             a.center[1] = -2.5;
             a.center[2] = 6.4e6;
             a.turbidity = 2.2;
             a.writeTypeXML(s, 0, o);
         },
         "<atmosphere>\n\t<center>1 -2.5 6400000</center>\n\t<turbidity>2.2</turbidity>\n"
         "</atmosphere>\n"},
        {"uniform phase", [](OStream& s) { UniformPhaseFunction().writeXML(s, 2); },
         "\t\t<uniform>\n\t\t</uniform>\n"},
        {"Mie cumulus phase", [](OStream& s) { MieCumulusPhaseFunction().writeXML(s, 0); },
         "<mie_cumulus>\n</mie_cumulus>\n"},
        {"Henyey-Greenstein without g",
         [](OStream& s) { HenyeyGreensteinPhaseFunction().writeXML(s, 1); },
         "\t<henyey_greenstein>\n\t</henyey_greenstein>\n"},
        {"scattering with neither part",
         [&](OStream& s) { writeSubsurfaceScatteringXML(SubsurfaceScattering(), s, 0, o); }, ""},
    };
    // A new stream per case keeps text from carrying over. The last case expects an empty string:
    // scattering with no coefficient and no phase function writes no wrapper either.
    for (const Case& c : cases)
    {
        BufferOStream s;
        c.write(s);
        EXPECT_EQ(s.getStdString(), c.expected) << c.label;
    }
}

// Media and phase functions are numbered separately, both from 0, so a code means something only
// together with its base type. The static casts in these tests rely on the codes.
TEST(MediumTest, TypeCodes)
{
    EXPECT_EQ(BasicMedium().getType(), 0);
    EXPECT_EQ(Dermis().getType(), 1);
    EXPECT_EQ(Epidermis().getType(), 2);
    EXPECT_EQ(Atmosphere().getType(), 3);
    EXPECT_EQ(UniformPhaseFunction().getType(), 0);
    EXPECT_EQ(HenyeyGreensteinPhaseFunction().getType(), 1);
    EXPECT_EQ(MieCumulusPhaseFunction().getType(), 2);
}

TEST(MediumTest, NodeOperationsAndEquality)
{
    SceneNodeMedium node;
    node.setUID(4);
    SceneNodeOperation offset(SceneNodeOperation::OffsetUIDs);
    offset.uidOffset = 100;
    node.process(offset);
    EXPECT_EQ(node.getUID(), 104u);
    // A node without a UID must stay that way. Adding 100 to NO_UID would give it a number that
    // looks like a real one, whereas the node above goes from 4 to 104.
    SceneNodeMedium unset;
    unset.process(offset);
    EXPECT_EQ(unset.getUID(), NO_UID);
    // Other codes leave the node alone.
    SceneNodeOperation link(SceneNodeOperation::LinkReferences);
    node.process(link);
    EXPECT_EQ(node.getUID(), 104u);

    // A medium node refers to no other node and uses no layers, so the queries give empty, zero
    // and false.
    EXPECT_EQ(node.getReferencedUIDs().size(), 0u);
    EXPECT_EQ(node.getMaxLayerIndex(), 0u);
    EXPECT_FALSE(node.references(&unset));

    // Equality looks at UID and name only.
    SceneNodeMedium other;
    other.setUID(104);
    // The medium is swapped before the name is set, because setName writes to the medium held at
    // that moment. The nodes then compare equal although one holds a Dermis and the other a
    // BasicMedium.
    other.medium = Reference<Medium>(new Dermis());
    other.setName(String("Medium"));
    EXPECT_TRUE(node.equals(&other));
    other.setName(String("Skin"));
    EXPECT_FALSE(node.equals(&other));
}

// A copy holding a default medium would silently stand for a different one.
TEST(MediumTest, CloneRefusesRatherThanDropTheMedium)
{
    SceneNodeMedium node;
    node.setUID(3);
    // The refusal is a null reference, not an exception, so a caller has to test the result before
    // using it.
    EXPECT_TRUE(node.clone().isNull());
}

// One hash check: make builds the medium, and python_bytes is a Python expression, pasted into the
// script, that yields the bytes the medium should feed to the hash.
struct HashCase
{
    const char* label;
    std::function<Reference<Medium>()> make;
    std::string python_bytes;
};

// The result is not yet owned by anything; the caller must put it in a Reference. Returning M*
// instead of Medium* lets the caller set the fields of the concrete type first.
template <class M> M* named(const char* name)
{
    M* m = new M();
    m->name = name;
    return m;
}

std::vector<HashCase> hashCases()
{
    // In the pack strings '<' means little-endian without padding, i is 4 bytes, ? is 1, d and Q
    // are 8. So '<i?3dd' is 4 + 1 + 24 + 8 = 37 bytes. The name comes first as bare bytes with no
    // length, then precedence, then fast_sss, which is earlier than its place in the XML.
    return {
        {"default basic medium named Medium",
         [] { return Reference<Medium>(named<BasicMedium>("Medium")); },
         "b'Medium' + pack('<i?3dd', 10, False, 1.5, 0, 1, 0)"},
        {"unnamed basic medium feeds no name bytes",
         [] { return Reference<Medium>(named<BasicMedium>("")); },
         "pack('<i?3dd', 10, False, 1.5, 0, 1, 0)"},
        {"basic medium with everything",
         []
         {
             // With all optional parts set, the order after the fixed fields is absorption,
             // scattering coefficient, g, ior table and private data. That makes 5 + 29 + 8 + 8 +
             // 8 + 32 + 6 = 96 bytes.
             auto* m = named<BasicMedium>("Glass");
             m->precedence = -7;
             m->fast_sss = true;
             m->ior = 1.52;
             m->cauchy_b_coeff = 0.004;
             m->max_extinction_coeff = 2;
             m->absorption_coefficient = constantVolume(0.75);
             m->subsurface_scattering = Reference<SubsurfaceScattering>(new SubsurfaceScattering());
             m->subsurface_scattering->scattering_coefficient = constantVolume(3);
             m->subsurface_scattering->phase_function =
                 Reference<PhaseFunction>(new HenyeyGreensteinPhaseFunction(uniform(0.8)));
             // An RGB spectrum feeds four doubles, where a uniform one feeds a single value.
             m->ior_table = Reference<Spectrum>(new RGBSpectrum(1, 2, 3, 1));
             m->private_data = "opaque";
             return Reference<Medium>(m);
         },
         "b'Glass' + pack('<i?3d', -7, True, 1.52, 0.004, 2) + pack('<d', 0.75) + "
         "pack('<d', 3) + pack('<d', 0.8) + pack('<4d', 1, 2, 3, 1) + b'opaque'"},
        {"uniform phase feeds 1, Mie feeds 2",
         []
         {
             // The empty name and null absorption feed nothing, leaving the 29 fixed bytes and an
             // 8-byte 1 for the phase function. That 1 is not its type code, which is 0.
             auto* m = named<BasicMedium>("");
             m->absorption_coefficient.setNull();
             m->subsurface_scattering = Reference<SubsurfaceScattering>(new SubsurfaceScattering());
             m->subsurface_scattering->phase_function =
                 Reference<PhaseFunction>(new UniformPhaseFunction());
             return Reference<Medium>(m);
         },
         "pack('<i?3dQ', 10, False, 1.5, 0, 1, 1)"},
        {"Mie cumulus phase",
         []
         {
             auto* m = named<BasicMedium>("");
             m->absorption_coefficient.setNull();
             m->subsurface_scattering = Reference<SubsurfaceScattering>(new SubsurfaceScattering());
             m->subsurface_scattering->phase_function =
                 Reference<PhaseFunction>(new MieCumulusPhaseFunction());
             return Reference<Medium>(m);
         },
         "pack('<i?3dQ', 10, False, 1.5, 0, 1, 2)"},
        {"Henyey-Greenstein without g and empty scattering feed nothing",
         []
         {
             // Neither the scattering object nor the phase function leaves a mark of its own when
             // there is no value inside, so just the 29 fixed bytes remain.
             auto* m = named<BasicMedium>("");
             m->absorption_coefficient.setNull();
             m->subsurface_scattering = Reference<SubsurfaceScattering>(new SubsurfaceScattering());
             m->subsurface_scattering->phase_function =
                 Reference<PhaseFunction>(new HenyeyGreensteinPhaseFunction());
             return Reference<Medium>(m);
         },
         "pack('<i?3d', 10, False, 1.5, 0, 1)"},
        {"dermis",
         []
         {
             // Precedence and fast_sss are fed for this type too, followed by its one fraction: 4
             // + 1 + 8 = 13 bytes after the name.
             auto* m = named<Dermis>("Skin");
             m->hemoglobin_fraction = 0.01;
             return Reference<Medium>(m);
         },
         "b'Skin' + pack('<i?d', 10, False, 0.01)"},
        {"epidermis",
         []
         {
             auto* m = named<Epidermis>("Skin");
             m->precedence = 20;
             m->melanin_fraction = 0.1;
             m->melanin_type_blend = 0.9;
             return Reference<Medium>(m);
         },
         "b'Skin' + pack('<i?2d', 20, False, 0.1, 0.9)"},
        {"atmosphere",
         []
         {
             // The centre goes in as three doubles and turbidity as the fourth, the same layout as
             // a basic medium with a constant uniform absorption.
             auto* m = named<Atmosphere>("Air");
             m->fast_sss = true;
             m->center[0] = 1;
             m->center[1] = 2;
             m->center[2] = -6.371e6;
             m->turbidity = 2.5;
             return Reference<Medium>(m);
         },
         "b'Air' + pack('<i?4d', 10, True, 1, 2, -6.371e6, 2.5)"},
    };
}

TEST(MediumHashTest, HashesEqualXXH64OverTheFedBytes)
{
    // The same vector drives both the script and the reading loop, so the nth printed line belongs
    // to the nth case.
    const std::vector<HashCase> cases = hashCases();
    std::string script = "import xxhash\nfrom struct import pack\n";
    for (const HashCase& c : cases)
        script += "print(xxhash.xxh64(" + c.python_bytes + ", seed=1).intdigest())\n";
    ExternalTool::ScratchDir dir;
    const std::string path = dir.write("hash.py", script);
    // Needs python3 at this path with the xxhash module installed; without the module the import
    // fails and the exit status is not 0. The quotes keep a path with spaces in one piece.
    const auto r = ExternalTool::run("/usr/bin/python3 '" + path + "'");
    ASSERT_EQ(r.exit_status, 0);
    std::istringstream lines(r.output);
    for (const HashCase& c : cases)
    {
        // intdigest prints an unsigned decimal, so the full 64-bit range must fit the variable. If
        // a line is missing, the extraction fails and the assert stops the test.
        uint64_t expected = 0;
        ASSERT_TRUE(static_cast<bool>(lines >> expected)) << c.label;
        // The temporary reference keeps the new medium alive until getHash has returned.
        EXPECT_EQ(c.make()->getHash(), expected) << c.label;
    }
}

TEST(MediumHashTest, NamesSeparateAndKindsCollideAsStored)
{
    BasicMedium a, b;
    a.name = "A";
    b.name = "B";
    EXPECT_NE(a.getHash(), b.getHash());
    // Shows that the hash follows the present name and is not a value kept from the first call.
    const uint64_t before = a.getHash();
    a.name = "A2";
    EXPECT_NE(a.getHash(), before);

    // The type code is not fed: a basic medium and an atmosphere with the same numbers agree,
    // so whoever shares media by hash must compare them as well.
    BasicMedium basic;
    // Both objects feed "M", 10, false, 1.25, 0.5, 3, 0.125: here as ior, cauchy_b_coeff,
    // max_extinction_coeff and absorption, in the atmosphere as the three centre coordinates and
    // turbidity.
    basic.name = "M";
    basic.ior = 1.25;
    basic.cauchy_b_coeff = 0.5;
    basic.max_extinction_coeff = 3;
    basic.absorption_coefficient = constantVolume(0.125);
    Atmosphere atmosphere;
    atmosphere.name = "M";
    atmosphere.center[0] = 1.25;
    atmosphere.center[1] = 0.5;
    atmosphere.center[2] = 3;
    atmosphere.turbidity = 0.125;
    EXPECT_EQ(basic.getHash(), atmosphere.getHash());
    // Moving precedence from the default 10 to 11 changes the fed bytes and so parts the two
    // hashes.
    atmosphere.precedence = 11;
    EXPECT_NE(basic.getHash(), atmosphere.getHash());
}

} // namespace
