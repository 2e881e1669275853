/*
 * Loads API materials through the scene loader and checks what comes back: the engine class, the
 * exact error text of a refused material, and what stays in the loader's caches. Builder functions
 * make materials that are complete or lack one chosen part, and the fixture passes them to
 * getMaterial under a node identifier. Built materials are stored in loader->materials by that
 * identifier, so identifiers and the order of loads within a test matter. Later tests cover alpha
 * cut-outs, reference loops and nesting depth, light layers, encrypted tables, and edits that
 * change parameters in place.
 */
#include "tests/renderer/loader/PrivateDataCipher.h"
#include "tests/renderer/loader/SceneFileSupport.h"
#include "tests/renderer/loader/SceneLoaderTestSupport.h"

#include "foundation/PlatformUtils.h"

#include "api/materials/CompoundMaterials.h"
#include "api/materials/DisplacementParam.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/Medium.h"
#include "api/materials/Spectrum.h"
#include "api/materials/VolumeParam.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/materials/WavelengthIndependentParam.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "graphics/InterpolatedTable2D.h"
#include "renderer/media/Medium.h"
#include "renderer/materials/BlendMaterial.h"
#include "renderer/materials/Coating.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/DiffuseTransmitter.h"
#include "renderer/materials/OrenNayar.h"
#include "renderer/materials/Specular.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"

#include <functional>
#include <string>
#include <vector>

using Vestra::Reference;
using Vestra::SceneLoaderExcep;
using Vestra::String;

namespace
{

typedef Reference<Vestra::Material> ApiMaterial;

// The same value v at every wavelength. Each call makes a new parameter object, so replacing one
// on a material leaves the other materials as they were.
Reference<Vestra::WavelengthDependentParam> colour(double v)
{
    return new Vestra::ConstantWavelengthDependentParam(new Vestra::UniformSpectrum(v));
}

Reference<Vestra::WavelengthIndependentParam> scalar(double v)
{
    return new Vestra::ConstantWavelengthIndependentParam(v);
}

// Blend factors and sum weights take this parameter type, not the one scalar() gives.
Reference<Vestra::DisplacementParam> displace(double v)
{
    return new Vestra::ConstantDisplacementParam(v);
}

// T is deduced from the argument, so the caller keeps a reference to the concrete class and can go
// on to set its own fields. The name matters because it appears in the error texts the tests
// compare.
template <class T> Reference<T> named(T* m, const char* name)
{
    m->name = String(name);
    return Reference<T>(m);
}

// Composite materials name their children through nodes rather than directly. The UID set here is
// the key under which the loader stores the built child, so two different children with one UID in
// the same test would be taken for the same material.
Reference<Vestra::SceneNodeMaterial> node(Vestra::SceneNodeUID uid, const ApiMaterial& m)
{
    Reference<Vestra::SceneNodeMaterial> n(new Vestra::SceneNodeMaterial());
    n->material = m;
    n->setUID(uid);
    return n;
}

// The index of refraction is a parameter because some tests look for it in the engine material:
// the 1.4 given by fastSSS() is read back from the finished coating.
Reference<Vestra::BasicMedium> basicMedium(const char* name, double ior = 1.5)
{
    Reference<Vestra::BasicMedium> m(new Vestra::BasicMedium());
    m->name = String(name);
    m->ior = ior;
    return m;
}

Reference<Vestra::SceneNodeMedium> mediumNode(Vestra::SceneNodeUID uid,
                                              const Reference<Vestra::Medium>& medium)
{
    Reference<Vestra::SceneNodeMedium> n(new Vestra::SceneNodeMedium());
    n->medium = medium;
    n->setUID(uid);
    return n;
}

// An opaque, constant albedo of 0.5, which makes this the usual child that loads without trouble
// and needs no cut-out.
Reference<Vestra::DiffuseMaterial> diffuse(const char* name)
{
    Reference<Vestra::DiffuseMaterial> d = named(new Vestra::DiffuseMaterial(), name);
    d->albedo = colour(0.5);
    return d;
}

// Without roughness the material has neither of the two parameters the loader accepts, and it is
// refused. The failure tests use that form as the child that cannot be built.
Reference<Vestra::PhongMaterial> phong(const char* name, bool with_roughness)
{
    Reference<Vestra::PhongMaterial> p = named(new Vestra::PhongMaterial(), name);
    // Cleared in both forms, so that with_roughness alone decides whether the material can load.
    p->exponent = Reference<Vestra::WavelengthIndependentParam>(); // a default of the class
    if (with_roughness)
        p->roughness = scalar(0.3);
    p->ior = 1.5;
    return p;
}

// Without a medium the loader refuses the material. Each glass names its medium under UID 900,
// with equal content each time, so sharing that identifier within a test does no harm.
Reference<Vestra::SpecularMaterial> glass(const char* name, bool with_medium)
{
    Reference<Vestra::SpecularMaterial> s = named(new Vestra::SpecularMaterial(), name);
    if (with_medium)
        s->medium_node = mediumNode(900, basicMedium("glass"));
    return s;
}

// A null substrate leaves substrate_node unset, which the loader refuses, and substrate_uid is
// then not used.
Reference<Vestra::CoatingMaterial> coating(const char* name, const ApiMaterial& substrate,
                                           Vestra::SceneNodeUID substrate_uid)
{
    Reference<Vestra::CoatingMaterial> c = named(new Vestra::CoatingMaterial(), name);
    c->thickness = scalar(0.001);
    c->roughness = scalar(0.2);
    c->ior = 1.5;
    if (substrate.nonNull())
        c->substrate_node = node(substrate_uid, substrate);
    return c;
}

// The front and back nodes take the identifiers first_uid and first_uid + 1.
Reference<Vestra::DoubleSidedThinMaterial> doubleSidedThin(const char* name, const ApiMaterial& front,
                                                           const ApiMaterial& back,
                                                           Vestra::SceneNodeUID first_uid = 301)
{
    // Every parameter is filled in, so that a test can clear a single one and know which refusal
    // to expect. With the default first_uid the children are 301 and 302; a test that loads two of
    // these with different children has to give the second another first_uid.
    Reference<Vestra::DoubleSidedThinMaterial> d =
        named(new Vestra::DoubleSidedThinMaterial(), name);
    d->front_node = node(first_uid, front);
    d->back_node = node(first_uid + 1, back);
    d->r_f = scalar(0.5);
    d->transmittance = colour(0.5);
    d->front_roughness = scalar(0.3);
    d->back_roughness = scalar(0.3);
    d->front_fresnel_scale = scalar(1);
    d->back_fresnel_scale = scalar(1);
    d->ior = 1.5;
    return d;
}

// A null child leaves its node unset and its UID unused, which gives the blends that lack material
// A or B. The loop tests also start from such a blend and set the open side later.
Reference<Vestra::BlendMaterial> blend(const char* name, const ApiMaterial& a,
                                       Vestra::SceneNodeUID a_uid, const ApiMaterial& b,
                                       Vestra::SceneNodeUID b_uid)
{
    Reference<Vestra::BlendMaterial> m = named(new Vestra::BlendMaterial(), name);
    if (a.nonNull())
        m->a_node = node(a_uid, a);
    if (b.nonNull())
        m->b_node = node(b_uid, b);
    m->blend = displace(0.5);
    return m;
}

// The medium is the one part that can be left out, and the loader then refuses the material. Its
// 1.4 differs from the 1.5 used elsewhere here, so a test can tell that an index came from this
// medium.
Reference<Vestra::FastSSSMaterial> fastSSS(const char* name, bool with_medium)
{
    Reference<Vestra::FastSSSMaterial> f = named(new Vestra::FastSSSMaterial(), name);
    f->roughness = scalar(0.3);
    if (with_medium)
        f->medium_node = mediumNode(901, basicMedium("skin", 1.4));
    return f;
}

// A material of a type code that no builder knows.
class StrangeMaterial : public Vestra::Material
{
public:
    String getTypeName() const override { return String("strange"); }
    // The loader is expected to end with its general "Failed to load material" text for such a
    // code, without the wrapping that names a material type.
    int32_t getType() const override { return 99; }
    void doVisit(Vestra::SceneNodeOperation&, Vestra::SceneNode*) override {}
    void countTextureUses(Vestra::TextureUseMap&) const override {}
    bool hasDisplacement() const override { return false; }
    void writeMembersXML(Vestra::OStream&, uint32_t, Vestra::XMLWriteOptions&) const override {}
};

// The two spaces after "non-null." belong to the loader's text, which is compared whole. For
// example, required("blend", "bw") gives: Parameter 'blend' must be non-null.  (In material 'bw')
std::string required(const char* param, const char* material)
{
    return std::string("Parameter '") + param + "' must be non-null.  (In material '" + material +
           "')";
}

// A full stop is added whatever inner ends with, so they pile up. The missing Phong parameter's
// text ends in one, wrapped once it ends in two, and wrapped again by a coating it ends in three.
// The expected strings rely on this, so it must not be tidied here alone.
std::string wrapped(const char* type, const char* name, const std::string& inner)
{
    return std::string("Error while loading ") + type + " material '" + name + "': " + inner + ".";
}

} // namespace

