#pragma once

#include "foundation/MyThread.h"
#include "foundation/PlatformUtils.h"
#include "foundation/RefPtr.h"
#include "renderer/media/Medium.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class MLTPathTracer;
class PrintOutput;
class ThreadContext;
class World;

// The offline generator of the sky tables: a planet with a path-traced atmosphere, lit by the
// unattenuated sun (an extra-atmospheric sun on a black sky), is looked at from 50 m above the
// ground over the upper hemisphere for each sun angle. Every table value is a radiance estimate
// of a fixed number of paths.
//
// Output goes below "data/rawskydata" of the working directory ("sky_<i>.png" previews and
// "skydata_<i>.raw_sky_data" raw tables), each file written under a temporary name and moved
// into place.
namespace skygen
{
const uint32_t kNumWavelengths = 16;
const float kObserverHeight = 50.f;
const double kPlanetRadius = 6378135.0;
const double kAtmosphereRadius = 6458135.0;
const float kGroundAlbedo = 0.2f;
const double kTurbidity = 2.0;

// Centre of wavelength bin k: 400 + 300 (k + 1/2) / 16 nm.
inline float binWavelength(uint32_t k) { return 400.f + 300.f * (k + 0.5f) / kNumWavelengths; }

// The sizes of a run. The defaults are the shipped generator's; tests make them smaller.
struct Settings
{
    uint32_t xres = 40, yres = 40;
    uint32_t num_samples = 26000; // paths per table value (minimum and maximum)
    uint32_t sun_samples = 26000; // paths per sun-spectrum bin
    uint32_t preview_size = 800;
    // Processors to spread the rows over; 0 takes the number of logical processors.
    uint32_t num_threads = 0;
    // The atmosphere inside the boundary sphere; null is the planet's own atmosphere medium
    // ("atmosphere", precedence 2, turbidity 2).
    RefPtr<Medium> atmosphere;
    // Directory the "data/rawskydata" outputs go below; empty is the working directory.
    std::string root;
};

// What one sun angle produced (also written to the raw file).
struct SunAngleResult
{
    std::vector<float> sky; // (x yres + y) nw + k, radiance per metre of wavelength
    std::vector<float> sun_spectrum;
    std::string raw_path, preview_path;
};

// The generator's scene for one sun angle (polar angle theta_s, azimuth 0), built: the planet
// with its atmosphere inside the transmitting boundary, lit by the extra-atmospheric sun, and
// one twister (seeded 1), thread context and path tracer per thread. Prints "num_threads: " and
// the world build's lines. Throws Vestra::Exception when the world build fails.
class SunAngleScene
{
public:
    SunAngleScene(double theta_s, const Settings& settings, PrintOutput& log);
    ~SunAngleScene();
    SunAngleScene(const SunAngleScene&) = delete;
    SunAngleScene& operator=(const SunAngleScene&) = delete;

    unsigned int numThreads() const;
    const Vec4f& sunDirection() const;
    const World& world() const;
    std::vector<ThreadContext*> contexts() const;
    std::vector<MLTPathTracer*> tracers() const;

    // The radiance (per metre of wavelength) arriving at the observer from direction dir: the
    // mean of num_samples paths at one wavelength on thread t's context and path tracer.
    float estimate(unsigned int t, const Vec4f& dir, uint32_t num_samples, float wavelength,
                   uint32_t seed) const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts;
};

// The view direction of table entry (x, y): zenith angle x / (xres - 1) pi / 2, azimuth
// y / (yres - 1) pi. A direction inside the sun disc (cos r) is moved 2.5 sun radii along the
// zenith angle (the sun radius and its cosine of SkyModel2), away from the zenith for theta < 0.5, towards it otherwise; false when the moved
// direction still lies in the disc.
bool tableDirection(uint32_t x, uint32_t y, uint32_t xres, uint32_t yres, const Vec4f& sun_dir,
                    Vec4f& dir_out);
} // namespace skygen

// A thread calling functor(index, thread_index) for each index of [begin, end).
template <class Functor> class ParallelForThread : public MyThread
{
public:
    ParallelForThread(Functor& functor_, int begin_, int end_, int thread_index_)
        : functor(functor_), begin(begin_), end(end_), thread_index(thread_index_)
    {
    }
    void run() override
    {
        for (int i = begin; i < end; ++i)
            functor(i, thread_index);
    }

private:
    Functor& functor;
    int begin, end, thread_index;
};

// The range [first, last) split over P processors (at least 1): for P < count into P ranges of
// ceil(count / P) indices (the last ones shorter or empty), otherwise one index per thread.
// Thread i gets [first + i chunk, min(last, first + (i + 1) chunk)). All are launched, then
// joined in order.
template <class Functor>
void parallelFor(Functor& functor, int first, int last, unsigned int num_processors)
{
    const int count = last - first;
    if (count <= 0)
        return;
    int p = static_cast<int>(std::max(1u, num_processors));
    int chunk = 1;
    if (p < count)
        chunk = (count + p - 1) / p;
    else
        p = count;
    std::vector<RefPtr<ParallelForThread<Functor>>> threads;
    for (int i = 0; i < p; ++i)
        threads.push_back(new ParallelForThread<Functor>(
            functor, std::min(last, first + i * chunk), std::min(last, first + (i + 1) * chunk),
            i));
    for (auto& t : threads)
        t->launch();
    for (auto& t : threads)
        t->join();
}

template <class Functor> void parallelFor(Functor& functor, int first, int last)
{
    parallelFor(functor, first, last, PlatformUtils::getNumLogicalProcessors());
}

// One zenith row of a sky table per call, on the caller's thread's context and path tracer.
class ComputeSkyData
{
public:
    ComputeSkyData(const World& world, std::vector<ThreadContext*> contexts,
                   std::vector<MLTPathTracer*> tracers, const Vec4f& sun_dir, uint32_t xres,
                   uint32_t yres, uint32_t num_samples, float* table, PrintOutput& log);

    void computeRow(int x, int thread_index);
    void operator()(int x, int thread_index) { computeRow(x, thread_index); }

private:
    void print(const std::string& text);

    const World& world;
    std::vector<ThreadContext*> contexts;
    std::vector<MLTPathTracer*> tracers;
    Vec4f sun_dir;
    uint32_t xres, yres, num_samples;
    float* table;
    PrintOutput& log;
    std::mutex log_mutex; // the rows' threads share the log
};

// The "--gen_sky" command: the 100 sun angles i pi / 100. Needs the Sobol direction numbers and
// "font.png" and "font.ini" in data_dir. Throws Vestra::Exception.
void generateSkyData(const std::string& data_dir);
void generateSkyData(const std::string& data_dir, const skygen::Settings& settings,
                     PrintOutput& log);

// One sun angle (polar angle theta_s, azimuth 0): the table, the sun spectrum, the preview and
// the raw file of step_index.
void generateSkyForSunTheta(const std::string& data_dir, int step_index, double theta_s);
skygen::SunAngleResult generateSkyForSunTheta(const std::string& data_dir, int step_index,
                                              double theta_s, const skygen::Settings& settings,
                                              PrintOutput& log);

// The "--convert_sky" command: every "data/skydata/skydata_<i>.sky" below the working directory
// (i = 0..99) gets the ground irradiance of the tabulated sky model at its sun angle. Throws
// Vestra::Exception with the reader's message for a missing or damaged file.
void addGroundDataToSkyFiles();
// The same below root (empty: the working directory).
void addGroundDataToSkyFiles(const std::string& root, PrintOutput& log);
