/*
 * Runs the scene loader on small scene graphs put together in memory and checks what it leaves
 * behind in the load context, in its own maps and in the texture server. The helpers make named
 * nodes and textured materials, so a test can tell by name or by pointer which one the loader
 * chose. The three groups of fixture tests share one fixture and cover the walk over the nodes,
 * the count of texture uses made before it, and the materials. Scene errors arrive as
 * SceneLoaderExcep and are compared as whole strings, so a change of wording in the loader shows
 * up here.
 */
#include "tests/renderer/loader/SceneLoaderTestSupport.h"

#include "api/materials/DisplacementParam.h"
#include "api/materials/MaterialClasses.h"
#include "api/materials/WavelengthDependentParam.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeCurve1D.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeMedium.h"
#include "api/scene/SceneNodeMesh.h"
#include "api/scene/SceneNodeMetaData.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "graphics/ImageMap.h"
#include "renderer/materials/BlendMaterial.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/TextureMatParameters.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using Vestra::Reference;
using Vestra::SceneLoaderExcep;
using Vestra::SceneNodeRef;

namespace
{

// A node of a type code without a node class (9), with children of its own.
class ChildBearingNode : public Vestra::SceneNode
{
public:
    explicit ChildBearingNode(Vestra::SceneNodeType type) : SceneNode(type)
    {
        // The children are given as a range of pointers. With both ends null the range is empty,
        // so a node that has adopted nothing has no children to visit.
        children_begin = children_end = nullptr;
    }
    void adopt(const SceneNodeRef& child)
    {
        // push_back may move the vector's storage, which would leave the old range pointing at
        // freed memory, so both ends are taken again after each child. The vector also holds the
        // references that keep the children alive.
        kids.push_back(child);
        children_begin = kids.data();
        children_end = kids.data() + kids.size();
    }
    // This and the overrides below give empty answers. The tests set the node's type and its
    // children, and nothing else about it.
    SceneNodeRef clone() const override { return SceneNodeRef(); }
    void updateReferences(const Vestra::NodeRefMap&) override {}
    void writeXML(Vestra::OStream&, uint32_t, Vestra::XMLWriteOptions&) const override {}
    void process(Vestra::SceneNodeOperation&) override {}
    uint32_t getMaxLayerIndex() const override { return 0; }
    bool references(const SceneNode*) const override { return false; }
    Vestra::Vector<Vestra::SceneNodeUID> getReferencedUIDs() const override
    {
        return Vestra::Vector<Vestra::SceneNodeUID>();
    }
    bool equals(const SceneNode*) const override { return false; }

    std::vector<SceneNodeRef> kids;
};

// The name is what lets a test see afterwards which of several nodes was kept. The two helpers
// that follow use it in the same way.
SceneNodeRef camera(const char* name)
{
    SceneNodeRef node(new Vestra::SceneNodeCamera());
    node->setName(Vestra::String(name));
    return node;
}

SceneNodeRef toneMapping(const char* name)
{
    SceneNodeRef node(new Vestra::SceneNodeTonemapping(1.0));
    node->setName(Vestra::String(name));
    return node;
}

SceneNodeRef renderSettings(const char* name)
{
    SceneNodeRef node(new Vestra::SceneNodeRenderSettings());
    node->setName(Vestra::String(name));
    return node;
}

// A curve from (0, 0) to (1, 1). The tests use it as a real node whose type, 16, the walk does not
// accept.
SceneNodeRef curve()
{
    Vestra::Vector<float> knots, values;
    knots.push_back(0.f);
    knots.push_back(1.f);
    values.push_back(0.f);
    values.push_back(1.f);
    return SceneNodeRef(new Vestra::SceneNodeCurve1D(knots, values));
}

// Loads the scene and returns the message of the loader's exception, or an empty string if there
// was none. What the load changed in the context and the loader stays there for the caller to look
// at.
std::string loadError(Vestra::SceneLoader& loader, Vestra::SceneLoadContext& context,
                      Vestra::SceneNodeRoot& root)
{
    try
    {
        loader.loadScene(context, &root);
    }
    catch (SceneLoaderExcep& e)
    {
        return e.what();
    }
    return "";
}

} // namespace

