/*
 * Checks the XML written for material nodes by comparing it character for character with expected
 * strings, so tabs, line breaks and element order are all under test. The usual path is to build a
 * material, pass it to nodeXML, and compare the result with a body that wrap encloses in the
 * node's own elements. A table from xmlCases covers plain output with and without UIDs, while
 * separate tests handle tabulated data, output for version 3, shared shader info and write errors.
 * Tests that need another node name or the partial output after an error set up the node or stream
 * themselves.
 */
#include "api/host/BufferOStream.h"
#include "api/materials/CompoundMaterials.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/XMLWriter.h"
#include "tests/api/materials/MaterialFixtures.h"
#include "tests/api/materials/ParamFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{

using namespace Vestra;
using ApiTest::constDP;
using ApiTest::constWIP;
using ApiTest::errorOf;
using ApiTest::uniformWDP;
using ApiTest::xmlOf;

// A material node (UID 5) holding the material, written at depth 0.
std::string nodeXML(const Reference<Material>& m, bool write_uids = true, int32_t version = 0)
{
    // The node lives just for this call; it shares the material through the Reference, so a caller
    // can change the material and call again to compare two outputs.
    SceneNodeMaterial node;
    node.material = m;
    node.setName(String("Material"));
    // The UID and the name must stay equal to the literals in wrap, because the comparisons cover
    // the whole node text.
    node.setUID(5);
    XMLWriteOptions o;
    // This switches more than the node's own uid line: materials that refer to other materials or
    // media also leave out their UID elements when it is false.
    o.writeUIDs = write_uids;
    o.targetVersion = version;
    return xmlOf(node, 0, o);
}

// Expected counterpart of nodeXML: UID, then name, then the body, then the close tag. write_uids
// must match the value given to nodeXML. The body has to start at one tab and end with a line
// break, since nothing is added around it.
std::string wrap(const std::string& body, bool write_uids = true)
{
    return std::string("<material>\n") + (write_uids ? "\t<uid>5</uid>\n" : "") +
           "\t<name>Material</name>\n" + body + "</material>\n";
}

// Content of a wavelength-dependent channel holding a uniform 0.5. The outer tag stands at three
// tabs, so it fits a channel whose own tag stands at two, such as albedo inside diffuse.
const char* const UNIFORM_HALF_AT_3 = "\t\t\t<constant>\n\t\t\t\t<uniform>\n\t\t\t\t\t<value>0.5</"
                                      "value>\n\t\t\t\t</uniform>\n\t\t\t</constant>\n";
// The grey that the diffuse transmitter and Oren-Nayar cases expect as default albedo. It sits at
// the same depth as the uniform text above, but the colour comes with a gamma element.
const char* const GREY_RGB_AT_3 = "\t\t\t<constant>\n\t\t\t\t<rgb>\n\t\t\t\t\t<rgb>0.5 0.5 0.5</"
                                  "rgb>\n\t\t\t\t\t<gamma>2.2</gamma>\n\t\t\t\t</rgb>\n\t\t\t</"
                                  "constant>\n";

// One row of the table test: how to build a material, which reference mode to write it in, and the
// text expected between the node's name and its close tag.
struct XMLCase
{
    // Printed when the comparison fails, as the one loop over all rows would otherwise not show
    // which row broke.
    const char* label;
    // A factory instead of a finished object, so the material is created when its row is run.
    std::function<Reference<Material>()> make;
    // Goes to both nodeXML and wrap, which keeps the actual and expected uid lines in step. False
    // selects name mode.
    bool write_uids;
    std::string expected_body;
};

// Factory for rows that test a class's default state. It is passed uncalled, as in
// plain<DiffuseMaterial>, so M needs a default constructor and must derive from Material.
template <class M> Reference<Material> plain()
{
    return Reference<Material>(new M());
}

