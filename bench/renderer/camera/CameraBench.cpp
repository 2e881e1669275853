/*
 * Times a thin-lens camera in both directions, from image and lens samples to a ray and from a ray
 * back to an image position, and the rebuilding of its normalisation tables. Each benchmark makes
 * its own LensBench, which holds the camera, what it is built from and a fixed set of random
 * samples. The samples are drawn in the constructor, so the loops time the camera calls and little
 * else.
 */
#include "foundation/MersenneTwister.h"
#include "foundation/PlatformUtils.h"
#include "foundation/SobolDirectionNumbers.h"
#include "foundation/TaskManager.h"
#include "renderer/camera/ThinLensCamera.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

// Members are destroyed in reverse order, so the camera goes first, then its aperture and last the
// task manager.
struct LensBench
{
    LensBench(double shift_up, bool tables) : task_manager(1)
    {
        loadSobolDirectionNumbers(PlatformUtils::getResourceDirectoryPath());
        frames.resize(1);
        frames[0] = TransformPath::KeyFrame(0.0, Vec4f(1, 2, 3, 0), Vec4f(0, 0, 0, 1));
        aperture = new CircularAperture(RefPtr<Map2D>(), task_manager);
        // The two direction vectors are of unit length and perpendicular: 0.6 * 0.6 + 0.8 * 0.8 =
        // 1, and their dot product is 0. Keep both properties when changing them.
        camera.reset(new ThinLensCamera(frames, Vec3d(0, 0, 1), Vec3d(0.6, 0.8, 0), false,
                                        aperture, 0.02, 3, 0.036, 0.024, 0.0372, 0.0252, 0.05,
                                        0.01, "", shift_up, 0, false, tables));
        MersenneTwister rng(1);
        for (int i = 0; i < kN; ++i)
        {
            image[i] = Vec2f(MersenneTwister::unitFloat(rng.genrandInt32()),
                             MersenneTwister::unitFloat(rng.genrandInt32()));
            lens[i] = Vec2f(MersenneTwister::unitFloat(rng.genrandInt32()),
                            MersenneTwister::unitFloat(rng.genrandInt32()));
        }
    }

    // Must stay a power of two, because the loops wrap their index with & (kN - 1).
    static const int kN = 1024;
    TaskManager task_manager;
    TransformPath::KeyFrameArray frames;
    RefPtr<Aperture> aperture;
    std::unique_ptr<ThinLensCamera> camera;
    Vec2f image[kN], lens[kN];
};

// A static camera with vignetting and the radial normalisation table.
void BM_ThinLensSampleCameraRay(benchmark::State& state)
{
    LensBench b(0, true);
    int i = 0;
    for (auto _ : state)
    {
        CameraSample s = b.camera->sampleCameraRay(b.image[i], b.lens[i], true, true, 0.3, 1.f);
        benchmark::DoNotOptimize(s);
        i = (i + 1) & (LensBench::kN - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThinLensSampleCameraRay);

// The input rays are made by sampleCameraRay and then reversed: each starts at the sampled lens
// position and runs against the sampled direction, back into the camera, so the lookups get rays
// that the camera itself can produce.
void BM_ThinLensGetImagePosForRay(benchmark::State& state)
{
    LensBench b(0, true);
    std::vector<Vec4f> points(LensBench::kN), dirs(LensBench::kN);
    for (int i = 0; i < LensBench::kN; ++i)
    {
        const CameraSample s = b.camera->sampleCameraRay(b.image[i], b.lens[i], true, true, 0, 1);
        points[i] = s.lensPos;
        dirs[i] = Vec4f(-s.dir[0], -s.dir[1], -s.dir[2], 0);
    }
    int i = 0;
    for (auto _ : state)
    {
        Vec2f pos;
        Vec4f sensor;
        b.camera->getImagePosForRay(points[i], dirs[i], pos, sensor, 0.3);
        benchmark::DoNotOptimize(pos);
        benchmark::DoNotOptimize(sensor);
        i = (i + 1) & (LensBench::kN - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThinLensGetImagePosForRay);

// initialise with the normalisation tables: argument 0 the radial table, 1 the 4 x 4 grid.
void BM_ThinLensNormTables(benchmark::State& state)
{
    // The shift selects the table: 0 gives the radial one and 0.004 the grid. It goes to both the
    // constructor and initialise, whose other lens and sensor numbers must also agree.
    const double shift = state.range(0) ? 0.004 : 0.0;
    LensBench b(shift, true);
    for (auto _ : state)
        b.camera->initialise(b.frames, Vec3d(0, 0, 1), Vec3d(0.6, 0.8, 0), RefPtr<Aperture>(),
                             true, 0.02, 3, 0.036, 0.024, 0.0372, 0.0252, 0.05, 0.01, shift, 0);
    // Asked of the camera and not derived from the argument, so the label shows which table was
    // really in use.
    state.SetLabel(b.camera->usesRadialNormTable() ? "radial" : "grid");
}
BENCHMARK(BM_ThinLensNormTables)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