// Adds two ways to call getMaterial to the shared fixture: loadError for materials that should be
// refused, and load for those that should be built.
class SceneLoaderMaterialsTest : public SceneLoaderFixture
{
protected:
    // Gives the text of the loader's exception. Another exception type is not caught and fails the
    // test, which also checks that lower-level errors have been turned into the loader's own type.
    std::string loadError(const ApiMaterial& m, Vestra::SceneNodeUID uid = 1)
    {
        try
        {
            loader->getMaterial(m.getPointer(), context, uid, true);
        }
        catch (const SceneLoaderExcep& e)
        {
            return e.what();
        }
        // Reached when nothing was thrown, even if the result was null, so a material that loads
        // by mistake shows up as a text mismatch.
        return "no error";
    }

    // Lets exceptions through, so a refusal fails the test. With wrap true, a material that has
    // transparent texels may come back as a blend with a null material instead of its own class;
    // pass false to see the material itself.
    RefPtr<::Material> load(const ApiMaterial& m, Vestra::SceneNodeUID uid = 1, bool wrap = true)
    {
        return loader->getMaterial(m.getPointer(), context, uid, wrap);
    }

    // A UV albedo texture whose first pixel is transparent (alpha 0) and the rest opaque.
    Reference<Vestra::WavelengthDependentParam> partlyTransparentAlbedo()
    {
        // Two by two pixels of four channels take 16 bytes, and the fourth byte, the first pixel's
        // alpha, is the only 0. One such pixel is enough for the loader to cut the material out.
        const std::string path =
            writePNG("cut.png", 2, 2, 4, {90, 90, 90, 0, 90, 90, 90, 255, 90, 90, 90, 255, 90, 90, 90, 255});
        Reference<Vestra::TextureWavelengthDependentParam> p(
            new Vestra::TextureWavelengthDependentParam());
        p->texture = textureRecord(path);
        return p;
    }
};

// Runs one loadable material of each kind through the loader and checks the class, the identifier
// and the cache entry. The kinds that give no engine material are checked at the end by their
// messages.
TEST_F(SceneLoaderMaterialsTest, EveryTypeCodeGivesItsEngineClass)
{
    Reference<Vestra::OrenNayarMaterial> oren = named(new Vestra::OrenNayarMaterial(), "on");
    oren->sigma = scalar(0.3);
    Reference<Vestra::DiffuseTransmitter> transmitter =
        named(new Vestra::DiffuseTransmitter(), "dt");
    Reference<Vestra::GlossyTransparent> glossy = named(new Vestra::GlossyTransparent(), "gt");
    glossy->roughness = scalar(0.2);
    // A glossy transparent material without a medium is refused, so the medium is needed here even
    // though only the type code is checked.
    glossy->medium_node = mediumNode(902, basicMedium("water", 1.33));
    Reference<Vestra::SumMaterial> sum = named(new Vestra::SumMaterial(), "sum");
    sum->mat_nodes.push_back(node(310, diffuse("sum child")));
    sum->weights.push_back(displace(1));
    Reference<Vestra::SpecularMaterial> arch = glass("arch", true);
    // The flag alone turns the result from the specular class into the arch glass class; the API
    // type is the same.
    arch->arch_glass = true;

    struct Case
    {
        ApiMaterial material;
        uint32_t type_code;
    };
    // The API and engine classes do not match one to one. A fast SSS material has no engine class
    // of its own and comes out as a coating, so the coating type code appears twice.
    const std::vector<Case> cases = {
        {blend("b", diffuse("ba"), 320, diffuse("bb"), 321), ::Material::BlendMaterialType},
        {diffuse("d"), ::Material::DiffuseType},
        {transmitter, ::Material::DiffuseTransmitterType},
        {named(new Vestra::NullMaterial(), "n"), ::Material::NullMaterialType},
        {oren, ::Material::OrenNayarType},
        {phong("p", true), ::Material::PhongType},
        {glass("s", true), ::Material::SpecularType},
        {arch, ::Material::ArchGlassType},
        {glossy, ::Material::TranslucentType},
        {named(new Vestra::ExitPortalMaterial(), "portal"), ::Material::ExitPortalMaterialType},
        {sum, ::Material::SumMaterialType},
        {coating("c", diffuse("substrate"), 330), ::Material::CoatingType},
        {doubleSidedThin("dst", diffuse("front"), diffuse("back")),
         ::Material::DoubleSidedThinMaterialType},
        {fastSSS("f", true), ::Material::CoatingType},
    };
    // The 14 cases take the UIDs 11 to 24, clear of the child UIDs from 301 up, so no case finds a
    // child of another under its own identifier.
    Vestra::SceneNodeUID uid = 10;
    for (const Case& c : cases)
    {
        const std::string name = c.material->name.toStdString();
        const RefPtr<::Material> m = load(c.material, ++uid);
        ASSERT_TRUE(m.nonNull()) << name;
        EXPECT_EQ(m->typeCode, c.type_code) << name;
        EXPECT_EQ(m->materialUID, (int32_t)uid) << name;
        // Checked before the lookup below, because operator[] would add an empty entry for a
        // missing key.
        ASSERT_EQ(loader->materials.count(uid), 1u) << name;
        EXPECT_EQ(loader->materials[uid].getPointer(), m.getPointer()) << name;
    }

    // The measured material reaches its engine constructor, which reads the file.
    Reference<Vestra::MeasuredMaterial> measured = named(new Vestra::MeasuredMaterial(), "m");
    // The file does not exist, yet the expected message is about the extension, so the refusal
    // comes from the choice of reader and the test needs no data file.
    measured->path = String("/nonexistent/data.xyz");
    EXPECT_EQ(loadError(measured), wrapped("measured", "m", "Unhandled extension 'xyz'"));

    // Sun and sky (a background only) and unknown codes make no material.
    EXPECT_EQ(loadError(named(new Vestra::SunSkyMaterial(), "sky")), "Failed to load material sky.");
    // Both texts come without the "Error while loading" wrapping, since no builder was entered
    // that could add it.
    EXPECT_EQ(loadError(named(new StrangeMaterial(), "odd")), "Failed to load material odd.");
    // A null material is not an error: the result is null and nothing is thrown.
    EXPECT_TRUE(loader->getMaterial(nullptr, context, 5, true).isNull());
}