// The expected layout depends on the kind of constant. A displacement constant puts its value on a
// line of its own at four tabs between tags at three, whereas a wavelength-independent constant is
// a single line at four tabs inside a channel tag at two.
std::vector<XMLCase> xmlCases()
{
    // Held as std::string because two C strings can't be joined with +; with these, literal + half
    // + literal compiles.
    const std::string half(UNIFORM_HALF_AT_3);
    const std::string grey(GREY_RGB_AT_3);
    return {
        {"default diffuse: only the type element", plain<DiffuseMaterial>, true,
         "\t<diffuse>\n\t</diffuse>\n"},
        {"diffuse with every flag: the flags and the factor stand beside the type element",
         []
         {
             // The output splits in two. The albedo, random colours and layer land inside the
             // diffuse element, while the last four settings follow its close tag at one tab. The
             // default row above shows that none of these appears when left unset.
             auto* d = new DiffuseMaterial();
             d->albedo = uniformWDP(0.5);
             d->random_triangle_colours = true;
             d->layer = 2;
             d->backface_emit = true;
             d->shadow_catcher = true;
             d->delta_emission = true;
             d->emission_sampling_factor = 0.5;
             return Reference<Material>(d);
         },
         true,
         "\t<diffuse>\n\t\t<albedo>\n" + half +
             "\t\t</albedo>\n\t\t<random_triangle_colours>true</random_triangle_colours>\n"
             "\t\t<layer>2</layer>\n\t</diffuse>\n\t<backface_emit>true</backface_emit>\n"
             "\t<shadow_catcher>true</shadow_catcher>\n\t<delta_emission>true</delta_emission>\n"
             "\t<emission_sampling_factor>0.5</emission_sampling_factor>\n"},
        {"a NaN sampling factor differs from 1 and is written",
         []
         {
             // NaN compares unequal to every number, 1 included, so a writer that skips the
             // element when the factor equals 1 still writes it here, spelled NaN.
             auto* d = new DiffuseMaterial();
             d->emission_sampling_factor = std::numeric_limits<double>::quiet_NaN();
             return Reference<Material>(d);
         },
         true,
         "\t<diffuse>\n\t</diffuse>\n\t<emission_sampling_factor>NaN</"
         "emission_sampling_factor>\n"},
        {"base channels in their order; a null channel gives no element",
         []
         {
             // Set in the opposite order to the output: bump is expected before emission whatever
             // the order of assignment. The albedo stays null and leaves no trace.
             auto* d = new DiffuseMaterial();
             d->emission = uniformWDP(0.5);
             d->bump = constDP(0.25);
             return Reference<Material>(d);
         },
         true,
         "\t<diffuse>\n\t\t<bump>\n\t\t\t<constant>\n\t\t\t\t0.25\n\t\t\t</constant>\n\t\t</"
         "bump>\n\t\t<emission>\n" +
             half + "\t\t</emission>\n\t</diffuse>\n"},
        {"default diffuse transmitter: its grey albedo only", plain<DiffuseTransmitter>, true,
         "\t<diffuse_transmitter>\n\t\t<albedo>\n" + grey +
             "\t\t</albedo>\n\t</diffuse_transmitter>\n"},
        {"unlinked diffuse transmitter keeps its stored medium UID",
         []
         {
             // With no medium node linked, the stored number is what gets written. The default row
             // above has no such element, so an unset UID is left out for this class, unlike for
             // coating, which writes 4294967295.
             auto* d = new DiffuseTransmitter();
             d->internal_medium_uid = 7;
             d->layer = 1;
             return Reference<Material>(d);
         },
         true,
         "\t<diffuse_transmitter>\n\t\t<albedo>\n" + grey +
             "\t\t</albedo>\n\t\t<layer>1</layer>\n\t\t<internal_medium_uid>7</"
             "internal_medium_uid>\n\t</diffuse_transmitter>\n"},
        {"default Phong: exponent 5000 and ior", plain<PhongMaterial>, true,
         "\t<phong>\n\t\t<exponent>\n\t\t\t\t<constant>5000</constant>\n\t\t</exponent>\n"
         "\t\t<ior>1.5</ior>\n\t</phong>\n"},
        {"Phong with roughness, fresnel scale and nk data",
         []
         {
             // Roughness doesn't replace the exponent at the default version: both are written,
             // the exponent first with its default 5000. The layer comes after the channels but
             // before ior and nk_data.
             auto* p = new PhongMaterial();
             p->roughness = constWIP(0.25);
             p->fresnel_scale = constWIP(0.75);
             p->nk_data = "nk/Au.nk";
             p->layer = 9;
             return Reference<Material>(p);
         },
         true,
         "\t<phong>\n\t\t<exponent>\n\t\t\t\t<constant>5000</constant>\n\t\t</exponent>\n"
         "\t\t<roughness>\n\t\t\t\t<constant>0.25</constant>\n\t\t</roughness>\n"
         "\t\t<fresnel_scale>\n\t\t\t\t<constant>0.75</constant>\n\t\t</fresnel_scale>\n"
         "\t\t<layer>9</layer>\n\t\t<ior>1.5</ior>\n\t\t<nk_data>nk/Au.nk</nk_data>\n"
         "\t</phong>\n"},
        {"null material writes only its emission channels and layer",
         []
         {
             // The bump is set to prove that it is dropped: the expected text holds the emission
             // and the layer but no bump element.
             auto* n = new NullMaterial();
             n->bump = constDP(1);
             n->emission = uniformWDP(0.5);
             n->layer = 3;
             return Reference<Material>(n);
         },
         true,
         "\t<null_material>\n\t\t<emission>\n" + half +
             "\t\t</emission>\n\t\t<layer>3</layer>\n\t</null_material>\n"},
        {"exit portal is written empty",
         []
         {
             // Both settings are expected to vanish, leaving just the open and close tags.
             auto* e = new ExitPortalMaterial();
             e->bump = constDP(1);
             e->layer = 4;
             return Reference<Material>(e);
         },
         true, "\t<exit_portal>\n\t</exit_portal>\n"},
        {"default sun and sky", plain<SunSkyMaterial>, true,
         "\t<sunsky>\n\t\t<sundir>0 0 1</sundir>\n\t\t<turbidity>2</turbidity>\n"
         "\t\t<extra_atmospheric>false</extra_atmospheric>\n\t\t<enable_sky>true</enable_sky>\n"
         "\t\t<sun_layer>0</sun_layer>\n\t\t<sky_layer>0</sky_layer>\n"
         "\t\t<model>original</model>\n\t</sunsky>\n"},
        {"measured: the path as an escaped string, always",
         []
         {
             // The ampersand must come out as an entity, or the file would not be well-formed XML.
             auto* m = new MeasuredMaterial();
             m->path = "brdf/a&b.bin";
             m->layer = 1;
             return Reference<Material>(m);
         },
         true,
         "\t<measured>\n\t\t<layer>1</layer>\n\t\t<path>brdf/a&amp;b.bin</path>\n\t</measured>\n"},
        {"default Oren-Nayar: grey albedo and sigma 0", plain<OrenNayarMaterial>, true,
         "\t<oren_nayar>\n\t\t<albedo>\n" + grey +
             "\t\t</albedo>\n\t\t<sigma>\n\t\t\t\t<constant>0</constant>\n\t\t</sigma>\n"
             "\t</oren_nayar>\n"},
        {"default fast SSS: its roughness", plain<FastSSSMaterial>, true,
         "\t<fast_sss>\n\t\t<roughness>\n\t\t\t\t<constant>0.5</constant>\n\t\t</roughness>\n"
         "\t</fast_sss>\n"},
        {"unlinked glossy transparent in name mode has no medium element", plain<GlossyTransparent>,
         false,
         "\t<glossy_transparent>\n\t\t<exponent>\n\t\t\t\t<constant>5000</constant>\n\t\t</"
         "exponent>\n\t</glossy_transparent>\n"},
        {"default blend: no component elements, the blend channel and step_blend",
         plain<BlendMaterial>, true,
         "\t<blend>\n\t\t<blend>\n\t\t\t<constant>\n\t\t\t\t0.5\n\t\t\t</constant>\n\t\t</"
         "blend>\n\t\t<step_blend>false</step_blend>\n\t</blend>\n"},
        {"unlinked blend keeps its stored UID in UID mode",
         []
         {
             // Only a_mat_uid is set, so a single component element is expected, and the other
             // component gives none. The blend channel keeps its default 0.5 and shares its tag
             // name with the enclosing type element.
             auto* b = new BlendMaterial();
             b->a_mat_uid = 4;
             b->step_blend = true;
             return Reference<Material>(b);
         },
         true,
         "\t<blend>\n\t\t<a_mat_uid>4</a_mat_uid>\n\t\t<blend>\n\t\t\t<constant>\n\t\t\t\t0.5\n"
         "\t\t\t</constant>\n\t\t</blend>\n\t\t<step_blend>true</step_blend>\n\t</blend>\n"},
        {"default coating in UID mode writes substrate 4294967295", plain<CoatingMaterial>, true,
         "\t<coating>\n\t\t<roughness>\n\t\t\t\t<constant>0.30000001192092896</constant>\n"
         "\t\t</roughness>\n\t\t<ior>1.5</ior>\n\t\t<interference>false</interference>\n"
         "\t\t<substrate_material_uid>4294967295</substrate_material_uid>\n\t</coating>\n"},
        {"default coating in name mode writes no substrate", plain<CoatingMaterial>, false,
         "\t<coating>\n\t\t<roughness>\n\t\t\t\t<constant>0.30000001192092896</constant>\n"
         "\t\t</roughness>\n\t\t<ior>1.5</ior>\n\t\t<interference>false</interference>\n"
         "\t</coating>\n"},
        {"empty sum", plain<SumMaterial>, true, "\t<sum>\n\t</sum>\n"},
        {"sum: an unlinked entry by stored UID, the weight at the depth of mat",
         []
         {
             // The three lists run in parallel: entry 0 has UID 3, a null node and weight 0.25.
             // The null node makes the writer fall back on the stored UID. The weight tag stands
             // at two tabs, level with mat although nested in it, and neither the layer nor the
             // bump appears.
             auto* s = new SumMaterial();
             s->mat_uids.push_back(3);
             s->mat_nodes.push_back(Reference<SceneNodeMaterial>());
             s->weights.push_back(constDP(0.25));
             s->layer = 6;
             s->bump = constDP(1);
             return Reference<Material>(s);
         },
         true,
         "\t<sum>\n\t\t<mat>\n\t\t\t<mat_uid>3</mat_uid>\n\t\t<weight>\n\t\t\t<constant>\n"
         "\t\t\t\t0.25\n\t\t\t</constant>\n\t\t</weight>\n\t\t</mat>\n\t</sum>\n"},
        {"default double-sided thin in UID mode", plain<DoubleSidedThinMaterial>, true,
         "\t<double_sided_thin>\n\t\t<front_material_uid>4294967295</front_material_uid>\n"
         "\t\t<back_material_uid>4294967295</back_material_uid>\n\t\t<ior>1.5</ior>\n"
         "\t</double_sided_thin>\n"},
        {"double-sided thin in name mode, unlinked, with channels",
         []
         {
             // Name mode with no linked nodes leaves out the front and back material elements that
             // the UID-mode row above writes as 4294967295. The channels follow the layer here,
             // and ior comes last.
             auto* d = new DoubleSidedThinMaterial();
             d->r_f = constWIP(0.1);
             d->back_fresnel_scale = constWIP(2);
             d->layer = 2;
             return Reference<Material>(d);
         },
         false,
         "\t<double_sided_thin>\n\t\t<layer>2</layer>\n\t\t<r_f>\n\t\t\t\t<constant>0.1</"
         "constant>\n\t\t</r_f>\n\t\t<back_fresnel_scale>\n\t\t\t\t<constant>2</constant>\n"
         "\t\t</back_fresnel_scale>\n\t\t<ior>1.5</ior>\n\t</double_sided_thin>\n"},
    };
}

