/*
 * Checks the step that turns a linear float image into display values, in place and, if asked,
 * into an 8-bit bitmap. Each image test fills a small Image4f, passes it through Conversion and
 * compares what is left in the image with the sRGB formula, with worked values or with a second
 * run. The nonlinear argument picks the encoding: false gives the sRGB curve, true the square
 * root. The dither offsets are held to numbers that a separate Python script computes.
 */
#include "renderer/film/ImagingPipeline.h"

#include "foundation/TaskManager.h"
#include "graphics/Bitmap.h"
#include "renderer/film/RendererSettings.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

using namespace ImagingPipeline;

namespace
{

struct Conversion
{
    // Dithering is off here so that results can be held to plain formulas; the dither test turns
    // it back on before it runs.
    Conversion(size_t workers = 3) : tm(workers) { settings.dithering = false; }

    void run(Image4f& image, bool nonlinear, Bitmap* bitmap = nullptr)
    {
        toNonLinearSpace(tm, scratch, settings, image, nonlinear, bitmap);
    }

    TaskManager tm;
    RendererSettings settings;
    ToNonLinearSpaceScratchState scratch;
};

double srgb(double x)
{
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}

} // namespace

TEST(DisplayConversionTest, FollowsTheSRGBFormulaWithinTheApproximationsError)
{
    // 0.0031308 itself takes the linear branch; everything above takes the fast power.
    std::vector<float> xs = {0.0f, 0.001f, 0.0031308f, std::nextafter(0.0031308f, 1.0f), 0.01f};
    for (int i = 1; i <= 2000; ++i)
        xs.push_back((float)i / 2000.0f);
    Image4f im(xs.size(), 1);
    for (size_t i = 0; i < xs.size(); ++i)
        im.getPixel(i) = Vec4f(xs[i], xs[i], xs[i], 1);
    Conversion c;
    c.run(im, false);
    // Alpha 1 is encoded too (to 1 within the approximation's error) and divided out.
    const float alpha = im.getPixel(0)[3];
    EXPECT_NEAR(alpha, 1.0f, 1e-4f);
    double worst = 0;
    for (size_t i = 0; i < xs.size(); ++i)
    {
        // Multiplying by the encoded alpha undoes the division, so the error measured is that of
        // the curve.
        worst = std::max(worst, std::fabs(im.getPixel(i)[0] * alpha - srgb(xs[i])));
        EXPECT_EQ(im.getPixel(i)[0], im.getPixel(i)[2]);
        EXPECT_EQ(im.getPixel(i)[3], alpha);
    }
    EXPECT_LT(worst, 1e-4) << "worst deviation from the sRGB formula";
    EXPECT_FLOAT_EQ(im.getPixel(2)[0] * alpha, 12.92f * 0.0031308f);
    // The power branch meets the linear one within the approximation's error.
    EXPECT_NEAR(im.getPixel(3)[0], im.getPixel(2)[0], 1e-4f);
}

TEST(DisplayConversionTest, UnpremultipliesClampsAndFillsTheBitmap)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float in[4];
        float out[4];
    };
    // 0.735357 is the sRGB encoding of 0.5, and 0.001 lies on the linear branch, so the last case
    // expects 0.01292 / 0.735357, about 0.0176, in each colour channel.
    const Case cases[] = {
        {{1, 1, 1, 1}, {1, 1, 1, 1}},
        {{0.5f, 0, 0, 0}, {1, 0, 0, 0}}, // alpha 0: infinite red clamps to 1, 0/0 becomes 0
        {{-0.5f, -1, 0, 1}, {0, 0, 0, 1}},
        {{nan, 0.0f, 2.0f, 1}, {0, 0, 1, 1}},
        // Alpha 0.5 is itself encoded (the shadow pass is off) before it divides the colour.
        {{0.001f, 0.001f, 0.001f, 0.5f},
         {12.92f * 0.001f / 0.735357f, 12.92f * 0.001f / 0.735357f, 12.92f * 0.001f / 0.735357f,
          0.735357f}},
    };
    const size_t n = sizeof(cases) / sizeof(cases[0]);
    Image4f im(n, 1);
    for (size_t i = 0; i < n; ++i)
        im.getPixel(i) = Vec4f(cases[i].in[0], cases[i].in[1], cases[i].in[2], cases[i].in[3]);
    Bitmap bitmap;
    Conversion c;
    c.run(im, false, &bitmap);
    ASSERT_EQ(bitmap.width(), n);
    ASSERT_EQ(bitmap.height(), 1u);
    ASSERT_EQ(bitmap.getDataSizeB(), n * 4);
    for (size_t i = 0; i < n; ++i)
        for (int ch = 0; ch < 4; ++ch)
        {
            const float v = im.getPixel(i)[ch];
            if (cases[i].out[ch] >= 0)
            {
                EXPECT_NEAR(v, cases[i].out[ch], 2e-4f) << "pixel " << i << " channel " << ch;
            }
            // The byte must come from the same value that stays in the image, truncated and not
            // rounded: 0.5 x 255.9 = 127.95 gives 127.
            EXPECT_EQ(bitmap.getData()[i * 4 + ch], (unsigned char)(int)(v * 255.9f));
        }
    // White has to reach the top byte even if the fast curve lands a little low: 0.9999 x 255.9 =
    // 255.87 still gives 255.
    EXPECT_EQ(bitmap.getData()[0], 255);
}

