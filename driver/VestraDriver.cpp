#include "driver/VestraDriver.h"

#include "driver/CommandMessages.h"
#include "driver/DriverMessages.h"
#include "driver/ProductIdentity.h"
#include "driver/ProgramArguments.h"
#include "host/RenderBuffer.h"
#include "renderer/camera/Camera.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/RenderSettingFactories.h"
#include "renderer/film/Splatter.h"
#include "renderer/film/VriIO.h"
#include "renderer/geometry/Geometry.h"
#include "renderer/base/Ray.h"
#include "renderer/loader/DataManagers.h"
#include "renderer/loader/SceneLoader.h"
#include "renderer/materials/LensMaterial.h"
#include "renderer/materials/Material.h"
#include "renderer/textures/Noise.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/world/Object.h"
#include "renderer/integrators/PathTracerMaths.h"
#include "renderer/integrators/RenderThreadMessages.h"
#include "renderer/world/SectionPlane.h"
#include "renderer/base/ShouldCancelCallback.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/gpu/OpenCLWorldScene.h"
#include "renderer/world/World.h"
#include "api/files/VestraScenePacker.h"
#include "api/files/VestraScenePackerExcep.h"
#include "api/host/Lock.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "api/scene/SceneNodeCamera.h"
#include "graphics/FilterFunction.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImageComparison.h"
#include "graphics/TextDrawer.h"
#include "graphics/TextureServer.h"
#include "graphics/TextureServerExcep.h"
#include "foundation/Clock.h"
#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/Lock.h"
#include "foundation/LogMessage.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/ThreadMessageSink.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <new>

namespace
{

const double kNoHitDistance = 1000000.0;

void cancelTest(ShouldCancelCallback* cancel)
{
    if (cancel != nullptr && cancel->shouldCancel())
        throw VestraDriverExcep("Cancelled");
}

// n significant figures without the padding zeroes after the point: 10 rather than 10.000.
std::string sigFigs(double x, int n)
{
    std::string text = StringUtils::doubleToStringNSigFigs(x, n);
    const size_t exponent = text.find_first_of("eE");
    std::string mantissa = text.substr(0, exponent);
    const std::string tail = exponent == std::string::npos ? "" : text.substr(exponent);
    if (mantissa.find('.') != std::string::npos)
    {
        while (!mantissa.empty() && mantissa.back() == '0')
            mantissa.pop_back();
        if (!mantissa.empty() && mantissa.back() == '.')
            mantissa.pop_back();
    }
    return mantissa + tail;
}

std::string boolText(bool b) { return b ? "true" : "false"; }

std::string vecText(const Vec4f& v)
{
    return StringUtils::floatToString(v[0]) + ", " + StringUtils::floatToString(v[1]) + ", " +
           StringUtils::floatToString(v[2]);
}

} // namespace

VestraDriver::VestraDriver(const std::string& resources_dir_, const std::string& app_data_dir_,
                           const std::string& scene_file_path_, const std::string& cache_dir_,
                           Vestra::RenderBuffer& render_buffer,
                           const RefPtr<DataManagers>& data_managers_, ThreadMessageSink& sink_)
    : VestraDriver(resources_dir_, app_data_dir_, scene_file_path_, cache_dir_, &render_buffer,
                   data_managers_, sink_)
{
}

VestraDriver::VestraDriver(const std::string& resources_dir_, const std::string& app_data_dir_,
                           const std::string& scene_file_path_, const std::string& cache_dir_,
                           Vestra::RenderBuffer* render_buffer,
                           const RefPtr<DataManagers>& data_managers_, ThreadMessageSink& sink_)
    : resumed_render_time(0), clock(&Clock::getSecondsSinceEpoch),
      period_start_time(Clock::getSecondsSinceEpoch()), accumulated_render_time(0), paused(false),
      report_timer_start(period_start_time), compare_timer_start(period_start_time),
      halt_requested(false), halt_time_limit(-1.0), halt_spp_limit(-1.0), compare(false), scene_file_path(scene_file_path_),
      resources_dir(resources_dir_), app_data_dir(app_data_dir_), cache_dir(cache_dir_), seed(1),
      sink(&sink_), scene_built(false),
      film(render_buffer != nullptr ? render_buffer->getFilm() : nullptr),
      data_managers(data_managers_), task_manager("VestraDriver task manager",
                                                  PlatformUtils::getNumLogicalProcessors()),
      pick_context(new ThreadContext())
{
    try
    {
        scene_loader = new Vestra::SceneLoader(data_managers);
    }
    catch (const Vestra::SceneLoaderExcep& e)
    {
        throw VestraDriverExcep(e.what());
    }
    createCacheDirectories(cache_dir, this);
}