TEST(MaterialXMLTest, EveryClassWritesItsElementsAtTheirDepths)
{
    // Version 0 is used throughout, through the default argument of nodeXML.
    for (const XMLCase& c : xmlCases())
        EXPECT_EQ(nodeXML(c.make(), c.write_uids), wrap(c.expected_body, c.write_uids)) << c.label;
}

TEST(MaterialXMLTest, SpecularWithTablesAndPrivateData)
{
    auto* s = new SpecularMaterial();
    // The raw pointer reaches the fields of the derived class, while ref holds the same object for
    // the node. Later tests use this pairing too.
    Reference<Material> ref(s);
    s->arch_glass = true;
    s->absorption_layer_transmittance = uniformWDP(0.5);
    s->layer = 1;
    Reference<TabulatedSpectralData> t(new TabulatedSpectralData());
    t->start_wavelength = 380;
    t->end_wavelength = 720;
    // Two rows of three match the six values below, so the text breaks after the third value: "1 2
    // 3", then "4 5.5 6".
    t->num_rows = 2;
    t->num_columns = 3;
    for (double v : {1.0, 2.0, 3.0, 4.0, 5.5, 6.0})
        t->values.push_back(v);
    s->tabulated_transmission_coefficient = t;
    // Holds a less-than sign so that the escaping to &lt; is exercised.
    s->private_data = "a<b";
    // The members sit two levels below their element, at four tabs, while the number rows have no
    // indent at all.
    const std::string table = "\t\t<tabulated_transmission_coefficient>\n"
                              "\t\t\t\t<start_wavelength>380</start_wavelength>\n"
                              "\t\t\t\t<end_wavelength>720</end_wavelength>\n"
                              "\t\t\t\t<num_rows>2</num_rows>\n"
                              "\t\t\t\t<num_columns>3</num_columns>\n"
                              "\t\t\t\t<values>\n1 2 3\n4 5.5 6\n\t\t\t\t</values>\n"
                              "\t\t</tabulated_transmission_coefficient>\n";
    // The medium is unlinked and its UID unset, yet UID mode still writes it as 4294967295.
    EXPECT_EQ(nodeXML(ref),
              wrap("\t<specular>\n\t\t<internal_medium_uid>4294967295</internal_medium_uid>\n"
                   "\t\t<transparent>true</transparent>\n\t\t<arch_glass>true</arch_glass>\n"
                   "\t\t<single_face>false</single_face>\n"
                   "\t\t<absorption_layer_transmittance>\n" +
                   std::string(UNIFORM_HALF_AT_3) +
                   "\t\t</absorption_layer_transmittance>\n\t\t<layer>1</layer>\n" + table +
                   "\t\t<private_data>a&lt;b</private_data>\n\t</specular>\n"));
}