// Compares whole messages, so the number of wrappings and the punctuation are checked along with
// the cause. Each material has one fault, so that the expected check is the one that fires.
TEST_F(SceneLoaderMaterialsTest, FailuresCarryTheirExactWrappedMessages)
{
    // Has a roughness but no medium; glossy_bare below is the reverse. Between them they cover
    // both requirements of the type.
    Reference<Vestra::GlossyTransparent> glossy = named(new Vestra::GlossyTransparent(), "g");
    glossy->roughness = scalar(0.2);
    Reference<Vestra::GlossyTransparent> glossy_bare = named(new Vestra::GlossyTransparent(), "g2");
    glossy_bare->exponent = Reference<Vestra::WavelengthIndependentParam>();
    glossy_bare->medium_node = mediumNode(49, basicMedium("water"));
    Reference<Vestra::SumMaterial> sum_gap = named(new Vestra::SumMaterial(), "sum");
    // The good child comes first and the unset one second. The loader builds child 40 before it
    // meets the gap, which the last line of the test relies on.
    sum_gap->mat_nodes.push_back(node(40, diffuse("x")));
    sum_gap->mat_nodes.push_back(Reference<Vestra::SceneNodeMaterial>());
    Reference<Vestra::SumMaterial> sum_empty = named(new Vestra::SumMaterial(), "empty");
    Reference<Vestra::BlendMaterial> blend_no_weight =
        blend("bw", diffuse("x1"), 41, diffuse("x2"), 42);
    blend_no_weight->blend = Reference<Vestra::DisplacementParam>();
    Reference<Vestra::PhongMaterial> low_ior = phong("p", true);
    // Just one field of an otherwise loadable material is changed; the smallest index accepted is
    // 1.
    low_ior->ior = 0.5;
    Reference<Vestra::OrenNayarMaterial> oren = named(new Vestra::OrenNayarMaterial(), "on");
    oren->sigma = Reference<Vestra::WavelengthIndependentParam>();
    Reference<Vestra::FastSSSMaterial> sss_rough = fastSSS("f", true);
    sss_rough->roughness = Reference<Vestra::WavelengthIndependentParam>();

    // Makes a new coating for each case, since the cases are all built before the first is loaded.
    // Any word but "thickness" clears the roughness.
    auto coatingWithout = [](const char* which) {
        Reference<Vestra::CoatingMaterial> c = coating("c", diffuse("sub"), 43);
        if (std::string(which) == "thickness")
            c->thickness = Reference<Vestra::WavelengthIndependentParam>();
        else
            c->roughness = Reference<Vestra::WavelengthIndependentParam>();
        return c;
    };
    // The words are the parameter names used in the messages, which differ from the field names
    // for the roughnesses: "front_roughness_param" clears front_roughness. An unknown word falls
    // through to back_fresnel_scale, so a misspelt one shows as a mismatch in the message.
    auto thinWithout = [](const char* which) {
        Reference<Vestra::DoubleSidedThinMaterial> d =
            doubleSidedThin("t", diffuse("fr"), diffuse("bk"));
        const std::string w = which;
        if (w == "r_f")
            d->r_f = Reference<Vestra::WavelengthIndependentParam>();
        else if (w == "transmittance")
            d->transmittance = Reference<Vestra::WavelengthDependentParam>();
        else if (w == "front_roughness_param")
            d->front_roughness = Reference<Vestra::WavelengthIndependentParam>();
        else if (w == "back_roughness_param")
            d->back_roughness = Reference<Vestra::WavelengthIndependentParam>();
        else if (w == "front_fresnel_scale")
            d->front_fresnel_scale = Reference<Vestra::WavelengthIndependentParam>();
        else
            d->back_fresnel_scale = Reference<Vestra::WavelengthIndependentParam>();
        return d;
    };
    // Shared by Phong and glossy transparent materials, whose refusals carry the same text.
    const std::string phong_missing = "Phong must have either exponent or roughness param defined.";

    struct Case
    {
        ApiMaterial material;
        std::string message;
    };
    // The order matters for the double-sided cases, which all name their front child by UID 301.
    // The one with the failing front stands ahead of those with a good front, because a good child
    // already stored under 301 could be taken from the cache and hide the failure.
    const std::vector<Case> cases = {
        {phong("p", false), wrapped("phong", "p", phong_missing)},
        {low_ior, wrapped("phong", "p", "Phong: ior must be >= 1")},
        {glossy, wrapped("glossy_transparent", "g",
                         "Error while loading glossy transparent: Material has no medium.")},
        {glossy_bare, wrapped("glossy_transparent", "g2", phong_missing)},
        {glass("s", false),
         wrapped("specular", "s", "Error while loading specular: Material 's' has no medium.")},
        {fastSSS("f", false),
         wrapped("fast_sss", "f", "Error while loading fast_sss: Material has no medium.")},
        // The sum's and blend's own checks, and their children's failures, arrive unwrapped.
        {sum_gap, "Error while loading SumMaterial."},
        {blend("b", ApiMaterial(), 0, diffuse("y"), 44), "Material A is not set to a valid material."},
        {blend("b", diffuse("y"), 45, ApiMaterial(), 0), "Material B is not set to a valid material."},
        {blend_no_weight, required("blend", "bw")},
        {blend("b", phong("inner", false), 46, diffuse("y"), 47),
         wrapped("phong", "inner", phong_missing)},
        // An engine constructor's refusal is wrapped even by a sum.
        {sum_empty, wrapped("sum", "empty", "Sum material must have at least one sub-material.")},
        // A coating's failing substrate is wrapped twice.
        {coating("c", phong("inner", false), 48),
         wrapped("coating", "c", wrapped("phong", "inner", phong_missing))},
        {coating("c", ApiMaterial(), 0),
         wrapped("coating", "c", "Substrate material is not set to a valid material.")},
        {doubleSidedThin("t", phong("inner", false), diffuse("bk")),
         wrapped("double-sided thin", "t", wrapped("phong", "inner", phong_missing))},
        {coatingWithout("thickness"), wrapped("coating", "c", required("thickness", "c"))},
        {coatingWithout("roughness"), wrapped("coating", "c", required("roughness", "c"))},
        {thinWithout("r_f"), wrapped("double-sided thin", "t", required("r_f", "t"))},
        {thinWithout("transmittance"),
         wrapped("double-sided thin", "t", required("transmittance", "t"))},
        {thinWithout("front_roughness_param"),
         wrapped("double-sided thin", "t", required("front_roughness_param", "t"))},
        {thinWithout("back_roughness_param"),
         wrapped("double-sided thin", "t", required("back_roughness_param", "t"))},
        {thinWithout("front_fresnel_scale"),
         wrapped("double-sided thin", "t", required("front_fresnel_scale", "t"))},
        {thinWithout("back_fresnel_scale"),
         wrapped("double-sided thin", "t", required("back_fresnel_scale", "t"))},
        {sss_rough, wrapped("fast_sss", "f", required("roughness", "f"))},
        {oren, wrapped("oren_nayar", "on", required("sigma", "on"))},
    };
    // The 25 cases take the UIDs 101 to 125, away from the child UIDs 40 to 49, 301 and 302.
    Vestra::SceneNodeUID uid = 100;
    for (const Case& c : cases)
    {
        ++uid;
        EXPECT_EQ(loadError(c.material, uid), c.message);
        // An entry left behind by a failure would be handed out as a finished material at the next
        // load of that UID.
        EXPECT_EQ(loader->materials.count(uid), 0u) << "a failed material is not cached: "
                                                     << c.message;
    }
    // Children built before the failure stay built.
    EXPECT_EQ(loader->materials.count(40), 1u);
}

