/*
 * Checks which bytes the parameter objects feed into a hash, by comparing digests with an
 * independent implementation. A table pairs each object with a Python expression for its expected
 * bytes; one generated script hashes all the expressions, and its output lines are matched to the
 * cases by position. The same table then serves to show which objects collide and which do not,
 * with cases looked up by label. A last test covers cloning, where the digest must stay equal
 * although the rotation is a separate object.
 */
#include "api/scene/Rotation.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/ShaderParam.h"
#include "api/materials/Spectrum.h"
#include "api/materials/TexCoordGenerator.h"
#include "api/materials/Texture.h"
#include "api/materials/VolumeParam.h"
#include "foundation/XXH64Hasher.h"
#include "tests/api/materials/ParamFixtures.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace Vestra;
using ApiTest::makeShaderInfo;
using ApiTest::makeTexture;
using ApiTest::makeUV;

// States the same bytes twice, once through addToHash and once as Python source. The two must be
// changed together, and the label must stay unique because one test finds cases by it.
struct HashCase
{
    const char* label;
    std::function<void(XXH64Hasher&)> feed;
    std::string python_bytes; // a Python expression for the bytes that must be fed
};

// Starts a fresh hasher on each call, so no case depends on the one before. The seed 1 must equal
// the seed=1 in the generated script.
uint64_t digestOf(const HashCase& c)
{
    XXH64Hasher h(1);
    c.feed(h);
    return h.digest();
}

Reference<Rotation> axisRot(double x, double y, double z, double a)
{
    return Reference<Rotation>(new AxisRotation(x, y, z, a));
}

// Gives each field a value other than its default, for instance 1.8 against 2.2 for the exponent,
// so that a field left out of the hash, or replaced by its default, changes the digest.
Texture fullTexture()
{
    Texture t = makeTexture("maps/a.png", makeUV(2, 0.5, -1, 0.25, 0.1, -3));
    t.a = 0.5;
    t.b = 1.5;
    t.c = -0.25;
    t.uv_set_index = -2;
    t.exponent = 1.8;
    t.exponent_set = true;
    t.smooth = true;
    return t;
}

// The generator's six doubles sit between exponent_set and smooth, which is why the two flags are
// packed apart here but together as 2? for a default texture without generator. The length is 10
// path bytes, 37 packed bytes, 48 for the generator and 1 for smooth, 96 in all. The doubled
// backslash leaves the escape for Python to read.
const char* const FULL_TEXTURE_BYTES = "b'maps/a.png' + pack('<dddid?', 0.5, 1.5, -0.25, -2, 1.8, "
                                       "True) + pack('<6d', 2, 0.5, -1, 0.25, 0.1, -3) + b'\\x01'";

