/*
 * Books one finished GPU pass into the film, then sets the film up for the next one.
 * accountGPUPass relies on the block size and images the pass was made with, so it has to run
 * before advanceGPUPreview, which changes the block size or zeroes the images. The two share no
 * state but the film, and both lock the image mutex before the sample-count mutex.
 */
#include "driver/GPUPassAccounting.h"

#include "foundation/Lock.h"
#include "renderer/film/MasterBuffer.h"

#include <algorithm>
#include <limits>

namespace
{

// The local driver's tile edge leaves at most 128 samples per pixel in one tile-step product,
// against the network slave's 256.
constexpr int64_t kTileStepProduct = 128;
constexpr int64_t kSamplesPerTile = int64_t(1) << 20;

} // namespace

void accountGPUPass(MasterBuffer& film, uint32_t num_layers, double pass_seconds,
                    double adaptation_seconds)
{
    ::Lock image_lock(film.imageMutex);
    ::Lock count_lock(film.sampleCountMutex);

    const uint32_t block = film.getPreviewScale();
    const LayerArray& pass = film.getLayerBuffers().preview_layers;
    const int64_t W = pass.empty() ? 0 : int64_t(pass[0].image.width());
    const int64_t H = pass.empty() ? 0 : int64_t(pass[0].image.height());
    const int64_t N = film.passSamplesPerPixel;

    film.foldPassImages(num_layers, double(W * H * N));
    film.lastPassScale = block;
    // Added in 64 bits and capped, so a very long render stays at the largest int32 instead of
    // wrapping to a negative count.
    film.passBase =
        int32_t(std::min<int64_t>(int64_t(film.passBase) + N, std::numeric_limits<int32_t>::max()));

    if (block <= 1)
    {
        film.tileEdge =
            chooseGPUTileSize(film.passBase, film.getSupersampleFactor(), kTileStepProduct);
        // A tile edge of 256 gives 2^20 / 65536 = 16 samples per pixel, an edge of 512 gives 4.
        film.passSamplesPerPixel =
            int32_t(kSamplesPerTile / (int64_t(film.tileEdge) * int64_t(film.tileEdge)));
    }
    else
    {
        film.tileEdge = 1024;
        film.passSamplesPerPixel = 1;
    }

    film.last_pass_rate = pass_seconds > 0 ? double(W * H * N) / pass_seconds : 0;
    film.pass_timer.reset();

    // Only passes at the level's starting block size are timed; the finer ones that follow cost
    // more and would distort the average.
    if (block == (film.getSupersampleFactor() << film.getPreviewLevel()))
    {
        film.level_pass_time += pass_seconds;
        ++film.level_pass_count;
    }

    if (adaptation_seconds > 1.0)
    {
        if (film.level_pass_count > 0)
        {
            const double average = film.level_pass_time / double(film.level_pass_count);
            if (average < 0.01)
            {
                film.refinePreviewLevel();
                film.refinePreviewLevel();
            }
            else if (average < 0.02)
                film.refinePreviewLevel();
            else if (average > 0.04)
                film.coarsenPreviewLevel();
        }
        // Cleared even when the level stays, so the next decision rests on new passes alone.
        film.level_pass_time = 0;
        film.level_pass_count = 0;
        film.adaptation_timer.reset();
    }

    ++film.passCounter;
}

void advanceGPUPreview(MasterBuffer& film)
{
    {
        ::Lock image_lock(film.imageMutex);
        ::Lock count_lock(film.sampleCountMutex);
        const uint32_t block = film.getPreviewScale();
        if (block >= 2)
        {
            const uint32_t half = block / 2;
            // With a supersample factor of 2, block 8 goes to 4, and then straight to 1 because 2
            // does not exceed the factor.
            film.setPreviewScale(half > film.getSupersampleFactor() ? half : 1);
            film.firstPass = true;
        }
        else
        {
            film.firstPass = false;
            film.clearPreviewLayers();
        }
    }
    film.buildTileQueue();
}
