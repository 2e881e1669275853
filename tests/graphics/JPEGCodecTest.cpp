#include "graphics/ImFormatDecoder.h"
#include "graphics/JPEGEncoder.h"

#include "foundation/PlatformUtils.h"
#include "graphics/ImageMap.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

const std::string kFixtures = std::string(VESTRA_TEST_DATA_DIR) + "/graphics/pngjpeg/";

std::string resources()
{
    return PlatformUtils::getResourceDirectoryPath();
}

std::string decodeError(const std::string& base_dir, const std::string& path)
{
    try
    {
        ImFormatDecoder::decodeJPEG(base_dir, path);
    }
    catch (const ImFormatExcep& e)
    {
        return e.what();
    }
    return "(no error)";
}

std::vector<unsigned char> values(const RefPtr<Map2D>& map)
{
    const ImageMapUInt8* m = dynamic_cast<const ImageMapUInt8*>(map.getPointer());
    if (!m)
        return {};
    return std::vector<unsigned char>(m->getData(), m->getData() + m->getDataSize());
}

std::vector<uint8_t> pilBytes(const ExternalTool::ScratchDir& dir, const std::string& path,
                              const std::string& mode)
{
    const std::string out = dir.file("pil.raw");
    const ExternalTool::Result r =
        ExternalTool::run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                          "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('" +
                          mode + "').tobytes())\" '" + path + "' '" + out + "'");
    EXPECT_EQ(r.exit_status, 0);
    return ExternalTool::readBytes(out);
}

struct Segment
{
    int marker;
    std::vector<uint8_t> payload;
};

// The marker segments before the first scan, read from the JPEG format directly.
std::vector<Segment> segmentsBeforeScan(const std::vector<uint8_t>& f)
{
    std::vector<Segment> out;
    size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF && f[i + 1] != 0xDA)
    {
        const size_t len = (size_t(f[i + 2]) << 8) | f[i + 3];
        out.push_back({f[i + 1], std::vector<uint8_t>(f.begin() + i + 4, f.begin() + i + 2 + len)});
        i += 2 + len;
    }
    return out;
}

RefPtr<ImageMapUInt8> makeMap(uint32_t w, uint32_t h, uint32_t channels)
{
    RefPtr<ImageMapUInt8> map = new ImageMapUInt8(w, h, channels);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < channels; ++c)
                map->getPixel(x, y)[c] = (unsigned char)(x * 4 + y * 3 + c * 60);
    return map;
}

} // namespace

TEST(JPEGCodec, GreyAndColourFilesMatchPIL)
{
    ExternalTool::ScratchDir dir;
    struct
    {
        const char* file;
        uint32_t channels;
        const char* mode;
    } cases[] = {{"grey.jpg", 1, "L"}, {"rgb.jpg", 3, "RGB"}};
    for (const auto& c : cases)
    {
        RefPtr<Map2D> map = ImFormatDecoder::decodeJPEG(resources(), kFixtures + c.file);
        EXPECT_EQ(map->channelCount(), c.channels) << c.file;
        EXPECT_EQ(map->width(), 16u);
        EXPECT_EQ(map->height(), 16u);
        EXPECT_FLOAT_EQ(map->gamma(), 2.2f);
        EXPECT_EQ(values(map), pilBytes(dir, kFixtures + c.file, c.mode)) << c.file;
    }
}

// "No ink" must come out white through the two profiles, full black ink dark,
// whether the file is plain CMYK or YCCK.
TEST(JPEGCodec, CMYKAndYCCKThroughTheProfiles)
{
    struct
    {
        const char* file;
        int min, max;
    } cases[] = {
        {"cmyk_noink.jpg", 245, 255}, {"ycck_noink.jpg", 245, 255}, {"cmyk_black.jpg", 0, 80}};
    for (const auto& c : cases)
    {
        RefPtr<Map2D> map = ImFormatDecoder::decodeJPEG(resources(), kFixtures + c.file);
        ASSERT_EQ(map->channelCount(), 3u) << c.file;
        EXPECT_FALSE(map->hasAlpha());
        for (unsigned char v : values(map))
        {
            ASSERT_GE(v, c.min) << c.file;
            ASSERT_LE(v, c.max) << c.file;
        }
    }
}

TEST(JPEGCodec, ErrorMessages)
{
    ExternalTool::ScratchDir dir;
    const std::string missing = dir.file("missing.jpg");
    EXPECT_EQ(decodeError(resources(), kFixtures + "two_components.jpg"),
              "Invalid num components 2: Only 1, 3 or 4 component JPEGs are currently supported.");
    // The library only warns about data that ends early; such a file must fail.
    EXPECT_EQ(decodeError(resources(), kFixtures + "truncated.jpg"),
              "Error while reading JPEG file: Premature end of JPEG file");
    EXPECT_EQ(decodeError(resources(), kFixtures + "plain_rgb.png"),
              "Error while reading JPEG file: Not a JPEG file: starts with 0x89 0x50");
    EXPECT_EQ(decodeError(resources(), missing), "Failed to open file '" + missing + "'.");
}