std::vector<HashCase> allCases()
{
    // The lambdas capture tint and values by copy because they run after this function has
    // returned, when references to its locals would dangle.
    const double tint[3] = {0.25, 0.5, 1};
    Vector<double> values;
    values.push_back(0.8);
    values.push_back(-1.5);
    values.push_back(3e-9);
    return {
        {"uv default", [](XXH64Hasher& h) { UVTexCoordGenerator().addToHash(h); },
         "pack('<6d', 1, 0, 0, 1, 0, 0)"},
        {"spherical with axis",
         [](XXH64Hasher& h) { SphericalTexCoordGenerator(axisRot(0, 0, 1, 1.5)).addToHash(h); },
         "pack('<4d', 0, 0, 1, 1.5)"},
        {"spherical environment with the same axis: same bytes",
         [](XXH64Hasher& h) { SphericalEnvTexCoordGenerator(axisRot(0, 0, 1, 1.5)).addToHash(h); },
         "pack('<4d', 0, 0, 1, 1.5)"},
        {"spherical without rotation",
         [](XXH64Hasher& h) { SphericalTexCoordGenerator(Reference<Rotation>()).addToHash(h); },
         "b''"},
        {"matrix rotation",
         [](XXH64Hasher& h) { MatrixRotation(1, 2, 3, 4, 5, 6, 7, 8, -9).addToHash(h); },
         "pack('<9d', 1, 2, 3, 4, 5, 6, 7, 8, -9)"},
        {"axis rotation", [](XXH64Hasher& h) { AxisRotation(0.5, -2, 3, 0.25).addToHash(h); },
         "pack('<4d', 0.5, -2, 3, 0.25)"},
        {"texture default", [](XXH64Hasher& h) { Texture().addToHash(h); },
         "pack('<dddid2?', 0, 1, 0, 0, 2.2, False, False)"},
        {"texture every field", [](XXH64Hasher& h) { fullTexture().addToHash(h); },
         FULL_TEXTURE_BYTES},
        {"real shader param, empty description",
         [](XXH64Hasher& h) { RealShaderParam("gain", "", 0, 1, 0.5).addToHash(h); },
         "b'gain' + pack('<3d', 0, 1, 0.5)"},
        {"int shader param",
         [](XXH64Hasher& h) { IntShaderParam("oct", "count", -1, 8, 3).addToHash(h); },
         "b'octcount' + pack('<3i', -1, 8, 3)"},
        {"colour3 shader param",
         [tint](XXH64Hasher& h) { Colour3ShaderParam("tint", "", tint).addToHash(h); },
         "b'tint' + pack('<3d', 0.25, 0.5, 1)"},
        {"shader info",
         [](XXH64Hasher& h)
         {
             // Strings are fed without length or separator: the includes become a.vslb.vsl and the
             // empty one in the middle leaves no trace. The order is parameters, includes,
             // textures, text, which gives 1 + 24 + 10 + 96 + 38 + 9 = 178 bytes.
             makeShaderInfo({ApiTest::realParam("k", 0, 1, 0.5)}, {"a.vsl", "", "b.vsl"},
                            {fullTexture(), Texture()}, "return k;")
                 ->addToHash(h);
         },
         std::string("b'k' + pack('<3d', 0, 1, 0.5) + b'a.vslb.vsl' + ") + FULL_TEXTURE_BYTES +
             " + pack('<dddid2?', 0, 1, 0, 0, 2.2, False, False) + b'return k;'"},
        {"empty shader info", [](XXH64Hasher& h) { makeShaderInfo({}, {}, {}, "")->addToHash(h); },
         "b''"},
        {"blackbody: 16 bytes", [](XXH64Hasher& h) { BlackBodySpectrum(6500, 1.0).addToHash(h); },
         "pack('<2d', 6500, 1)"},
        {"blackbody with another gain",
         [](XXH64Hasher& h) { BlackBodySpectrum(6500, 2.0).addToHash(h); }, "pack('<2d', 6500, 2)"},
        {"peak", [](XXH64Hasher& h) { PeakSpectrum(400, 50, 0.9, 0.1).addToHash(h); },
         "pack('<4d', 400, 50, 0.9, 0.1)"},
        {"rgb with the peak's numbers: same bytes",
         [](XXH64Hasher& h) { RGBSpectrum(400, 50, 0.9, 0.1).addToHash(h); },
         "pack('<4d', 400, 50, 0.9, 0.1)"},
        {"regular", [values](XXH64Hasher& h) { RegularSpectrum(4e-7, 7e-7, values).addToHash(h); },
         "pack('<2dQ3d', 4e-7, 7e-7, 3, 0.8, -1.5, 3e-9)"},
        {"regular without values",
         [](XXH64Hasher& h) { RegularSpectrum(4e-7, 7e-7, Vector<double>()).addToHash(h); },
         "pack('<2dQ', 4e-7, 7e-7, 0)"},
        {"uniform", [](XXH64Hasher& h) { UniformSpectrum(0.5).addToHash(h); }, "pack('<d', 0.5)"},
        {"constant volume",
         [](XXH64Hasher& h)
         { ConstantVolumeParam(Reference<Spectrum>(new UniformSpectrum(2))).addToHash(h); },
         "pack('<d', 2)"},
        {"constant volume without spectrum",
         [](XXH64Hasher& h) { ConstantVolumeParam(Reference<Spectrum>()).addToHash(h); }, "b''"},
        {"shader volume",
         [](XXH64Hasher& h)
         { ShaderVolumeParam(makeShaderInfo({}, {"i.vsl"}, {}, "s"), true).addToHash(h); },
         "b'i.vsls\\x01'"},
        {"voxel volume", [](XXH64Hasher& h) { VoxelVolumeParam("v/d.vol", false).addToHash(h); },
         "b'v/d.vol\\x00'"},
        {"voxel volume with empty path",
         [](XXH64Hasher& h) { VoxelVolumeParam("", true).addToHash(h); }, "b'\\x01'"},
    };
}