TEST_F(SceneLoaderMaterialsTest, MediumFailuresReachTheMaterialWrapped)
{
    // The roughness is valid, so the medium is the only thing that can fail. Every case uses
    // medium UID 50, which works because a failed medium must not stay in the cache; if it did,
    // the next case would find it.
    auto glossyIn = [](const Reference<Vestra::Medium>& medium) {
        Reference<Vestra::GlossyTransparent> g = named(new Vestra::GlossyTransparent(), "g");
        g->roughness = scalar(0.2);
        g->medium_node = mediumNode(50, medium);
        return g;
    };
    // The shader case compiles against the installed shader library, so the path has to be set
    // before the loads.
    context.resourcesPath = PlatformUtils::getResourceDirectoryPath();
    Reference<Vestra::BasicMedium> voxel = basicMedium("smoke");
    voxel->absorption_coefficient = new Vestra::VoxelVolumeParam(String("/nonexistent/v.vox"), false);
    Reference<Vestra::BasicMedium> shader = basicMedium("shaded");
    // The source is a valid program, but its eval takes no arguments, whereas a volume looks up
    // eval(vec3, opaque). Compilation succeeds and the lookup fails.
    shader->absorption_coefficient = new Vestra::ShaderVolumeParam(
        new Vestra::ShaderInfo(Vestra::Vector<Reference<Vestra::ShaderParam>>(),
                               Vestra::Vector<String>(), Vestra::Vector<Vestra::Texture>(),
                               String("def eval() real : 1.0")),
        false);

    // The media's own refusals are in the media tests; here, that the material wraps them.
    struct Case
    {
        Reference<Vestra::Medium> medium;
        std::string inner;
    };
    const std::vector<Case> cases = {
        {new Vestra::Dermis(), "Dermis not currently supported."},
        // A format error of the voxel reader becomes the loader's, with its text.
        {voxel, "Failed to open file '/nonexistent/v.vox' for reading."},
        // The shader compiles with the installed library and lacks the entry a volume needs.
        {shader, "Failed to find function 'eval(vec3, opaque)'"},
    };
    for (const Case& c : cases)
    {
        // Each case loads under the default UID 1. That gives a new build each time because failed
        // materials are not stored.
        EXPECT_EQ(loadError(glossyIn(c.medium)), wrapped("glossy_transparent", "g", c.inner));
        EXPECT_TRUE(loader->mediaByUID.empty()) << c.inner;
        EXPECT_TRUE(loader->mediaByHash.empty()) << c.inner;
    }
}