typedef SceneLoaderFixture SceneLoaderWalkTest;

TEST_F(SceneLoaderWalkTest, SceneErrorsOfTheWalk)
{
    struct Case
    {
        const char* what;
        // A function and not a list, so the nodes are made when their case runs and none is shared
        // between two scenes.
        std::function<std::vector<SceneNodeRef>()> nodes;
        std::string error;
    };
    // The first two cases also fix the order of the final checks: with both camera and tone
    // mapping absent, the missing camera is what gets reported.
    const std::vector<Case> cases = {
        {"empty", [] { return std::vector<SceneNodeRef>{}; },
         "No camera was found in the scene."},
        {"tone mapping only", [] { return std::vector<SceneNodeRef>{toneMapping("t")}; },
         "No camera was found in the scene."},
        {"camera only", [] { return std::vector<SceneNodeRef>{camera("c")}; },
         "No tone mapping settings were found in the scene."},
        {"complete", [] { return std::vector<SceneNodeRef>{camera("c"), toneMapping("t")}; }, ""},
        // Built on demand or only read: the walk passes them by.
        {"passive nodes",
         [] {
             return std::vector<SceneNodeRef>{
                 camera("c"), toneMapping("t"), SceneNodeRef(new Vestra::SceneNodeMetaData()),
                 SceneNodeRef(new Vestra::SceneNodeMedium()),
                 SceneNodeRef(new Vestra::SceneNodeMesh()),
                 SceneNodeRef(new Vestra::SceneNodeMaterial())};
         },
         ""},
        {"type 9",
         [] {
             return std::vector<SceneNodeRef>{
                 camera("c"), toneMapping("t"),
                 SceneNodeRef(new ChildBearingNode(Vestra::SceneNodeType::RectangleLight))};
         },
         "Unknown node type: 9"},
        {"type 16", [] { return std::vector<SceneNodeRef>{camera("c"), toneMapping("t"), curve()}; },
         "Unknown node type: 16"},
    };
    for (const Case& c : cases)
    {
        Vestra::SceneNodeRoot root;
        for (const SceneNodeRef& n : c.nodes())
            root.addNode(n);
        // A new context for each case, because a camera or tone mapping node remembered from an
        // earlier scene would hide that this one has none. It is not the fixture's context, so the
        // task manager has to be set by hand.
        Vestra::SceneLoadContext ctx;
        ctx.taskManager = &task_manager;
        EXPECT_EQ(loadError(*loader, ctx, root), c.error) << c.what;
    }
}

TEST_F(SceneLoaderWalkTest, UnknownTypeIsRaisedBeforeTheNodesChildren)
{
    Reference<ChildBearingNode> node(new ChildBearingNode(Vestra::SceneNodeType::RectangleLight));
    node->adopt(camera("inside"));
    try
    {
        // Calls the walk on one node directly, so the checks for a camera and tone mapping that
        // loadScene makes do not come into play.
        loader->processNode(node.getPointer(), context);
        FAIL() << "no exception";
    }
    catch (SceneLoaderExcep& e)
    {
        EXPECT_EQ(e.what(), "Unknown node type: 9");
    }
    // Had the children been visited before the type was checked, the camera inside would already
    // be in the context.
    EXPECT_EQ(context.cameraNode, nullptr);

    // The same node as a root-like holder of type 0 visits its child.
    Reference<ChildBearingNode> holder(new ChildBearingNode(Vestra::SceneNodeType::Root));
    holder->adopt(camera("inside"));
    loader->processNode(holder.getPointer(), context);
    ASSERT_NE(context.cameraNode, nullptr);
    EXPECT_EQ(context.cameraNode->getName().toStdString(), "inside");
}

