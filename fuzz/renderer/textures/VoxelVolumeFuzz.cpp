// Reads a voxel data file made of arbitrary bytes and queries the grid it gives. Bad files must
// end in Vestra::Exception, never in a crash or an allocation beyond what the file can fill.
// Run with -close_fd_mask=1: every accepted file prints its summary.

#include "renderer/textures/VoxelVolumeParameter.h"
#include "fuzz/graphics/FuzzInputFile.h"
#include "foundation/Exception.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = writeFuzzInput("voxels", data, size);
    try
    {
        const VolumeDataSet set(path);
        // Query points from the file's own bytes, plus the grid's corners and outside points.
        float sum = 0.f;
        const float fixed[][3] = {{0, 0, 0}, {0.999f, 0.999f, 0.999f}, {1, 1, 1}, {-1e30f, 0, 0},
                                  {0.5f, 0.5f, 0.5f}};
        for (const auto& q : fixed)
            sum += set.lookup(Vec4f(q[0], q[1], q[2], 1));
        for (size_t i = 16; i + 12 <= size && i < 16 + 12 * 8; i += 12)
        {
            float q[3];
            std::memcpy(q, data + i, 12);
            sum += set.lookup(Vec4f(q[0], q[1], q[2], 1));
            sum += set.maxInBox(Vec4f(q[0], q[1], q[2], 1), Vec4f(q[1], q[2], q[0], 1));
        }
        sum += set.maxInBox(Vec4f(0, 0, 0, 1), Vec4f(1, 1, 1, 1));
        volatile float sink = sum;
        (void)sink;
    }
    catch (const Vestra::Exception&)
    {
    }
    return 0;
}
