/*
 * Checks the bytes written for a material's bump and normal-map parameters against Python's struct
 * module, so that the layout is not judged by the C++ code that produces it. The expressions of
 * all cases go into one script that runs once and prints a line of hex for each; a second loop
 * then writes the records and reads those lines back in the same order. The writer and the texture
 * list travel together in one context, so writing a texture parameter also extends the list, and
 * the bump has to be written first for the indices to agree.
 */
#include "renderer/shaders/ParamEmitters.h"

#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/textures/TextureMatParameters.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/renderer/shaders/ShaderParameterStubs.h"
#include "tests/renderer/textures/MatParameterTestSupport.h"
#include "foundation/BufferOutStream.h"
#include "foundation/Matrix2f.h"

#include <gtest/gtest.h>

namespace
{

std::string hexOf(const std::vector<unsigned char>& bytes)
{
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes)
    {
        // The high half comes first, as in Python's hex(): the byte 0x1f gives "1f".
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

// The bump record and the normal-map record one after the other, as Python's struct packs them
// (little-endian, no padding).
TEST(BasicDataWritersTest, RecordsAreThePackedBytes)
{
    const MaterialTexture texture(makeUInt8Map(2, 1, 3, {1, 2, 3, 4, 5, 6}),
                                  new UVTexCoordGenerator(Matrix2f::identity(), Vec2f(0.f, 0.f)),
                                  0.f, 1.f, 0.f, 1.f, 0);
    const UVTexCoordGenerator generator(Matrix2f::identity(), Vec2f(0.f, 0.f));
    const RefPtr<DisplaceMatParameter> constant = new ConstantDisplaceMatParameter(0.25);
    const RefPtr<DisplaceMatParameter> textured =
        new TextureDisplaceMatParameter<UVTexCoordGenerator>(texture, generator, 2);
    const RefPtr<DisplaceMatParameter> shader = new StubShaderDisplace();
    const RefPtr<Vec3MatParameter> textured_map =
        new TextureVec3MatParameter<UVTexCoordGenerator>(texture, generator);
    const RefPtr<Vec3MatParameter> shader_map = new StubShaderVec3();

    struct Case
    {
        const char* what;
        // These pointers only borrow; the RefPtrs above keep the parameters alive through both
        // loops.
        const DisplaceMatParameter* bump;
        const Vec3MatParameter* normal_map;
        const char* python; // the struct.pack call giving the bytes
        size_t textures_after;
    };
    // One texture is in the list already: a texture member's index is its position, 1.
    const Case cases[] = {
        {"constant, no normal map", constant.getPointer(), nullptr,
         "struct.pack('<iif', -1, 0, 0.25) + struct.pack('<iiff', -1, 0, 0.0, 0.0)", 1},
        {"texture bump, texture normal map", textured.getPointer(), textured_map.getPointer(),
         "struct.pack('<iif', 1, 2, 0.0) + struct.pack('<iiff', 2, 0, 0.0, 0.0)", 3},
        {"absent", nullptr, nullptr,
         "struct.pack('<iif', -1, 0, 0.0) + struct.pack('<iiff', -1, 0, 0.0, 0.0)", 1},
        {"shader members", shader.getPointer(), shader_map.getPointer(),
         "struct.pack('<iif', -1, 5, 1.5) + struct.pack('<iiff', -1, 0, 0.0, 0.0)", 1},
    };
    std::string script = "import struct\n";
    for (const Case& c : cases)
        script += std::string("print((") + c.python + ").hex())\n";
    ExternalTool::ScratchDir dir;
    const std::string file = dir.write("pack.py", script);
    const ExternalTool::Result r = ExternalTool::run("/usr/bin/python3 '" + file + "'");
    ASSERT_EQ(0, r.exit_status) << r.output;
    std::istringstream expected(r.output);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case starts with a fresh list of one entry. In the texture case the bump takes
        // index 1 and the normal map 2, leaving 3 entries, although both were made from the same
        // texture.
        std::vector<MaterialTexture> textures(1);
        BufferOutStream out;
        GPUMaterialDataWriter writer(out);
        GPUDataContext context{&writer, &textures};
        writeDisplaceParamBasicData(context, c.bump);
        // Three fields of 4 bytes make 12; the second record adds 16, so a full line has 56 hex
        // digits.
        EXPECT_EQ(12u, out.buf.size());
        writeVec3ParamBasicData(context, c.normal_map);
        std::string line;
        // If the script printed too few lines, line stays empty and the comparison fails.
        std::getline(expected, line);
        EXPECT_EQ(line, hexOf(out.buf));
        EXPECT_EQ(c.textures_after, textures.size());
    }
}

} // namespace