// Tables whose counts disagree with their values: every value is written, no count is
// trusted for indexing, and the close tag keeps its own line.
TEST(MaterialXMLTest, TabulatedDataWithInconsistentCounts)
{
    struct Case
    {
        int32_t rows, columns;
        std::vector<double> values;
        const char* lines;
    };
    // A line ends after each full group of columns values, and the rows count has no effect on
    // layout. With 2 columns, three values give "1 2" and "3"; with 0 or -1 columns they all share
    // one line. No values give no line, and negative zero is written as 0.
    const Case cases[] = {
        {2, 3, {}, ""},
        {1, 0, {1, 2}, "1 2\n"},
        {5, -1, {0.5}, "0.5\n"},
        {1, 2, {1, 2, 3}, "1 2\n3\n"},
        {9, 9, {-0.0, 1e21}, "0 1e21\n"},
    };
    for (const Case& c : cases)
    {
        TabulatedSpectralData t;
        t.num_rows = c.rows;
        t.num_columns = c.columns;
        for (double v : c.values)
            t.values.push_back(v);
        BufferOStream s;
        // Called directly rather than through a material. Depth 0 puts the members at one tab, and
        // the wavelengths keep their default 0.
        writeTabulatedSpectralData(s, 0, t);
        const std::string expected = "\t<start_wavelength>0</start_wavelength>\n"
                                     "\t<end_wavelength>0</end_wavelength>\n"
                                     "\t<num_rows>" +
                                     std::to_string(c.rows) + "</num_rows>\n\t<num_columns>" +
                                     std::to_string(c.columns) + "</num_columns>\n\t<values>\n" +
                                     c.lines + "\t</values>\n";
        EXPECT_EQ(s.getStdString(), expected) << c.columns;
    }
}