// The cache holds one form of each child, and whoever builds it first decides whether that form is
// cut out. The blocks share one loader, so the UIDs and the clearing of the cache between the
// first two are part of the test.
TEST_F(SceneLoaderMaterialsTest, ChildAlphaWrapDependsOnWhoBuildsItFirst)
{
    Reference<Vestra::DiffuseMaterial> cut = diffuse("cut");
    cut->albedo = partlyTransparentAlbedo();
    const Vestra::SceneNodeUID cut_uid = 60;

    // Built by a blend: the child is stored cut out.
    {
        // The outer material is a blend whether or not anything was cut out, so the evidence is in
        // the child stored under UID 60: a diffuse material that has become a blend.
        const RefPtr<::Material> b = load(blend("b", cut, cut_uid, diffuse("o"), 61), 62);
        ASSERT_EQ(b->typeCode, (uint32_t)::Material::BlendMaterialType);
        const RefPtr<::Material>& child = loader->materials.at(cut_uid);
        ASSERT_EQ(child->typeCode, (uint32_t)::Material::BlendMaterialType);
        // In a cut-out the b side holds the real material. The a side is the null material, as the
        // coating block checks.
        EXPECT_EQ(static_cast<const ::BlendMaterial&>(*child).b->typeCode,
                  (uint32_t)::Material::DiffuseType);
        // The outer blend points at the stored object itself, not at a second build of the child.
        EXPECT_EQ(static_cast<const ::BlendMaterial&>(*b).a.getPointer(), child.getPointer());
    }

    // A coating built first: the substrate is stored as it is, the coating is cut out by it.
    loader->materials.clear();
    {
        // UID 60 is free again after the clearing, so the coating has to build the child and
        // stores it uncut.
        const RefPtr<::Material> c = load(coating("c", cut, cut_uid), 63);
        const RefPtr<::Material>& child = loader->materials.at(cut_uid);
        EXPECT_EQ(child->typeCode, (uint32_t)::Material::DiffuseType);
        ASSERT_EQ(c->typeCode, (uint32_t)::Material::BlendMaterialType);
        const ::BlendMaterial& outer = static_cast<const ::BlendMaterial&>(*c);
        EXPECT_EQ(outer.a->typeCode, (uint32_t)::Material::NullMaterialType);
        ASSERT_EQ(outer.b->typeCode, (uint32_t)::Material::CoatingType);
        // The coating hidden inside the cut-out still shares its substrate with the cache.
        EXPECT_EQ(static_cast<const ::Coating&>(*outer.b).getSubstrate().getPointer(),
                  child.getPointer());
        // The identifier has to be on the outer blend, since that is the object handed back for
        // node 63.
        EXPECT_EQ(c->materialUID, 63);

        // A blend built afterwards shares the stored (uncut) child: it is not rebuilt.
        const RefPtr<::Material> b = load(blend("b", cut, cut_uid, diffuse("o"), 64), 65);
        // Compare the first block: the same API blend got a cut-out child there and gets a plain
        // diffuse one here, purely because the coating was loaded earlier.
        EXPECT_EQ(static_cast<const ::BlendMaterial&>(*b).a.getPointer(), child.getPointer());
    }

    // A child some model has built already is taken from the cache, not built again (this one
    // would fail if it were).
    {
        // Stands in for a child built by an earlier model. The Phong child named under 77 has
        // neither exponent nor roughness, so the load succeeds only if the cache is asked first.
        loader->materials[77] = loader->defaultMaterial;
        const RefPtr<::Material> b = load(blend("b", phong("unbuildable", false), 77, diffuse("o"), 78), 79);
        EXPECT_EQ(static_cast<const ::BlendMaterial&>(*b).a.getPointer(),
                  loader->defaultMaterial.getPointer());
    }

    // A double-sided thin material with an opaque front is cut out by its back.
    {
        // The children take UIDs 301 and 302. The second material below uses 340 and 341 instead,
        // so that its opaque back is not confused with the transparent one under 302.
        const RefPtr<::Material> t = load(doubleSidedThin("t", diffuse("front"), cut), 66);
        ASSERT_EQ(t->typeCode, (uint32_t)::Material::BlendMaterialType);
        const ::BlendMaterial& outer = static_cast<const ::BlendMaterial&>(*t);
        EXPECT_EQ(outer.a->typeCode, (uint32_t)::Material::NullMaterialType);
        EXPECT_EQ(outer.b->typeCode, (uint32_t)::Material::DoubleSidedThinMaterialType);
        // ... and without a cut-out side it is left as it is.
        const RefPtr<::Material> plain =
            load(doubleSidedThin("t2", diffuse("front"), diffuse("back"), 340), 67);
        EXPECT_EQ(plain->typeCode, (uint32_t)::Material::DoubleSidedThinMaterialType);
    }
}

// Two kinds whose engine parameters do not all come from the API material: the shadow catcher's
// albedo, and the thickness and substrate albedo of fast SSS.
TEST_F(SceneLoaderMaterialsTest, ShadowCatcherAndFastSSSTakeTheirFixedParameters)
{
    Reference<Vestra::DiffuseMaterial> catcher = diffuse("catcher");
    catcher->albedo = partlyTransparentAlbedo();
    catcher->shadow_catcher = true;
    // Loaded without the cut-out wrapping; otherwise the partly transparent albedo could put a
    // blend around the material whose albedo is read next.
    const RefPtr<::Material> d = load(catcher, 70, false);
    const auto* albedo =
        dynamic_cast<const ConstantSpectrumMatParameter*>(d->getAlbedoParameter().getPointer());
    ASSERT_NE(albedo, nullptr);
    const auto* uniform = dynamic_cast<const ::UniformSpectrum*>(albedo->spectrum.getPointer());
    ASSERT_NE(uniform, nullptr);
    // The API material's albedo is a texture at this point, so a uniform 0.5 shows that the shadow
    // catcher flag replaced it. The 0.5 set by diffuse() had already been overwritten.
    EXPECT_EQ(uniform->value, 0.5f);

    const RefPtr<::Material> f = load(fastSSS("f", true), 71);
    ASSERT_EQ(f->typeCode, (uint32_t)::Material::CoatingType);
    const ::Coating& coat = static_cast<const ::Coating&>(*f);
    // The coating takes its index from the material's medium, 1.4 here, as the fast SSS material
    // is given none of its own.
    EXPECT_FLOAT_EQ(coat.getIOR(), 1.4f);
    // Must hold before the constant value is read on the next line.
    ASSERT_TRUE(coat.getThickness()->isConstant());
    EXPECT_FLOAT_EQ(coat.getThickness()->getConstantValue(), 0.1f);
    const RefPtr<::Material>& substrate = coat.getSubstrate();
    ASSERT_EQ(substrate->typeCode, (uint32_t)::Material::DiffuseTransmitterType);
    const auto* sub_albedo = dynamic_cast<const ConstantSpectrumMatParameter*>(
        substrate->getAlbedoParameter().getPointer());
    ASSERT_NE(sub_albedo, nullptr);
    // The substrate's albedo is fixed at 1, so it removes no light itself and the colour is left
    // to the medium.
    EXPECT_EQ(sub_albedo->spectrum->evaluate(550.f), 1.0f);
    // The substrate carries the same medium that gave the coating its index, so the two agree at
    // 1.4.
    EXPECT_EQ(static_cast<const ::DiffuseTransmitter&>(*substrate).medium->ior, 1.4f);
}

