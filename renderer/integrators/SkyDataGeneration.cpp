/*
 * Path-traces sky radiance tables for a series of sun angles and later adds ground irradiance to
 * finished table files. For one angle, generateSkyForSunTheta builds a SunAngleScene, spreads the
 * table's zenith rows over threads with ComputeSkyData, measures the sun's spectrum, draws a
 * preview and writes the raw file. The rows share the world, the table and the log, while each
 * thread has its own context, twister and path tracer. addGroundDataToSkyFiles is a separate pass
 * that rewrites .sky files under data/skydata, not the raw files written here.
 */
#include "renderer/integrators/SkyDataGeneration.h"

#include "graphics/Bitmap.h"
#include "graphics/Image.h"
#include "graphics/PNGEncoder.h"
#include "graphics/TextDrawer.h"
#include "renderer/geometry/RaySphere.h"
#include "renderer/media/AtmosphereMedium.h"
#include "renderer/lights/SkyDataFile.h"
#include "renderer/lights/SkyLight.h"
#include "renderer/lights/SkyModel2.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/Specular.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/spectra/ColourSpaceConverter.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/integrators/EstimateRayRadiance.h"
#include "renderer/integrators/MLTPathTracer.h"
#include "renderer/world/Object.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/world/World.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PrintOutput.h"
#include "foundation/StringUtils.h"
#include "foundation/TaskManager.h"
#include "foundation/Timer.h"

#include <cmath>
#include <memory>

using StringUtils::doubleToString;
using StringUtils::toString;

