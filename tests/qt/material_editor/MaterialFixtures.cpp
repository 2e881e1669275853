/*
 * Builds engine materials filled with recognisable values, writes them into a scene file and reads
 * that file back, so that tests can compare what went in with what came out. fullMaterial passes
 * one ChannelMaker through setCommon and then through the type's own fields, so the order of those
 * calls fixes the form and the numbers of each channel. FixtureScene adds two child materials and
 * a medium first, because the subject refers to them by UID, then sends the root through
 * writeAndParse and finds the subject by name in the scene read back. The engine errors caught on
 * that way leave as std::runtime_error.
 */
#include "tests/qt/material_editor/MaterialFixtures.h"

#include "api/host/BufferOStream.h"
#include "api/materials/CompoundMaterials.h"
#include "api/materials/DisplacementParam.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/Medium.h"
#include "api/materials/ShaderParam.h"
#include "api/materials/Spectrum.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/materials/Vec3Param.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "api/host/VestraException.h"
#include "api/parser/SceneParserExcep.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/XMLWriter.h"

#include <fstream>
#include <stdexcept>

using namespace Vestra;

namespace uimaterialtest
{

namespace
{

// A spectrum of each kind in turn; an RGB one bright enough to be kept over a gain.
Reference<Spectrum> spectrum(int k)
{
    // Five consecutive values of k give five different kinds. ChannelMaker passes its counter
    // after the increment, so the constant channel of index 3 asks for spectrum(4) and gets the
    // uniform one with 0.375.
    switch (k % 5)
    {
    case 0:
        return new RGBSpectrum(2.0, 1.0, 0.5, 1.8);
    case 1:
        return new BlackBodySpectrum(4500.0 + k, 0.75);
    case 2:
        return new PeakSpectrum(450.0, 40.0 + k, 3.0, 0.25);
    case 3:
    {
        Vector<double> values;
        // The list is not symmetric, so a reader that reversed or shifted it would be noticed, and
        // the values are exact in binary, which keeps rounding out of a comparison of texts.
        for (double v : {0.125, 0.5, 0.75, 0.25})
            values.push_back(v);
        return new RegularSpectrum(3.9e-7, 7.1e-7, values);
    }
    default:
        // k arrives here as 4, 9, 14 and so on, which gives 0.375, 0.4375, 0.5: uniform spectra of
        // neighbouring turns differ.
        return new UniformSpectrum(0.375 + 0.0625 * (k % 4));
    }
}

// paramTint() and paramGain() answer to the "tint" and "gain" parameters that fixtureShader gives
// each shader, so renaming a parameter there means changing these texts too. The newline and tab
// make the round trip carry white space.
const char* const SPECTRAL_PROGRAM = "def eval(vec3 pos) vec3 :\n\tvec3(paramTint())";
const char* const SCALAR_PROGRAM = "def eval(vec3 pos) real :\n\tparamGain()";
const char* const DISPLACEMENT_PROGRAM = "def eval() real :\n\t0.25";
const char* const NORMAL_PROGRAM = "def eval(vec3 pos) vec3 :\n\tvec3(0.0, 0.0, 1.0)";

// Hands out channels one after another. The counter is the only state that changes, and it decides
// a channel's form, its numbers and its texture path, so adding or moving a call shifts the
// channels that come after it in the same material.
struct ChannelMaker
{
    int variant;
    // The number of channels handed out so far: the zero-based index of the coming one before
    // next(), the one-based number of the current one after it.
    int k = 0;

    // The form comes from the old k and the increment follows. In variant 0 the first call asks
    // formOf(0, 0), a constant, and leaves k at 1 for the numbers of that channel.
    Form next() { return formOf(k++, variant); }
    // To be called after next(): the first channel's texture is then tex/channel_1.png.
    std::string path() const { return "tex/channel_" + std::to_string(k) + ".png"; }

    Reference<WavelengthDependentParam> spectral()
    {
        const Form form = next();
        if (form == Form::Constant)
            return new ConstantWavelengthDependentParam(spectrum(k));
        if (form == Form::Shader)
            return new ShaderWavelengthDependentParam(fixtureShader(SPECTRAL_PROGRAM, k));
        Reference<TextureWavelengthDependentParam> p = new TextureWavelengthDependentParam();
        // Constant and shader have returned by now, so a form other than Texture is
        // TextureNoExponent and the flag becomes false.
        p->texture = fixtureTexture(path(), form == Form::Texture, k);
        return p;
    }