// Covers loops of one to four members, a chain far beyond the nesting bound, and a chain that just
// fits it. The API materials are reference counted, so a loop has to be opened by hand or its
// members are never freed.
TEST_F(SceneLoaderMaterialsTest, CompositeCyclesAndDeepChainsAreRefused)
{
    // A blend naming itself.
    {
        Reference<Vestra::BlendMaterial> self = blend("self", diffuse("x"), 81, ApiMaterial(), 0);
        // The self-reference can only be added once the blend exists, hence the null B side above.
        // The node's UID has to match the one given to loadError.
        self->b_node = node(80, self);
        EXPECT_EQ(loadError(self, 80),
                  "Material 'self' contains itself through its child materials.");
        self->b_node = Reference<Vestra::SceneNodeMaterial>(); // break the reference loop
    }
    // Two- to four-member cycles through blends, sums, coatings and double-sided materials.
    for (int length = 2; length <= 4; ++length)
    {
        std::vector<Reference<Vestra::SceneNodeMaterial>> nodes;
        // All the nodes are made before any is linked, since the last names the first. The
        // position decides the class: blend, sum, coating, then double-sided thin.
        for (int i = 0; i < length; ++i)
        {
            const std::string name = "m" + std::to_string(i);
            ApiMaterial m;
            if (i == 0)
                m = named(new Vestra::BlendMaterial(), "m0");
            else if (i == 1)
                m = named(new Vestra::SumMaterial(), "m1");
            else if (i == 2)
                m = coating("m2", ApiMaterial(), 0);
            else
                m = named(new Vestra::DoubleSidedThinMaterial(), "m3");
            nodes.push_back(node(200 + i, m));
        }
        for (int i = 0; i < length; ++i)
        {
            // The modulo closes the loop. With length 3 the links run 0 to 1, 1 to 2 and 2 back to
            // 0.
            const Reference<Vestra::SceneNodeMaterial>& next = nodes[(i + 1) % length];
            Vestra::Material* m = nodes[i]->material.getPointer();
            if (i == 0)
            {
                // The casts rely on the class chosen for the same i in the loop above, so the two
                // chains of conditions have to change together.
                auto* b = static_cast<Vestra::BlendMaterial*>(m);
                b->a_node = next;
                // The side that is not part of the loop gets an ordinary child, so that an unset
                // material is not what the loader refuses.
                b->b_node = node(210, diffuse("x"));
                b->blend = displace(0.5);
            }
            else if (i == 1)
            {
                static_cast<Vestra::SumMaterial*>(m)->mat_nodes.push_back(next);
                static_cast<Vestra::SumMaterial*>(m)->weights.push_back(displace(1));
            }
            else if (i == 2)
                static_cast<Vestra::CoatingMaterial*>(m)->substrate_node = next;
            else
            {
                auto* d = static_cast<Vestra::DoubleSidedThinMaterial*>(m);
                d->front_node = next;
                d->back_node = node(211, diffuse("y"));
            }
        }
        // Searched for rather than compared whole, because the members add different wrapping.
        // Blends and sums pass a child's failure on as it is, while coatings and double-sided thin
        // materials wrap it, so the text grows from length 3 on.
        const std::string error = loadError(nodes[0]->material, 200);
        EXPECT_NE(error.find("Material 'm0' contains itself through its child materials."),
                  std::string::npos)
            << error;
        // No member may stay stored, as the next length uses the same UIDs from 200 up for new
        // materials.
        for (int i = 0; i < length; ++i)
            EXPECT_EQ(loader->materials.count(200 + i), 0u);
        // Break the reference loops so the nodes are freed.
        static_cast<Vestra::BlendMaterial*>(nodes[0]->material.getPointer())->a_node =
            Reference<Vestra::SceneNodeMaterial>();
    }

    // A long chain of blends, each naming the previous, fails clearly instead of running off
    // the stack.
    const int chain = 100000;
    // Holds a reference to every link, which is what lets the chain be taken apart one link at a
    // time at the end.
    std::vector<Reference<Vestra::SceneNodeMaterial>> links;
    links.push_back(node(1000, diffuse("leaf")));
    for (int i = 1; i <= chain; ++i)
    {
        Reference<Vestra::BlendMaterial> b = named(new Vestra::BlendMaterial(), "chain");
        // Both sides name the previous link, so the number of paths to the leaf doubles with each
        // one: three blends already give eight paths through four materials.
        b->a_node = links.back();
        b->b_node = links.back();
        b->blend = displace(0.5);
        links.push_back(node(1000 + i, b));
    }
    // Starts at the top, UID 101000. All the blends have the same name, so the message does not
    // depend on which of them goes over the bound.
    EXPECT_EQ(loadError(links.back()->material, links.back()->getUID()),
              "Material 'chain' nests child materials more than " +
                  std::to_string(Vestra::MAX_MATERIAL_NESTING) + " deep.");
    // The refused build left no material marked as under way: a link it passed loads now.
    EXPECT_EQ(load(links[1]->material, links[1]->getUID())->typeCode,
              (uint32_t)::Material::BlendMaterialType);
    while (!links.empty()) // top first, so no release recurses down the chain
        links.pop_back();

    // A chain within the bound loads.
    Reference<Vestra::SceneNodeMaterial> shallow = node(500, diffuse("leaf"));
    // Makes one blend fewer than the bound, which with the leaf is exactly the bound: for a bound
    // of 4, blends 501 to 503 over leaf 500. The side children start at 701, so the two UID ranges
    // stay apart only while the bound is at most 201.
    for (int i = 1; i < (int)Vestra::MAX_MATERIAL_NESTING; ++i)
        shallow = node(500 + i, blend("ok", shallow->material, shallow->getUID(), diffuse("x"),
                                      700 + i));
    EXPECT_EQ(load(shallow->material, shallow->getUID())->typeCode,
              (uint32_t)::Material::BlendMaterialType);
}

// Checks the largest layer that is kept, 1000000, and the first that is not. A layer out of range
// does not refuse the material: it loads on layer 0 and a warning is printed.
TEST_F(SceneLoaderMaterialsTest, LayersOutsideTheFilmBecomeZeroWithOneWarning)
{
    struct Case
    {
        uint32_t layer;
        int32_t expected;
        size_t warnings;
    };
    // The last value is the largest a uint32_t can hold. It must be caught before it is stored in
    // the signed index, where it would otherwise come out negative.
    const Case cases[] = {
        {0, 0, 0}, {7, 7, 0}, {1000000, 1000000, 0}, {1000001, 0, 1}, {(uint32_t)-1, 0, 1}};
    Vestra::SceneNodeUID uid = 90;
    for (const Case& c : cases)
    {
        Reference<Vestra::DiffuseMaterial> d = diffuse("lit");
        d->layer = c.layer;
        d->emission = colour(1);
        // The messages pile up from one load to the next, so they are cleared to count only this
        // case's.
        print.msgs.clear();
        const RefPtr<::Material> m = load(d, ++uid);
        EXPECT_EQ(m->getLayerIndex(), c.expected) << c.layer;
        size_t count = 0;
        for (const std::string& line : print.msgs)
            if (line.rfind("WARNING: ", 0) == 0)
                ++count;
        EXPECT_EQ(count, c.warnings) << c.layer;
        // Together with the count of lines that begin with "WARNING: ", this shows that nothing
        // else was printed either.
        EXPECT_EQ(print.msgs.size(), c.warnings) << c.layer;
    }
}