TEST_F(SceneLoaderWalkTest, LastCameraFirstSettingsAndToneMappingWin)
{
    Vestra::SceneNodeRoot root;
    // These two nodes are kept in variables because their pointers are compared later: the
    // settings must differ from theirs, the tone mapping must be the same.
    const SceneNodeRef settings_a = renderSettings("settings a");
    const SceneNodeRef tone_a = toneMapping("tone a");
    root.addNode(camera("camera a"));
    root.addNode(settings_a);
    root.addNode(tone_a);
    root.addNode(camera("camera b"));
    root.addNode(renderSettings("settings b"));
    root.addNode(toneMapping("tone b"));

    loader->loadScene(context, &root);

    ASSERT_NE(context.cameraNode, nullptr);
    EXPECT_EQ(context.cameraNode->getName().toStdString(), "camera b");
    // The context refers to the node of the scene itself here, unlike the render settings, which
    // are copied.
    EXPECT_EQ(context.toneMappingNode, tone_a.getPointer());
    ASSERT_TRUE(context.renderSettingsNode.nonNull());
    // A copy of the first, not the node itself.
    EXPECT_NE(context.renderSettingsNode.getPointer(), settings_a.getPointer());
    EXPECT_EQ(context.renderSettingsNode->getName().toStdString(), "settings a");

    // Two warnings and no more: the second camera replaces the first without one. They come in the
    // order of the ignored nodes in the scene.
    ASSERT_EQ(print.msgs.size(), 2u);
    EXPECT_EQ(print.msgs[0], "WARNING: The scene has more than one render settings node; render "
                             "settings 'settings b' are ignored.");
    EXPECT_EQ(print.msgs[1], "WARNING: The scene has more than one tone mapping node; tone "
                             "mapping 'tone b' is ignored.");

    // A later scene with its own settings replaces them; one without keeps the earlier copy.
    Vestra::SceneNodeRoot second;
    second.addNode(camera("c"));
    second.addNode(toneMapping("t"));
    second.addNode(renderSettings("settings c"));
    // The same context is loaded into again. First wins holds only within one scene, so the copy
    // kept from the earlier load must not count as the first here.
    loader->loadScene(context, &second);
    EXPECT_EQ(context.renderSettingsNode->getName().toStdString(), "settings c");
    Vestra::SceneNodeRoot third;
    third.addNode(camera("c"));
    third.addNode(toneMapping("t"));
    loader->loadScene(context, &third);
    ASSERT_TRUE(context.renderSettingsNode.nonNull());
    EXPECT_EQ(context.renderSettingsNode->getName().toStdString(), "settings c");
}

TEST_F(SceneLoaderWalkTest, NullRootIsRefused)
{
    try
    {
        loader->loadScene(context, nullptr);
        FAIL() << "no exception";
    }
    catch (SceneLoaderExcep& e)
    {
        EXPECT_EQ(e.what(), "Internal error: Invalid scene root.");
    }
}

namespace
{

// A texture for a bump slot, which the loader counts as a scalar use of the file. It comes with a
// UV generator, like the albedo texture below.
Reference<Vestra::TextureDisplacementParam> bumpTexture(const std::string& path)
{
    Reference<Vestra::TextureDisplacementParam> p(new Vestra::TextureDisplacementParam());
    p->texture.path = Vestra::String(path);
    p->texture.tex_coord_generation = new Vestra::UVTexCoordGenerator();
    return p;
}

// The counterpart for the albedo, which counts as a colour use of the file.
Reference<Vestra::TextureWavelengthDependentParam> albedoTexture(const std::string& path)
{
    Reference<Vestra::TextureWavelengthDependentParam> p(
        new Vestra::TextureWavelengthDependentParam());
    p->texture.path = Vestra::String(path);
    p->texture.tex_coord_generation = new Vestra::UVTexCoordGenerator();
    return p;
}

// Adds one material node with a bump texture, an albedo texture or both; an empty path leaves its
// slot unset. Each call makes a new material, so naming the same file twice counts as two uses.
void addDiffuse(Vestra::SceneNodeRoot& root, const std::string& bump, const std::string& albedo)
{
    Reference<Vestra::DiffuseMaterial> m(new Vestra::DiffuseMaterial());
    if (!bump.empty())
        m->bump = bumpTexture(bump);
    if (!albedo.empty())
        m->albedo = albedoTexture(albedo);
    Reference<Vestra::SceneNodeMaterial> node(new Vestra::SceneNodeMaterial());
    node->material = m;
    root.addNode(node);
}

} // namespace

