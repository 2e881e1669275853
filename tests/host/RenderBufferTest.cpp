/*
 * Checks how a scene's render settings become a film. The RenderBuffer constructor does the work
 * under test: it finds the settings node, derives margin, buffer size and layers, and throws
 * VestraException when it cannot. Each test therefore finishes the scene first, usually through
 * addSettings and the reference it returns, then constructs the buffer and inspects the film or
 * the error text.
 */
#include "host/RenderBuffer.h"

#include "api/host/VestraException.h"
#include "api/materials/MaterialClasses.h"
#include "api/scene/LayerSetting.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "renderer/film/MasterBuffer.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using Vestra::Reference;
using Vestra::SceneNodeRenderSettings;
using Vestra::SceneNodeRoot;

// The returned reference and the root share one node, so settings changed afterwards still reach a
// buffer built from that root.
Reference<SceneNodeRenderSettings> addSettings(SceneNodeRoot& root, int w, int h, int ss)
{
    Reference<SceneNodeRenderSettings> settings(new SceneNodeRenderSettings());
    settings->width.set(w);
    settings->height.set(h);
    settings->super_sample_factor.set(ss);
    root.addNode(settings);
    return settings;
}

// Constructs a buffer just to see whether it throws. Taking a Reference and not a plain object
// lets a test pass a null root too.
std::string errorOf(const Reference<SceneNodeRoot>& root)
{
    try
    {
        Vestra::RenderBuffer buffer(root);
    }
    catch (const Vestra::VestraException& e)
    {
        return e.what();
    }
    return "(no exception)";
}

struct MarginCase
{
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*configure)(SceneNodeRenderSettings&);
    uint32_t margin;
};

} // namespace

TEST(RenderBufferTest, SizesTheFilmWithTheMarginTheSettingsCallFor)
{
    const MarginCase cases[] = {
        {"plain", [](SceneNodeRenderSettings&) {}, 4},
        {"receiver quad", [](SceneNodeRenderSettings& s) { s.receiver_quad.set(true); }, 0},
        {"far field", [](SceneNodeRenderSettings& s) { s.far_field_receiver.set(true); }, 0},
        {"image only", [](SceneNodeRenderSettings& s) { s.image_only.set(true); }, 0},
        {"image only off", [](SceneNodeRenderSettings& s) { s.image_only.set(false); }, 4},
        // The value counts only together with its is-set flag.
        {"image only unset", [](SceneNodeRenderSettings& s) { s.image_only.value = true; }, 4},
    };
    for (const MarginCase& c : cases)
    {
        Reference<SceneNodeRoot> root(new SceneNodeRoot());
        Reference<SceneNodeRenderSettings> settings = addSettings(*root, 60, 45, 2);
        // Set in every case because a receiver quad with 0 buckets is refused, as the last test
        // shows; the other cases are not affected by it.
        settings->receiver_num_wavelength_buckets.set(8);
        c.configure(*settings);
        Vestra::RenderBuffer buffer(root);
        const MasterBuffer& film = *buffer.getFilm();
        EXPECT_EQ(film.getMargin(), c.margin) << c.name;
        // The margin lies on both sides and is supersampled with the image. With margin 4 the
        // buffer is (60 + 8) * 2 = 136 by (45 + 8) * 2 = 106; with margin 0 it is 120 by 90. The
        // final size below leaves out both margin and supersampling.
        EXPECT_EQ(film.getBufferWidth(), (60 + 2 * c.margin) * 2) << c.name;
        EXPECT_EQ(film.getBufferHeight(), (45 + 2 * c.margin) * 2) << c.name;
        EXPECT_EQ(film.getFinalWidth(), 60u) << c.name;
        EXPECT_EQ(film.getFinalHeight(), 45u) << c.name;
        EXPECT_EQ(film.getSupersampleFactor(), 2u) << c.name;
    }
}

