/*
 * Builds a complete scene in memory, without a scene file or a render. makeScene turns a
 * SceneSetup into nodes under one root, makes the render buffer from that root and fills its film
 * with repeatable values. The result keeps references to all the parts, so a test can change a
 * node or read the film afterwards. The context comes separately from makeContext, which registers
 * the library first.
 */
#pragma once

// A small scene with a film of chosen size and seeded values, and a context whose class-name
// factory reaches the library objects, for the tone mapper and image saver tests.

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/scene/LayerScale.h"
#include "api/scene/LayerSetting.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "driver/LibraryEntryPoints.h"
#include "foundation/Lock.h"
#include "host/FloatBuffer.h"
#include "host/RenderBuffer.h"
#include "host/UInt8Buffer.h"
#include "host/VestraContext.h"
#include "renderer/film/MasterBuffer.h"

#include <cstdint>
#include <string>

namespace ToneMapperTestScene
{

using Vestra::Reference;

// Holds the references that keep the objects alive while a test uses them.
struct Scene
{
    Reference<Vestra::SceneNodeRoot> root;
    Reference<Vestra::SceneNodeRenderSettings> settings;
    Reference<Vestra::SceneNodeTonemapping> tonemapping;
    Reference<Vestra::SceneNodeCamera> camera;
    Reference<Vestra::RenderBuffer> render_buffer;
    Reference<Vestra::UInt8Buffer> uint8_buffer;
    Reference<Vestra::FloatBuffer> float_buffer;

    // The reference is valid only while render_buffer keeps its object.
    MasterBuffer& film() { return *render_buffer->getFilm(); }
};

// The defaults give a 12 x 8 image without supersampling. A test changes just the fields it is
// about.
struct SceneSetup
{
    int width = 12, height = 8, ss = 1;
    double linear_scale = 1.5;
    bool preview_layers = false; // GPU films carry them
    bool foreground_alpha = false;
    // XYZ gain of light layer 0; (1, 1, 1) leaves the layer settings empty.
    double gain[3] = {1, 1, 1};
    // Film values are drawn from [0, film_max).
    float film_max = 1.0f;
    double samples = 0; // 0: the film's pixel count, so the image scale is 1
    unsigned seed = 7;
};

// The order matters: settings are filled in before the render buffer is made from the root, and
// the film is written last. Equal setups give equal films.
inline Scene makeScene(const SceneSetup& setup)
{
    Scene s;
    s.root = new Vestra::SceneNodeRoot();
    s.settings = new Vestra::SceneNodeRenderSettings();
    s.settings->width.set(setup.width);
    s.settings->height.set(setup.height);
    s.settings->super_sample_factor.set(setup.ss);
    s.settings->gpu.set(setup.preview_layers);
    s.settings->render_foreground_alpha.set(setup.foreground_alpha);
    // One component other than 1 is enough to add a layer setting, so the neutral gain exercises
    // the case without any.
    if (setup.gain[0] != 1 || setup.gain[1] != 1 || setup.gain[2] != 1)
    {
        Vestra::Vector<Vestra::LayerSettingRef> layers;
        layers.push_back(new Vestra::LayerSetting(
            Vestra::String("L0"),
            new Vestra::XYZLayerScale(setup.gain[0], setup.gain[1], setup.gain[2], 1.0), true));
        s.settings->setLayerSettings(layers);
    }
    s.root->addNode(s.settings);
    s.tonemapping = new Vestra::SceneNodeTonemapping(setup.linear_scale);
    s.root->addNode(s.tonemapping);
    s.camera = new Vestra::SceneNodeCamera();
    s.root->addNode(s.camera);
    s.root->loadDependencies(Vestra::String(""));

    s.render_buffer = new Vestra::RenderBuffer(s.root);
    s.uint8_buffer = new Vestra::UInt8Buffer();
    s.float_buffer = new Vestra::FloatBuffer();

    MasterBuffer& film = s.film();
    // A cheap generator: films of a million pixels are filled in unoptimised test builds.
    uint64_t state = setup.seed * 0x9E3779B97F4A7C15ull + 1;
    // Advances the captured state and ignores its argument. The top 24 bits are scaled by 1 /
    // 2^24, which a float holds exactly, so the result stays below 1 before film_max is applied:
    // 0x800000 gives 0.5.
    auto u = [&](uint64_t&)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return float(state >> 40) * (1.0f / 16777216.0f) * setup.film_max;
    };
    // Only supplies the argument the generator takes. The two locks below are held until the
    // function returns, over the pixel writes and the sample count.
    uint64_t& rng = state;
    ::Lock a(film.imageMutex);
    ::Lock b(film.sampleCountMutex);
    for (LayerRecord& layer : film.getLayerBuffers().layers)
        for (size_t i = 0; i < layer.image.width() * layer.image.height(); ++i)
            layer.image.getPixel(i) = Colour3f(u(rng), u(rng), u(rng));
    // Filled after the main layers from the same sequence, so having preview layers does not
    // change the main layers' values.
    for (LayerRecord& layer : film.getLayerBuffers().preview_layers)
        for (size_t i = 0; i < layer.image.width() * layer.image.height(); ++i)
            layer.image.getPixel(i) = Colour3f(u(rng), u(rng), u(rng));
    // The values repeat as 0, 0.5, 1. An alpha map without data is left alone.
    ImageMapFloat& alpha = film.getLayerBuffers().alpha;
    for (size_t i = 0; i < alpha.getDataSize(); ++i)
        alpha.getData()[i] = 0.5f * float(i % 3); // transparent, half, opaque
    // Counts the whole film buffer, not the image size, so the default sample count matches the
    // film even if the two differ.
    const double pixels = double(film.getBufferWidth()) * double(film.getBufferHeight());
    film.addSamples(setup.samples > 0 ? setup.samples : pixels);
    return s;
}

// Each call makes a new context. Tests that need real resource files pass their own folders in
// place of the placeholder paths.
inline Reference<Vestra::VestraContext> makeContext(const std::string& resources = "/res",
                                                    const std::string& appdata = "/appdata")
{
    // Done before the context exists, so that class names already resolve to the library's objects
    // when it is initialised.
    registerVestraLibrary();
    Reference<Vestra::VestraContext> context(new Vestra::VestraContext());
    Vestra::String error;
    context->initialise(Vestra::String(resources), Vestra::String(appdata), error);
    return context;
}

} // namespace ToneMapperTestScene