typedef SceneLoaderFixture SceneLoaderCensusTest;

// No material is built here (the scene has no models), so every texture is dropped at the
// end of the load; what the census saw stays in textureUses.
TEST_F(SceneLoaderCensusTest, ScalarCopiesOnlyForMultiChannelScalarOnlyTextures)
{
    const std::string rgb_bump = writePNG("rgb_bump.png", 4, 4, 3);
    const std::string rgb_both = writePNG("rgb_both.png", 4, 4, 3);
    const std::string grey_bump = writePNG("grey_bump.png", 4, 4, 1);
    // A path at which no file is written. The load must not fail because of it, and its use is
    // still counted.
    const std::string missing = dir.file("missing.png");

    Vestra::SceneNodeRoot root;
    root.addNode(camera("c"));
    root.addNode(toneMapping("t"));
    addDiffuse(root, rgb_bump, "");
    addDiffuse(root, rgb_both, "");
    addDiffuse(root, "", rgb_both);
    addDiffuse(root, grey_bump, "");
    addDiffuse(root, missing, "");
    addDiffuse(root, rgb_bump, ""); // a second scalar use of the same file

    loader->loadScene(context, &root);

    struct Expected
    {
        std::string path;
        int32_t colour, scalar;
        bool copy;
    };
    // Only the first file gets a copy. The second is also used as a colour and needs its channels,
    // the grey one has a single channel already, and the missing one cannot be read.
    const std::vector<Expected> expected = {
        {rgb_bump, 0, 2, true},
        {rgb_both, 1, 1, false},
        {grey_bump, 0, 1, false},
        {missing, 0, 1, false},
    };
    // Six materials name four files between them, and the map holds one entry for each file, not
    // for each use.
    EXPECT_EQ(loader->textureUses.size(), expected.size());
    for (const Expected& e : expected)
    {
        const auto it = loader->textureUses.find(TextureServer::keyForPath(e.path));
        ASSERT_NE(it, loader->textureUses.end()) << e.path;
        EXPECT_EQ(it->second.colourUses, e.colour) << e.path;
        EXPECT_EQ(it->second.scalarUses, e.scalar) << e.path;
        EXPECT_EQ(it->second.hasScalarCopy, e.copy) << e.path;
        // Preloaded, then dropped again: no built material holds it.
        EXPECT_FALSE(server().isTextureLoadedForPath(e.path)) << e.path;
        EXPECT_FALSE(server().isTextureLoadedForRawName(TextureServer::keyForPath(e.path) +
                                                        "_scalar"))
            << e.path;
    }
    EXPECT_EQ(server().numTextures(), 0u);
}

// A walk that fails keeps what the census left in the server, so the copy itself can be seen:
// one channel, the first of the file, and bound in place of the file for scalar uses.
TEST_F(SceneLoaderCensusTest, ScalarCopyIsTheFirstChannelAndIsBound)
{
    // The first two pixels are (10, 200, 30) and (240, 50, 60). Their channels differ, so a copy
    // of the wrong channel or an average of the three would not match the file's first channel.
    const std::string path = writePNG("rgb.png", 2, 2, 3, {10, 200, 30, 240, 50, 60});
    Vestra::SceneNodeRoot root;
    root.addNode(camera("c"));
    root.addNode(toneMapping("t"));
    addDiffuse(root, path, "");
    root.addNode(curve()); // stops the walk before unused textures are dropped

    EXPECT_EQ(loadError(*loader, context, root), "Unknown node type: 16");
    const std::string scalar_name = TextureServer::keyForPath(path) + "_scalar";
    ASSERT_TRUE(server().isTextureLoadedForRawName(scalar_name));
    const RefPtr<Map2D> copy = server().getTexForRawName(scalar_name);
    const RefPtr<Map2D> full = server().getTexForPath("", path);
    EXPECT_EQ(copy->channelCount(), 1u);
    for (unsigned int y = 0; y < 2; ++y)
        for (unsigned int x = 0; x < 2; ++x)
            EXPECT_FLOAT_EQ(copy->getPixelValue(x, y, 0), full->getPixelValue(x, y, 0));
    // Guards the loop above, which a map of one constant value could pass if the file had been
    // read as constant too.
    EXPECT_NE(copy->getPixelValue(1, 0, 0), copy->getPixelValue(0, 0, 0));

    ::MaterialTexture binding;
    Vestra::Texture record = textureRecord(path);
    // Asks for the file by its ordinary path, as a material would with a scalar slot. The pointer
    // comparison shows that the copy is handed out and not the map with three channels.
    loader->getTexture(context, Vestra::String("m"), record, binding);
    EXPECT_EQ(binding.map.getPointer(), copy.getPointer());
}

