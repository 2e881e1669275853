/*
 * Loads the first frame of a voxel file into memory and finds the largest voxel in a box. The
 * constructor checks the header against the file size before it allocates, then reads the values
 * in one block. maxInBox turns the box into one half-open index range per axis through boxRange
 * and scans those voxels. VoxelVolumeParameter owns the loaded grid and lets a load failure pass
 * to its creator.
 */
#include "renderer/textures/VoxelVolumeParameter.h"

#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/StringUtils.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace
{

// Lets unique_ptr close the file on each throw in the constructor as well as on success.
struct FileCloser
{
    void operator()(FILE* f) const { std::fclose(f); }
};

int32_t readInt32LE(const unsigned char* p)
{
    // Widened before shifting, because a top byte of 128 or more shifted by 24 would overflow an
    // int. Bytes 44, 1, 0, 0 give 44 + 256 = 300.
    const uint32_t u = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
                       ((uint32_t)p[3] << 24);
    int32_t x;
    std::memcpy(&x, &u, 4);
    return x;
}

// Per axis: [start, end) of the voxel indices a box side covers.
void boxRange(float l, float h, int32_t r, int64_t& start, int64_t& end)
{
    // Held inside [-2, r + 1] before truncation, so no product can overflow the conversion;
    // NaN gives an empty range.
    const double rd = (double)r;
    const double ls = (double)l * rd, hs = (double)h * rd;
    // Only NaN differs from itself. It must be caught here, since fmin and fmax would drop the NaN
    // and return the bound instead.
    if (!(ls == ls) || !(hs == hs))
    {
        start = end = 0;
        return;
    }
    const int64_t s = (int64_t)std::fmin(std::fmax(ls, 0.0), rd);
    const int64_t e = (int64_t)std::fmin(std::fmax(hs, -2.0), rd + 1.0);
    start = s;
    end = e < -1 ? 0 : (e + 1 < r ? e + 1 : r);
}

} // namespace

VolumeDataSet::VolumeDataSet(const std::string& path) : res_x(0), res_y(0), res_z(0)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw Vestra::Exception("Failed to open file '" + path + "' for reading.");

    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        throw Vestra::Exception("Failed to read voxel file '" + path + "'.");
    const long file_size = std::ftell(file.get());
    if (file_size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        throw Vestra::Exception("Failed to read voxel file '" + path + "'.");

    unsigned char header[16];
    if (file_size < 16 || std::fread(header, 1, 16, file.get()) != 16)
        throw Vestra::Exception("Voxel file '" + path + "' is shorter than its 16-byte header.");
    res_x = readInt32LE(header);
    res_y = readInt32LE(header + 4);
    res_z = readInt32LE(header + 8);
    // Only printed: the size check and the read concern the first frame whatever count this gives.
    const int32_t num_frames = readInt32LE(header + 12);

    const std::string res_text = StringUtils::toString(res_x) + " x " +
                                 StringUtils::toString(res_y) + " x " +
                                 StringUtils::toString(res_z);
    if (res_x <= 0 || res_y <= 0 || res_z <= 0)
        throw Vestra::Exception("Voxel file '" + path + "' has a resolution that is not positive (" +
                                res_text + ").");
    // Each factor is below 2^31, so the first product fits; the second is checked by division.
    const uint64_t xy = (uint64_t)res_x * (uint64_t)res_y;
    // The limit is in floats, not bytes, so the later byte size cannot overflow size_t either.
    const uint64_t max_voxels = std::numeric_limits<size_t>::max() / sizeof(float);
    if (xy > max_voxels / (uint64_t)res_z)
        throw Vestra::Exception("Voxel file '" + path + "' has a grid too large to address (" +
                                res_text + ").");
    const uint64_t num_voxels = xy * (uint64_t)res_z;
    // Division drops a partial float at the end: a 2 x 2 x 2 grid needs 32 bytes of data, and 31
    // bytes count as 7 values and are refused. Longer files pass.
    if ((uint64_t)(file_size - 16) / sizeof(float) < num_voxels)
        throw Vestra::Exception("Voxel file '" + path + "' is shorter than its first frame of " +
                                res_text + " voxels.");

    consolePrint("Res: " + res_text);
    consolePrint("num_frames: " + StringUtils::toString(num_frames));

    data.resize((size_t)num_voxels);
    if (std::fread(data.data(), sizeof(float), data.size(), file.get()) != data.size())
        throw Vestra::Exception("Failed to read voxel file '" + path + "'.");
    // The file is little-endian, as is every platform the renderer runs on.
    static_assert(sizeof(float) == 4, "voxel values are 4-byte floats");

    // The first element exists because all three resolutions were checked to be positive.
    float min_value = data[0], max_value = data[0];
    for (const float v : data)
    {
        min_value = v < min_value ? v : min_value;
        max_value = v > max_value ? v : max_value;
    }
    consolePrint("min value: " + StringUtils::floatToString(min_value));
    consolePrint("max value: " + StringUtils::floatToString(max_value));
}

float VolumeDataSet::maxInBox(const Vec4f& lo, const Vec4f& hi) const
{
    int64_t x0, x1, y0, y1, z0, z1;
    boxRange(lo[0], hi[0], res_x, x0, x1);
    boxRange(lo[1], hi[1], res_y, y0, y1);
    boxRange(lo[2], hi[2], res_z, z0, z1);
    // Starting at 0 gives the answer for an empty range and for a box of negative voxels.
    float m = 0.f;
    for (int64_t z = z0; z < z1; ++z)
        for (int64_t y = y0; y < y1; ++y)
        {
            // Widened to size_t before multiplying, as the product can exceed 32 bits. In a 4 x 3
            // x 2 grid, the row y = 2, z = 1 starts at (1 * 3 + 2) * 4 = 20.
            const float* row = data.data() + ((size_t)z * (size_t)res_y + (size_t)y) * (size_t)res_x;
            for (int64_t x = x0; x < x1; ++x)
                m = row[x] > m ? row[x] : m;
        }
    return m;
}

VoxelVolumeParameter::VoxelVolumeParameter(const std::string& path, bool wavelength_dependent_)
    : data_set(new VolumeDataSet(path)), wavelength_dependent(wavelength_dependent_)
{
}
