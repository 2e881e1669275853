/*
 * Tests a voxel grid read from a file, and the volume parameter built on it. The helpers write
 * small binary files to the test directory; VolumeDataSet or VoxelVolumeParameter then reads them,
 * and look-ups, box maxima, the printed summary and the errors are compared with known values.
 * Reading prints to standard output, so the tests capture it around construction, either to check
 * the text or to keep it out of the test log.
 */
#include "renderer/textures/VoxelVolumeParameter.h"
#include "renderer/base/ThreadContext.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// The name must be unique among the tests, since a file of the same name is overwritten.
std::string writeFile(const std::string& name, const std::vector<unsigned char>& bytes)
{
    const std::string path = testing::TempDir() + "vestra_voxel_" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    // An empty vector may have a null data pointer. The file is still created, with no bytes, as
    // the "empty" case needs.
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

void appendInt(std::vector<unsigned char>& b, int32_t x)
{
    unsigned char p[4];
    std::memcpy(p, &x, 4);
    b.insert(b.end(), p, p + 4);
}

void appendFloat(std::vector<unsigned char>& b, float x)
{
    unsigned char p[4];
    std::memcpy(p, &x, 4);
    b.insert(b.end(), p, p + 4);
}

// Layout: three resolutions and the frame count as 4-byte integers, 16 bytes in all, then the
// floats with x running fastest. The number of values is not checked against the resolution, which
// lets the tests write files that are too short.
std::vector<unsigned char> voxelFile(int32_t rx, int32_t ry, int32_t rz, int32_t frames,
                                     const std::vector<float>& values)
{
    std::vector<unsigned char> b;
    appendInt(b, rx);
    appendInt(b, ry);
    appendInt(b, rz);
    appendInt(b, frames);
    for (float v : values)
        appendFloat(b, v);
    return b;
}

// With a scale of 1 each voxel holds its own index, so a result tells which voxel it came from.
std::vector<float> ramp(size_t n, float scale = 1.f)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = scale * (float)i;
    return v;
}

Vec4f q3(float x, float y, float z)
{
    return Vec4f(x, y, z, 1.f);
}

} // namespace