VestraDriver::~VestraDriver()
{
    // The world's objects hold materials and geometry that the loader's caches share; it goes
    // first, before the workers and contexts it was built with.
    world.reset();
}

// ---- Output ----

void VestraDriver::print(const std::string& text)
{
    Lock lock(output_mutex);
    sink->handleMessage(RefPtr<ThreadMessage>(new LogMessage(text + "\n")));
}

void VestraDriver::printStr(const std::string& text)
{
    Lock lock(output_mutex);
    sink->handleMessage(RefPtr<ThreadMessage>(new LogMessage(text)));
}

void VestraDriver::post(ThreadMessage* msg) { sink->handleMessage(RefPtr<ThreadMessage>(msg)); }

void VestraDriver::postProgress(double progress, const std::string& text)
{
    post(new BuildProgressMessage(progress, text));
}

void VestraDriver::createCacheDirectories(const std::string& cache_dir, VestraDriver* driver)
{
    try
    {
        FileUtils::createDirIfDoesNotExist(cache_dir);
        for (const char* sub :
             {"tree_cache", "client_network_cache", "server_network_cache", "app_diffr_cache"})
            FileUtils::createDirIfDoesNotExist(FileUtils::join(cache_dir, sub));
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        if (driver != nullptr)
            driver->print("Warning: " + e.what());
    }
}

// ---- initialise ----

std::optional<int> VestraDriver::initialise(const ArgumentParser& parsed)
{
    args.reset(new ArgumentParser(parsed));

    print(getVersionDescription());

    if (hasArg("--pack"))
    {
        std::vector<std::string> missing;
        try
        {
            missing = VestraScenePacker::packScene(args->getArgStringValue("--pack", 0),
                                                           args->getArgStringValue("--pack", 1),
                                                           nullptr);
        }
        catch (const VestraScenePackerExcep& e)
        {
            throw VestraDriverExcep("VestraScenePackerExcep: " + e.what());
        }
        // An archive without some of the scene's files is not a finished pack.
        for (const std::string& path : missing)
            print("Missing asset: " + path);
        return missing.empty() ? 0 : 1;
    }
    if (hasArg("--unpack"))
    {
        try
        {
            VestraScenePacker::extractZip(args->getArgStringValue("--unpack", 0),
                                                  args->getArgStringValue("--unpack", 1), nullptr);
        }
        catch (const VestraScenePackerExcep& e)
        {
            throw VestraDriverExcep("VestraScenePackerExcep: " + e.what());
        }
        return 0;
    }
    if (hasArg("--dumpmetadata"))
    {
        std::map<std::string, std::string> metadata;
        try
        {
            metadata = ImFormatDecoder::readPNGMetadata(args->getArgStringValue("--dumpmetadata", 0));
        }
        catch (const ImFormatExcep& e)
        {
            throw VestraDriverExcep("ImFormatExcep: " + e.what());
        }
        print("------------ Metadata --------------");
        for (const auto& entry : metadata)
            print(entry.first + ": " + entry.second);
        return 0;
    }
    if (hasArg("--diff"))
    {
        try
        {
            ImageComparison::writeDiffImage(
                resources_dir, args->getArgStringValue("--diff", 0),
                args->getArgStringValue("--diff", 1), args->getArgStringValue("--diff", 2),
                StringUtils::stringToFloat(args->getArgStringValue("--diff", 3)));
        }
        catch (const ArgumentParserExcep& e)
        {
            consolePrint(e.what());
            return 1;
        }
        catch (const Vestra::Exception& e)
        {
            consolePrint(e.what());
            return 1;
        }
        catch (const StringUtilsExcep& e)
        {
            consolePrint(e.what());
            return 1;
        }
        // Unreadable images end the command the same way.
        catch (const ImFormatExcep& e)
        {
            consolePrint(e.what());
            return 1;
        }
        catch (const TextDrawerExcep& e)
        {
            consolePrint(e.what());
            return 1;
        }
        // Without a scene the difference image was all that was asked for.
        if (scene_file_path.empty())
            return 0;
    }
    if (hasArg("--buildspeedtest") || hasArg("--speedtest"))
    {
        consolePrint("Vestra has to be compiled with BUILD_TESTS to run this test.");
        return 0;
    }

    NoiseTables::init();

    resume_buffer_path.clear();
    if (hasArg("-r"))
    {
        resume_buffer_path = args->getArgStringValue("-r", 0);
        print("Resuming with vestra image buffer '" + resume_buffer_path + "'...");
    }

    if (scene_file_path.empty())
    {
        printUsage();
        throw VestraDriverExcep("No Scene file path specified.");
    }

    compare = hasArg("--compare");
    print("Scene file path: '" + scene_file_path + "'");
    scene_directory = FileUtils::getDirectory(scene_file_path);

    world.reset(new World());
    return std::nullopt;
}