TEST(JPEGCodec, MissingCMYKProfileFailsOnlyCMYKFiles)
{
    ExternalTool::ScratchDir dir;
    std::filesystem::create_directories(dir.file("data/ICC_profiles"));
    std::filesystem::copy_file(resources() + "/data/ICC_profiles/sRGB_v4_ICC_preference.icc",
                               dir.file("data/ICC_profiles/sRGB_v4_ICC_preference.icc"));
    EXPECT_EQ(decodeError(dir.path(), kFixtures + "cmyk_noink.jpg"),
              "Failed to open file '" + dir.path() + "/data/ICC_profiles/USWebCoatedSWOP.icc'");
    EXPECT_EQ(ImFormatDecoder::decodeJPEG(dir.path(), kFixtures + "grey.jpg")->channelCount(), 1u);
    EXPECT_EQ(ImFormatDecoder::decodeJPEG(dir.path(), kFixtures + "rgb.jpg")->channelCount(), 3u);

    // A profile file that is not a profile.
    dir.write("data/ICC_profiles/USWebCoatedSWOP.icc", "not a profile");
    EXPECT_EQ(decodeError(dir.path(), kFixtures + "cmyk_noink.jpg"), "Failed to create in-profile");
}

class JPEGWriteTest : public ::testing::TestWithParam<uint32_t>
{
};

// One APP2 ICC marker of one chunk holding a profile that fits the colour
// space; PIL decodes pixels close to ours, and so does our reader.
TEST_P(JPEGWriteTest, OneICCMarkerAndFaithfulPixels)
{
    const uint32_t channels = GetParam();
    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("out.jpg");
    RefPtr<ImageMapUInt8> map = makeMap(24, 16, channels);
    JPEGEncoder::write(map, path, 95);

    int app2 = 0;
    for (const Segment& s : segmentsBeforeScan(ExternalTool::readBytes(path)))
    {
        if (s.marker != 0xE2)
            continue;
        ++app2;
        ASSERT_GT(s.payload.size(), 14u);
        EXPECT_EQ(std::string(s.payload.begin(), s.payload.begin() + 12),
                  std::string("ICC_PROFILE\0", 12));
        EXPECT_EQ(s.payload[12], 1);
        EXPECT_EQ(s.payload[13], 1);
        // The ICC header's colour space signature at offset 16.
        EXPECT_EQ(std::string(s.payload.begin() + 14 + 16, s.payload.begin() + 14 + 20),
                  channels == 1 ? "GRAY" : "RGB ");
    }
    EXPECT_EQ(app2, 1);

    const ExternalTool::Result mode = ExternalTool::run(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; i = Image.open(sys.argv[1]); "
        "print(i.mode, len(i.info['icc_profile']) > 0)\" '" +
        path + "'");
    EXPECT_EQ(mode.output, channels == 1 ? "L True\n" : "RGB True\n");

    const std::vector<uint8_t> pil = pilBytes(dir, path, channels == 1 ? "L" : "RGB");
    const std::vector<unsigned char> ours = values(ImFormatDecoder::decodeJPEG(resources(), path));
    EXPECT_EQ(ours, pil);
    ASSERT_EQ(ours.size(), map->getDataSize());
    double err = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        err += std::abs(int(ours[i]) - int(map->getData()[i]));
    EXPECT_LT(err / ours.size(), 3.0);
}

INSTANTIATE_TEST_SUITE_P(JPEGCodec, JPEGWriteTest, ::testing::Values(1u, 3u));

TEST(JPEGCodec, WriteErrors)
{
    ExternalTool::ScratchDir dir;
    try
    {
        JPEGEncoder::write(makeMap(4, 4, 2), dir.file("two.jpg"), 90);
        ADD_FAILURE();
    }
    catch (const ImFormatExcep& e)
    {
        EXPECT_EQ(e.what(), "Bogus input colorspace");
    }
    const std::string bad = dir.file("no/such/dir/x.jpg");
    try
    {
        JPEGEncoder::write(makeMap(4, 4, 3), bad, 90);
        ADD_FAILURE();
    }
    catch (const ImFormatExcep& e)
    {
        EXPECT_EQ(e.what(), "Failed to open file '" + bad + "'.");
    }
}

// A header claiming 35841 x 50704 pixels over a few hundred bytes of data whose
// scan ends at a marker fails there, before the rows made up for the missing
// data are decoded (the fuzzer found that it used to allocate the whole map
// first and decode grey for a minute).
// 348 bytes claiming 65288 x 41488 CMYK pixels: refused before the library
// allocates its whole-image buffers (which took seconds under the sanitizers).
TEST(JPEGCodec, SizeNoMapMayHaveIsRefusedBeforeDecoding)
{
    EXPECT_EQ(decodeError(resources(), kFixtures + "huge_cmyk_progressive_claim.jpg"),
              "Image size '65288 x 41488 x 3' exceeds the limit of 4294967295 components");
}

TEST(JPEGCodec, HugeHeaderOverLittleData)
{
    EXPECT_EQ(decodeError(resources(), kFixtures + "huge_claim.jpg"),
              "Error while reading JPEG file: Corrupt JPEG data: premature end of data segment");
}