TEST(DisplayConversionTest, ShadowPassKeepsLinearAlphaAndSquareRootEncodesAlphaToo)
{
    Image4f im(1, 1);
    im.getPixel(0) = Vec4f(0.1f, 0.1f, 0.1f, 0.5f);
    Conversion c;
    c.settings.shadow_pass = true;
    c.run(im, false);
    EXPECT_EQ(im.getPixel(0)[3], 0.5f);
    // The colour is divided by the linear alpha here: about 0.349 / 0.5 = 0.698.
    EXPECT_NEAR(im.getPixel(0)[0], srgb(0.1) / 0.5, 2e-4);

    // Square-root encoding: all four channels, whatever the shadow pass says.
    for (bool shadow : {false, true})
    {
        Image4f s(1, 1);
        // The roots are 0.5, 0.2 and, for alpha, 0.8, so red ends at 0.625 and green at 0.25; the
        // negative blue has no real root and must become 0.
        s.getPixel(0) = Vec4f(0.25f, 0.04f, -0.81f, 0.64f);
        c.settings.shadow_pass = shadow;
        c.run(s, true);
        EXPECT_FLOAT_EQ(s.getPixel(0)[3], 0.8f);
        EXPECT_FLOAT_EQ(s.getPixel(0)[0], 0.5f / 0.8f);
        EXPECT_FLOAT_EQ(s.getPixel(0)[1], 0.2f / 0.8f);
        EXPECT_EQ(s.getPixel(0)[2], 0.0f);
    }
}

TEST(DisplayConversionTest, DitherIsTheSameEveryCallAndMatchesAnIndependentHash)
{
    // A port of the hash in Python.
    const std::string script =
        "import struct\n"
        "M=0xffffffff\n"
        "for u in [0,1,2,3,1000,123456,4294967295]:\n"
        "  a=u^0xBC602F; b=(a*0x9E3779B9)&M; c=(((b<<6)|(b>>26))&M)^b; d=(c*0x9E3779B9)&M\n"
        "  h=(((d>>12)^((d<<5)&M))+d)&M\n"
        "  f=struct.unpack('f',struct.pack('f',h))[0]\n"
        "  "
        "print(repr(struct.unpack('f',struct.pack('f',f*struct.unpack('f',struct.pack('f',2."
        "3283063e-10))[0]))[0]))\n";
    // The script rounds the hash, the factor and the product to 32-bit floats through struct,
    // because Python's own doubles would give other last bits.
    ExternalTool::ScratchDir dir;
    dir.write("dither.py", script);
    const ExternalTool::Result r =
        ExternalTool::run("/usr/bin/python3 '" + dir.file("dither.py") + "'");
    ASSERT_EQ(r.exit_status, 0);
    std::istringstream lines(r.output);
    // Keep these inputs in the order of the script's list, since its output is read back one line
    // per input.
    for (uint32_t u : {0u, 1u, 2u, 3u, 1000u, 123456u, 4294967295u})
    {
        double product = 0;
        ASSERT_TRUE(lines >> product);
        EXPECT_EQ(ditherOffset(u), (float)product - 0.5f) << u;
        EXPECT_GE(ditherOffset(u), -0.5f);
        EXPECT_LT(ditherOffset(u), 0.5f);
    }

    Image4f a(37, 29), b;
    for (size_t i = 0; i < a.numPixels(); ++i)
        a.getPixel(i) = Vec4f(0.2f, 0.5f, 0.7f, 1);
    b = a;
    Conversion c;
    c.settings.dithering = true;
    Bitmap ba, bb;
    c.run(a, false, &ba);
    // One worker against three: the dither may depend on the pixel but not on how the work is
    // split.
    Conversion other(1);
    other.settings.dithering = true;
    other.run(b, false, &bb);
    ASSERT_EQ(std::memcmp(a.getData(), b.getData(), a.numPixels() * 16), 0);
    ASSERT_EQ(std::memcmp(ba.getData(), bb.getData(), ba.getDataSizeB()), 0);
    // The offset lands on the colour channels only, by at most half a level.
    for (size_t i = 0; i < a.numPixels(); ++i)
    {
        // The pixel's index feeds the hash, and 0.003921569 is 1/255, one display level.
        const float d = ditherOffset((uint32_t)i) * 0.003921569f;
        EXPECT_NEAR(a.getPixel(i)[1] * a.getPixel(i)[3], (float)srgb(0.5) + d, 1e-4f);
    }
}