TEST(RenderBufferTest, PlainSettingsGiveTheDocumentedFilmSize)
{
    Reference<SceneNodeRoot> root(new SceneNodeRoot());
    addSettings(*root, 600, 450, 2);
    Vestra::RenderBuffer buffer(root);
    // (600 + 2 * 4) * 2 = 1216, and below (450 + 2 * 4) * 2 = 916.
    EXPECT_EQ(buffer.getFilm()->getBufferWidth(), 1216u);
    EXPECT_EQ(buffer.getFilm()->getBufferHeight(), 916u);
    EXPECT_EQ(buffer.getTileProgress(), 0.0f);
}

// One layer per light-layer index up to the largest any node uses, named by the layer settings
// where there is one.
TEST(RenderBufferTest, MakesALayerPerLightLayerIndexNamedByTheSettings)
{
    Reference<SceneNodeRoot> root(new SceneNodeRoot());
    Reference<SceneNodeRenderSettings> settings = addSettings(*root, 8, 6, 1);
    settings->resizeLayerSettings(2);
    settings->layer_settings[0]->name = "sky";
    settings->layer_settings[1]->name = "lamps";

    // Two layers are named in the settings, but no node uses an index above 0, so the film gets
    // just the first.
    Vestra::RenderBuffer one(root);
    ASSERT_EQ(one.getFilm()->getLayerBuffers().layers.size(), 1u);
    EXPECT_EQ(one.getFilm()->getLayerBuffers().layers[0].name, "sky");

    Reference<Vestra::SceneNodeMaterial> node(new Vestra::SceneNodeMaterial());
    Reference<Vestra::DiffuseMaterial> material(new Vestra::DiffuseMaterial());
    // Index 2 calls for layers 0, 1 and 2. The settings name two of them, so the third has an
    // empty name.
    material->layer = 2;
    node->material = material;
    root->addNode(node);
    // Layers are worked out at construction, so seeing the new material takes a second buffer.
    Vestra::RenderBuffer three(root);
    const auto& layers = three.getFilm()->getLayerBuffers().layers;
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0].name, "sky");
    EXPECT_EQ(layers[1].name, "lamps");
    EXPECT_EQ(layers[2].name, "");
}

TEST(RenderBufferTest, RefusesScenesItCannotMakeAFilmFor)
{
    Reference<SceneNodeRoot> empty(new SceneNodeRoot());
    EXPECT_EQ(errorOf(empty), "no render settings node found.");
    // A null root is reported like a root without settings, not dereferenced.
    EXPECT_EQ(errorOf(Reference<SceneNodeRoot>()), "no render settings node found.");

    struct BadCase
    {
        int w, h, ss;
        const char* error;
    };
    // Sizes in the messages include the margin of 4 on each side: 70000 + 8 = 70008 and 10 + 8 =
    // 18. The case with two billion gives (2000000000 + 8) * 2000000000, which fits 64 bits but
    // not 32, so the exact number in the text shows that the arithmetic did not wrap. The last
    // case gets past the check on the sides and fails on the total, where the layer count matters.
    const BadCase cases[] = {
        {0, 450, 2, "Invalid render setting 'width': 0 (must be at least 1)."},
        {600, -3, 2, "Invalid render setting 'height': -3 (must be at least 1)."},
        {600, 450, 0, "Invalid render setting 'super_sample_factor': 0 (must be at least 1)."},
        {70000, 10, 1, "Film of 70008 x 18 pixels is too large."},
        {2000000000, 10, 2000000000,
         "Film of 4000000016000000000 x 36000000000 pixels is too large."},
        {30000, 30000, 2, "Film of 60016 x 60016 pixels with 1 layers is too large."},
    };
    for (const BadCase& c : cases)
    {
        Reference<SceneNodeRoot> root(new SceneNodeRoot());
        addSettings(*root, c.w, c.h, c.ss);
        EXPECT_EQ(errorOf(root), c.error) << c.w << " " << c.h << " " << c.ss;
    }

    Reference<SceneNodeRoot> receiver(new SceneNodeRoot());
    // The bucket count is left unset and reads as 0, which is an error once a receiver quad is
    // asked for.
    addSettings(*receiver, 10, 10, 1)->receiver_quad.set(true);
    EXPECT_EQ(errorOf(receiver), "Invalid render setting 'receiver_num_wavelength_buckets': 0.");
}