// ---- loadSceneGraph ----

void VestraDriver::loadSceneGraph(Vestra::SceneNodeRoot& root, uint64_t& change_count_out,
                                  ShouldCancelCallback* cancel)
{
    if (!world)
        world.reset(new World());

    post(new StatusMessage(0));
    postProgress(0.0, "Loading scene.");

    Vestra::SceneLoadContext context;
    context.resourcesPath = resources_dir;
    context.secondaryPath = cache_dir;
    context.world = world.get();
    context.printOutput = this;
    context.driverFlag = 1;
    context.taskManager = &task_manager;

    {
        Vestra::Lock root_lock(root.getMutex());
        change_count_out = root.changeCount;

        scene_loader->loadScene(context, &root);

        cancelTest(cancel);

        if (!context.missingFiles.empty())
        {
            Vestra::Vector<Vestra::String> paths;
            for (const std::string& path : context.missingFiles)
                paths.push_back(Vestra::String(path));
            post(new AssetsMissingMessage(paths));
        }

        const auto* settings_node =
            static_cast<const Vestra::SceneNodeRenderSettings*>(root.findRenderSettings());
        settings = makeRendererSettings(settings_node, *this);
        world->settings = makeRendererSettings(settings_node, *this);

        makeToneMapper(static_cast<const Vestra::SceneNodeTonemapping*>(context.toneMappingNode),
                       settings, resources_dir);
    }

    // The command line's halt limits are the driver's alone; the world keeps the scene's.
    if (hasArg("-halt"))
        settings.halt_time = args->getArgDoubleValue("-halt", 0);
    if (hasArg("-haltspp"))
        settings.halt_samples_per_pixel = args->getArgDoubleValue("-haltspp", 0);
    halt_time_limit = settings.halt_time;
    halt_spp_limit = settings.halt_samples_per_pixel;

    cancelTest(cancel);

    postProgress(0.2, "Building Camera.");
    RefPtr<Camera> camera =
        scene_loader->buildCamera(static_cast<Vestra::SceneNodeCamera*>(context.cameraNode),
                                  settings, resources_dir, task_manager);
    world->setCamera(camera);
}

// ---- buildScene ----

void VestraDriver::buildScene(const int32_t* passed_seed, int32_t& seed_out,
                              ShouldCancelCallback* cancel)
{
    if (film == nullptr)
        throw VestraDriverExcep("No render buffer to build the scene into.");
    if (!world || world->camera.isNull())
        throw VestraDriverExcep("The scene must be loaded before it is built.");
    try
    {
        buildSceneSteps(passed_seed, seed_out, cancel);
    }
    catch (const std::bad_alloc&)
    {
        throw VestraDriverExcep("Memory allocation failure while initialising Vestra.");
    }
}

