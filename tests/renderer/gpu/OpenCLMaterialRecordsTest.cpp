// The GPU scene record's material headers, media, texture units and texel blocks against the
// layouts python's struct module packs, and the material types of the record.
#include "renderer/gpu/OpenCLMaterialRecords.h"
#include "renderer/gpu/OpenCLSceneData.h"
#include "renderer/materials/ArchGlass.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/materials/DiffuseTransmitter.h"
#include "renderer/materials/LensMaterial.h"
#include "renderer/materials/NullMaterial.h"
#include "renderer/materials/Specular.h"
#include "renderer/media/BasicMedium.h"
#include "renderer/media/PhaseFunctions.h"
#include "renderer/shaders/HashedName.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/spectra/IrregularSpectrum.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/textures/TexCoordGenerators.h"
#include "renderer/textures/TextureMatParameters.h"
#include "tests/renderer/gpu/GPUSceneTestSupport.h"
#include "tests/renderer/materials/MaterialTestSupport.h"

#include "graphics/Half.h"
#include "graphics/ImageMap.h"
#include "foundation/BufferOutStream.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using mattest::constantDisplace;
using mattest::constantSpectrum;

// A spectrum whose value at each wavelength (nm) is the wavelength itself.
RefPtr<Spectrum> wavelengthSpectrum()
{
    // The one array serves as both the wavelengths and the values. The kernel layout holds eight
    // band values, which come out as averages over bands of 37.5 nm: the first band covers 400 to
    // 437.5 and gives 418.75.
    const double wl[2] = {400.0, 700.0};
    return new IrregularSpectrum(wl, wl, 2);
}

RefPtr<SpectrumMatParameter> constant(const RefPtr<Spectrum>& s)
{
    return new ConstantSpectrumMatParameter(s);
}

// Scattering is zero, and mediumUID is set by hand after construction so that the packed record
// ends in a number the test knows: 7 for pane, 9 for flint.
RefPtr<Medium> basicMedium(const RefPtr<Spectrum>& absorption, float ior, float cauchy_b,
                           int32_t uid)
{
    RefPtr<Medium> m = new BasicMedium("m", 10, new ConstantVolumeParameter(absorption),
                                       new UniformPhaseFunction(),
                                       new ConstantVolumeParameter(new UniformSpectrum(0.f)), ior,
                                       cauchy_b, 0.f, false);
    m->mediumUID = uid;
    return m;
}

// Cuts off the material's own data, which follows the header in the stream. The stream must hold
// at least a full header, so the test checks its size before calling this.
std::string headerHex(const BufferOutStream& out)
{
    return GPUSceneTest::hex(out.buf.data(), sizeof(OpenCLMaterialHeader));
}

class OpenCLMaterialRecordsTest : public testing::Test
{
protected:
    // gtest builds a new fixture for each test, so flags, tables and offsets start afresh, while
    // within one test they build up from call to call.
    OpenCLMaterialRecordsTest() : scene(nullptr, nullptr, "", "", "") {}

    OpenCLSceneData scene;
};

