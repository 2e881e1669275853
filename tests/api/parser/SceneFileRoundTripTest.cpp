// A scene holding every node kind, every material type and every parameter form, built with
// the scene-graph API, is written, read back, linked and written again: the two files must be
// byte-identical and the read must give no warnings. A difference in any writer or reader
// shows up as a diff of the two files.

#include "api/scene/ApertureShape.h"
#include "api/scene/ColourCurves.h"
#include "api/materials/CompoundMaterials.h"
#include "api/materials/DisplacementParam.h"
#include "api/scene/DownsizeFilter.h"
#include "api/scene/EmissionScale.h"
#include "api/scene/IESProfile.h"
#include "api/scene/KeyFrame.h"
#include "api/scene/LayerScale.h"
#include "api/scene/LayerSetting.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/Medium.h"
#include "api/scene/Mesh.h"
#include "api/scene/RenderRegion.h"
#include "api/scene/Rotation.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeCurve1D.h"
#include "api/scene/SceneNodeDisplacedQuad.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeMetaData.h"
#include "api/scene/SceneNodeModel.h"
#include "api/scene/SceneNodeParametricSurface.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeScatter.h"
#include "api/scene/SceneNodeSectionPlane.h"
#include "api/scene/SceneNodeSphere.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserExcep.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/ShaderParam.h"
#include "api/materials/Spectrum.h"
#include "api/scene/SplatFilter.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/materials/Texture.h"
#include "api/materials/Vec3Param.h"
#include "api/host/VestraException.h"
#include "api/materials/VolumeParam.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "api/scene/WhitePoint.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib> // mkdtemp
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

using namespace Vestra;

namespace
{

// Wraps a freshly allocated object in a counted Reference. Callers often name T themselves, as in
// ref<Spectrum>(new UniformSpectrum(v)), so that the pointer converts to the base class and the
// result has the type that the parameter constructors take.
template <class T> Reference<T> ref(T* p)
{
    return Reference<T>(p);
}

// The helpers nest: wdp(uniform(0.9)) is a constant wavelength-dependent parameter over a flat
// spectrum of 0.9.
Reference<Spectrum> uniform(double v)
{
    return ref<Spectrum>(new UniformSpectrum(v));
}

Reference<WavelengthDependentParam> wdp(const Reference<Spectrum>& s)
{
    return ref<WavelengthDependentParam>(new ConstantWavelengthDependentParam(s));
}

// Takes the number directly, where wdp() takes a spectrum; dp() below does the same for
// displacement and blend-weight channels.
Reference<WavelengthIndependentParam> wip(double v)
{
    return ref<WavelengthIndependentParam>(new ConstantWavelengthIndependentParam(v));
}

Reference<DisplacementParam> dp(double v)
{
    return ref<DisplacementParam>(new ConstantDisplacementParam(v));
}

// The parts of one scene that the builders share: the folder every path lies in.
class GraphBuilder
{
public:
    // The folder is kept without a trailing slash, since path() puts the separator in. The
    // builders hand out names of images, profiles and tables that the test never creates, so a
    // passing run depends on writing, reading and linking without those files.
    explicit GraphBuilder(const std::string& dir) : dir_(dir) {}

    // Absolute, so reading (which joins relative paths to the scene's folder) keeps them.
    String path(const std::string& name) const { return String(dir_ + "/" + name); }

    // A texture with every member away from its default, under one of the three generators.
    Texture texture(const std::string& name, int generator) const
    {
        Texture t;
        t.path = path(name);
        t.a = 0.125;
        t.b = 0.75;
        t.c = -0.5;
        t.uv_set_index = 1;
        t.exponent = 1.8;
        // The exponent comes with its own flag, so both are set together.
        t.exponent_set = true;
        t.smooth = true;
        switch (generator)
        {
        case 0:
        {
            // The off-diagonal entries differ in sign, so the order of the four numbers matters: a
            // reader that swapped rows and columns would give 2, -0.5, 0.5, 2 and the second file
            // would differ.
            const double m[4] = {2, 0.5, -0.5, 2};
            const double tr[2] = {0.25, -3};
            t.tex_coord_generation = ref<TexCoordGenerator>(new UVTexCoordGenerator(m, tr));
            break;
        }
        // This variant holds its rotation as an axis and an angle and the default branch holds one
        // as a matrix, so both rotation forms also pass through a texture generator.
        case 1:
            t.tex_coord_generation = ref<TexCoordGenerator>(
                new SphericalTexCoordGenerator(ref<Rotation>(new AxisRotation(0, 0, 1, 0.5))));
            break;
        // Callers pass 2 for this one, but any value other than 0 and 1 lands here. The matrix is
        // a quarter turn about z; its transpose is the opposite turn, so a swapped element order
        // would show.
        default:
            t.tex_coord_generation = ref<TexCoordGenerator>(new SphericalEnvTexCoordGenerator(
                ref<Rotation>(new MatrixRotation(0, -1, 0, 1, 0, 0, 0, 0, 1))));
            break;
        }
        return t;
    }

    // A plain texture: only its path is written.
    Texture plainTexture(const std::string& name) const
    {
        // The remaining members keep their constructor values, in contrast to texture(), which
        // moves them away from those values.
        Texture t;
        t.path = path(name);
        return t;
    }