void VestraDriver::buildSceneSteps(const int32_t* passed_seed, int32_t& seed_out,
                                   ShouldCancelCallback* cancel)
{
    MasterBuffer& buffer = *film;

    // 1. The camera as an object of the world, seen through the lens material.
    RefPtr<Camera> camera = world->camera;
    world->setCameraObject(makeCameraObject(camera));

    // 2. The special passes force their integrators.
    if (settings.material_id_tracer)
    {
        print("Tracing material IDs");
        print("Forcing metropolis, bidirectional");
        settings.shadow_pass = false;
        settings.depth_pass = false;
        settings.metropolis = false;
        settings.bidirectional = false;
    }
    else if (settings.depth_pass)
    {
        print("Rendering depth pass");
        print("Forcing metropolis, bidirectional");
        settings.metropolis = false;
        settings.bidirectional = false;
    }
    if (settings.gpu)
    {
        print("Rendering with GPU acceleration");
        print("Forcing bidirectional=false");
        settings.bidirectional = false;
    }

    // The GPU renderer's form of the scene, which the world build fills.
    if (settings.gpu)
        attachOpenCLScene(*world);

    // 3 to 5. The world build.
    std::unique_ptr<ThreadContext> build_context(new ThreadContext());
    cancelTest(cancel);
    postProgress(0.4, "Building world.");
    std::string build_report;
    try
    {
        build_report = world->build(*build_context, resources_dir, app_data_dir, cache_dir,
                                    static_cast<double>(settings.height), settings, this,
                                    task_manager, cancel);
    }
    catch (const WorldExcep& e)
    {
        throw VestraDriverExcep(e.what());
    }
    build_context.reset();

    if (!world->hasLights())
        throw VestraDriverExcep("Scene must contain at least one light source.");

    // 7 and 8. The film must fit the scene.
    cancelTest(cancel);
    postProgress(0.6, "Allocating master buffer.");
    const int64_t buffer_layers = static_cast<int64_t>(buffer.getLayerBuffers().getNumLayers());
    const int64_t num_layers = std::max<int64_t>(world->getNumLayers(), buffer_layers);
    if (buffer_layers < num_layers)
        throw VestraDriverExcep(
            "Render buffer had incorrect number of layers for scene.  (Expected " +
            StringUtils::toString(num_layers) + ", received " +
            StringUtils::toString(buffer_layers) + ")");
    if (static_cast<int64_t>(buffer.getFinalWidth()) != settings.width)
        throw VestraDriverExcep("Render buffer had incorrect width.  Render Buffer width: " +
                                StringUtils::toString(buffer.getFinalWidth()) +
                                ", renderer settings width: " +
                                StringUtils::toString(settings.width));
    if (static_cast<int64_t>(buffer.getFinalHeight()) != settings.height)
        throw VestraDriverExcep("Render buffer had incorrect height.  Render Buffer height: " +
                                StringUtils::toString(buffer.getFinalHeight()) +
                                ", renderer settings height: " +
                                StringUtils::toString(settings.height));
    const uint32_t internal_width = buffer.getBufferWidth();
    const uint32_t internal_height = buffer.getBufferHeight();

    cancelTest(cancel);
    postProgress(0.8, "Allocating auxiliary buffers.");
    print("Num buffer layers: " + StringUtils::toString(num_layers));
    print("Master buffer size: " + StringUtils::getNiceByteSize(buffer.getSerialisedSize()));

    camera->setImageSize(static_cast<int32_t>(internal_width),
                         static_cast<int32_t>(internal_height), settings.super_sample_factor);

    if (settings.aperture_diffraction)
    {
        cancelTest(cancel);
        postProgress(0.9, "Building diffraction filter");
        camera->buildDiffractionFilter();
    }

    // 13. Resume from a raw image. A resumed render must draw new samples, so its seed is at
    // least the saved seed + 1000000 whatever seed the caller passes.
    bool have_resume_seed = false;
    int32_t resume_seed = 0;
    if (!resume_buffer_path.empty())
    {
        Lock image_lock(buffer.imageMutex);
        Lock count_lock(buffer.sampleCountMutex);
        LayerBuffers& layers = buffer.getLayerBuffers();
        const uint32_t old_width = layers.layers.empty() ? 0 : layers.layers[0].image.width();
        const uint32_t old_height = layers.layers.empty() ? 0 : layers.layers[0].image.height();
        const size_t old_layers = layers.getNumLayers();
        try
        {
            VriHeader header;
            VriIO::read(resume_buffer_path, layers, header);
            const uint32_t new_width = layers.layers.empty() ? 0 : layers.layers[0].image.width();
            const uint32_t new_height =
                layers.layers.empty() ? 0 : layers.layers[0].image.height();
            if (new_width != old_width)
                throw VestraDriverExcep("Resuming buffer width does not match: " +
                                        StringUtils::toString(old_width) + " vs " +
                                        StringUtils::toString(new_width));
            if (new_height != old_height)
                throw VestraDriverExcep("Resuming buffer height does not match: " +
                                        StringUtils::toString(old_height) + " vs " +
                                        StringUtils::toString(new_height));
            if (layers.getNumLayers() != old_layers)
                throw VestraDriverExcep(
                    "Resuming buffer num layers does not match: " +
                    StringUtils::toString(static_cast<uint64_t>(old_layers)) + " vs " +
                    StringUtils::toString(static_cast<uint64_t>(layers.getNumLayers())));
            resumed_render_time = header.render_time;
            buffer.setSampleTotals(header.render_time, header.sample_count);
            if (layers.getNumRegionLayers() == 0)
            {
                resume_seed = static_cast<int32_t>(header.seed + 1000000u);
                seed = resume_seed;
                have_resume_seed = true;
            }
        }
        catch (const Vestra::Exception& e)
        {
            throw VestraDriverExcep("Error while trying to resume with image buffer '" +
                                    resume_buffer_path + "': " + e.what());
        }
    }

    // 14. The seed.
    if (passed_seed != nullptr)
        seed = have_resume_seed ? std::max(*passed_seed, resume_seed) : *passed_seed;
    seed_out = seed;
    {
        Lock image_lock(buffer.imageMutex);
        Lock count_lock(buffer.sampleCountMutex);
        buffer.render_seed = seed;
    }

    if (hasArg("--ptest"))
    {
        print("**********Running performance test...************");
        settings.image_save_period = 1e9;
        settings.halt_time = 10.0;
        halt_time_limit = 10.0;
    }
    if (hasArg("-image_save_period"))
        settings.image_save_period = args->getArgDoubleValue("-image_save_period", 0);

    // 17. The settings report.
    print("Settings:");
    print("\tImage width: " + StringUtils::toString(settings.width) + " px");
    print("\tImage height: " + StringUtils::toString(settings.height) + " px");
    print("\tSupersample factor: " + StringUtils::toString(settings.super_sample_factor));
    print("\tInternal image width: " + StringUtils::toString(internal_width) + " px");
    print("\tInternal image height: " + StringUtils::toString(internal_height) + " px");
    print("\tVerbose: " + boolText(settings.verbose));
    print("\tImage save period: " + StringUtils::doubleToString(settings.image_save_period) + " s");
    print("\tSplat filter: " + (settings.splatter.nonNull() ? settings.splatter->name() : std::string()));
    print("\tDownsize filter: " +
          (settings.downsize_filter.nonNull() ? settings.downsize_filter->description() : std::string()));
    print("\tMetropolis: " + boolText(settings.metropolis));
    print("\tBidirectional: " + boolText(settings.bidirectional));
    print("\tAperture diffraction: " + boolText(settings.aperture_diffraction));
    print("\tPost-process diffraction: " + boolText(settings.post_process_diffraction));

    // 18. Threads.
    if (hasArg("-t"))
    {
        const int32_t n = args->getArgIntValue("-t", 0);
        if (n < 1)
            throw VestraDriverExcep("Need to have at least one thread.");
        settings.num_threads = n;
        print("Using " + StringUtils::toString(n) + " thread(s).");
    }
    else if (settings.auto_choose_num_threads)
    {
        const unsigned int n = PlatformUtils::getNumLogicalProcessors();
        print("Auto setting number of threads to " + StringUtils::toString(n) + ".");
        settings.num_threads = static_cast<int32_t>(n);
    }

    // 19. The caption font.
    try
    {
        text_drawer = new TextDrawer(FileUtils::join(resources_dir, "font.png"),
                                     FileUtils::join(resources_dir, "font.ini"));
    }
    catch (const TextDrawerExcep& e)
    {
        throw VestraDriverExcep("TextDrawerExcep: " + e.what());
    }

    settings.layer_gains.resize(static_cast<size_t>(num_layers));

    print("Finished initialisation (Time Taken: " +
          StringUtils::doubleToStringNDecimalPlaces(elapsedSinceRestart(), 2) + " s)");
    restartRenderTimer();

    // 22. Autofocus on the surface under the image centre.
    if (camera->isAutofocus())
    {
        Vec4f origin, dir;
        camera->getRayForImagePos(Vec2f(0.5f, 0.5f), origin, dir, 0.0);
        PickResult pick;
        if (traceRayForPick(origin, dir, pick, nullptr))
        {
            camera->setFocusDistance(pick.distance);
            print("AutoFocus: setting camera focus distance to " +
                  StringUtils::doubleToStringNDecimalPlaces(pick.distance, 3) + " m.");
        }
        else
        {
            camera->setFocusDistance(kNoHitDistance);
            print("AutoFocus: setting camera focus distance to " +
                  StringUtils::doubleToStringNDecimalPlaces(kNoHitDistance, 1) + " m.");
        }
    }

    post(new SceneInfoMessage(world->getNumLayers(), static_cast<int32_t>(world->objects.size()),
                              world->countAnimatedObjects(),
                              static_cast<int64_t>(world->countEmittingObjects()),
                              static_cast<int32_t>(world->countUniqueTriangles()),
                              static_cast<int64_t>(world->countTriangles()),
                              world->countUniqueMaterials(), build_report));

    scene_built = true;
}