namespace
{
const double kPi = 3.14159265358979323846;

// The radiance along the ray: the estimate is a path's lane mean, which a path's start weight
// of 1/8 scales down.
float estimateRadiance(const World& world, ThreadContext& context, MLTPathTracer& tracer,
                       const Ray& ray, uint32_t num_samples, float wavelength, uint32_t seed)
{
    // num_samples is passed as both minimum and maximum, so the number of paths is fixed.
    return 8.f * estimateRayRadiance(world, context, tracer, ray, num_samples, num_samples,
                                     wavelength, 0.0, 0.0, seed);
}

// An empty root leaves the path relative, so it resolves against the working directory.
std::string under(const std::string& root, const std::string& path)
{
    return root.empty() ? path : FileUtils::join(root, path);
}

std::string worldMessage(const WorldExcep& e) { return e.what(); }

// The geometry is centred on its own origin and the single key frame lowers it by the planet
// radius, whatever radius is asked for. The ground's highest point is therefore the world origin,
// and the ground and atmosphere spheres stay concentric, 80 km apart.
RefPtr<Object> sphere(double radius, const RefPtr<Material>& material)
{
    const std::vector<TransformPath::KeyFrame> frames = {TransformPath::KeyFrame(
        Vec4f(0.f, 0.f, static_cast<float>(-skygen::kPlanetRadius), 0.f),
        Vec4f(0.f, 0.f, 0.f, 1.f), 0.0)};
    return new Object(RefPtr<Geometry>(new RaySphere(Vec4f(0.f, 0.f, 0.f, 1.f), radius)),
                      Matrix3f::identity(), frames, {material},
                      std::vector<MaterialEmissionScale>(), std::vector<const IESData*>(), false);
}

Ray viewRay(const Vec4f& dir)
{
    return Ray(Vec4f(0.f, 0.f, skygen::kObserverHeight, 1.f), dir, 1e-5f);
}

// z points to the zenith; theta is measured from it and psi from the x axis, the side on which the
// sun is placed.
Vec4f polarDirection(float theta, float psi)
{
    return Vec4f(std::sin(theta) * std::cos(psi), std::sin(theta) * std::sin(psi),
                 std::cos(theta), 0.f);
}

float dot3(const Vec4f& a, const Vec4f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
} // namespace

namespace skygen
{
bool tableDirection(uint32_t x, uint32_t y, uint32_t xres, uint32_t yres, const Vec4f& sun_dir,
                    Vec4f& dir_out)
{
    // Dividing by xres - 1 puts the last column exactly on the horizon, and is why a table needs
    // at least 2 entries each way. With xres = 40, x = 39 gives pi / 2.
    float theta = static_cast<float>(x) / static_cast<float>(xres - 1) * static_cast<float>(kPi / 2);
    // Only half the circle is covered: the sun has azimuth 0, so the other half mirrors this one.
    const float psi = static_cast<float>(y) / static_cast<float>(yres - 1) * static_cast<float>(kPi);
    dir_out = polarDirection(theta, psi);
    if (dot3(dir_out, sun_dir) >= SkyModel2::kCosSunRadius)
    {
        // The move is along a great circle, so a direction within one radius of the sun's centre
        // ends at least 1.5 radii from it. Choosing the sign by theta keeps the result between
        // zenith and horizon. The entry keeps its index (x, y) although its radiance comes from
        // the moved direction.
        theta = theta < 0.5f ? theta + 2.5f * SkyModel2::kSunRadius : theta - 2.5f * SkyModel2::kSunRadius;
        dir_out = polarDirection(theta, psi);
        if (dot3(dir_out, sun_dir) >= SkyModel2::kCosSunRadius)
            return false;
    }
    return true;
}
// Members are destroyed in reverse order, so the tracers go before the contexts, twisters, world
// and settings they were constructed with. Keep that order when adding members.
struct SunAngleScene::Parts
{
    RendererSettings render_settings;
    ThreadContext context;
    unsigned int num_threads = 1;
    std::unique_ptr<TaskManager> tasks;
    World world;
    Vec4f sun_dir;
    // Held by pointer so that growing the vectors does not move objects already handed to a
    // tracer.
    std::vector<std::unique_ptr<MersenneTwister>> rngs;
    std::vector<std::unique_ptr<ThreadContext>> contexts;
    std::vector<std::unique_ptr<MLTPathTracer>> tracers;
};

SunAngleScene::SunAngleScene(double theta_s, const Settings& settings, PrintOutput& log)
    : parts(new Parts())
{
    Parts& p = *parts;
    p.num_threads =
        settings.num_threads > 0 ? settings.num_threads : PlatformUtils::getNumLogicalProcessors();
    p.tasks.reset(new TaskManager(p.num_threads));
    RefPtr<Medium> atmosphere = settings.atmosphere;
    // The default medium is centred on the same point as the two spheres.
    if (atmosphere.isNull())
        atmosphere = new AtmosphereMedium(
            "atmosphere", 2, Vec3f(0.f, 0.f, static_cast<float>(-kPlanetRadius)), kTurbidity);
    const RefPtr<SpectrumMatParameter> albedo(
        new ConstantSpectrumMatParameter(RefPtr<Spectrum>(new UniformSpectrum(kGroundAlbedo))));
    p.world.addObject(
        sphere(kPlanetRadius, new Diffuse(albedo, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                          false, MaterialCommonSettings())));
    p.world.addObject(
        sphere(kAtmosphereRadius,
               new Specular(true, atmosphere, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            0, nullptr, nullptr, nullptr, MaterialCommonSettings())));
    // A unit vector in the x-z plane. Beyond theta_s = pi / 2 its z is negative and the sun is
    // below the horizon.
    p.sun_dir = Vec4f(static_cast<float>(std::sin(theta_s)), 0.f,
                      static_cast<float>(std::cos(theta_s)), 0.f);
    // Takes what SkyLight prints, which therefore does not appear in the caller's log.
    BufferedPrintOutput sun_log;
    p.world.setEnvEmitter(new SkyLight(p.sun_dir[0], p.sun_dir[1], p.sun_dir[2], true, false,
                                       sun_log, 0, kTurbidity, 0));
    p.world.settings = p.render_settings;
    try
    {
        p.world.build(p.context, "", "", "", 450.0, p.render_settings, &log, *p.tasks, nullptr);
    }
    catch (const WorldExcep& e)
    {
        // Translated so that callers have a single exception type to handle.
        throw Vestra::Exception(worldMessage(e));
    }

    log.print("num_threads: " + toString(p.num_threads));
    for (unsigned int t = 0; t < p.num_threads; ++t)
    {
        // Every twister starts from the same seed; what sets table entries apart is the seed
        // passed with each estimate. The tracers are made after the build, on a finished world.
        p.rngs.emplace_back(new MersenneTwister(1));
        p.contexts.emplace_back(new ThreadContext());
        p.tracers.emplace_back(
            new MLTPathTracer(*p.contexts.back(), p.world, *p.rngs.back(), p.render_settings));
    }
}

// Defined here because Parts must be a complete type where the unique_ptr deletes it.
SunAngleScene::~SunAngleScene() = default;

unsigned int SunAngleScene::numThreads() const
{
    return parts->num_threads;
}

const Vec4f& SunAngleScene::sunDirection() const
{
    return parts->sun_dir;
}

const World& SunAngleScene::world() const
{
    return parts->world;
}

// The scene keeps ownership, so the pointers are valid only while it lives. Position t belongs to
// thread t, as in tracers().
std::vector<ThreadContext*> SunAngleScene::contexts() const
{
    std::vector<ThreadContext*> out;
    for (const auto& c : parts->contexts)
        out.push_back(c.get());
    return out;
}

std::vector<MLTPathTracer*> SunAngleScene::tracers() const
{
    std::vector<MLTPathTracer*> out;
    for (const auto& t : parts->tracers)
        out.push_back(t.get());
    return out;
}

// t must be below numThreads(). Although the method is const, it works on thread t's mutable
// context and tracer, so two concurrent calls must not use the same t.
float SunAngleScene::estimate(unsigned int t, const Vec4f& dir, uint32_t num_samples,
                              float wavelength, uint32_t seed) const
{
    return estimateRadiance(parts->world, *parts->contexts[t], *parts->tracers[t], viewRay(dir),
                            num_samples, wavelength, seed);
}
} // namespace skygen

// The world, table and log are not copied and must outlive this object. The table needs room for
// xres * yres * kNumWavelengths floats.
ComputeSkyData::ComputeSkyData(const World& world_, std::vector<ThreadContext*> contexts_,
                               std::vector<MLTPathTracer*> tracers_, const Vec4f& sun_dir_,
                               uint32_t xres_, uint32_t yres_, uint32_t num_samples_,
                               float* table_, PrintOutput& log_)
    : world(world_), contexts(std::move(contexts_)), tracers(std::move(tracers_)),
      sun_dir(sun_dir_), xres(xres_), yres(yres_), num_samples(num_samples_), table(table_),
      log(log_)
{
}

// The lock covers one call, so text that must stay together has to arrive as one string.
void ComputeSkyData::print(const std::string& text)
{
    std::lock_guard<std::mutex> lock(log_mutex);
    log.printStr(text);
}

// Rows write without a lock because each x owns a separate stretch of the table: at 40 x 40 x 16,
// row 3 fills entries 1920 to 2559.
void ComputeSkyData::computeRow(int x, int thread_index)
{
    const uint32_t nw = skygen::kNumWavelengths;
    const uint32_t ux = static_cast<uint32_t>(x);
    const size_t t = static_cast<size_t>(thread_index);
    // The two lines go out as one text.
    print("x: " + toString(ux) + " / " + toString(xres) + "\n" + "thread_index" + ": " +
                 toString(static_cast<uint32_t>(thread_index)) + "\n");
    for (uint32_t y = 0; y < yres; ++y)
    {
        Vec4f dir;
        if (!skygen::tableDirection(ux, y, xres, yres, sun_dir, dir))
        {
            print("ERROR: ray still points at sun!\n");
            // The skipped entries keep the zero the table was filled with.
            continue;
        }
        const Ray ray = viewRay(dir);
        for (uint32_t k = 0; k < nw; ++k)
        {
            // The seed equals the entry's own index, so it is unique in the table and does not
            // depend on which thread runs the row. With yres = 40, entry (1, 2) and bin 3 give (40
            // + 2) * 16 + 3 = 675.
            table[(ux * yres + y) * nw + k] =
                estimateRadiance(world, *contexts[t], *tracers[t], ray, num_samples,
                                 skygen::binWavelength(k), (yres * ux + y) * nw + k);
        }
    }
}

skygen::SunAngleResult generateSkyForSunTheta(const std::string& data_dir, int step_index,
                                              double theta_s, const skygen::Settings& settings,
                                              PrintOutput& log)
{
    using namespace skygen;
    if (settings.xres < 2 || settings.yres < 2 || settings.preview_size < 1)
        throw Vestra::Exception("Invalid sky table sizes.");
    Timer timer;
    const std::string raw_dir_name = "data/rawskydata";
    const std::string raw_dir = under(settings.root, raw_dir_name);
    // The "x" stands in for a file name, so that the directory itself is created.
    FileUtils::createDirsForPath(FileUtils::join(raw_dir, "x"));
    log.printStr("\n\n");
    log.print("generateSkyForSunTheta, theta=" + doubleToString(theta_s) +
              ", step_index=" + toString(static_cast<uint32_t>(step_index)));

    const SunAngleScene scene(theta_s, settings, log);
    const Vec4f& sun_dir = scene.sunDirection();

    const uint32_t xres = settings.xres, yres = settings.yres, nw = kNumWavelengths;
    SkyDataFile file;
    file.xres = xres;
    file.yres = yres;
    file.nw = nw;
    file.sky.resize(size_t(xres) * yres * nw);
    // Needed because computeRow leaves out directions that still face the sun.
    for (size_t i = 0; i < file.sky.size(); ++i)
        file.sky[i] = 0.f;
    ComputeSkyData rows(scene.world(), scene.contexts(), scene.tracers(), sun_dir, xres, yres,
                        settings.num_samples, file.sky.data(), log);
    // The thread count must be the scene's, since thread indices select its contexts and tracers.
    // With 40 rows and 12 threads the chunk is 4, so the last two threads get nothing.
    parallelFor(rows, 0, static_cast<int>(xres), scene.numThreads());

    // The table avoids the sun's disc, so its centre is measured separately here. Thread 0's
    // context is free again because parallelFor has joined its threads.
    file.sun_spectrum.resize(nw);
    for (uint32_t k = 0; k < nw; ++k)
        file.sun_spectrum[k] =
            scene.estimate(0, sun_dir, settings.sun_samples, binWavelength(k), k);

    // The preview: the upper hemisphere seen from above, zenith at the centre.
    log.print("Computing preview image...");
    const size_t n = settings.preview_size;
    Image preview(n, n);
    const ColourSpaceConverter converter(1.0 / 3.0, 1.0 / 3.0);
    Colour3f cmf[kNumWavelengths];
    for (uint32_t k = 0; k < nw; ++k)
        cmf[k] = cieXYZForWavelength(binWavelength(k));
    // Bins per nanometre: 16 bins over the 300 nm from 400 to 700.
    const float bin_scale = static_cast<float>(nw) / 300.f;
    for (size_t row = 0; row < n; ++row)
        for (size_t col = 0; col < n; ++col)
        {
            const double a = static_cast<double>(col) / n - 0.5;
            const double b = static_cast<double>(row) / n - 0.5;
            // Distance from the centre is proportional to zenith angle, with the horizon at half
            // the image width. For n = 800, column 600 in row 400 gives a = 0.25, b = 0, so theta
            // = pi / 4 and phi = 0.
            const double theta = kPi * std::sqrt(a * a + b * b);
            const double phi = std::atan2(b, a);
            Colour3f& pixel = preview.getPixel(col, row);
            pixel = Colour3f(0.f);
            // The corners lie outside the hemisphere and stay black.
            if (theta >= kPi / 2)
                continue;
            double xyz[3] = {0.0, 0.0, 0.0};
            for (uint32_t k = 0; k < nw; ++k)
            {
                // All lanes are given the same wavelength, so reading lane 0 is enough.
                const float v = lookupRelative(file.sky.data(), xres, yres, nw,
                                               SpectralVector(binWavelength(k)), bin_scale,
                                               static_cast<float>(theta),
                                               static_cast<float>(phi))[0];
                xyz[0] += cmf[k].r * v;
                xyz[1] += cmf[k].g * v;
                xyz[2] += cmf[k].b * v;
            }
            float rgb[3];
            // The table is per metre of wavelength; 1e-9 brings the values to a per-nanometre
            // scale before the matrix result is clamped.
            for (int r = 0; r < 3; ++r)
                rgb[r] = static_cast<float>(1e-9 * (converter.combined.elem(r, 0) * xyz[0] +
                                                    converter.combined.elem(r, 1) * xyz[1] +
                                                    converter.combined.elem(r, 2) * xyz[2]));
            pixel = Colour3f(rgb[0], rgb[1], rgb[2]);
        }
    // Bright pixels can exceed 1 and colours outside the RGB gamut can be negative, so both are
    // cut off before the bitmap conversion.
    preview.clampInPlace(0.f, 1.f);

    {
        const TextDrawer drawer(FileUtils::join(data_dir, "font.png"),
                                FileUtils::join(data_dir, "font.ini"));
        const int h = static_cast<int>(n);
        drawer.drawText("MIN_NUM_SAMPLES: " + toString(settings.num_samples), preview, 4, h - 30);
        drawer.drawText("MAX_NUM_SAMPLES: " + toString(settings.num_samples), preview, 4, h - 20);
        drawer.drawText("STD_DEV_THRESHOLD: " + doubleToString(0.0), preview, 4, h - 10);
    }

    SunAngleResult result;
    const std::string index = toString(static_cast<uint32_t>(step_index));
    // The result and the log carry paths relative to the root; only the writers get the root
    // prepended.
    result.preview_path = raw_dir_name + "/sky_" + index + ".png";
    log.print("Saving preview image to '" + result.preview_path + "'...");
    Bitmap bitmap;
    preview.copyToBitmap(bitmap);
    PNGEncoder::writePlain(bitmap, under(settings.root, result.preview_path));

    result.raw_path = raw_dir_name + "/skydata_" + index + ".raw_sky_data";
    writeRawSkyDataFile(file, under(settings.root, result.raw_path));
    log.print("Written to '" + result.raw_path + "'.");
    log.print("Done elevation capture.  Elapsed: " + doubleToString(timer.elapsed()) + " s");

    // Copied out because file is local to this call.
    result.sky.assign(file.sky.data(), file.sky.data() + file.sky.size());
    result.sun_spectrum = file.sun_spectrum;
    return result;
}

void generateSkyForSunTheta(const std::string& data_dir, int step_index, double theta_s)
{
    StandardPrintOutput log;
    generateSkyForSunTheta(data_dir, step_index, theta_s, skygen::Settings(), log);
}

void generateSkyData(const std::string& data_dir, const skygen::Settings& settings,
                     PrintOutput& log)
{
    log.print("Generating sky data...");
    Timer timer;
    // Angles run from 0 to 99 pi / 100, with step 50 at the horizon. An exception ends the loop
    // but leaves the files of earlier angles on disk.
    for (int i = 0; i < 100; ++i)
        generateSkyForSunTheta(data_dir, i, i * kPi / 100, settings, log);
    log.print("Done generation of sky data.  Elapsed: " + doubleToString(timer.elapsed()) + " s");
}

void generateSkyData(const std::string& data_dir)
{
    StandardPrintOutput log;
    generateSkyData(data_dir, skygen::Settings(), log);
}

void addGroundDataToSkyFiles(const std::string& root, PrintOutput& log)
{
    // Replaced by "." because the base is also handed to SkyModel2 as its directory.
    const std::string base = root.empty() ? std::string(".") : root;
    FileUtils::createDirsForPath(FileUtils::join(FileUtils::join(base, "data/skydata"), "x"));
    for (int i = 0; i < 100; ++i)
    {
        const std::string path =
            FileUtils::join(base, "data/skydata/skydata_" + toString(static_cast<uint32_t>(i)) + ".sky");
        SkyDataFile file;
        readSkyDataFile(path, file);
        // Must match the angle generateSkyData uses for the same index, or the irradiance would
        // belong to another sun position.
        const double theta = i * kPi / 100;
        const SkyModel2 model(base,
                              Vec4f(static_cast<float>(std::sin(theta)), 0.f,
                                    static_cast<float>(std::cos(theta)), 0.f),
                              0, 0);
        model.groundIrradiance(file.ground_irradiance);
        // Writes back to the path just read, with the other tables as loaded. A second run
        // recomputes the irradiance and does not add to it. If a later file fails to read, the
        // earlier ones have already been updated.
        writeSkyDataFile(file, path);
        log.print("Added ground data to '" + path + "'.");
    }
}

void addGroundDataToSkyFiles()
{
    StandardPrintOutput log;
    addGroundDataToSkyFiles("", log);
}