    // A shader with a parameter of each kind, two includes and a texture.
    Reference<ShaderInfo> shader(const std::string& text) const
    {
        Vector<Reference<ShaderParam>> params;
        params.push_back(ref<ShaderParam>(new RealShaderParam("gain", "how much", 0, 2, 0.5)));
        // The second argument is empty here and filled in for the other two parameters, so a
        // parameter with and one without that text both go through the file.
        params.push_back(ref<ShaderParam>(new IntShaderParam("octaves", "", 1, 8, 4)));
        const double c[3] = {0.25, 0.5, 1};
        params.push_back(ref<ShaderParam>(new Colour3ShaderParam("tint", "a colour", c)));
        Vector<String> includes;
        includes.push_back(path("lib/noise.sorrel"));
        includes.push_back(path("lib/util.sorrel"));
        Vector<Texture> textures;
        // Generator 0 gives this texture a UV generator, nested inside a shader, which may itself
        // sit inside a material, a medium, a quad or a scatter node.
        textures.push_back(texture("tex/shader.png", 0));
        return ref(new ShaderInfo(params, includes, textures, String(text)));
    }

    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

// Starts from getDefaults() and overwrites members one by one, so a setting not assigned below
// goes to the file with its default value. The filters, layers and curves are objects of their own
// and are replaced whole.
SceneNodeRenderSettingsRef renderSettings()
{
    // Every setting set, so the defaults merged in at reading change nothing.
    SceneNodeRenderSettingsRef s = SceneNodeRenderSettings::getDefaults();
    s->metropolis.set(false);
    s->verbose.set(true);
    s->zero_alpha_outside_region.set(true);
    s->gpu.set(true);
    s->width.set(1024);
    s->height.set(512);
    s->max_depth.set(77);
    s->halt_time.set(3600.5);
    s->halt_samples_per_pixel.set(1e-3);
    s->receiver_quad_pos.set(Vec3d(1, 2, 3));
    // The four bounds of a region are all different, 1, 10, 2 and 20, so an exchange of x with y
    // or of lower with upper would show. Two regions are added to test that the list keeps its
    // length and order.
    RenderRegion a;
    a.x1 = 1;
    a.x2 = 10;
    a.y1 = 2;
    a.y2 = 20;
    RenderRegion b;
    b.x1 = 100;
    b.x2 = 200;
    b.y1 = 50;
    b.y2 = 60;
    s->render_regions.push_back(a);
    s->render_regions.push_back(b);
    // The two arguments differ, as do the three of the downsize filter below, so swapping them
    // between writing and reading cannot go unseen.
    s->splat_filter = new SplatFilterMNCubic(0.3, 0.7);
    s->downsize_filter = new DownsizeFilterMNCubic(0.2, 0.4, 2.5);
    s->white_point = new WhitePoint(0.3127, 0.329);
    // One layer for each kind of scale: black body, RGB and XYZ. The last argument runs true,
    // false, true, so both states of the flag are written.
    Vector<LayerSettingRef> layers;
    layers.push_back(new LayerSetting("sun", new BlackBodyLayerScale(5500, 2), true));
    layers.push_back(new LayerSetting("sky", new RGBLayerScale(0.5, 0.75, 1, 0.5), false));
    layers.push_back(new LayerSetting("lamps", new XYZLayerScale(0.9, 1, 1.1, 3), true));
    s->setLayerSettings(layers);
    Vector<float> knots;
    Vector<float> values;
    // Gives the knots 0, 0.25, 1 and the values 0, 0.0625, 1. Each has an exact float form, so
    // these curves test the structure and not the printing of digits.
    for (float k : {0.0f, 0.25f, 1.0f})
    {
        knots.push_back(k);
        values.push_back(k * k);
    }
    // Used as both knots and values, this makes a straight curve through (0, 0) and (1, 1).
    Vector<float> straight;
    straight.push_back(0);
    straight.push_back(1);
    // The order is a contract: entry i gets names[i] below, and the same order is passed to
    // ColourCurves. Entries 1 and 3 hold equal data but are separate nodes, since each needs its
    // own name.
    SceneNodeCurve1DRef curves[4] = {
        new SceneNodeCurve1D(knots, values), new SceneNodeCurve1D(straight, straight),
        new SceneNodeCurve1D(knots, knots), new SceneNodeCurve1D(straight, straight)};
    const char* const names[4] = {"overall", "red", "green", "blue"};
    for (int i = 0; i < 4; ++i)
        curves[i]->setName(String(names[i]));
    s->setColourCurves(new ColourCurves(curves[0], curves[1], curves[2], curves[3]));
    return s;
}

// Adds three cameras that differ in type and in how much is set. The first keeps the constructor's
// type and carries most of the numbers, the second is orthographic with an image aperture, and the
// third is spherical with little beyond its position.
void addCameras(SceneNodeRoot& root, const GraphBuilder& g)
{
    // Filled in through a plain pointer; the SceneNodeRef made for addNode() at the end takes it
    // over, and the pointer is not used after that.
    SceneNodeCamera* moving = new SceneNodeCamera();
    moving->setName("Moving Camera");
    moving->aperture_radius = 0.1 + 0.2; // 0.30000000000000004: every digit must survive
    moving->focus_distance = 3.5;
    moving->sensor_width = 0.024;
    moving->lens_sensor_dist = 0.05;
    moving->exposure_duration = 1.0 / 125.0;
    // Such a small number comes back only if it is written with an exponent: printed with a fixed
    // count of decimals it would read as 0.
    moving->lens_shift_up_distance = 1e-300;
    moving->lens_shift_right_distance = -0.002;
    moving->autofocus = false;
    moving->obstacle_map_path = g.path("dust.png");
    moving->aperture_shape = new ApertureGenerated(6, 0.1, 0.3, 0.25);
    // The first key frame sets only a position and leaves the time and rotation as constructed,
    // while the second sets time, position, axis and angle, so full and sparse frames sit in one
    // list.
    KeyFrame k0;
    k0.pos = Vec3d(0, -5, 1);
    KeyFrame k1;
    k1.time = 1;
    k1.pos = Vec3d(1, -4, 1.5);
    k1.axis = Vec3d(0, 0, 1);
    k1.angle = 0.3;
    moving->keyframes.push_back(k0);
    moving->keyframes.push_back(k1);
    // The two directions are perpendicular, since 0.1 * 1 + 1 * -0.1 = 0, but neither has length
    // 1. A reader that scaled them to unit length would therefore change the digits in the second
    // file.
    moving->up = Vec3d(0, 0.1, 1);
    moving->forwards = Vec3d(0, 1, -0.1);
    root.addNode(SceneNodeRef(moving));

    SceneNodeCamera* ortho = new SceneNodeCamera();
    ortho->setName("Ortho");
    ortho->camera_type = SceneNodeCamera::Orthographic;
    ortho->aperture_shape = new ApertureImage(g.path("bokeh.png"));
    // The position goes in through setPosition() here, where the moving camera fills its keyframes
    // list by hand.
    ortho->setPosition(Vec3d(2, 3, 4));
    root.addNode(SceneNodeRef(ortho));

    // No name is set on this camera, so the graph also holds a camera with the constructor's name.
    SceneNodeCamera* spherical = new SceneNodeCamera();
    spherical->camera_type = SceneNodeCamera::Spherical;
    spherical->setPosition(Vec3d(0, 0, 2));
    root.addNode(SceneNodeRef(spherical));
}

// The first three nodes use different constructors, told apart by their arguments: one number,
// three numbers, or a path with two numbers.
void addTonemapping(SceneNodeRoot& root, const GraphBuilder& g)
{
    root.addNode(SceneNodeRef(new SceneNodeTonemapping(2.5)));
    root.addNode(SceneNodeRef(new SceneNodeTonemapping(1.5, 0.75, 4)));
    root.addNode(SceneNodeRef(new SceneNodeTonemapping(g.path("dscs315.txt"), 200, -0.5)));
    // Built by the one-number constructor and then given another type, so the 3.0 stays while the
    // operator changes.
    SceneNodeTonemapping* filmic = new SceneNodeTonemapping(3.0);
    filmic->tone_mapper_type = SceneNodeTonemapping::ToneMapperType::Filmic;
    root.addNode(SceneNodeRef(filmic));
}

// Gives a medium a node of its own and returns the node's UID. The node's name is copied from the
// medium, so the caller has to set medium->name first.
SceneNodeUID addMedium(SceneNodeRoot& root, const Reference<Medium>& medium)
{
    Reference<SceneNodeMedium> n(new SceneNodeMedium());
    n->setName(medium->name);
    n->medium = medium;
    root.addNode(n);
    // Read after addNode(), the order kept wherever these builders take a UID.
    return n->getUID();
}

// Returns the UID of the medium the materials refer to.
SceneNodeUID addMedia(SceneNodeRoot& root, const GraphBuilder& g)
{
    // The three BasicMedium objects divide the variants between them: constant, shader and voxel
    // volume parameters, and the Henyey-Greenstein, Mie and uniform phase functions. Removing one
    // medium can therefore take a variant out of the test.
    Reference<BasicMedium> water(new BasicMedium());
    water->name = "water";
    water->precedence = 4;
    // The plain index and its coefficient are set together with the table below, so all three ways
    // of describing refraction are present on one medium.
    water->ior = 1.33;
    water->cauchy_b_coeff = 0.003;
    water->max_extinction_coeff = 7;
    water->fast_sss = true;
    Vector<double> table;
    table.push_back(1.3);
    table.push_back(1.35);
    table.push_back(1.4);
    water->ior_table = ref<Spectrum>(new RegularSpectrum(0.35e-6, 0.8e-6, table));
    water->absorption_coefficient =
        ref<VolumeParam>(new ConstantVolumeParam(ref<Spectrum>(new PeakSpectrum(450, 30, 2, 0.5))));
    // The scattering object is filled in through its own reference and attached to the water only
    // once both of its parts are set.
    Reference<SubsurfaceScattering> scattering(new SubsurfaceScattering());
    scattering->scattering_coefficient =
        ref<VolumeParam>(new ShaderVolumeParam(g.shader("def eval() : 1.0"), true));
    scattering->phase_function =
        ref<PhaseFunction>(new HenyeyGreensteinPhaseFunction(uniform(0.3)));
    water->subsurface_scattering = scattering;
    water->private_data = "ab+/=";
    // This is the one medium UID that is kept. The results of the later addMedium() calls are
    // dropped because no material refers to those media.
    const SceneNodeUID water_uid = addMedium(root, water);

    // Holds the voxel parameter, with a constant black body spectrum for scattering and a phase
    // function that takes no arguments.
    Reference<BasicMedium> fog(new BasicMedium());
    fog->name = "fog";
    fog->absorption_coefficient =
        ref<VolumeParam>(new VoxelVolumeParam(g.path("fog.voxels"), false));
    Reference<SubsurfaceScattering> fog_scattering(new SubsurfaceScattering());
    fog_scattering->scattering_coefficient =
        ref<VolumeParam>(new ConstantVolumeParam(ref<Spectrum>(new BlackBodySpectrum(6500, 0.1))));
    fog_scattering->phase_function = ref<PhaseFunction>(new MieCumulusPhaseFunction());
    fog->subsurface_scattering = fog_scattering;
    addMedium(root, fog);

    Reference<BasicMedium> smoke(new BasicMedium());
    smoke->name = "smoke";
    smoke->absorption_coefficient = ref<VolumeParam>(
        new ConstantVolumeParam(ref<Spectrum>(new RGBSpectrum(0.1, 0.2, 0.3, 2.2))));
    Reference<SubsurfaceScattering> smoke_scattering(new SubsurfaceScattering());
    smoke_scattering->scattering_coefficient =
        ref<VolumeParam>(new ConstantVolumeParam(uniform(0.5)));
    smoke_scattering->phase_function = ref<PhaseFunction>(new UniformPhaseFunction());
    smoke->subsurface_scattering = smoke_scattering;
    addMedium(root, smoke);

    // From here on come the media of other classes, each with a few members moved from their
    // constructor values. Each still needs a name, since addMedium() copies it to the node.
    Reference<Dermis> dermis(new Dermis());
    dermis->name = "dermis";
    dermis->hemoglobin_fraction = 0.02;
    addMedium(root, dermis);
    Reference<Epidermis> epidermis(new Epidermis());
    epidermis->name = "epidermis";
    epidermis->melanin_fraction = 0.1;
    epidermis->melanin_type_blend = 0.6;
    addMedium(root, epidermis);
    Reference<Atmosphere> air(new Atmosphere());
    air->name = "air";
    air->center[2] = -6.371e6;
    air->turbidity = 2.2;
    addMedium(root, air);
    return water_uid;
}

// Puts a material into a node and adds the node. The name is written to the material itself as
// well as to the node, so one material passed in twice would end up with the second name in both
// places. The typed node is returned so that callers can take its UID or link to it directly.
Reference<SceneNodeMaterial> addMaterial(SceneNodeRoot& root, const Reference<Material>& m,
                                         const char* name)
{
    m->name = name;
    Reference<SceneNodeMaterial> n(new SceneNodeMaterial());
    n->setName(String(name));
    n->material = m;
    root.addNode(n);
    return n;
}

struct Materials
{
    // The index is the slot number: 0 is walls and 1 is metal. The compound materials, the models
    // and the shapes also pick their materials by these positions, so the order of the two
    // push_back calls in addMaterials() matters.
    Vector<SceneNodeRef> used; // the mesh's two slots
    SceneNodeRef light;
};

// Adds the materials in order of dependency: walls and metal come first, because blend, sum,
// coating and leaf take their UIDs. medium_uid is stored as a bare number here and becomes a link
// only when the file is read back.
Materials addMaterials(SceneNodeRoot& root, const GraphBuilder& g, SceneNodeUID medium_uid)
{
    Materials out;

    Reference<DiffuseMaterial> walls(new DiffuseMaterial());
    walls->albedo = wdp(ref<Spectrum>(new RGBSpectrum(0.8, 0.5, 0.1, 2.2)));
    // Held by its concrete type because the texture member belongs to that class; the assignment
    // to walls->bump then converts it to the base. The other texture parameters are built in the
    // same way.
    Reference<TextureDisplacementParam> bump(new TextureDisplacementParam());
    bump->texture = g.texture("tex/bump.png", 0);
    walls->bump = bump;
    walls->displacement =
        ref<DisplacementParam>(new ShaderDisplacementParam(g.shader("def disp() : 0.1")));
    // The two emission channels get different kinds of spectrum, black body and peak, so a reader
    // that mixed up the channels would change the file.
    walls->base_emission = wdp(ref<Spectrum>(new BlackBodySpectrum(3000, 2)));
    walls->emission = wdp(ref<Spectrum>(new PeakSpectrum(500e-9, 20e-9, 1, 0)));
    Reference<TextureVec3Param> normal(new TextureVec3Param());
    normal->texture = g.plainTexture("tex/normal.png");
    walls->normal_map = normal;
    walls->shared_shader_info = g.shader("def shared() : 0");
    walls->layer = 2;
    walls->random_triangle_colours = true;
    walls->shadow_catcher = true;
    walls->delta_emission = true;
    walls->backface_emit = true;
    walls->emission_sampling_factor = 0.25;
    Reference<SceneNodeMaterial> walls_node = addMaterial(root, walls, "walls");
    // Slot 0.
    out.used.push_back(walls_node);

    Reference<DiffuseTransmitter> paper(new DiffuseTransmitter());
    Reference<TextureWavelengthDependentParam> paper_albedo(new TextureWavelengthDependentParam());
    paper_albedo->texture = g.texture("tex/paper.png", 1);
    paper->albedo = paper_albedo;
    paper->internal_medium_uid = medium_uid;
    Reference<ShaderVec3Param> shader_normal(
        new ShaderVec3Param(g.shader("def normal() vec3 : vec3(0, 0, 1)")));
    paper->normal_map = shader_normal;
    addMaterial(root, paper, "paper");

    // Mixes the forms a channel can take: a shader for the diffuse albedo, constants for
    // reflectivity and roughness, and a texture for the Fresnel scale.
    Reference<PhongMaterial> metal(new PhongMaterial());
    metal->diffuse_albedo = ref<WavelengthDependentParam>(
        new ShaderWavelengthDependentParam(g.shader("def albedo() : 0.5")));
    metal->specular_reflectivity = wdp(uniform(0.9));
    metal->roughness = wip(0.2);
    Reference<TextureWavelengthIndependentParam> fresnel(new TextureWavelengthIndependentParam());
    // Generator 2 is the spherical environment form. With 0 on the bump texture and 1 on the
    // paper, all three generators are in the graph.
    fresnel->texture = g.texture("tex/fresnel.png", 2);
    metal->fresnel_scale = fresnel;
    metal->ior = 2.5;
    metal->nk_data = g.path("nk/Cu.nk");
    // Slot 1, which the compounds below read as out.used[1]; it has to be filled before they are
    // built.
    out.used.push_back(addMaterial(root, metal, "metal"));

    // The counterpart of metal: that one sets roughness and leaves exponent alone, while this one
    // sets exponent and leaves roughness alone.
    Reference<PhongMaterial> plastic(new PhongMaterial());
    plastic->diffuse_albedo = wdp(uniform(0.1));
    plastic->exponent = ref<WavelengthIndependentParam>(
        new ShaderWavelengthIndependentParam(g.shader("def exponent() : 100.0")));
    addMaterial(root, plastic, "plastic");

    Reference<SpecularMaterial> glass(new SpecularMaterial());
    glass->internal_medium_uid = medium_uid;
    glass->transparent = false;
    glass->absorption_layer_transmittance = wdp(uniform(0.95));
    glass->arch_glass = true;
    glass->single_face = true;
    // One table object serves all three coefficients of the glass. Two rows by two columns need
    // four values, which the loop below supplies; a change to the dimensions has to go with a
    // change to that list.
    Reference<TabulatedSpectralData> table(new TabulatedSpectralData());
    table->start_wavelength = 0.3e-6;
    table->end_wavelength = 0.9e-6;
    table->num_rows = 2;
    table->num_columns = 2;
    for (double x : {0.1, 0.2, 0.3, 0.4})
        table->values.push_back(x);
    glass->tabulated_external_reflection_coefficient = table;
    glass->tabulated_internal_reflection_coefficient = table;
    glass->tabulated_transmission_coefficient = table;
    glass->private_data = "c2VjcmV0";
    addMaterial(root, glass, "glass");

    Reference<NullMaterial> nothing(new NullMaterial());
    nothing->emission = wdp(uniform(0.5));
    nothing->layer = 1;
    addMaterial(root, nothing, "nothing");

    Reference<GlossyTransparent> frosted(new GlossyTransparent());
    frosted->roughness = wip(0.3);
    frosted->internal_medium_uid = medium_uid;
    frosted->absorption_layer_transmittance = wdp(uniform(0.9));
    addMaterial(root, frosted, "frosted");

    // Frosted sets a constant roughness, etched a textured exponent, so both ways of giving the
    // gloss are written for this class too.
    Reference<GlossyTransparent> etched(new GlossyTransparent());
    Reference<TextureWavelengthIndependentParam> etched_exponent(
        new TextureWavelengthIndependentParam());
    etched_exponent->texture = g.plainTexture("tex/etched.png");
    etched->exponent = etched_exponent;
    etched->internal_medium_uid = medium_uid;
    addMaterial(root, etched, "etched");

    Reference<OrenNayarMaterial> clay(new OrenNayarMaterial());
    clay->albedo = wdp(uniform(0.6));
    clay->sigma = wip(0.35);
    // The name contains the characters that XML reserves. They have to be escaped on writing and
    // restored on reading, or the file would not parse or the name would change.
    addMaterial(root, clay, "clay <rough> & \"matte\"");

    // The spaces at both ends are the point of this name: a reader that trimmed it would make the
    // second file differ from the first.
    addMaterial(root, ref<Material>(new ExitPortalMaterial()), "  portal  ");

    // Zero albedo with a black body emission. It is returned apart from the two slots because the
    // lamp's profile and emission scales refer to it.
    Reference<DiffuseMaterial> light(new DiffuseMaterial());
    light->albedo = wdp(uniform(0));
    light->emission = wdp(ref<Spectrum>(new BlackBodySpectrum(2700, 1)));
    out.light = addMaterial(root, light, "light");

    Reference<BlendMaterial> blend(new BlendMaterial());
    blend->a_mat_uid = walls_node->getUID();
    blend->b_mat_uid = out.used[1]->getUID();
    // The blend weight is a displacement parameter, so the same class that carries the bump
    // texture serves here as a mask.
    Reference<TextureDisplacementParam> weight(new TextureDisplacementParam());
    weight->texture = g.plainTexture("tex/blend.png");
    blend->blend = weight;
    blend->step_blend = true;
    addMaterial(root, blend, "blend");
    Reference<SumMaterial> sum(new SumMaterial());
    // Linked components, where the other compounds hold only UIDs.
    sum->mat_uids.push_back(walls_node->getUID());
    // mat_uids, mat_nodes and weights run in parallel: entry i of each describes one component, so
    // a component means one push to all three.
    sum->mat_nodes.push_back(walls_node);
    sum->weights.push_back(dp(0.25));
    sum->mat_uids.push_back(out.used[1]->getUID());
    // The slots hold base-class references while mat_nodes wants material nodes, hence the
    // downcast; walls_node above already has the right type.
    sum->mat_nodes.push_back(out.used[1].downcast<SceneNodeMaterial>());
    sum->weights.push_back(
        ref<DisplacementParam>(new ShaderDisplacementParam(g.shader("def w() : 0.75"))));
    addMaterial(root, sum, "sum");
    Reference<CoatingMaterial> coating(new CoatingMaterial());
    coating->absorption = wdp(uniform(0.1));
    coating->thickness = wip(1e-4);
    coating->roughness = wip(0.05);
    coating->fresnel_scale = wip(0.9);
    coating->ior = 1.6;
    coating->interference = true;
    // Metal is the layer beneath. Just its UID is stored, and loadDependencies() has to find the
    // node after reading.
    coating->substrate_material_uid = out.used[1]->getUID();
    addMaterial(root, coating, "coating");
    Reference<DoubleSidedThinMaterial> leaf(new DoubleSidedThinMaterial());
    leaf->front_material_uid = walls_node->getUID();
    leaf->back_material_uid = out.used[1]->getUID();
    // The front and back values differ in pairs, roughness 0.3 against 0.4 and Fresnel scale 0.8
    // against 0.7, so a mix-up of the two sides would show.
    leaf->r_f = wip(0.04);
    leaf->transmittance = wdp(uniform(0.5));
    leaf->front_roughness = wip(0.3);
    leaf->back_roughness = wip(0.4);
    leaf->front_fresnel_scale = wip(0.8);
    leaf->back_fresnel_scale = wip(0.7);
    leaf->ior = 1.45;
    addMaterial(root, leaf, "leaf");
    Reference<MeasuredMaterial> measured(new MeasuredMaterial());
    measured->path = g.path("brdf/velvet.binary");
    addMaterial(root, measured, "velvet");
    Reference<FastSSSMaterial> skin(new FastSSSMaterial());
    skin->internal_medium_uid = medium_uid;
    skin->albedo = wdp(uniform(0.7));
    skin->roughness = wip(0.4);
    skin->fresnel_scale = wip(0.95);
    addMaterial(root, skin, "skin");
    // Left as constructed; the background settings carry another material of this class with many
    // members set.
    addMaterial(root, ref<Material>(new SunSkyMaterial()), "sky");
    return out;
}

// Two triangles and a quad with normals and one UV set, in two material slots.
SceneNodeRef addMesh(SceneNodeRoot& root)
{
    Reference<Mesh> mesh(new Mesh());
    // The order of these calls numbers the slots: walls is 0 and metal is 1, matching the last
    // argument of addTriangle() and addQuad() below and the order of Materials::used.
    mesh->addMaterialUsed("walls");
    mesh->addMaterialUsed("metal");
    // Set before the first UVs go in; each vertex then gets one pair.
    mesh->setMaxNumTexcoordSets(1);
    // Vertices 0 to 3 are the corners of a unit square at z = 0, and 4 and 5 lie one unit above
    // vertices 0 and 1.
    const float p[6][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}};
    for (const auto& v : p)
    {
        mesh->addVertexWithNormal(Vec3f(v[0], v[1], v[2]), Vec3f(0, 0, 1));
        // Halves and quarters are exact in binary: vertex 2 at (1, 1, 0) gets (0.5, 0.25), so no
        // rounding enters through the UVs.
        const Vec2f uv(v[0] * 0.5f, v[1] * 0.25f);
        mesh->addUVs(&uv, 1);
    }
    const uint32_t t0[3] = {0, 1, 2};
    const uint32_t t1[3] = {0, 4, 5};
    // The same index array is passed twice, for positions and for UVs. That fits because each
    // vertex was added with exactly one UV pair, so both lists have the same numbering.
    mesh->addTriangle(t0, t0, 0);
    mesh->addTriangle(t1, t1, 1);
    // The quad spans the whole square and the first triangle covers half of it. The overlap does
    // not matter, since nothing is rendered.
    const uint32_t q[4] = {0, 1, 2, 3};
    mesh->addQuad(q, q, 1);
    // Called once the last face is in and before the mesh is handed to its node.
    mesh->endOfModel();