RefPtr<Object> VestraDriver::makeCameraObject(const RefPtr<Camera>& camera)
{
    return RefPtr<Object>(new Object(
        RefPtr<Geometry>(camera.getPointer()), Matrix3f::identity(),
        {TransformPath::KeyFrame(Vec4f(0.f, 0.f, 0.f, 1.f), Vec4f(0.f, 0.f, 0.f, 1.f), 0.0)},
        {RefPtr<Material>(new LensMaterial())}, std::vector<MaterialEmissionScale>(),
        std::vector<const IESData*>(), false));
}

// ---- Statistics and render time ----

double VestraDriver::elapsedSinceRestart() const
{
    return accumulated_render_time + (paused ? 0.0 : now() - period_start_time);
}

void VestraDriver::restartRenderTimer()
{
    period_start_time = now();
    accumulated_render_time = 0;
    paused = false;
    halt_requested = false;
    sample_budget_used = false;
}

double VestraDriver::filmSampleTotal() const
{
    // The render threads add to the total under this mutex; an unguarded read would race them.
    Lock lock(film->sampleCountMutex);
    return film->getFullSampleTotal();
}

void VestraDriver::setClock(ClockFunction clock_)
{
    clock = clock_ != nullptr ? clock_ : &Clock::getSecondsSinceEpoch;
    restartRenderTimer();
    report_timer_start = now();
    compare_timer_start = now();
}