typedef SceneLoaderFixture SceneLoaderMaterialTest;

TEST_F(SceneLoaderMaterialTest, DefaultMaterialIsDiffuseGreyOfPointEightToTheTwoPointTwo)
{
    ASSERT_TRUE(loader->defaultMaterial.nonNull());
    EXPECT_EQ(loader->defaultMaterial->typeCode, (uint32_t)::Material::DiffuseType);
    const RefPtr<SpectrumMatParameter> albedo = loader->defaultMaterial->getAlbedoParameter();
    // The casts check the structure as well as the value: the albedo must be a constant parameter
    // and its spectrum a plain RGB one, or the pointer is null and the test stops.
    const ConstantSpectrumMatParameter* constant =
        dynamic_cast<const ConstantSpectrumMatParameter*>(albedo.getPointer());
    ASSERT_NE(constant, nullptr);
    const ::RGBSpectrum* rgb = dynamic_cast<const ::RGBSpectrum*>(constant->spectrum.getPointer());
    ASSERT_NE(rgb, nullptr);
    const float expected = (float)std::pow(0.8, 2.2);
    // Pins the number itself, so that the power computed above and the loader's value cannot drift
    // together unnoticed.
    EXPECT_EQ(expected, 0.6120656f);
    EXPECT_EQ(rgb->rgb.r, expected);
    EXPECT_EQ(rgb->rgb.g, expected);
    EXPECT_EQ(rgb->rgb.b, expected);
}

namespace
{

// A diffuse material whose albedo is a UV texture over a 2 x 2 map of the given channels.
RefPtr<::Material> texturedDiffuse(const std::vector<unsigned char>& bytes, uint32_t channels)
{
    RefPtr<ImageMapUInt8> map(new ImageMapUInt8(2, 2, channels));
    // Repeats the given bytes until the map is full. Eight bytes over four RGBA pixels give alphas
    // of 255, 0, 255, 0, and {10, 128} gives each of four grey pixels the alpha 128.
    for (size_t i = 0; i < map->getDataSize(); ++i)
        map->getData()[i] = bytes[i % bytes.size()];
    // The identity matrix and zero offset pass the UV coordinates through unchanged.
    const RefPtr<::TexCoordGenerator> uv(new ::UVTexCoordGenerator(Matrix2f(1, 0, 0, 1), Vec2f(0, 0)));
    const ::MaterialTexture texture(RefPtr<Map2D>(map.getPointer()), uv, 0.f, 1.f, 0.f, 2.2f, 0);
    RefPtr<SpectrumMatParameter> albedo(new TextureSpectrumMatParameter<::UVTexCoordGenerator>(
        texture, ::UVTexCoordGenerator(Matrix2f(1, 0, 0, 1), Vec2f(0, 0))));
    return RefPtr<::Material>(new ::Diffuse(albedo, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            0, false, MaterialCommonSettings()));
}

} // namespace