    Reference<SceneNodeMesh> n(new SceneNodeMesh());
    n->setName("tiles");
    n->mesh = mesh;
    n->normal_smoothing = true;
    n->max_num_subdivisions = 3;
    n->num_smoothings = 1;
    n->subdivide_pixel_threshold = 2.5;
    n->subdivision_smoothing = false;
    n->subdivide_curvature_threshold = 0.1;
    n->view_dependent_subdivision = true;
    n->displacement_error_threshold = 0.01;
    root.addNode(n);
    return n;
}

// The first model carries key frames, profiles and scales; the second a plain position.
Vector<SceneNodeRef> addModels(SceneNodeRoot& root, const GraphBuilder& g, const SceneNodeRef& mesh,
                               const Materials& mats)
{
    // The order of the result is relied on: addShapes() takes entry 0, the lamp, as the scattered
    // prototype and entry 1, the floor, as the scatter target.
    Vector<SceneNodeRef> out;
    Reference<SceneNodeModel> lamp(new SceneNodeModel());
    lamp->setName("lamp");
    lamp->rotation = new MatrixRotation(0, -1, 0, 1, 0, 0, 0, 0, 1);
    lamp->scale = 0.5;
    lamp->invisible_to_camera = true;
    KeyFrame k0;
    k0.pos = Vec3d(0, 0, 2);
    // Starting from the identity, element 0 becomes 2, which stretches x alone. The second key
    // frame leaves S as constructed, so the list holds a frame with such a matrix and one without.
    k0.S = Matrix3d::identity();
    k0.S.e[0] = 2;
    KeyFrame k1;
    k1.time = 0.5;
    k1.pos = Vec3d(0, 1, 2);
    k1.axis = Vec3d(1, 0, 0);
    k1.angle = 0.25;
    lamp->keyframes.push_back(k0);
    lamp->keyframes.push_back(k1);
    lamp->setGeometry(mesh);
    // The mesh names walls for slot 0, but this model puts the light there. The materials belong
    // to the model, which is how lamp and floor share one mesh and still look different.
    lamp->setMaterial(0, mats.light);
    lamp->setMaterial(1, mats.used[1]);
    Reference<IESProfile> ies(new IESProfile());
    ies->path = g.path("ies/spot.ies");
    ies->setMaterial(mats.light);
    lamp->ies_profiles.push_back(ies);
    Vector<Reference<EmissionScale>> scales;
    const int32_t measures[4] = {EmissionScale::LuminousFlux, EmissionScale::LuminousIntensity,
                                 EmissionScale::Luminance, EmissionScale::LuminousEmittance};
    // One scale for each measure, all on the same material. The value is 100 plus the enumerator,
    // so the entries differ in value as well as in measure and a change of order would be visible.
    for (int32_t m : measures)
    {
        Reference<EmissionScale> e(new EmissionScale());
        e->measure = m;
        e->value = 100.0 + m;
        e->setMaterial(mats.light);
        scales.push_back(e);
    }
    lamp->setEmissionScales(scales);
    root.addNode(lamp);
    out.push_back(lamp);

    Reference<SceneNodeModel> floor(new SceneNodeModel());
    floor->setName("floor");
    // A turn of 0 about z, so the model has a rotation that changes nothing; the lamp uses the
    // matrix form instead.
    floor->rotation = new AxisRotation(0, 0, 1, 0);
    KeyFrame at;
    at.pos = Vec3d(-1, 2.5, 0);
    floor->keyframes.push_back(at);
    floor->setGeometry(mesh);
    floor->setMaterial(0, mats.used[0]);
    floor->setMaterial(1, mats.used[1]);
    root.addNode(floor);
    out.push_back(floor);
    return out;
}

// Has to run after the materials, the mesh and the models are in the graph, because the scatter
// and section plane nodes store their UIDs.
void addShapes(SceneNodeRoot& root, const GraphBuilder& g, const Materials& mats,
               const Vector<SceneNodeRef>& models, const SceneNodeRef& mesh)
{
    Reference<SceneNodeSphere> ball(new SceneNodeSphere());
    ball->setName("ball");
    ball->radius = 0.75;
    ball->setMaterial(mats.used[1]);
    KeyFrame k0;
    k0.pos = Vec3d(1, 1, 1);
    KeyFrame k1;
    k1.time = 1;
    k1.pos = Vec3d(2, 1, 1);
    k1.axis = Vec3d(0, 1, 0);
    k1.angle = 0.5;
    ball->keyframes.push_back(k0);
    ball->keyframes.push_back(k1);
    root.addNode(ball);

    // Kept sparse beside the ball: no name, the constructor's radius and a single key frame.
    Reference<SceneNodeSphere> pebble(new SceneNodeSphere());
    pebble->setMaterial(mats.used[0]);
    KeyFrame at;
    at.pos = Vec3d(0, 0, 0.1);
    pebble->keyframes.push_back(at);
    root.addNode(pebble);
    Reference<SceneNodeParametricSurface> surface(new SceneNodeParametricSurface());
    surface->setName("wave");
    // Besides < and &&, the text holds the sequence that ends a CDATA section. A writer that put
    // the shader into CDATA without splitting the text there would cut it short and break the
    // file.
    surface->shader = "def eval(vec3 pos) float : x < y && z ]]> w";
    surface->num_u = 4;
    surface->num_v = 5;
    surface->num_surfaces = 2;
    root.addNode(surface);
    Reference<SceneNodeDisplacedQuad> quad(new SceneNodeDisplacedQuad());
    quad->setName("terrain");
    quad->shader = g.shader("def displace() : 1 < 2");
    // 2.1f has no exact binary form; widened to a double it is about 2.0999999046. The digits
    // written must read back to that same value.
    quad->x_span = 2.1f;
    quad->y_span = 3.3f;
    root.addNode(quad);
    Reference<SceneNodeScatter> grass(new SceneNodeScatter());
    grass->setName("grass");
    grass->shader = g.shader("def density() : 0.5");
    // The two groups show the two ways of naming what is scattered: the first points at a whole
    // model, the second at a geometry together with a list of materials.
    ProtoObjectGroup by_model;
    by_model.prototype_object_uid = models[0]->getUID();
    by_model.weight = 2;
    by_model.transform = new AxisRotation(0, 0, 1, 1.5);
    ProtoObjectGroup by_geometry;
    by_geometry.geometry_uid = mesh->getUID();
    // Two materials, in the slot order of the mesh, because this group bypasses the models and so
    // gets no materials from them.
    by_geometry.material_uids.push_back(mats.used[0]->getUID());
    by_geometry.material_uids.push_back(mats.used[1]->getUID());
    grass->proto_object_groups.push_back(by_model);
    grass->proto_object_groups.push_back(by_geometry);
    grass->target_object_uid = models[1]->getUID();
    grass->density = 40;
    grass->seed = 7;
    grass->view_culling = true;
    grass->orient_normal = true;
    grass->scale_std_dev = 0.2;
    grass->height_std_dev = 0.1;
    grass->evenness = 0.5;
    grass->z_offset = -0.01;
    // The node is added before its UID goes to the walls material below. That material is already
    // in the graph and is changed through the shared reference; the cast holds because used[0]
    // came from addMaterial().
    root.addNode(grass);
    // Written before the scatter node, read back by UID.
    static_cast<SceneNodeMaterial&>(*mats.used[0]).scatter_uids.push_back(grass->getUID());
    // Both switches are turned off and the object list names the two models as the ones to
    // include, so the list is present although the plane is disabled.
    Reference<SceneNodeSectionPlane> cut(new SceneNodeSectionPlane());
    cut->setName("cut");
    cut->point = Vec3d(0, 0, 1);
    cut->normal = Vec3d(0, 0, -1);
    cut->enabled = false;
    cut->cull_geometry = false;
    cut->object_list_type = SceneNodeSectionPlane::Include;
    cut->object_list.push_back(models[0]->getUID());
    cut->object_list.push_back(models[1]->getUID());
    root.addNode(cut);
}

// The metadata texts are chosen for what XML can do to them: spaces at both ends, reserved
// characters, and one that looks like a tag but has to stay text.
void addBackgroundAndMetadata(SceneNodeRoot& root)
{
    Reference<SceneNodeMetaData> meta(new SceneNodeMetaData());
    meta->exporter = "Exporter 1.2";
    meta->author = "  padded  ";
    meta->description = "a < b & c";
    meta->created_date = "2026-12-16";
    meta->platform = "Linux";
    meta->exporter_specific = "<x>";
    meta->scene_name = "every kind";
    meta->note = "note";
    root.addNode(meta);
    Reference<SceneNodeBackgroundSettings> background(new SceneNodeBackgroundSettings());
    Reference<SunSkyMaterial> sky(new SunSkyMaterial());
    sky->name = "sun and sky";
    // The squares add up to 0.04 + 0.09 + 0.81 = 0.94, so this is not a unit vector, and a reader
    // that normalised it would change the second file.
    sky->sundir[0] = 0.2;
    sky->sundir[1] = 0.3;
    sky->sundir[2] = 0.9;
    sky->turbidity = 2.5;
    sky->extra_atmospheric = true;
    sky->enable_sky = false;
    sky->sun_layer = 1;
    sky->sky_layer = 2;
    sky->model = "captured-simulation";
    background->background_material = sky;
    // Unlike the lamp's scales, this one gets no material, since it belongs to the background as a
    // whole.
    Reference<EmissionScale> scale(new EmissionScale());
    scale->measure = EmissionScale::Luminance;
    scale->value = 5000;
    background->emission_scale = scale;
    root.addNode(background);
}

// The order follows the UIDs: media before the materials that contain them, materials and mesh
// before the models, and models before the shapes that refer to them. The settings, cameras, tone
// mapping and background use no other node and could go anywhere.
void buildEveryNodeKind(SceneNodeRoot& root, const GraphBuilder& g)
{
    root.addNode(SceneNodeRef(renderSettings()));
    addCameras(root, g);
    addTonemapping(root, g);
    const SceneNodeUID medium_uid = addMedia(root, g);
    const Materials mats = addMaterials(root, g, medium_uid);
    const SceneNodeRef mesh = addMesh(root);
    const Vector<SceneNodeRef> models = addModels(root, g, mesh, mats);
    addShapes(root, g, mats, models, mesh);
    addBackgroundAndMetadata(root);
}

std::string readFile(const std::string& path)
{
    // Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an
    // empty string here, not an error.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Elements whose presence in the written file shows that each kind, form or variant is in the
// graph.
const char* const WITNESSES[] = {
    // node kinds
    "renderer_settings",
    "camera",
    "tonemapping",
    "medium",
    "material",
    "mesh",
    "model2",
    "sphere",
    "parametric_surface",
    "displaced_quad",
    "scatter",
    "section_plane",
    "metadata",
    "background_settings",
    // material types
    "diffuse",
    "diffuse_transmitter",
    "phong",
    "specular",
    "null_material",
    "glossy_transparent",
    "oren_nayar",
    "exit_portal",
    "blend",
    "sum",
    "coating",
    "double_sided_thin",
    "measured",
    "fast_sss",
    "sunsky",
    "background_material",
    // channels, spectra, textures and shaders
    "constant",
    "texture",
    "shader",
    "shared_shader_info",
    "normal_map",
    "blackbody",
    "peak",
    "rgb",
    "uniform",
    "regular_tabulated",
    "tabulated_external_reflection_coefficient",
    "uv",
    "spherical",
    "spherical_environment",
    "real",
    "int",
    "colour3",
    "include",
    // media
    "basic",
    "dermis",
    "epidermis",
    "atmosphere",
    "voxel",
    "henyey_greenstein",
    "mie_cumulus",
    // camera, tone mapping and settings
    "circular",
    "generated",
    "image",
    "obstacle_map",
    "linear",
    "reinhard",
    "filmic",
    "mn_cubic",
    "xyz",
    "layer_setting",
    "render_region",
    "white_point",
    "curve1d",
    // placement and lights
    "keyframe",
    "rotation",
    "ies_profile",
    "emission_scale",
    "proto_object_group",
    "object_list",
};

// Gathers the element names without regard to their parents, so a name counts wherever it occurs.
// It is a set, so a lookup with count() gives 0 or 1 however often the element appears.
std::set<std::string> elementNames(const std::string& text)
{
    pugi::xml_document doc;
    std::set<std::string> names;
    // Text that does not parse gives an empty set, and the caller then reports each expected name
    // as missing.
    if (!doc.load_string(text.c_str()))
        return names;
    // A local struct cannot reach the variables around it, so the result set is handed in through
    // a pointer before the traversal starts.
    struct Collect : pugi::xml_tree_walker
    {
        std::set<std::string>* names;
        bool for_each(pugi::xml_node& n) override
        {
            if (n.type() == pugi::node_element)
                names->insert(n.name());
            // Returning true keeps the walk going; false would stop it at this node.
            return true;
        }
    } walker;
    walker.names = &names;
    doc.traverse(walker);
    return names;
}

// An internal medium is optional where a type allows none.
template <class M> bool boundOrNone(const M& m)
{
    // Of the materials of kind specular, one with water's UID passes only when linking has filled
    // medium_node, while one with NO_UID asks for no medium and passes as it is.
    return m.internal_medium_uid == NO_UID || m.medium_node.nonNull();
}

// Every reference of the read graph that linking left unbound, one line each.
std::string unboundReferences(const SceneNodeRoot& root)
{
    std::string out;
    // Appends one line with the node's name and the part that is missing. For a node without a
    // name the line starts with the colon, as in ": material".
    auto check = [&out](bool bound, const SceneNode& n, const char* what)
    {
        if (!bound)
            out += n.getName().toStdString() + ": " + what + "\n";
    };
    for (const SceneNodeRef& node : root.nodes)
    {
        const SceneNode& n = *node;
        // getType() decides which cast follows, so a node kind added here needs the class that
        // reports that type.
        switch (n.getType())
        {
        case SceneNodeType::Model:
        {
            const SceneNodeModel& m = static_cast<const SceneNodeModel&>(n);
            check(m.geometry.nonNull(), n, "geometry");
            // The counts are compared first because the loop below looks only at the entries that
            // exist: a list that came back too short would pass it without a null in sight.
            check(m.materials.size() == m.material_uids.size(), n, "material slots");
            for (const SceneNodeRef& mat : m.materials)
                check(mat.nonNull(), n, "material");
            for (const Reference<IESProfile>& p : m.ies_profiles)
                check(p->material.nonNull(), n, "IES profile material");
            for (const Reference<EmissionScale>& e : m.emission_scales)
                check(e->material.nonNull(), n, "emission scale material");
            break;
        }
        case SceneNodeType::Sphere:
            check(static_cast<const SceneNodeSphere&>(n).material.nonNull(), n, "material");
            break;
        case SceneNodeType::Scatter:
        {
            const SceneNodeScatter& sc = static_cast<const SceneNodeScatter&>(n);
            check(sc.target_object.nonNull(), n, "target object");
            // Only groups without a prototype have to bring geometry and materials of their own,
            // such as the second group of the grass node.
            for (const ProtoObjectGroup& g : sc.proto_object_groups)
                if (g.prototype_object_uid == NO_UID)
                {
                    check(g.geometry.nonNull(), n, "group geometry");
                    check(g.materials.size() == g.material_uids.size(), n, "group materials");
                }
            break;
        }
        case SceneNodeType::Material:
        {
            const SceneNodeMaterial& holder = static_cast<const SceneNodeMaterial&>(n);
            // The material holds both the UIDs as read and the nodes found for them; equal counts
            // mean that each UID led to an entry.
            check(holder.scatterNodes.size() == holder.scatter_uids.size(), n, "scatter nodes");
            // Used below without a null test, so a material node that is read back has to hold a
            // material.
            const Material* m = holder.material.getPointer();
            switch (m->getType())
            {
            case Material::Blend:
                check(static_cast<const BlendMaterial*>(m)->a_node.nonNull(), n, "a");
                check(static_cast<const BlendMaterial*>(m)->b_node.nonNull(), n, "b");
                break;
            case Material::Sum:
                for (const Reference<SceneNodeMaterial>& c :
                     static_cast<const SumMaterial*>(m)->mat_nodes)
                    check(c.nonNull(), n, "component");
                break;
            case Material::Coating:
                check(static_cast<const CoatingMaterial*>(m)->substrate_node.nonNull(), n,
                      "substrate");
                break;
            case Material::DoubleSidedThin:
                check(static_cast<const DoubleSidedThinMaterial*>(m)->front_node.nonNull(), n,
                      "front");
                check(static_cast<const DoubleSidedThinMaterial*>(m)->back_node.nonNull(), n,
                      "back");
                break;
            // For this type and the three after it the medium is optional, hence boundOrNone() and
            // not a plain null test.
            case Material::DiffuseTransmitterType:
                check(boundOrNone(*static_cast<const DiffuseTransmitter*>(m)), n, "medium");
                break;
            case Material::Specular:
                check(boundOrNone(*static_cast<const SpecularMaterial*>(m)), n, "medium");
                break;
            case Material::GlossyTransparentType:
                check(boundOrNone(*static_cast<const GlossyTransparent*>(m)), n, "medium");
                break;
            case Material::FastSSS:
                check(boundOrNone(*static_cast<const FastSSSMaterial*>(m)), n, "medium");
                break;
            default:
                break;
            }
            break;
        }
        default:
            break;
        }
    }
    // An empty result means nothing was found unbound; roundTrip() compares it with "", so a
    // failure prints the whole list.
    return out;
}

// The scratch folder goes with the test: after a failure its files are kept for a look.
struct KeepOnFailure
{
    // Keeps a reference, so the folder has to outlive this object. roundTrip() declares it right
    // after the ScratchDir, and since locals are destroyed in reverse order, the copy is made
    // before the folder goes.
    explicit KeepOnFailure(const ExternalTool::ScratchDir& d) : dir(d) {}
    // Doing this in the destructor covers the early returns of roundTrip() as well as its normal
    // end.
    ~KeepOnFailure()
    {
        // HasFailure() speaks for the whole running test, not for one round trip: in the filter
        // test, once one case has failed, the later cases keep their folders too.
        if (!::testing::Test::HasFailure())
            return;
        // mkdtemp() replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal. When it fails it returns null and no copy is made.
        char kept[] = "/tmp/vestra_roundtrip_XXXXXX";
        if (mkdtemp(kept))
        {
            // The trailing "/." copies the contents of the folder, hidden files included, into the
            // new directory instead of nesting the folder inside it.
            ExternalTool::run("cp -r '" + dir.path() + "/.' '" + kept + "'");
            // The test has failed already at this point; this adds the location to its output.
            ADD_FAILURE() << "the files named above are kept in " << kept;
        }
    }
    const ExternalTool::ScratchDir& dir;
};

// The writer's failure text, or "" when the file was written.
std::string writeError(SceneNodeRoot& root, const std::string& path)
{
    // Turns the exception into text so that both callers can add which of the two writes failed.
    // Exceptions of other types pass through.
    try
    {
        root.writeSceneFile(String(path), false, nullptr);
    }
    catch (const VestraException& e)
    {
        return e.what();
    }
    return "";
}

// Writes the graph the builder makes, reads it back, links it and writes it again; failures
// name the files, which are kept after a failure. Returns the first file's text.
std::string roundTrip(const std::function<void(SceneNodeRoot&, const GraphBuilder&)>& build)
{
    ExternalTool::ScratchDir dir;
    const KeepOnFailure keep(dir);
    // A folder with its own small settings file goes to the parser beside the scene folder. It has
    // to exist before inifile.xml is written into it.
    const std::string settings_dir = dir.file("settings");
    EXPECT_EQ(0, ExternalTool::run("mkdir '" + settings_dir + "'").exit_status);
    dir.write("settings/inifile.xml", "<config><renderer_settings/></config>");
    const GraphBuilder g(dir.path());

    SceneNodeRootRef built(new SceneNodeRoot());
    build(*built, g);
    // Both writes go to this one path, so whatever the writer derives from the scene's own
    // location is the same in both. The text is therefore copied aside after each write.
    const std::string scene = dir.file("scene.vrs");
    const std::string write_error = writeError(*built, scene);
    if (!write_error.empty())
    {
        ADD_FAILURE() << "writing the built graph: " << write_error;
        return "";
    }
    const std::string first = readFile(scene);
    // Taken before the second write, which overwrites scene.vrs. The messages name this copy
    // because it still holds what was read.
    const std::string first_copy = dir.write("first.vrs", first);

    // Declared outside the try block because its warnings are read after parsing and linking are
    // done.
    SceneParser parser;
    SceneNodeRootRef back;
    try
    {
        back = parser.parseSceneFile(String(scene), {String(dir.path()), String(settings_dir)},
                                     String());
        // Parsing gives a graph that refers by UID; this call links it. It has to come before
        // unboundReferences(), which looks at the links.
        back->loadDependencies(String(scene));
    }
    catch (const SceneParserExcep& e)
    {
        // The two handlers give different words to the message: the parser's own exception is
        // reported as reading, another VestraException as linking. In both cases there is no graph
        // to write again, so the function ends here.
        ADD_FAILURE() << "reading " << first_copy << ": " << e.what();
        return first;
    }
    catch (const VestraException& e)
    {
        ADD_FAILURE() << "linking " << first_copy << ": " << e.what();
        return first;
    }
    std::string warnings;
    // Joined into one string so that the comparison with "" prints all the warnings at once.
    for (const String& w : parser.getWarnings())
        warnings += w.toStdString() + "\n";
    // An EXPECT, so the run goes on: the comparison of the files may show the cause of the
    // warning.
    EXPECT_EQ(warnings, "") << "reading " << first_copy;
    EXPECT_EQ(unboundReferences(*back), "") << "linking " << first_copy;

    // Writes the graph that was read, not the built one, so a value lost in reading is missing
    // from the second file.
    const std::string rewrite_error = writeError(*back, scene);
    if (!rewrite_error.empty())
    {
        ADD_FAILURE() << "writing the graph read from " << first_copy << ": " << rewrite_error;
        return first;
    }
    const std::string second_copy = dir.write("second.vrs", readFile(scene));
    // cmp exits with 1 when the files differ and 2 when it cannot read one, and both count as a
    // failure. Its error output is merged in so that the message shows the reason.
    const auto cmp = ExternalTool::run("cmp '" + first_copy + "' '" + second_copy + "' 2>&1");
    if (cmp.exit_status != 0)
    {
        // Two views of one difference: the canonical form evens out attribute order and quoting,
        // so its diff shows changes of content, while the byte diff also shows layout. The
        // semicolon lets the second run even when xmllint fails.
        const auto diff = ExternalTool::run(
            "cd '" + dir.path() + "' && xmllint --c14n first.vrs > a.c14n && xmllint --c14n " +
            "second.vrs > b.c14n && echo 'canonical XML:' && diff a.c14n b.c14n 2>&1; "
            "echo 'bytes:' && diff first.vrs second.vrs 2>&1");
        ADD_FAILURE() << "written " << first_copy << ", read and written again " << second_copy
                      << " differ: " << cmp.output << diff.output;
    }
    return first;
}

TEST(SceneFileRoundTripTest, EveryNodeKindReadsBackToTheSameBytesWithoutWarnings)
{
    // When writing failed this is an empty string, and the loop below then also reports each name
    // as missing.
    const std::string first = roundTrip(buildEveryNodeKind);

    // The file really holds every kind: one element standing for each.
    const std::set<std::string> tags = elementNames(first);
    // One expectation per name, so a single run lists all the kinds that are absent.
    for (const char* tag : WITNESSES)
        EXPECT_EQ(tags.count(tag), 1u) << "no <" << tag << ">";
}

// Nodes and materials as their constructors make them, with only what a file cannot do
// without (a mesh, a model's rotation, the references a reader requires): the writers leave
// out what equals the format's defaults, so a constructor default that differs from a
// reader's default must still be written.
void buildDefaultNodes(SceneNodeRoot& root, const GraphBuilder& g)
{
    root.addNode(SceneNodeRef(SceneNodeRenderSettings::getDefaults()));
    root.addNode(SceneNodeRef(new SceneNodeCamera()));
    root.addNode(SceneNodeRef(new SceneNodeTonemapping(1.0)));
    Reference<SceneNodeMedium> medium(new SceneNodeMedium());
    root.addNode(medium);
    const SceneNodeUID medium_uid = medium->getUID();

    // The one target for all references to a material in this graph: the compounds, the model and
    // the sphere use it.
    Reference<SceneNodeMaterial> plain(new SceneNodeMaterial());
    root.addNode(plain);
    const SceneNodeUID plain_uid = plain->getUID();
    Vector<Reference<Material>> materials;
    materials.push_back(ref<Material>(new DiffuseMaterial()));
    // No medium is set here, nor on the FastSSSMaterial below, which tests the case where the UID
    // stays as constructed. The specular and glossy materials are given one.
    Reference<DiffuseTransmitter> transmitter(new DiffuseTransmitter());
    materials.push_back(transmitter);
    materials.push_back(ref<Material>(new PhongMaterial()));
    Reference<SpecularMaterial> specular(new SpecularMaterial());
    specular->internal_medium_uid = medium_uid;
    materials.push_back(specular);
    materials.push_back(ref<Material>(new NullMaterial()));
    Reference<GlossyTransparent> glossy(new GlossyTransparent());
    glossy->internal_medium_uid = medium_uid;
    materials.push_back(glossy);
    materials.push_back(ref<Material>(new OrenNayarMaterial()));
    materials.push_back(ref<Material>(new ExitPortalMaterial()));
    Reference<BlendMaterial> blend(new BlendMaterial());
    // Both sides name the same material, so one UID is referred to twice from a single node.
    blend->a_mat_uid = plain_uid;
    blend->b_mat_uid = plain_uid;
    materials.push_back(blend);
    // A sum without components, so its lists go through the file empty.
    materials.push_back(ref<Material>(new SumMaterial()));
    materials.push_back(ref<Material>(new SunSkyMaterial()));
    Reference<CoatingMaterial> coating(new CoatingMaterial());
    coating->substrate_material_uid = plain_uid;
    coating->thickness = wip(1e-5); // none by default, and required
    materials.push_back(coating);
    Reference<DoubleSidedThinMaterial> thin(new DoubleSidedThinMaterial());
    thin->front_material_uid = plain_uid;
    thin->back_material_uid = plain_uid;
    // None by default, and required.
    thin->r_f = wip(0.04);
    thin->transmittance = wdp(uniform(0.5));
    thin->front_roughness = wip(0.3);
    thin->back_roughness = wip(0.3);
    materials.push_back(thin);
    Reference<MeasuredMaterial> measured(new MeasuredMaterial());
    measured->path = g.path("measured.brdf"); // empty would be read as the scene's folder
    materials.push_back(measured);
    materials.push_back(ref<Material>(new FastSSSMaterial()));
    for (const Reference<Material>& m : materials)
    {
        Reference<SceneNodeMaterial> n(new SceneNodeMaterial());
        // The type name goes to the material alone and the node keeps the name its constructor
        // gave it; addMaterial() sets both.
        m->name = m->getTypeName();
        n->material = m;
        root.addNode(n);
    }

    // The smallest mesh with a face: three vertices without normals or UVs, one triangle and one
    // slot.
    Reference<Mesh> mesh(new Mesh());
    mesh->addMaterialUsed("Material");
    for (const Vec3f& v : {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)})
        mesh->addVertex(v);
    const uint32_t tri[3] = {0, 1, 2};
    mesh->addTriangle(tri, tri, 0);
    mesh->endOfModel();
    Reference<SceneNodeMesh> mesh_node(new SceneNodeMesh());
    mesh_node->mesh = mesh;
    root.addNode(mesh_node);

    Reference<SceneNodeModel> model(new SceneNodeModel());
    model->rotation = new MatrixRotation();
    // Geometry and material are the references a model needs, and slot 0 is the only one this mesh
    // has. No key frame is added, so the position stays as constructed.
    model->setGeometry(mesh_node);
    model->setMaterial(0, plain);
    root.addNode(model);

    Reference<SceneNodeSphere> sphere(new SceneNodeSphere());
    sphere->setMaterial(plain);
    root.addNode(sphere);
    root.addNode(SceneNodeRef(new SceneNodeParametricSurface()));
    Reference<SceneNodeDisplacedQuad> quad(new SceneNodeDisplacedQuad());
    // The quad gets a shader object with no parameters, includes or textures, so empty lists are
    // tested here.
    quad->shader = new ShaderInfo(Vector<Reference<ShaderParam>>(), Vector<String>(),
                                  Vector<Texture>(), String());
    root.addNode(quad);
    Reference<SceneNodeScatter> scatter(new SceneNodeScatter());
    // A target but no prototype groups, so that list is empty when written.
    scatter->target_object_uid = model->getUID();
    root.addNode(scatter);
    root.addNode(SceneNodeRef(new SceneNodeSectionPlane()));
    root.addNode(SceneNodeRef(new SceneNodeMetaData()));
    root.addNode(SceneNodeRef(new SceneNodeBackgroundSettings()));
}

TEST(SceneFileRoundTripTest, NodesWithTheirConstructorDefaultsReadBackToTheSameBytes)
{
    // The returned text is not needed: the comparison, the warnings and the link check all happen
    // inside roundTrip().
    roundTrip(buildDefaultNodes);
}

TEST(SceneFileRoundTripTest, EverySplatAndDownsizeFilterReadsBack)
{
    // The filter pairs the graph of every kind leaves out; one scene each, since a scene has
    // one set of render settings.
    const struct
    {
        // The two filters of a case have nothing to do with each other; pairing them lets three
        // scenes cover three of each.
        SplatFilterRef splat;
        DownsizeFilterRef downsize;
    } cases[] = {
        {new SplatFilterBox(), new DownsizeFilterGaussian()},
        {new SplatFilterFastBox(), new DownsizeFilterSharp()},
        {new SplatFilterRadial(), new DownsizeFilterMNCubic(0.0, 1.0, 1.6)},
    };
    for (const auto& c : cases)
    {
        // Adds the splat filter's type to the failure messages of this pass, since the messages
        // themselves only name files.
        SCOPED_TRACE(c.splat->getType());
        roundTrip(
            [&c](SceneNodeRoot& root, const GraphBuilder&)
            {
                // Fresh defaults for each scene, with just the two filters replaced, so a
                // difference points to them.
                SceneNodeRenderSettingsRef s = SceneNodeRenderSettings::getDefaults();
                s->splat_filter = c.splat;
                s->downsize_filter = c.downsize;
                root.addNode(SceneNodeRef(s));
                root.addNode(SceneNodeRef(new SceneNodeBackgroundSettings()));
            });
    }
}

} // namespace