namespace
{

std::atomic<bool> periodic_report_enabled{true};

} // namespace

void VestraDriver::setPeriodicReport(bool enabled) { periodic_report_enabled.store(enabled); }

void VestraDriver::checkHaltConditions()
{
    try
    {
        if (periodic_report_enabled.load() && now() - report_timer_start > 10.0)
        {
            print(std::string(48, '-'));
            print("Total render time elapsed: " +
                  Clock::secondsToString(static_cast<int>(getTotalRenderTime())));
            printRenderStats();
            report_timer_start = now();
        }

        // Without a film there is no render to halt or compare.
        if (film == nullptr)
            return;

        if (compare && now() - compare_timer_start > 10.0)
        {
            compareWithReference(args->getArgStringValue("--compare", 0),
                                 args->getArgStringValue("--compare", 1));
            compare_timer_start = now();
        }

        const double elapsed = elapsedSinceRestart();
        if (halt_time_limit > 0.0 && elapsed > halt_time_limit)
        {
            if (halt_requested)
                return;
            print("Halt time reached, quitting...");
            if (before_halt)
                before_halt();
            post(new HaltRequested());
            printRenderStats();
            if (hasArg("--ptest"))
            {
                std::ofstream file("sps.txt", std::ios::out | std::ios::trunc);
                file << filmSampleTotal() / getTotalRenderTime();
                file.flush();
                if (!file)
                    print("Warning: failed to write to sps.txt");
            }
            halt_requested = true;
            return;
        }

        if (halt_spp_limit > 0.0 && !halt_requested &&
            (sample_budget_used || filmSampleTotal() >= sampleTarget()))
        {
            print("Halt samples per pixel reached, quitting...");
            if (before_halt)
                before_halt();
            post(new HaltRequested());
            printRenderStats();
            halt_requested = true;
        }
    }
    catch (const std::bad_alloc&)
    {
        throw VestraDriverExcep("Memory allocation failure.");
    }
}