TEST(VoxelVolumeParameterTest, TwoByTwoByTwoLookups)
{
    const std::string path = writeFile("2x2x2", voxelFile(2, 2, 2, 1, ramp(8)));
    // Each capture must be ended by GetCapturedStdout before another begins, as googletest allows
    // one at a time.
    testing::internal::CaptureStdout();
    const VolumeDataSet set(path);
    testing::internal::GetCapturedStdout();
    struct Case
    {
        Vec4f q;
        float expected;
    };
    // A coordinate is multiplied by the resolution: 0.25 * 2 = 0.5 lies halfway between voxels 0
    // and 1 on every axis, giving the mean of 0 to 7, 3.5. Indices are rounded down, not toward
    // zero, so -0.001 falls in cell -1 and is outside. Points outside, NaN and infinity give 0.
    const Case cases[] = {
        {q3(0.25f, 0.25f, 0.25f), 3.5f},
        {q3(0.75f, 0.75f, 0.75f), 7.f}, // upper neighbours clamped to index 1
        {q3(0.f, 0.f, 0.f), 0.f},
        {q3(0.5f, 0.f, 0.f), 1.f},
        {q3(1.f, 0.5f, 0.5f), 0.f},     // ix = res_x
        {q3(-0.001f, 0.5f, 0.5f), 0.f}, // ix = -1
        {q3(0.5f, 1.f, 0.5f), 0.f},
        {q3(0.5f, 0.5f, -0.5f), 0.f},
        {q3(NAN, 0.5f, 0.5f), 0.f},
        {q3(0.5f, 0.5f, INFINITY), 0.f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(set.lookup(c.q), c.expected) << c.q[0] << " " << c.q[1] << " " << c.q[2];
}

TEST(VoxelVolumeParameterTest, TrilinearValuesEqualNumpy)
{
    // tests/renderer/textures/voxel_reference.py prints this table.
    const int rx = 5, ry = 4, rz = 3;
    std::vector<float> values(rx * ry * rz);
    // The three resolutions differ, so mixing up two axes would read the wrong voxels.
    for (int z = 0; z < rz; ++z)
        for (int y = 0; y < ry; ++y)
            for (int x = 0; x < rx; ++x)
                values[x + rx * (y + ry * z)] =
                    (float)(std::sin(0.7 * x + 1.3 * y + 0.4 * z) + 0.1 * z);
    // The header announces two frames but the file holds one, which must be enough, as just the
    // first is read.
    const std::string path = writeFile("5x4x3", voxelFile(rx, ry, rz, 2, values));
    testing::internal::CaptureStdout();
    const VolumeDataSet set(path);
    testing::internal::GetCapturedStdout();
    struct Case
    {
        float q[3];
        double expected;
    };
    // The third point shows the clamping: it lies in the last cell on each axis, (4, 3, 2), so it
    // takes that voxel's value, sin(2.8 + 3.9 + 0.8) + 0.2 = 1.138.
    const Case cases[] = {
        {{0.05, 0.1, 0.2}, 0.655031003},          {{0.31, 0.62, 0.5}, -0.570018223},
        {{0.93, 0.88, 0.9}, 1.13800001},          {{0.5, 0.5, 0.5}, -0.744780421},
        {{0.79, 0.01, 0.66}, -0.225805208},       {{0.199, 0.751, 0.334}, -0.858140858},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(set.lookup(q3(c.q[0], c.q[1], c.q[2])), c.expected, 2e-6) << c.q[0];
}

TEST(VoxelVolumeParameterTest, EvaluateScalesPointsAndValues)
{
    const std::string path = writeFile("100x1x1", voxelFile(100, 1, 1, 1, ramp(100, 2.f)));
    // One capture spans both passes, as each constructs a parameter that prints.
    testing::internal::CaptureStdout();
    for (bool wd : {false, true})
    {
        const VoxelVolumeParameter p(path, wd);
        EXPECT_EQ(p.isNearlyGrey(), !wd);
        EXPECT_EQ(p.isUniform(), !wd);
        EXPECT_FALSE(p.isConstant());
        ThreadContext tc;
        SpectralVector wl;
        for (int i = 0; i < 8; ++i)
            wl[i] = 400.f + 37.5f * (float)i;
        // Starts at a value no look-up here gives, so an element left unwritten would be noticed.
        SpectralVector out(-1.f);
        // q.x = 0.005, cx = 0.5: halfway between voxels 0 (0) and 1 (2), times 50.
        p.evaluate(tc, Vec4f(0.0025f, 0, 0, 1), wl, out);
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(out[i], 50.f, 1e-3f) << i;
        // The grid spans res / 200 = 0.5 along x.
        p.evaluate(tc, Vec4f(0.5f, 0, 0, 1), wl, out);
        EXPECT_EQ(out[3], 0.f);
        EXPECT_EQ(p.maxValue(tc, Vec4f(0, 0, 0, 1), Vec4f(1, 1, 1, 1)), 198.f);
    }
    testing::internal::GetCapturedStdout();
}

TEST(VoxelVolumeParameterTest, MaxInBox)
{
    testing::internal::CaptureStdout();
    const VolumeDataSet set(writeFile("max", voxelFile(2, 2, 2, 1, ramp(8))));
    // All values lie below 0, yet the expected maximum is 0: the result never drops under it.
    std::vector<float> negative(8, -3.f);
    const VolumeDataSet neg(writeFile("neg", voxelFile(2, 2, 2, 1, negative)));
    testing::internal::GetCapturedStdout();
    struct Case
    {
        const VolumeDataSet* set;
        Vec4f lo, hi;
        float expected;
    };
    // Box corners become voxel indices like look-up points, then are limited to the grid. In the
    // fifth case x is 0, y runs over 0 and 1, and z is 1, so the largest value is 0 + 2 * 1 + 4 *
    // 1 = 6. The bound of 1e30 would not fit an integer index and still has to cover the whole
    // grid.
    const Case cases[] = {
        {&set, q3(0, 0, 0), q3(1, 1, 1), 7.f},
        {&neg, q3(0, 0, 0), q3(1, 1, 1), 0.f},
        {&set, q3(0.5f, 0, 0), q3(1, 0.4f, 0.4f), 1.f},     // voxel (1, 0, 0) only
        {&set, q3(0, 0, 0), q3(0.4f, 0.4f, 0.4f), 0.f},     // voxel 0
        {&set, q3(0, 0, 0.5f), q3(0.4f, 0.9f, 0.9f), 6.f},  // x = 0, z = 1
        {&set, q3(-5, -5, -5), q3(-0.6f, 2, 2), 0.f},       // empty in x
        {&set, q3(-5, -5, -5), q3(1e30f, 1e30f, 1e30f), 7.f},
        {&set, q3(NAN, 0, 0), q3(1, 1, 1), 0.f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.set->maxInBox(c.lo, c.hi), c.expected)
            << c.lo[0] << " " << c.lo[1] << " " << c.lo[2] << " .. " << c.hi[0];
}

TEST(VoxelVolumeParameterTest, ReadingPrintsTheSummary)
{
    std::vector<float> values(64 * 64 * 64);
    // The smallest value is -3.5, at i = 0, and the largest 999 * 0.25 - 3.5 = 246.25, as the
    // summary must say.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = (float)(i % 1000) * 0.25f - 3.5f;
    // If the later frames were read, the printed maximum would be 1e6.
    values.resize(values.size() * 3, 1e6f); // frames 1 and 2, not read
    const std::string path = writeFile("64", voxelFile(64, 64, 64, 3, values));
    testing::internal::CaptureStdout();
    const VolumeDataSet set(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Res: 64 x 64 x 64\nnum_frames: 3\nmin value: -3.5\nmax value: 246.25\n");
    EXPECT_EQ(set.data.size(), 64u * 64u * 64u);
}

TEST(VoxelVolumeParameterTest, BadFiles)
{
    // Seven values for eight voxels, one short.
    std::vector<unsigned char> short_frame = voxelFile(2, 2, 2, 1, ramp(7));
    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* message_after_path; // the message is "...'" + path + this
    };
    // "huge" has a voxel count near 2^93, which overflows 64 bits, so it must be caught before the
    // product is used. "large" has 2^48 voxels, which can be counted, and fails on the file's
    // length instead.
    const Case cases[] = {
        {"empty", {}, "' is shorter than its 16-byte header."},
        {"header", {1, 0, 0, 0, 1, 0, 0, 0, 1, 0}, "' is shorter than its 16-byte header."},
        {"zero", voxelFile(0, 2, 2, 1, {}), "' has a resolution that is not positive (0 x 2 x 2)."},
        {"negative", voxelFile(2, -1, 2, 1, ramp(8)),
         "' has a resolution that is not positive (2 x -1 x 2)."},
        {"huge", voxelFile(2147483647, 2147483647, 2147483647, 1, {}),
         "' has a grid too large to address (2147483647 x 2147483647 x 2147483647)."},
        {"large", voxelFile(65536, 65536, 65536, 1, ramp(4)),
         "' is shorter than its first frame of 65536 x 65536 x 65536 voxels."},
        {"short", short_frame, "' is shorter than its first frame of 2 x 2 x 2 voxels."},
    };
    for (const Case& c : cases)
    {
        const std::string path = writeFile(std::string("bad_") + c.name, c.bytes);
        testing::internal::CaptureStdout();
        try
        {
            VoxelVolumeParameter p(path, false);
            // Records the failure without leaving the test, so the capture is still ended below.
            ADD_FAILURE() << c.name << ": no exception";
        }
        catch (const Vestra::Exception& e)
        {
            EXPECT_EQ(e.what(), "Voxel file '" + path + c.message_after_path) << c.name;
        }
        // Nothing is printed for a file that fails its checks.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    }

    // A file that cannot be opened has a message of its own, outside the pattern of the table.
    const std::string missing = testing::TempDir() + "vestra_voxel_does_not_exist";
    try
    {
        VolumeDataSet set(missing);
        ADD_FAILURE() << "no exception for a missing file";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "Failed to open file '" + missing + "' for reading.");
    }
}