// Our digests against python3-xxhash over the bytes each object must feed, packed by
// struct (little-endian, no padding), seed 1.
TEST(ParamHashTest, EveryAddToHashFeedsExactlyItsBytes)
{
    // Kept in one vector because it is walked twice, first to write the script and then to read
    // the results, and both walks need the same order.
    const std::vector<HashCase> cases = allCases();
    std::string script = "import xxhash\nfrom struct import pack\n";
    for (const HashCase& c : cases)
        script += "print(xxhash.xxh64(" + c.python_bytes + ", seed=1).intdigest())\n";
    ExternalTool::ScratchDir dir;
    const std::string path = dir.write("hash.py", script);
    const auto r = ExternalTool::run("/usr/bin/python3 '" + path + "'");
    // Stops here on failure, for example when the xxhash module cannot be imported, since there
    // would be no digests to compare.
    ASSERT_EQ(r.exit_status, 0);
    std::istringstream lines(r.output);
    for (const HashCase& c : cases)
    {
        uint64_t expected = 0;
        // intdigest prints an unsigned decimal number that fits 64 bits. If the output has too few
        // lines, the read fails and the label names the first case without a digest.
        ASSERT_TRUE(static_cast<bool>(lines >> expected)) << c.label;
        EXPECT_EQ(digestOf(c), expected) << c.label;
    }
}

TEST(ParamHashTest, CollisionsStayAsSpecifiedAndOtherFieldsSeparate)
{
    const std::vector<HashCase> cases = allCases();
    // Returns the digest of the first case with this label. An unknown label fails the test
    // through ADD_FAILURE; the 0 after it only completes the return path.
    auto find = [&](const std::string& label) -> uint64_t
    {
        for (const HashCase& c : cases)
            if (label == c.label)
                return digestOf(c);
        ADD_FAILURE() << label;
        return 0;
    };
    // Kinds are not part of the bytes: a consumer that shares objects by hash must compare them.
    EXPECT_EQ(find("peak"), find("rgb with the peak's numbers: same bytes"));
    EXPECT_EQ(find("spherical with axis"),
              find("spherical environment with the same axis: same bytes"));
    // The two cases differ in the second double alone, 1 against 2, so this shows that the gain
    // reaches the hash.
    EXPECT_NE(find("blackbody: 16 bytes"), find("blackbody with another gain"));
}

TEST(ParamHashTest, SphericalCloneHashesEqualButHoldsItsOwnRotation)
{
    SphericalTexCoordGenerator g(axisRot(1, 0, 0, 0.5));
    Reference<TexCoordGenerator> copy = g.clone();
    // Both hashers need the same seed, otherwise equal bytes would still give different digests.
    XXH64Hasher a(1), b(1);
    g.addToHash(a);
    copy->addToHash(b);
    EXPECT_EQ(a.digest(), b.digest());
    EXPECT_EQ(copy->getType(), 1);
    // The static_cast is unchecked and relies on clone returning the same class as g, which the
    // type value 1 above stands for.
    const Rotation* copied_rotation =
        static_cast<SphericalTexCoordGenerator*>(copy.getPointer())->rotation.getPointer();
    ASSERT_NE(copied_rotation, nullptr);
    EXPECT_NE(copied_rotation, g.rotation.getPointer());
    // A clone that shared the rotation would raise this count to 2. The temporary Reference passed
    // to the constructor is gone by now, so g is the one remaining holder.
    EXPECT_EQ(g.rotation->getRefCount(), 1);
}

} // namespace