TEST(MaterialXMLTest, PhongForVersion3ConvertsConstantRoughnessToAnExponent)
{
    struct Case
    {
        double roughness;
        const char* exponent;
    };
    // The finite results fit 2 / r^6 - 2, capped at 10000000. For 0.5 that is 2 * 64 - 2 = 126;
    // for 0.01 it is about 2e12, so the cap applies, as it does for 0. There is no lower limit:
    // 2.0 gives 2 / 64 - 2 = -1.96875. NaN passes through the cap unchanged.
    const Case cases[] = {{1.0, "0"},        {0.5, "126"},
                          {0.0, "10000000"}, {0.01, "10000000"},
                          {2.0, "-1.96875"}, {std::numeric_limits<double>::quiet_NaN(), "NaN"}};
    for (const Case& c : cases)
    {
        auto* p = new PhongMaterial();
        Reference<Material> ref(p);
        p->roughness = constWIP(c.roughness);
        // A stored exponent unlike any expected result, so the comparison fails if it is written
        // in place of the converted one.
        p->exponent = constWIP(77);
        // The full comparison also proves that no roughness element is written for version 3.
        EXPECT_EQ(nodeXML(ref, true, 3),
                  wrap(std::string("\t<phong>\n\t\t<exponent>\n\t\t\t\t<constant>") + c.exponent +
                       "</constant>\n\t\t</exponent>\n\t\t<ior>1.5</ior>\n\t</phong>\n"))
            << c.roughness;
    }

    // Without roughness the exponent itself is written.
    auto* p = new PhongMaterial();
    Reference<Material> ref(p);
    p->exponent = constWIP(77);
    EXPECT_NE(nodeXML(ref, true, 3).find("<constant>77</constant>"), std::string::npos);
}