TEST_F(SceneLoaderMaterialTest, AlphaCutOut)
{
    struct Case
    {
        const char* what;
        RefPtr<::Material> material;
        bool wrapped;
    };
    // Maps with 2 or 4 channels have an alpha, those with 1 or 3 do not. An alpha that is 255
    // throughout changes nothing, so such a material is left alone; a single lower value is enough
    // to have it wrapped.
    const std::vector<Case> cases = {
        {"constant albedo", loader->defaultMaterial, false},
        {"rgb texture", texturedDiffuse({10, 20, 30}, 3), false},
        {"opaque alpha", texturedDiffuse({10, 20, 30, 255}, 4), false},
        {"grey and opaque alpha", texturedDiffuse({10, 255}, 2), false},
        {"partly transparent", texturedDiffuse({10, 20, 30, 255, 10, 20, 30, 0}, 4), true},
        {"grey, partly transparent", texturedDiffuse({10, 128}, 2), true},
    };
    for (const Case& c : cases)
    {
        // The first argument is the material to wrap, the second the one whose albedo texture
        // supplies the alpha. Here they are the same material.
        const RefPtr<::Material> out = loader->wrapAlphaMaterial(c.material, c.material);
        if (!c.wrapped)
        {
            EXPECT_EQ(out.getPointer(), c.material.getPointer()) << c.what;
            continue;
        }
        // This has to stop the test if it fails, because the static_cast that follows relies on
        // the type code being right.
        ASSERT_EQ(out->typeCode, (uint32_t)::Material::BlendMaterialType) << c.what;
        const ::BlendMaterial& blend = static_cast<const ::BlendMaterial&>(*out);
        // The null material is side a and the material itself side b, so an alpha of 0 leaves
        // nothing to hit and an alpha of 1 shows the material in full.
        EXPECT_EQ(blend.a->typeCode, (uint32_t)::Material::NullMaterialType) << c.what;
        EXPECT_EQ(blend.b.getPointer(), c.material.getPointer()) << c.what;
        const auto* alpha = dynamic_cast<const TextureDisplaceMatParameter<::UVTexCoordGenerator>*>(
            blend.blend.getPointer());
        ASSERT_NE(alpha, nullptr) << c.what;
        // The last channel, read linearly.
        EXPECT_EQ(alpha->channel, alpha->texture.map->channelCount() - 1) << c.what;
        EXPECT_EQ(alpha->texture.gamma, 1.f) << c.what;
        EXPECT_EQ(alpha->texture.a, 0.f);
        EXPECT_EQ(alpha->texture.b, 1.f);
        EXPECT_EQ(alpha->texture.c, 0.f);

        // Already cut out: returned as it is, whatever the albedo source.
        EXPECT_EQ(loader->wrapAlphaMaterial(out, c.material).getPointer(), out.getPointer());
    }
}

TEST_F(SceneLoaderMaterialTest, ForgetDropsOneCachedEntry)
{
    // Puts an entry straight into the cache, with no scene loaded. The size of 1 checked below
    // also shows that the default material is not itself kept in this map.
    loader->materials[7] = loader->defaultMaterial;
    EXPECT_EQ(loader->forgetMaterial(8), 0);
    EXPECT_EQ(loader->materials.size(), 1u);
    // The result is the number of entries removed, so forgetting the same UID a second time gives
    // 0 and is not an error.
    EXPECT_EQ(loader->forgetMaterial(7), 1);
    EXPECT_EQ(loader->forgetMaterial(7), 0);
    EXPECT_TRUE(loader->materials.empty());
    EXPECT_EQ(loader->forgetMedium(7), 0);
}

TEST(SceneLoaderMessagesTest, MaterialLoadErrorWording)
{
    // The name may be a std::string or a Vestra::String, and both give the same wording. The
    // closing full stop is added whatever the detail ends with, so "x." comes out as "x..".
    EXPECT_EQ(Vestra::materialLoadError("phong", std::string("shiny"), "no exponent"),
              "Error while loading phong material 'shiny': no exponent.");
    EXPECT_EQ(Vestra::materialLoadError("diffuse", Vestra::String("m"), "x."),
              "Error while loading diffuse material 'm': x..");
}