// Writes five materials into one scene and compares their headers and the media table byte for
// byte. Program flags and medium indices depend on what was written before, so reordering the
// materials changes the expected values.
TEST_F(OpenCLMaterialRecordsTest, HeadersAndMediaMatchTheKernelLayouts)
{
    const RefPtr<Medium> pane = basicMedium(wavelengthSpectrum(), 1.5f, 0.f, 7);
    // The nonzero cauchy_b makes this medium dispersive. It has no place in the packed medium
    // record and shows up in scene.single_wavelength instead.
    const RefPtr<Medium> flint = basicMedium(new UniformSpectrum(0.25f), 1.6f, 0.01f, 9);
    // The texels are not filled in, because the test looks at the image's identity and at the
    // texture index and UV set in the header.
    const RefPtr<Map2D> map = new ImageMapUInt8(2, 2, 3);
    const MaterialTexture emission_texture(map, nullptr, 0.f, 1.f, 0.f, 2.2f, 1);
    const UVTexCoordGenerator generator(Matrix2f::identity(), Vec2f(0.f, 0.f));

    const RefPtr<Material> materials[] = {
        // A constant base emission times a constant emission, on light layer 2.
        new Diffuse(constantSpectrum(0.5f), nullptr, nullptr, constant(wavelengthSpectrum()),
                    constant(new UniformSpectrum(0.5f)), nullptr, 2, false,
                    MaterialCommonSettings()),
        // Architectural glass in the first medium, bumped.
        new ArchGlass(pane, nullptr, constantDisplace(0.1), nullptr, nullptr, nullptr, nullptr, 0,
                      false, MaterialCommonSettings()),
        // A dispersive dielectric in a second medium.
        new Specular(true, flint, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                     nullptr, nullptr, MaterialCommonSettings()),
        // A mirror in the first medium again.
        new Specular(false, pane, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                     nullptr, nullptr, MaterialCommonSettings()),
        // Both sides scatter; a textured emission on UV set 1 does not scale the base emission.
        new DiffuseTransmitter(
            constantSpectrum(0.5f), nullptr, nullptr, constant(new UniformSpectrum(3.f)),
            new TextureSpectrumMatParameter<UVTexCoordGenerator>(emission_texture, generator),
            nullptr, 0, nullptr, MaterialCommonSettings()),
    };
    // The record's program flags after each material: architectural glass from the second on,
    // dispersion from the third, a textured emitter with the last.
    const int arch_glass[5] = {0, 1, 1, 1, 1};
    // A flag stays raised once it is set: the mirror at index 3 uses the non-dispersive pane, yet
    // the value is still 1.
    const int single_wavelength[5] = {0, 0, 1, 1, 1};
    const int textured_emitter[5] = {0, 0, 0, 0, 1};
    std::vector<std::string> headers;
    for (const RefPtr<Material>& m : materials)
    {
        // A new stream for each material puts its header at offset 0, where headerHex reads.
        BufferOutStream out;
        writeOpenCLMaterialRecord(scene, *m, out);
        ASSERT_EQ(out.buf.size(), sizeof(OpenCLMaterialHeader) + (size_t)m->getGPUDataSize());
        // Taken before the push, the size is the index of the current material and so selects its
        // expected flags.
        const size_t i = headers.size();
        headers.push_back(headerHex(out));
        EXPECT_EQ(scene.arch_glass, arch_glass[i]) << i;
        EXPECT_EQ(scene.single_wavelength, single_wavelength[i]) << i;
        EXPECT_EQ(scene.textured_emitter, textured_emitter[i]) << i;
    }
    ASSERT_EQ(scene.textured_emissions.size(), 1u);
    EXPECT_EQ(scene.textured_emissions[0].map.getPointer(), map.getPointer());
    // Three materials name a medium but two of them share pane, which gets a single record. The
    // assertion also keeps the access to media[1] below in range.
    ASSERT_EQ(scene.media.size(), 2u);

    // The '<' format packs without padding, so a header is 32 + 16 + 20 = 68 bytes, and a moved
    // field or a gap in the C++ struct shows up. The first emission is half the band averages,
    // 209.375 in the first band. A missing texture is -1, but a missing medium is 0, which is also
    // pane's index.
    const std::string expected = GPUSceneTest::runPython(R"(
import struct
wl = [400 + 37.5 * (k + 0.5) for k in range(8)]
def header(em, has, tex, uv, medium, both, bump, arch, disp, layer):
    print(struct.pack('<8f4i5I', *em, has, tex, uv, medium, both, bump, arch, disp, layer).hex())
header([0.5 * w for w in wl], 1, -1, 0, 0, 0, 0, 0, 0, 2)
header([0.0] * 8, 0, -1, 0, 0, 0, 1, 1, 0, 0)
header([0.0] * 8, 0, -1, 0, 1, 0, 0, 0, 1, 0)
header([0.0] * 8, 0, -1, 0, 0, 0, 0, 0, 0, 0)
header([3.0] * 8, 1, 0, 1, 0, 1, 0, 0, 0, 0)
print(struct.pack('<8ffi', *wl, 1.5, 7).hex())
print(struct.pack('<8ffi', *([0.25] * 8), 1.6, 9).hex())
)");
    // Python's print ends each line with a newline, so each piece added here needs one too.
    std::string got;
    for (const std::string& h : headers)
        got += h + "\n";
    got += GPUSceneTest::hex(&scene.media[0], sizeof(OpenCLMediumRecord)) + "\n";
    got += GPUSceneTest::hex(&scene.media[1], sizeof(OpenCLMediumRecord)) + "\n";
    EXPECT_EQ(got, expected);
}