double VestraDriver::sampleTarget() const
{
    const double pixels =
        static_cast<double>(settings.width) * static_cast<double>(settings.height);
    return std::ceil(halt_spp_limit * pixels);
}

double VestraDriver::secondsUntilHaltTime() const
{
    if (halt_time_limit <= 0.0 || halt_requested || paused)
        return std::numeric_limits<double>::infinity();
    return std::max(0.0, halt_time_limit - elapsedSinceRestart());
}

std::optional<uint64_t> VestraDriver::getSampleBudget() const
{
    if (!(halt_spp_limit > 0.0) || film == nullptr)
        return std::nullopt;
    // GPU passes take the film's tiles, not passes of a budget: the halt poll stops them once
    // the film holds the target.
    if (settings.gpu)
        return std::nullopt;
    const double target = sampleTarget();
    if (!(target < 4.6e18))
        return std::nullopt;
    const double held = filmSampleTotal();
    return held >= target ? uint64_t(0) : static_cast<uint64_t>(target - held);
}

double VestraDriver::getTotalRenderTime() const
{
    return resumed_render_time + elapsedSinceRestart();
}

void VestraDriver::updateRenderTime(const RenderControlMessage& msg)
{
    if (msg.code == RenderControlMessage::kPause || msg.code == RenderControlMessage::kStop)
    {
        if (!paused)
        {
            paused = true;
            accumulated_render_time += now() - period_start_time;
        }
    }
    else if (msg.code == RenderControlMessage::kResume)
    {
        if (paused)
        {
            paused = false;
            period_start_time = now();
        }
    }
}

void VestraDriver::handleSetPriority(const SetPriorityMessage&) {}

void VestraDriver::printRenderStats()
{
    if (film == nullptr)
        return;
    const double s = filmSampleTotal();
    const double pixels = static_cast<double>(settings.width) * static_cast<double>(settings.height);
    const double t = getTotalRenderTime();
    print("Done " + StringUtils::toString(static_cast<int32_t>(s / 1000.0)) + "k samples (" +
          sigFigs(s / pixels, 5) + " samples per pixel) ");
    const double rate = s / t;
    print(sigFigs(rate, 5) + " samples / second (" +
          sigFigs(1000000.0 / rate, 4) + " microseconds / sample)");
}

// ---- Picking ----

