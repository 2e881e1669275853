/*
 * Tone-maps a stored raw image with the settings of a scene file and saves the result as a PNG.
 * The command reads the application settings and the raw image, then hands film and header to
 * toneMapFilm, which parses and loads the scene, derives settings, tone mapper and camera from it,
 * and runs the imaging pipeline over the film. What the film was rendered with (size, supersample
 * factor, sample count) comes from its header, while the look comes from the scene. Errors of the
 * parser, loader and reader are converted to VestraDriverExcep on the way out.
 */
#include "driver/ToneMapVriCommand.h"

#include "driver/AppSettings.h"
#include "driver/VestraDriver.h"
#include "renderer/camera/Camera.h"
#include "renderer/film/ImagingPipeline.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/RenderSettingFactories.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/film/VriIO.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/loader/SceneLoader.h"
#include "renderer/world/World.h"
#include "api/host/VestraException.h"
#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserExcep.h"
#include "api/scene/SceneLoaderExcep.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "graphics/Bitmap.h"
#include "graphics/FilterFunction.h"
#include "graphics/Image4f.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/LogMessage.h"
#include "foundation/PlatformUtils.h"
#include "foundation/RefPtr.h"
#include "foundation/StringUtils.h"
#include "foundation/TaskManager.h"
#include "foundation/ThreadMessageSink.h"

#include <algorithm>
#include <limits>
#include <memory>

void ToneMapVRIPrintOutput::print(const std::string& text)
{
    sink->handleMessage(RefPtr<ThreadMessage>(new LogMessage(text + "\n")));
}

void ToneMapVRIPrintOutput::printStr(const std::string& text)
{
    sink->handleMessage(RefPtr<ThreadMessage>(new LogMessage(text)));
}