// Private data is an encrypted piece of XML that can carry the same tables as the material's open
// fields. A table found there wins over the open one, and the others are kept.
TEST_F(SceneLoaderMaterialsTest, GlassPrivateDataReplacesOnlyTheTablesItHolds)
{
    // Has to be set before the first load, as the loader decodes with this key.
    loader->privateDataKey = testPrivateDataKey();
    // The test cipher matches an independently made vector under the same key.
    EXPECT_EQ(protectPrivateData("<x>other key</x>", testPrivateDataKey()),
              "066D486774431B90EE54AD56BA97DCD4A3B22CA5E9C6DB8140D455152706269A6E6309FA");

    // All four entries are equal, so interpolation gives that value wherever the table is sampled,
    // and the tests need not know the layout of rows and columns. Wavelengths are in metres.
    auto table = [](double start, double end, double value) {
        Reference<Vestra::TabulatedSpectralData> t(new Vestra::TabulatedSpectralData());
        t->start_wavelength = start;
        t->end_wavelength = end;
        t->num_rows = 2;
        t->num_columns = 2;
        for (int i = 0; i < 4; ++i)
            t->values.push_back(value);
        return t;
    };
    Reference<Vestra::SpecularMaterial> s = glass("s", true);
    // Three different values, so that a table put into the wrong slot would be noticed.
    s->tabulated_external_reflection_coefficient = table(400e-9, 700e-9, 0.1);
    s->tabulated_internal_reflection_coefficient = table(400e-9, 700e-9, 0.2);
    s->tabulated_transmission_coefficient = table(400e-9, 700e-9, 0.7);
    // Holds only the transmission table, with both a different range and a different value from
    // the open one, so that each shows where the built table came from.
    s->private_data = String(protectPrivateData(
        "<tabulated_transmission_coefficient><start_wavelength>300e-9</start_wavelength>"
        "<end_wavelength>800e-9</end_wavelength><num_rows>2</num_rows><num_columns>2</num_columns>"
        "<values>0.5 0.5 0.5 0.5</values></tabulated_transmission_coefficient>",
        testPrivateDataKey()));

    const RefPtr<::Material> m = load(s, 95);
    ASSERT_EQ(m->typeCode, (uint32_t)::Material::SpecularType);
    const ::Specular& built = static_cast<const ::Specular&>(*m);
    // Stops the test before the tables are dereferenced below.
    ASSERT_TRUE(built.externalReflection && built.internalReflection && built.transmission);
    EXPECT_FLOAT_EQ(built.externalReflection->getValue(500.f, 0.5f), 0.1f);
    // The engine's tables are in nanometres: 400e-9 metres becomes 400.
    EXPECT_FLOAT_EQ(built.externalReflection->xStart(), 400.f);
    EXPECT_FLOAT_EQ(built.internalReflection->getValue(500.f, 0.5f), 0.2f);
    // From the private data; the open table would give 0.7. Its range of 300 to 800 below confirms
    // it.
    EXPECT_FLOAT_EQ(built.transmission->getValue(500.f, 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(built.transmission->xStart(), 300.f);
    EXPECT_FLOAT_EQ(built.transmission->xEnd(), 800.f);

    // Arch glass ignores the tables and the transparent flag.
    Reference<Vestra::SpecularMaterial> arch = glass("a", true);
    arch->arch_glass = true;
    arch->transparent = true;
    arch->tabulated_external_reflection_coefficient = table(400e-9, 700e-9, 0.1);
    EXPECT_EQ(load(arch, 96)->typeCode, (uint32_t)::Material::ArchGlassType);

    struct Case
    {
        std::string private_data;
        std::string inner;
    };
    // The failures fall in different stages: text that decodes but is not XML, XML with a start
    // wavelength that is not a number, and data that does not decode at all. The last two end in a
    // detail that is left out of the expected text.
    const std::vector<Case> cases = {
        {protectPrivateData("this is not < xml", testPrivateDataKey()),
         "Error while parsing material private data."},
        {protectPrivateData("<tabulated_external_reflection_coefficient><start_wavelength>x"
                            "</start_wavelength></tabulated_external_reflection_coefficient>",
                            testPrivateDataKey()),
         "Invalid material private data: "},
        {"ABC", "Invalid material private data: "},
        // The real key is not the test key: data protected with another key does not decode.
        {protectPrivateData("<a/>", MaterialPrivateDataKey()), "Invalid material private data: "},
    };
    // Run with arch glass as well: it ignores the tables, but bad private data must still be
    // refused.
    for (const Case& c : cases)
        for (bool arch_glass : {false, true})
        {
            Reference<Vestra::SpecularMaterial> bad = glass("bad", true);
            bad->arch_glass = arch_glass;
            bad->private_data = String(c.private_data);
            const std::string error = loadError(bad, 97);
            const std::string head = "Error while loading specular material 'bad': " + c.inner;
            // Only the beginning is compared, because the detail after the inner text varies. If
            // the error is shorter than head, substr gives all of it and the comparison fails
            // normally.
            EXPECT_EQ(error.substr(0, head.size()), head) << error;
            // All eight loads use UID 97, so an entry left by one would keep the next from being
            // built.
            EXPECT_EQ(loader->materials.count(97), 0u);
        }
}

// The parameters a built material can take in place carry their slots' identifiers; an edit of
// the node that changes only such parameters gives new versions of the changed ones alone, while
// any other change (or a material built elsewhere) asks for a rebuild.
TEST_F(SceneLoaderMaterialsTest, ParameterEditsGiveTheChangedParametersWithTheirIdentifiers)
{
    Reference<Vestra::OrenNayarMaterial> oren = named(new Vestra::OrenNayarMaterial(), "on");
    oren->albedo = colour(0.4);
    oren->sigma = scalar(0.3);
    const Reference<Vestra::SceneNodeMaterial> n = node(41, oren);
    // This load records the state of node 41 that the later calls compare with; without it
    // buildChangedParameters would ask for a rebuild, as it does for the stranger node below.
    const RefPtr<::Material> built = loader->getMaterialForNode(n.getPointer(), context, false);
    ASSERT_EQ(built->typeCode, (uint32_t)::Material::OrenNayarType);
    const ::OrenNayar& engine = static_cast<const ::OrenNayar&>(*built);
    // Slot 0 is the albedo and slot 1 the sigma. The identifier is made from the node's UID and
    // the slot, so a new version of a parameter can be matched to the one in use.
    EXPECT_EQ(engine.albedo->identifier, Vestra::SceneLoader::parameterIdentifier(41, 0));
    EXPECT_EQ(engine.sigma->identifier, Vestra::SceneLoader::parameterIdentifier(41, 1));
    EXPECT_NE(Vestra::SceneLoader::parameterIdentifier(41, 0),
              Vestra::SceneLoader::parameterIdentifier(42, 0));

    // Receive the new parameters. The test empties them between calls, so that each check sees the
    // result of one edit.
    std::vector<RefPtr<::SpectrumMatParameter>> spectra;
    std::vector<RefPtr<::ScalarMatParameter>> scalars;
    // Nothing changed: nothing to build.
    ASSERT_TRUE(loader->buildChangedParameters(n.getPointer(), context, spectra, scalars));
    EXPECT_TRUE(spectra.empty());
    EXPECT_TRUE(scalars.empty());

    // The sigma alone.
    oren->sigma = scalar(0.1);
    ASSERT_TRUE(loader->buildChangedParameters(n.getPointer(), context, spectra, scalars));
    EXPECT_TRUE(spectra.empty());
    ASSERT_EQ(scalars.size(), 1u);
    // The new parameter carries the identifier of the one it replaces, which lets it take that
    // one's place in the built material.
    EXPECT_EQ(scalars[0]->identifier, engine.sigma->identifier);
    EXPECT_FLOAT_EQ(scalars[0]->getConstantValue(), 0.1f);
    // Compared with the edited material from now on.
    scalars.clear();
    // A successful call moves the recorded state forward, so the same edit is not reported twice.
    ASSERT_TRUE(loader->buildChangedParameters(n.getPointer(), context, spectra, scalars));
    EXPECT_TRUE(scalars.empty());

    // The albedo alone.
    oren->albedo = colour(0.8);
    ASSERT_TRUE(loader->buildChangedParameters(n.getPointer(), context, spectra, scalars));
    ASSERT_EQ(spectra.size(), 1u);
    EXPECT_TRUE(scalars.empty());
    EXPECT_EQ(spectra[0]->identifier, engine.albedo->identifier);
    // Compares a ratio because the luminance of a uniform spectrum has a scale of its own: 0.8
    // over 0.4 gives 2 whatever that scale is.
    EXPECT_NEAR(spectra[0]->luminance() / engine.albedo->luminance(), 2.0f, 1e-5f) << "0.8 for 0.4";

    // A change outside those parameters, an absent albedo, or a node of a material not built
    // here: a rebuild.
    spectra.clear();
    oren->layer = 1;
    EXPECT_FALSE(loader->buildChangedParameters(n.getPointer(), context, spectra, scalars));
    // Put back so that the missing albedo is the only change left for the next call to judge.
    oren->layer = 0;
    oren->albedo = Reference<Vestra::WavelengthDependentParam>();
    EXPECT_FALSE(loader->buildChangedParameters(n.getPointer(), context, spectra, scalars));
    // UID 43 has never been loaded, so there is no recorded state to compare with.
    const Reference<Vestra::SceneNodeMaterial> stranger = node(43, diffuse("d"));
    EXPECT_FALSE(loader->buildChangedParameters(stranger.getPointer(), context, spectra, scalars));
    EXPECT_TRUE(spectra.empty());
    EXPECT_TRUE(scalars.empty());

    // Classes whose built form takes nothing in place ask for a rebuild.
    Reference<Vestra::SpecularMaterial> g = glass("g", true);
    const Reference<Vestra::SceneNodeMaterial> glass_node = node(44, g);
    // The glass is loaded first and then left unedited, so the false below is due to its class and
    // not to an unknown node or a change.
    loader->getMaterialForNode(glass_node.getPointer(), context, false);
    EXPECT_FALSE(
        loader->buildChangedParameters(glass_node.getPointer(), context, spectra, scalars));
}

// The same kind of loop as in the test above, but reached through a file, where the materials name
// each other by UID. The refusal comes from a different place and has a different text.
TEST_F(SceneLoaderMaterialsTest, ACycleInASceneFileIsRefusedNamingTheMaterial)
{
    // A blend, a double-sided thin, a coating and a sum, each naming the next by its UID, ahead of
    // its definition, and the last the first again.
    const std::string text = R"(<scene>
<renderer_settings><width>8</width><height>8</height></renderer_settings>
<tonemapping><linear><scale>1</scale></linear></tonemapping>
<camera><pos>0 -5 0</pos><up>0 0 1</up><forwards>0 1 0</forwards><aperture_radius>0.0001</aperture_radius><focus_distance>5</focus_distance><sensor_width>0.036</sensor_width><lens_sensor_dist>0.03</lens_sensor_dist></camera>
<material><uid>101</uid><name>loop_a</name><blend><a_mat_uid>102</a_mat_uid><b_mat_uid>105</b_mat_uid><blend><constant>0.5</constant></blend></blend></material>
<material><uid>102</uid><name>loop_b</name><double_sided_thin><front_material_uid>103</front_material_uid><back_material_uid>105</back_material_uid><r_f><constant>0.3</constant></r_f><transmittance><constant><uniform><value>0.5</value></uniform></constant></transmittance><front_roughness><constant>0.1</constant></front_roughness><back_roughness><constant>0.2</constant></back_roughness></double_sided_thin></material>
<material><uid>103</uid><name>loop_c</name><coating><substrate_material_uid>104</substrate_material_uid><roughness><constant>0.2</constant></roughness><thickness><constant>0.01</constant></thickness></coating></material>
<material><uid>104</uid><name>loop_d</name><sum><mat><mat_uid>101</mat_uid><weight><constant>1</constant></weight></mat></sum></material>
<material><uid>105</uid><name>plain</name><diffuse/></material>
<sphere><uid>106</uid><center>0 0 0</center><radius>1</radius><material_uid>101</material_uid></sphere>
</scene>
)";
    // The sphere uses material 101, the start of the loop 101, 102, 103, 104 and back to 101.
    // Material 105 is outside it and fills the sides that would otherwise be unset.
    const std::string path = dir.file("cycle.vrs");
    FileUtils::writeEntireFile(path, text);
    // The scene graph's traversal refuses the loop before the loader sees it, naming the
    // material; the loader's own refusal of graphs built in memory is the test above.
    scenefile::LoadedScene scene;
    // The scene is declared outside the call because it is needed after the failure: the nodes
    // read so far are reached through it.
    EXPECT_EQ(scenefile::attempt([&] { scenefile::parse(path, scene); }),
              "scene graph: While traversing scene, exceeded maximum traversal depth, possible "
              "reference loop found. (at node UID 101, name 'loop_a')");
    // The root is there although parsing failed, and the clean-up below walks its children.
    // Clearing the material of each material node drops the references that hold the loop
    // together.
    ASSERT_TRUE(scene.root.nonNull());
    // Break the reference loop so the nodes are freed.
    for (Vestra::SceneNodeRef* c = scene.root->children_begin; c != scene.root->children_end; ++c)
        if (c->nonNull() && (*c)->getType() == Vestra::SceneNodeType::Material)
            static_cast<Vestra::SceneNodeMaterial&>(**c).material = ApiMaterial();
}