bool VestraDriver::traceRayForPick(const Vec4f& origin_in, const Vec4f& dir,
                                   PickResult& result_out, std::string* report_out) const
{
    result_out = PickResult();
    if (!world)
        return false;

    const Vec4f start = clipRayToSectionPlane(origin_in, dir, world->section_planes,
                                              world->world_radius);
    ThreadContext& context = *pick_context;
    FullHitInfo hit;
    Ray ray(start, dir, 0.00001f);
    double total = 0.0;
    bool stopped = false;
    for (int i = 0; i < 10000; ++i)
    {
        const double d =
            world->traceRay(ray, context, hit, std::numeric_limits<float>::max(), 0.0);
        if (d < 0.0 || hit.object == nullptr)
            return false;
        total += d;
        const float pass_through =
            hit.material != nullptr ? hit.material->getPassThroughFraction(context, hit) : 1.f;
        // Surfaces that let everything through, and objects hidden from the camera, are looked
        // through.
        if (pass_through < 1.f && !hit.object->isInvisibleToCamera())
        {
            stopped = true;
            break;
        }
        const float cos_theta = std::fabs(pathmaths::dot3(hit.geometric_normal, dir));
        const float min_t = std::min(20.f, 1.f / cos_theta) * 4.f * hit.pos_error;
        ray = Ray(hit.hitpos, dir, min_t);
    }
    if (!stopped)
        return false;

    result_out.distance = std::max(total, 0.0001);
    const uint32_t prim = hit.hitinfo.sub_elem_index;
    result_out.primitive_index = prim;
    const Object& object = *hit.object;
    const uint32_t geom_material_index = object.geometry->getMaterialIndexForTri(prim);
    if (&object == world->merged_object)
    {
        int32_t uid = -1;
        for (uint64_t entry : world->merged_triangle_owners)
        {
            if (static_cast<uint32_t>(entry & 0xFFFFFFFFu) > prim)
                break;
            uid = static_cast<int32_t>(static_cast<uint32_t>(entry >> 32));
        }
        result_out.object_uid = uid;
        // An index the table does not hold leaves the material index at 0.
        if (geom_material_index < world->merged_material_owners.size())
            result_out.material_index =
                static_cast<uint32_t>(world->merged_material_owners[geom_material_index] >> 32);
    }
    else
    {
        result_out.object_uid = object.source_node_uid;
        result_out.material_index = geom_material_index;
    }
    result_out.hit_position[0] = hit.hitpos[0];
    result_out.hit_position[1] = hit.hitpos[1];
    result_out.hit_position[2] = hit.hitpos[2];
    result_out.material_uid = hit.material != nullptr ? hit.material->materialUID : -1;

    if (report_out != nullptr)
        *report_out = "Distance:" + StringUtils::doubleToString(total) + "\n" +
                      "Hit position:" + vecText(hit.hitpos) + "\n" +
                      "Shading normal:" + vecText(hit.shading_normal) + "\n" +
                      "Geometric normal:" + vecText(hit.geometric_normal) + "\n" + "uv 0:" +
                      StringUtils::floatToString(hit.uv_0.x) + ", " +
                      StringUtils::floatToString(hit.uv_0.y) + "\n";
    return true;
}

void VestraDriver::answerPick(const Vec4f& origin, const Vec4f& dir)
{
    PickResult pick;
    std::string report;
    if (!traceRayForPick(origin, dir, pick, &report))
    {
        pick = PickResult();
        report.clear();
    }
    post(new TraceRayDoneMessage(pick.distance, pick.hit_position, pick.material_uid,
                                 pick.object_uid, pick.primitive_index, pick.material_index,
                                 report));
}

void VestraDriver::traceRayThroughPixel(const TraceRayThroughPixelMessage& msg)
{
    if (!scene_built)
        return;
    Vec4f origin, dir;
    world->camera->getRayForImagePos(Vec2f(static_cast<float>(msg.x), static_cast<float>(msg.y)),
                                     origin, dir, 0.0);
    answerPick(origin, dir);
}

void VestraDriver::traceRay(const TraceRayMessage& msg)
{
    if (!scene_built)
        return;
    const Vec4f origin(static_cast<float>(msg.origin[0]), static_cast<float>(msg.origin[1]),
                       static_cast<float>(msg.origin[2]), 1.f);
    const Vec4f dir(static_cast<float>(msg.direction[0]), static_cast<float>(msg.direction[1]),
                    static_cast<float>(msg.direction[2]), 0.f);
    answerPick(origin, dir);
}

void VestraDriver::removeTexture(const std::string& path)
{
    try
    {
        data_managers->getTextureServer().removeTextureForPath(path);
    }
    catch (const TextureServerExcep& e)
    {
        consolePrint("Error while removing texture: " + e.what());
    }
}