namespace
{

// The film's border in output pixels on each side: its images are (w + 2 border) x ss wide.
// A film that does not fit its header has no such border.
int filmBorder(const LayerBuffers& layers, const VriHeader& header)
{
    if (header.supersample_factor < 1)
        throw VestraDriverExcep("Invalid supersample factor " +
                                StringUtils::toString(header.supersample_factor) +
                                " in the raw image.");
    if (layers.layers.empty())
        throw VestraDriverExcep("The raw image holds no film layers.");
    // Example: a header of 800 x 600 at factor 2 with a 1608 x 1208 film gives 804 x 604 output
    // pixels, 4 too many both ways, so the border is 2. Unequal or odd surpluses cannot be a
    // border of the same width on each side and are refused.
    const uint64_t ss = header.supersample_factor;
    const uint64_t fw = layers.layers[0].image.width(), fh = layers.layers[0].image.height();
    // The >= tests stand before the subtractions, which are unsigned and would wrap for a film
    // smaller than its header's size.
    const bool fits = fw % ss == 0 && fh % ss == 0 && fw / ss >= header.width &&
                      fh / ss >= header.height &&
                      fw / ss - header.width == fh / ss - header.height &&
                      (fw / ss - header.width) % 2 == 0;
    if (!fits)
        throw VestraDriverExcep("The raw image's film (" + StringUtils::toString(fw) + " x " +
                                StringUtils::toString(fh) + ") does not fit its header's size " +
                                StringUtils::toString(header.width) + " x " +
                                StringUtils::toString(header.height) + " at supersample factor " +
                                StringUtils::toString(header.supersample_factor) + ".");
    return static_cast<int>((fw / ss - header.width) / 2);
}

// The steps after the raw image is read; every failure leaves as VestraDriverExcep.
void toneMapFilm(PrintOutput& out, const std::string& resources_dir,
                 const std::string& cache_dir, const std::string& scene_path,
                 const std::string& output_path, const LayerBuffers& layers,
                 const VriHeader& header)
{
    RendererSettings settings;

    Vestra::Reference<Vestra::SceneNodeRoot> root;
    try
    {
        Vestra::SceneParser parser;
        root = parser.parseSceneFile(Vestra::String(scene_path),
                                     {Vestra::String(FileUtils::getDirectory(scene_path)),
                                      Vestra::String(resources_dir)},
                                     Vestra::String());
    }
    catch (const SceneParserExcep& e)
    {
        throw VestraDriverExcep("VestraSceneParserExcep: " + e.what());
    }
    try
    {
        root->loadDependencies(Vestra::String(scene_path));
    }
    catch (const SceneParserExcep& e)
    {
        throw VestraDriverExcep(e.what());
    }
    catch (const Vestra::VestraException& e)
    {
        throw VestraDriverExcep(e.what());
    }

    RefPtr<DataManagers> data_managers(new DataManagers(resources_dir));
    TaskManager task_manager(std::numeric_limits<size_t>::max());
    // The load context below borrows the world, the print output and the task manager as raw
    // pointers, so all three must outlive its use.
    std::unique_ptr<World> world(new World());
    RefPtr<Vestra::SceneLoader> loader;
    Vestra::SceneLoadContext context;
    context.resourcesPath = resources_dir;
    context.secondaryPath = cache_dir;
    context.world = world.get();
    context.printOutput = &out;
    context.taskManager = &task_manager;

    out.print("Loading scene '" + scene_path + "'...");

    RefPtr<Camera> camera;
    try
    {
        loader = new Vestra::SceneLoader(data_managers);
        loader->loadScene(context, root.getPointer());
        // The node the loader recorded wins; searching the graph is the fallback for a context
        // without one.
        const auto* settings_node = static_cast<const Vestra::SceneNodeRenderSettings*>(
            context.renderSettingsNode.nonNull() ? context.renderSettingsNode.getPointer()
                                                 : root->findRenderSettings());
        // This assignment replaces the whole object, so makeToneMapper, which hands its result
        // back through settings, has to come second.
        settings = makeRendererSettings(settings_node, out);
        makeToneMapper(static_cast<const Vestra::SceneNodeTonemapping*>(context.toneMappingNode),
                       settings, resources_dir);
    }
    catch (const Vestra::SceneLoaderExcep& e)
    {
        throw VestraDriverExcep(e.what());
    }
    try
    {
        camera = loader->buildCamera(static_cast<Vestra::SceneNodeCamera*>(context.cameraNode),
                                     settings, resources_dir, task_manager);
        world->setCamera(camera);
    }
    catch (const Vestra::SceneLoaderExcep& e)
    {
        throw VestraDriverExcep("SceneLoaderExcep: " + e.what());
    }

    // filmBorder throws for a film without layers, so layers[0] is valid from here on.
    const int border = filmBorder(layers, header);
    const uint32_t film_width = layers.layers[0].image.width();
    const uint32_t film_height = layers.layers[0].image.height();
    camera->setImageSize(static_cast<int32_t>(film_width), static_cast<int32_t>(film_height),
                         settings.super_sample_factor);
    if (settings.aperture_diffraction)
        camera->buildDiffractionFilter();

    // The film was rendered at the raw image's supersample factor, whatever the scene says now.
    settings.super_sample_factor = static_cast<int32_t>(header.supersample_factor);

    Image4f image(header.width, header.height);
    // Sized for the longer of the two layer lists, so a layer of either kind finds a weight at its
    // index. Layers beyond the scene's gains count unchanged: with three layers and two gains the
    // third gets (1, 1, 1).
    std::vector<Colour3f> weights(std::max(layers.layers.size(), layers.region_layers.size()));
    for (size_t i = 0; i < weights.size(); ++i)
    {
        if (i < settings.layer_gains.size())
        {
            const double* g = settings.layer_gains[i].gain;
            weights[i] = Colour3f(static_cast<float>(g[0]), static_cast<float>(g[1]),
                                  static_cast<float>(g[2]));
        }
        else
            weights[i] = Colour3f(1.f, 1.f, 1.f);
    }
    std::vector<float> kernel;
    // Built after the factor was replaced: a kernel for the scene's factor would not match the
    // film's resolution.
    buildDownsampleFilterKernel(*settings.downsize_filter, settings.super_sample_factor, kernel);

    // A film without samples is black, not the NaN of 0 x infinity.
    const double pixels = static_cast<double>(film_width) * static_cast<double>(film_height);
    // The film holds sums over all samples, and this scale brings them to a mean per film pixel,
    // border and supersamples included. A 1608 x 1208 film has 1942464 pixels; with 19424640
    // samples, 10 for each pixel, the scale is 0.1.
    const float scale =
        header.sample_count > 0 ? static_cast<float>(pixels / header.sample_count) : 0.f;

    ImagingPipeline::RunPipelineScratchState pipeline_scratch;
    ImagingPipeline::ToNonLinearSpaceScratchState display_scratch;
    bool nonlinear = false;
    // No render regions are passed, and one scale serves both the full and the region layers. The
    // closing 1 is the block size: the film is at full resolution, not in preview blocks.
    ImagingPipeline::runPipeline(pipeline_scratch, layers, std::vector<PixelRegion>(), weights,
                                 settings, kernel, scale, scale, nullptr, image, nonlinear, true,
                                 border, task_manager, 1);
    Bitmap display;
    ImagingPipeline::toNonLinearSpace(task_manager, display_scratch, settings, image, nonlinear,
                                      &display);

    // Only the first three bytes of each pixel are kept, so the PNG carries no alpha. Copying
    // through getPixel lets the two bitmaps differ in bytes per pixel.
    Bitmap rgb(display.width(), display.height(), 3, nullptr);
    for (size_t y = 0; y < display.height(); ++y)
        for (size_t x = 0; x < display.width(); ++x)
        {
            const unsigned char* src = display.getPixel(x, y);
            unsigned char* dst = rgb.getPixel(x, y);
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }

    // A failed write or move has already been printed and comes back as false; here it becomes an
    // exception. The metadata records the raw image's supersample factor, since settings holds
    // that one by now.
    if (!VestraDriver::saveToneMappedPng(rgb, output_path, out, scene_path, settings,
                                         header.sample_count, header.render_time))
        throw VestraDriverExcep("Failed to save the tone-mapped PNG to '" + output_path + "'.");

    // The world is destroyed while the loader, the camera and the task manager still exist.
    world.reset();
}

} // namespace