TEST(MaterialXMLTest, PhongForVersion3RefusesANonConstantRoughness)
{
    auto* p = new PhongMaterial();
    Reference<Material> ref(p);
    // A shader has no single value that could be converted to an exponent, even though this one
    // returns a constant.
    p->roughness = Reference<WavelengthIndependentParam>(
        new ShaderWavelengthIndependentParam(ApiTest::makeShaderInfo({}, {}, {}, "return 0.5;")));
    SceneNodeMaterial node;
    node.material = ref;
    // The message is expected to quote the node's name, so a name other than the usual "Material"
    // shows that it comes from the node.
    node.setName(String("Shiny"));
    XMLWriteOptions o;
    o.targetVersion = 3;
    // Declared outside the lambda so that what was written before the error can still be read.
    BufferOStream s;
    EXPECT_EQ(errorOf([&] { node.writeXML(s, 0, o); }),
              "Can't save phong material 'Shiny' for Vestra version 3, roughness param is not "
              "constant.");
    // The node still closes its element.
    const std::string text = s.getStdString();
    // The close tag has 11 characters and the line break makes 12, so this compares exactly the
    // end of the output.
    EXPECT_EQ(text.substr(text.size() - 12), "</material>\n");
    // Any other version writes the shader roughness as it is.
    EXPECT_NE(nodeXML(ref).find("<roughness>"), std::string::npos);
}

TEST(MaterialXMLTest, SharedShaderInfoIsWrittenOnlyWithContent)
{
    auto* d = new DiffuseMaterial();
    Reference<Material> ref(d);
    // An info that carries a texture is not enough to bring out the element; naming a library
    // file, as in the second half, is.
    d->shared_shader_info = ApiTest::makeShaderInfo({}, {}, {ApiTest::makeTexture("t.png")}, "");
    EXPECT_EQ(nodeXML(ref), wrap("\t<diffuse>\n\t</diffuse>\n"));

    d->shared_shader_info = ApiTest::makeShaderInfo({}, {"lib.vsl"}, {}, "");
    BufferOStream inner;
    // The inner text is produced by the info's own writer at depth 2, so this test pins the
    // wrapper and its place, not the format of the info. The wrapper's tags stand at one tab,
    // level with diffuse itself.
    d->shared_shader_info->writeXML(inner, 2, XMLWriteOptions());
    EXPECT_EQ(nodeXML(ref), wrap("\t<diffuse>\n\t<shared_shader_info>\n" + inner.getStdString() +
                                 "\t</shared_shader_info>\n\t</diffuse>\n"));
}