    Reference<WavelengthIndependentParam> scalar(double constant)
    {
        const Form form = next();
        // The step of 1/128 keeps channels of equal base apart. The sigma of an Oren-Nayar
        // material in variant 0 is the seventh channel, so it gets 0.125 + 7 * 0.0078125 =
        // 0.1796875.
        if (form == Form::Constant)
            return new ConstantWavelengthIndependentParam(constant + 0.0078125 * k);
        if (form == Form::Shader)
            return new ShaderWavelengthIndependentParam(fixtureShader(SCALAR_PROGRAM, k));
        Reference<TextureWavelengthIndependentParam> p = new TextureWavelengthIndependentParam();
        p->texture = fixtureTexture(path(), form == Form::Texture, k);
        return p;
    }

    Reference<DisplacementParam> displacement(double constant)
    {
        const Form form = next();
        if (form == Form::Constant)
            return new ConstantDisplacementParam(constant + 0.0078125 * k);
        if (form == Form::Shader)
            return new ShaderDisplacementParam(fixtureShader(DISPLACEMENT_PROGRAM, k));
        Reference<TextureDisplacementParam> p = new TextureDisplacementParam();
        p->texture = fixtureTexture(path(), form == Form::Texture, k);
        return p;
    }

    // A normal map has no constant: that form stands for a shader here.
    Reference<Vec3Param> normal()
    {
        // setCommon asks for this as channel index 4, so variant 0 gives a texture with an
        // exponent, variant 1 a shader, and variant 2 the constant form, which ends in a shader as
        // well.
        const Form form = next();
        if (form == Form::Constant || form == Form::Shader)
            return new ShaderVec3Param(fixtureShader(NORMAL_PROGRAM, k));
        Reference<TextureVec3Param> p = new TextureVec3Param();
        p->texture = fixtureTexture(path(), form == Form::Texture, k);
        return p;
    }
};

// Two rows by three columns need six values. They rise by 0.125 from the first, so table(0.125)
// runs from 0.125 to 0.75, and another start tells the tables of one material apart.
Reference<TabulatedSpectralData> table(double first)
{
    Reference<TabulatedSpectralData> t = new TabulatedSpectralData();
    t->start_wavelength = 3.5e-7;
    t->end_wavelength = 8.5e-7;
    t->num_rows = 2;
    t->num_columns = 3;
    for (int i = 0; i < 6; ++i)
        t->values.push_back(first + 0.125 * i);
    return t;
}

// The common part of every type, each channel in its turn of form.
void setCommon(Material& m, ChannelMaker& channels)
{
    m.name = "subject";
    // 99 lies above the highest counter a material reaches here, which is 11 for the double-sided
    // thin one, so the texture path tex/shader_99.png does not meet that of a channel's shader.
    m.shared_shader_info = fixtureShader("def sharedGain() real :\n\t0.5", 99);
    // The five channels below take the indices 0 to 4, and a type's own channels begin at 5.
    // Changing the order here changes the form of channels in each type.
    m.bump = channels.displacement(0.001);
    m.displacement = channels.displacement(0.01);
    m.base_emission = channels.spectral();
    m.emission = channels.spectral();
    m.normal_map = channels.normal();
    m.layer = 2;
    m.backface_emit = true;
    m.shadow_catcher = true;
    m.delta_emission = true;
    m.emission_sampling_factor = 0.375;
}

} // namespace

// Adding k and the variant before taking the remainder puts neighbouring channels of one material
// in different forms. For k = 2 the variants 0, 1 and 2 give shader, constant and texture.
Form formOf(int k, int variant)
{
    static const Form forms[] = {Form::Constant, Form::Texture, Form::Shader,
                                 Form::TextureNoExponent};
    // Three consecutive variants move every channel through constant, texture and shader; the
    // texture of every other channel gives no exponent.
    const int turn = (k + variant) % 3;
    // The test looks at k alone, so a channel keeps its sort of texture whatever the variant:
    // index 1 has no exponent in variant 0, the one variant that gives it a texture, and index 2
    // has one in variant 2.
    if (turn == 1 && k % 2 == 1)
        return forms[3];
    return forms[turn];
}

Texture fixtureTexture(const std::string& path, bool exponent_given, int k)
{
    Texture t;
    t.path = path;
    t.a = 0.125;
    t.b = 0.75 + 0.0625 * (k % 3);
    t.c = -0.25;
    t.uv_set_index = 1 + k % 2;
    // The number is filled in even when no exponent is given; only exponent_set below tells the
    // two cases apart.
    t.exponent = 1.5 + 0.125 * (k % 4);
    t.exponent_set = exponent_given;
    t.smooth = (k % 2) == 0;
    // The angle grows with k, so textures of different channels differ in their generator too: k =
    // 2 gives 1.0.
    t.tex_coord_generation =
        new SphericalEnvTexCoordGenerator(new AxisRotation(0.0, 1.0, 0.0, 0.5 + 0.25 * k));
    return t;
}

Reference<ShaderInfo> fixtureShader(const std::string& program, int k)
{
    Vector<Reference<ShaderParam>> params;
    params.push_back(new RealShaderParam("gain", "how much", 0.0, 2.0, 0.5 + 0.0625 * k));
    // The remainder keeps the value inside the parameter's own range of 1 to 8; k = 8 starts again
    // at 1.
    params.push_back(new IntShaderParam("octaves", "", 1, 8, 1 + k % 8));
    const double tint[3] = {0.25, 0.5, 0.75};
    params.push_back(new Colour3ShaderParam("tint", "a colour", tint));
    // Stays empty: the fixture shaders include nothing.
    Vector<String> includes;
    Vector<Texture> textures;
    textures.push_back(fixtureTexture("tex/shader_" + std::to_string(k) + ".png", true, k));
    return new ShaderInfo(params, includes, textures, String(program));
}

// The ids must already belong to nodes of the scene the material will join, since they are stored
// as they are. setCommon comes first in each case, and the type's own channels follow in a fixed
// order.
MaterialRef fullMaterial(int type, int variant, const FixtureIds& ids)
{
    ChannelMaker channels{variant};
    const bool with_exponent = variant == 1;
    switch (type)
    {
    case Material::Blend:
    {
        Reference<BlendMaterial> m = new BlendMaterial();
        setCommon(*m, channels);
        m->a_mat_uid = ids.child_a;
        m->b_mat_uid = ids.child_b;
        m->blend = channels.displacement(0.25);
        m->step_blend = true;
        return m;
    }
    case Material::Diffuse:
    {
        Reference<DiffuseMaterial> m = new DiffuseMaterial();
        setCommon(*m, channels);
        m->albedo = channels.spectral();
        m->random_triangle_colours = true;
        return m;
    }
    case Material::DiffuseTransmitterType:
    {
        Reference<DiffuseTransmitter> m = new DiffuseTransmitter();
        setCommon(*m, channels);
        m->albedo = channels.spectral();
        m->internal_medium_uid = ids.medium;
        return m;
    }
    case Material::Null:
    {
        Reference<NullMaterial> m = new NullMaterial();
        setCommon(*m, channels);
        return m;
    }
    case Material::OrenNayar:
    {
        Reference<OrenNayarMaterial> m = new OrenNayarMaterial();
        setCommon(*m, channels);
        m->albedo = channels.spectral();
        m->sigma = channels.scalar(0.125);
        return m;
    }
    case Material::Phong:
    {
        Reference<PhongMaterial> m = new PhongMaterial();
        setCommon(*m, channels);
        m->diffuse_albedo = channels.spectral();
        m->specular_reflectivity = channels.spectral();
        // Both branches draw exactly one channel, so fresnel_scale keeps its index, and with it
        // its form, whichever field is filled.
        if (with_exponent)
            m->exponent = channels.scalar(250.0);
        else
            m->roughness = channels.scalar(0.125);
        m->fresnel_scale = channels.scalar(0.75);
        m->ior = 2.25;
        m->nk_data = "nk/Cu.nk";
        return m;
    }
    case Material::Specular:
    {
        Reference<SpecularMaterial> m = new SpecularMaterial();
        setCommon(*m, channels);
        m->internal_medium_uid = ids.medium;
        m->transparent = false;
        m->absorption_layer_transmittance = channels.spectral();
        m->arch_glass = true;
        m->single_face = true;
        m->tabulated_external_reflection_coefficient = table(0.125);
        m->tabulated_internal_reflection_coefficient = table(0.25);
        m->tabulated_transmission_coefficient = table(0.375);
        m->private_data = "c2VjcmV0";
        return m;
    }
    case Material::GlossyTransparentType:
    {
        Reference<GlossyTransparent> m = new GlossyTransparent();
        setCommon(*m, channels);
        if (with_exponent)
            m->exponent = channels.scalar(120.0);
        else
            m->roughness = channels.scalar(0.25);
        m->absorption_layer_transmittance = channels.spectral();
        m->internal_medium_uid = ids.medium;
        return m;
    }
    case Material::ExitPortal:
    {
        Reference<ExitPortalMaterial> m = new ExitPortalMaterial();
        setCommon(*m, channels);
        return m;
    }
    case Material::Sum:
    {
        Reference<SumMaterial> m = new SumMaterial();
        setCommon(*m, channels);
        // One component appears twice, so a reader that merged equal UIDs would be caught. The
        // weights must match the UIDs in number; the nodes behind the UIDs are filled in by
        // FixtureScene.
        m->mat_uids.push_back(ids.child_a);
        m->mat_uids.push_back(ids.child_b);
        m->mat_uids.push_back(ids.child_a);
        m->weights.push_back(channels.displacement(0.25));
        m->weights.push_back(channels.displacement(0.5));
        m->weights.push_back(channels.displacement(0.125));
        return m;
    }
    case Material::SunSky:
    {
        Reference<SunSkyMaterial> m = new SunSkyMaterial();
        setCommon(*m, channels);
        // Three unlike components, one of them negative, show a swapped axis or a lost sign.
        m->sundir[0] = 0.25;
        m->sundir[1] = -0.5;
        m->sundir[2] = 0.75;
        m->turbidity = 3.5;
        m->extra_atmospheric = true;
        m->enable_sky = false;
        m->sun_layer = 1;
        m->sky_layer = 2;
        // Not the UI material's default ("captured-simulation"): a read that missed the model
        // would then build another text.
        m->model = "original";
        return m;
    }
    case Material::Coating:
    {
        Reference<CoatingMaterial> m = new CoatingMaterial();
        setCommon(*m, channels);
        m->absorption = channels.spectral();
        m->thickness = channels.scalar(0.002);
        m->roughness = channels.scalar(0.125);
        m->fresnel_scale = channels.scalar(0.625);
        m->ior = 1.75;
        m->interference = true;
        m->substrate_material_uid = ids.child_a;
        return m;
    }
    case Material::DoubleSidedThin:
    {
        Reference<DoubleSidedThinMaterial> m = new DoubleSidedThinMaterial();
        setCommon(*m, channels);
        m->front_material_uid = ids.child_a;
        m->back_material_uid = ids.child_b;
        m->r_f = channels.scalar(0.375);
        m->transmittance = channels.spectral();
        m->front_roughness = channels.scalar(0.25);
        m->back_roughness = channels.scalar(0.125);
        m->front_fresnel_scale = channels.scalar(0.75);
        m->back_fresnel_scale = channels.scalar(0.625);
        m->ior = 1.25;
        return m;
    }
    case Material::Measured:
    {
        Reference<MeasuredMaterial> m = new MeasuredMaterial();
        setCommon(*m, channels);
        m->path = "brdf/measured.bin";
        return m;
    }
    case Material::FastSSS:
    {
        Reference<FastSSSMaterial> m = new FastSSSMaterial();
        setCommon(*m, channels);
        m->albedo = channels.spectral();
        m->roughness = channels.scalar(0.375);
        m->fresnel_scale = channels.scalar(0.875);
        m->internal_medium_uid = ids.medium;
        return m;
    }
    default:
        throw std::invalid_argument("no fixture material of type " + std::to_string(type));
    }
}

namespace
{

Reference<SceneNodeMaterial> addMaterialNode(SceneNodeRoot& root, const MaterialRef& material,
                                             const char* name)
{
    // Replaces the name given by setCommon. Material and node carry the same one, and
    // materialNodeNamed searches by the node's.
    material->name = name;
    Reference<SceneNodeMaterial> node = new SceneNodeMaterial();
    node->setName(String(name));
    node->material = material;
    root.addNode(node);
    return node;
}

} // namespace

SceneNodeRootRef parseLinked(const std::string& path, const std::string& dir)
{
    const std::string settings = dir + "/inifile.xml";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the parser looks for it. The folder itself must exist.
    std::ofstream(settings) << "<config><renderer_settings/></config>";
    // The engine's exceptions have no common base: each is turned into one gtest reports.
    try
    {
        SceneParser parser;
        SceneNodeRootRef back = parser.parseSceneFile(String(path), {String(dir), String(dir)}, "");
        back->loadDependencies(String(path));
        return back;
    }
    catch (const SceneParserExcep& e)
    {
        throw std::runtime_error("reading " + path + ": " + e.what());
    }
    catch (const VestraException& e)
    {
        throw std::runtime_error("linking " + path + ": " + e.what());
    }
}

SceneNodeRootRef writeAndParse(SceneNodeRoot& root, const std::string& path, const std::string& dir)
{
    try
    {
        // Only the writing stands inside this try, so a failure of the later parse keeps the
        // "reading" or "linking" prefix that parseLinked gave it.
        root.writeSceneFile(String(path), false, nullptr);
    }
    catch (const VestraException& e)
    {
        throw std::runtime_error("writing " + path + ": " + e.what());
    }
    return parseLinked(path, dir);
}

// The type and variant go into the file name, so fixtures of different kinds can share a folder.
// The subject stays null until the scene has been read back, and it points into a node that root
// keeps alive.
FixtureScene::FixtureScene(const std::string& dir, int type, int variant)
    : subject(nullptr),
      path(dir + "/fixture_" + std::to_string(type) + "_" + std::to_string(variant) + ".vrs")
{
    SceneNodeRootRef built = new SceneNodeRoot();
    FixtureIds ids;
    ids.child_a = addMaterialNode(*built, new DiffuseMaterial(), "child a")->getUID();
    ids.child_b = addMaterialNode(*built, new NullMaterial(), "child b")->getUID();
    Reference<BasicMedium> medium = new BasicMedium();
    medium->name = "glass medium";
    Reference<SceneNodeMedium> medium_node = new SceneNodeMedium();
    medium_node->setName(medium->name);
    medium_node->medium = medium;
    built->addNode(medium_node);
    ids.medium = medium_node->getUID();
    const MaterialRef material = fullMaterial(type, variant, ids);
    if (type == Material::Sum)
    {
        // The writer names a sum's components through its node list.
        SumMaterial& sum = static_cast<SumMaterial&>(*material);
        // Follows the UIDs one by one, the repeated one included, so the node list has the same
        // length and order as the UIDs. The cast relies on the UIDs naming material nodes of this
        // root.
        for (SceneNodeUID uid : sum.mat_uids)
            sum.mat_nodes.push_back(Reference<SceneNodeMaterial>(
                static_cast<SceneNodeMaterial*>(built->findNode(uid))));
    }
    addMaterialNode(*built, material, "subject");

    // From here on the scene is the one read back; the root built above ends with the constructor,
    // so the subject has to be looked up again.
    root = writeAndParse(*built, path, dir);
    subject = materialNodeNamed(*root, "subject");
    if (!subject)
        throw std::runtime_error("no subject in " + path);
}

SceneNodeMaterial* materialNodeNamed(SceneNodeRoot& root, const std::string& name)
{
    // The type is tested before the cast, which would be wrong for a medium node. With equal names
    // the first node wins.
    for (const SceneNodeRef& node : root.nodes)
        if (node.nonNull() && node->getType() == SceneNodeType::Material &&
            node->getName().toStdString() == name)
            return static_cast<SceneNodeMaterial*>(node.getPointer());
    return nullptr;
}

std::string materialText(const Material& material)
{
    BufferOStream stream;
    XMLWriteOptions options;
    material.writeXML(stream, 0, options);
    return stream.getStdString();
}

} // namespace uimaterialtest