void toneMapVriCommand(ThreadMessageSink& sink, const std::string& resources_dir,
                       const std::string& app_data_dir, const std::string& scene_path,
                       const std::string& vri_path, const std::string& output_path)
{
    ToneMapVRIPrintOutput out(sink);
    try
    {
        // Declared outside the inner try: settings that cannot be read are reported, and the run
        // goes on with the default object, which is used just for the cache directory.
        AppSettings app_settings;
        try
        {
            app_settings = AppSettings::load(resources_dir, app_data_dir);
        }
        catch (const Vestra::Exception& e)
        {
            out.print("Error parsing settings: " + e.what() + "\n");
        }
        catch (const Vestra::SceneParseUtilsExcep& e)
        {
            out.print("Error parsing settings: " + e.what() + "\n");
        }

        out.print("Loading VRI '" + vri_path + "'...");
        LayerBuffers layers;
        VriHeader header;
        try
        {
            // Read before the scene is touched, so an unreadable raw image fails without the cost
            // of loading the scene.
            VriIO::read(vri_path, layers, header);
        }
        catch (const Vestra::Exception& e)
        {
            throw VestraDriverExcep("Error while trying to read vestra image (VRI) from '" +
                                    vri_path + "': " + e.what());
        }
        consolePrint("image_data.num_samples: " + StringUtils::doubleToString(header.sample_count));

        toneMapFilm(out, resources_dir, app_settings.getCacheDirectory(app_data_dir), scene_path,
                    output_path, layers, header);
    }
    catch (const Vestra::Exception& e)
    {
        // Foundation exceptions that the inner handlers let through leave as the type callers
        // expect, with their text unchanged.
        throw VestraDriverExcep(e.what());
    }
}