// Four uses of three images must give four units but three blocks. Each unit finds its texels by a
// byte offset into the joined blocks.
TEST_F(OpenCLMaterialRecordsTest, TexturesBecomeEightBitBlocksOncePerImage)
{
    RefPtr<ImageMapFloat> floats = new ImageMapFloat(5, 1, 1);
    // Values are clamped to 0..1, scaled by 255 and truncated, not rounded: 0.5 gives 127.5 and is
    // stored as 127, 0.999 gives 254.7 and is stored as 254. The out-of-range -1 and 2 end up as 0
    // and 255.
    const float values[5] = {0.5f, -1.f, 2.f, 0.999f, 1.f};
    std::copy(values, values + 5, floats->getData());
    RefPtr<ImageMapUInt16> shorts = new ImageMapUInt16(1, 1, 1);
    // The two bytes differ so that the result tells which one is kept: the upper one, 0x12.
    shorts->getData()[0] = 0x1234;
    RefPtr<ImageMapUInt8> bytes = new ImageMapUInt8(2, 3, 4);
    for (size_t i = 0; i < bytes->getDataSize(); ++i)
        bytes->getData()[i] = static_cast<unsigned char>(i);

    // Six different numbers reveal a swapped entry. The unit holds the matrix as 1, 3, 2, 4,
    // followed by the translation 5, 6.
    const UVTexCoordGenerator generator(Matrix2f(1.f, 2.f, 3.f, 4.f), Vec2f(5.f, 6.f));
    auto texture = [](const RefPtr<Map2D>& map, unsigned int uv_set)
    { return MaterialTexture(map, nullptr, 0.25f, 0.5f, 0.75f, 2.2f, uv_set); };
    addOpenCLTexture(scene, texture(floats.getPointer(), 0), generator);
    addOpenCLTexture(scene, texture(bytes.getPointer(), 1), generator);
    addOpenCLTexture(scene, texture(shorts.getPointer(), 0), generator);
    // The same image in another use: a unit of its own, the block it already has.
    addOpenCLTexture(scene, texture(bytes.getPointer(), 2), generator);

    ASSERT_EQ(scene.texture_uploads.size(), 3u);
    const Map2D& f8 = *scene.texture_uploads[0].first;
    // Must hold before the cast below, which treats the converted image as an ImageMapUInt8
    // without a check of its own.
    ASSERT_EQ(f8.bytesPerPixel(), 1u);
    const unsigned char* f8_data = static_cast<const ImageMapUInt8&>(f8).getData();
    EXPECT_EQ(std::vector<int>(f8_data, f8_data + 5), (std::vector<int>{127, 0, 255, 254, 255}));
    // An 8-bit image is uploaded as it is.
    EXPECT_EQ(scene.texture_uploads[1].first.getPointer(), bytes.getPointer());
    EXPECT_EQ(static_cast<const ImageMapUInt8&>(*scene.texture_uploads[2].first).getData()[0],
              0x12);
    // Blocks lie end to end without alignment, even after an odd size: 5 x 1 x 1 = 5 bytes, then 2
    // x 3 x 4 = 24, then 1, hence offsets 0, 5 and 29 and a total of 30.
    EXPECT_EQ(scene.texture_uploads[0].second, 0u);
    EXPECT_EQ(scene.texture_uploads[1].second, 5u);
    EXPECT_EQ(scene.texture_uploads[2].second, 5u + 24u);
    EXPECT_EQ(scene.texture_data_size, 5u + 24u + 1u);

    ASSERT_EQ(scene.texture_units.size(), 4u);
    std::string got;
    for (size_t i = 0; i < 4; ++i) // the last 4 bytes of a unit are not written
        got += GPUSceneTest::hex(&scene.texture_units[i], 60) + "\n";
    // The format adds up to 24 + 16 + 4 + 16 = 60 bytes, the length compared above. The second and
    // fourth units share offset 5 and differ in their UV set.
    EXPECT_EQ(got, GPUSceneTest::runPython(R"(
import struct
def unit(w, h, bpp, offset, uv):
    print(struct.pack('<6f4Ii4f', 1, 3, 2, 4, 5, 6, w, h, bpp, offset, uv, 2.2, 0.25, 0.5, 0.75).hex())
unit(5, 1, 1, 0, 0)
unit(2, 3, 4, 5, 1)
unit(1, 1, 1, 29, 0)
unit(2, 3, 4, 5, 2)
)"));
}

// Two bytes per channel are not the whole reason for the refusal: the one-channel ImageMapUInt16
// in the test above has them too and is converted.
TEST_F(OpenCLMaterialRecordsTest, AHalfFloatTextureIsRefusedBeforeAnythingIsRegistered)
{
    const RefPtr<Map2D> halves = new ImageMapHalf(2, 2, 3);
    const UVTexCoordGenerator generator(Matrix2f::identity(), Vec2f(0.f, 0.f));
    try
    {
        addOpenCLTexture(scene, MaterialTexture(halves, nullptr, 0.f, 1.f, 0.f, 1.f, 0),
                         generator);
        // FAIL records the failure and returns from the test, so a call that does not throw never
        // reaches the checks below.
        FAIL() << "no exception";
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(),
                  "OpenCL rendering: unsupported image format: bytes per channel: 2 (num channels: "
                  "3)");
    }
    // The format has to be checked before the scene is touched, or a failed call could leave a
    // unit without texels behind it.
    EXPECT_TRUE(scene.texture_units.empty());
    EXPECT_TRUE(scene.texture_uploads.empty());
    EXPECT_TRUE(scene.texture_images.empty());
    EXPECT_EQ(scene.texture_data_size, 0u);
}

} // namespace