TEST(MaterialXMLTest, Version3PutsTextureRecordsBeforeTheirChannels)
{
    auto* d = new DiffuseMaterial();
    Reference<Material> ref(d);
    auto* tex = new TextureWavelengthDependentParam();
    tex->texture = ApiTest::makeTexture("maps/wood.png");
    d->albedo = Reference<WavelengthDependentParam>(tex);
    d->emission = uniformWDP(0.5); // a constant channel gets no record
    auto* bump = new TextureDisplacementParam();
    bump->texture = ApiTest::makeTexture("maps/bump.png");
    d->bump = Reference<DisplacementParam>(bump);

    SceneNodeMaterial node;
    node.material = ref;
    XMLWriteOptions o;
    o.targetVersion = 3;
    const std::string text = xmlOf(node, 0, o);

    BufferOStream albedo_record, bump_record;
    // The records are written with the same options and depth as in the node, since any difference
    // in indent would make the searches below fail.
    tex->texture.writeXML(albedo_record, 2, o);
    bump->texture.writeXML(bump_record, 2, o);
    // Joining the record and the channel's open tag into one search string proves that they are
    // adjacent, not just in order.
    const size_t a = text.find(albedo_record.getStdString() + "\t\t<albedo>\n");
    const size_t b = text.find(bump_record.getStdString() + "\t\t<bump>\n");
    EXPECT_NE(a, std::string::npos) << text;
    EXPECT_NE(b, std::string::npos) << text;
    EXPECT_LT(a, b);
    // Exactly two full records (the channels themselves hold only an index): none for the
    // constant emission.
    size_t count = 0;
    // Starting again at p + 1 moves past the match just found, so the loop ends once no later path
    // tag exists.
    for (size_t p = text.find("<path>"); p != std::string::npos; p = text.find("<path>", p + 1))
        ++count;
    EXPECT_EQ(count, 2u);
    EXPECT_NE(text.find("texture_index>0<"), std::string::npos);
    EXPECT_NE(text.find("texture_index>1<"), std::string::npos);

    // Other versions keep the record inside the channel.
    const std::string v0 = nodeXML(ref);
    EXPECT_LT(v0.find("\t\t<albedo>\n"), v0.find("<texture>"));
}

TEST(MaterialXMLTest, SumWriterErrors)
{
    auto* s = new SumMaterial();
    Reference<Material> ref(s);
    s->mat_uids.push_back(3);
    s->mat_uids.push_back(4);
    // Creates two null node entries, so both components are written by their stored UIDs.
    s->mat_nodes.resize(2);
    // One weight against two materials triggers the count check.
    s->weights.push_back(constDP(1));
    SceneNodeMaterial node;
    node.material = ref;
    BufferOStream out;
    XMLWriteOptions o;
    EXPECT_EQ(errorOf([&] { s->writeMembersXML(out, 1, o); }), "num materials != num weights.");
    // The count is checked before anything is written. This also leaves the stream empty for the
    // second call, which uses it again.
    EXPECT_EQ(out.getStdString(), "");

    // The counts now agree at two, so the writer gets as far as the second entry before it meets
    // the null weight. The error leaves that mat element open.
    s->weights.push_back(Reference<DisplacementParam>());
    EXPECT_EQ(errorOf([&] { s->writeMembersXML(out, 1, o); }), "Weight was null.");
    // The first entry stays written, the second stops after its UID.
    EXPECT_EQ(out.getStdString(),
              "\t\t<mat>\n\t\t\t<mat_uid>3</mat_uid>\n\t\t<weight>\n\t\t\t<constant>\n"
              "\t\t\t\t1\n\t\t\t</constant>\n\t\t</weight>\n\t\t</mat>\n"
              "\t\t<mat>\n\t\t\t<mat_uid>4</mat_uid>\n");
}

} // namespace
