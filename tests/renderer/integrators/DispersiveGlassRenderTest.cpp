#include "renderer/camera/Aperture.h"
#include "renderer/camera/ThinLensCamera.h"
#include "renderer/film/MasterBuffer.h"
#include "renderer/film/Splatters.h"
#include "renderer/integrators/BidirPathTracer.h"
#include "renderer/integrators/MLTPathTracer.h"
#include "renderer/lights/IsotropicEnvEmitter.h"
#include "renderer/materials/Specular.h"
#include "renderer/spectra/ColourMatching.h"
#include "tests/foundation/SobolTestSupport.h"
#include "tests/renderer/integrators/PathBuilderTestSupport.h"
#include "tests/renderer/world/WorldTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

// A lossless glass sphere in a uniform environment looks like the environment, in colour too:
// through a dispersive glass every channel of the film reads what the environment alone gives,
// as through glass of one index.

using objtest::v4;

namespace
{

const float kRadiance = 1.f;
const uint32_t kFilmSize = 8;
const uint64_t kSamplesPerPixel = 32768;

// Glass that neither absorbs nor scatters; Cauchy B (um^2) above 0 makes it dispersive,
// n = ior + B / lambda^2.
RefPtr<Material> clearGlass(float ior, float cauchy_b)
{
    const RefPtr<Medium> medium(new BasicMedium(
        "glass", 2, new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(0.f))),
        new UniformPhaseFunction(),
        new ConstantVolumeParameter(RefPtr<Spectrum>(new UniformSpectrum(0.f))), ior, cauchy_b, 0.f,
        false));
    return new Specular(true, medium, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                        nullptr, nullptr, nullptr, MaterialCommonSettings());
}

enum class Tracer
{
    Unidirectional,
    Bidirectional
};

// The film's X, Y and Z summed over its pixels, in double, after kSamplesPerPixel paths per pixel
// of a pinhole-like camera 5 units from a unit sphere of the given glass (none: the environment
// alone). The view is 0.66 units wide at the sphere, so every pixel looks through its middle,
// where its glass reflects least and the reflection's colour matters most.
std::vector<double> filmSums(Tracer kind, const RefPtr<Material>& glass)
{
    pathtest::TestWorld scene;
    scene.world.setEnvEmitter(
        new IsotropicEnvEmitter(RefPtr<Spectrum>(new UniformSpectrum(kRadiance)), 0));
    if (glass.nonNull())
        scene.world.addObject(worldtest::sphereObject(v4(0, 0, 0, 1), 1.0, glass));
    TransformPath::KeyFrameArray frames;
    frames.resize(1);
    frames[0] = TransformPath::KeyFrame(0.0, v4(0, -5, 0, 0), Vec4f(0, 0, 0, 1));
    const double sensor = 0.004, lens_to_sensor = 0.03;
    scene.world.setCamera(RefPtr<Camera>(
        new ThinLensCamera(frames, Vec3d(0, 0, 1), Vec3d(0, 1, 0), false,
                           new CircularAperture(RefPtr<Map2D>(), scene.tasks), 1e-7, 5.0, sensor,
                           sensor, sensor, sensor, lens_to_sensor, 1.0, "", 0, 0, false, false)));
    scene.settings.merging = false;
    scene.settings.width = kFilmSize;
    scene.settings.height = kFilmSize;
    scene.settings.super_sample_factor = 1;
    scene.build();

    MersenneTwister rng(7);
    RefPtr<PathBuilder> tracer;
    if (kind == Tracer::Bidirectional)
        tracer = new BidirPathTracer(scene.context, scene.world, rng, scene.settings);
    else
        tracer = new MLTPathTracer(scene.context, scene.world, rng, scene.settings);
    MasterBuffer film(kFilmSize, kFilmSize, 1, kFilmSize, kFilmSize, 0, 1, {"main"}, false, {},
                      false, false, 0, false);
    FastSubpixelSplatter splatter;
    pathtest::PathDriver driver(*tracer, 3);
    driver.renderToFilm(kSamplesPerPixel * kFilmSize * kFilmSize, film, splatter);

    std::vector<double> sums(3, 0.0);
    const Image& image = film.getLayerBuffers().layers[0].image;
    for (size_t i = 0; i < image.numPixels(); ++i)
    {
        sums[0] += image.getPixel(i).r;
        sums[1] += image.getPixel(i).g;
        sums[2] += image.getPixel(i).b;
    }
    return sums;
}

} // namespace

// The tolerance: over independent sample offsets, the dispersive film's channels scatter by
// about 0.001% (unidirectional) and 0.005% (bidirectional) at this sample count, and glass of
// one index matches the environment to 1e-6 (checked with the unidirectional tracer, which the
// bidirectional one follows on such paths); 0.03% is six of the larger deviations. Lane 7's
// Fresnel reflectance for every wavelength (the fault this guards against) made the middle of
// the sphere 0.17% short of blue and 0.05% too red and green.
TEST(DispersiveGlassRender, EveryChannelReadsTheEnvironmentThroughDispersiveGlass)
{
    SobolTestSupport::ensureLoaded();
    for (const Tracer kind : {Tracer::Unidirectional, Tracer::Bidirectional})
    {
        SCOPED_TRACE(kind == Tracer::Unidirectional ? "unidirectional" : "bidirectional");
        const std::vector<double> environment = filmSums(kind, nullptr);
        if (kind == Tracer::Unidirectional)
        {
            const std::vector<double> plain = filmSums(kind, clearGlass(1.5f, 0.f));
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(plain[c] / environment[c], 1.0, 1e-5) << "channel " << c;
        }
        const std::vector<double> dispersive = filmSums(kind, clearGlass(1.5f, 0.01f));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(dispersive[c] / environment[c], 1.0, 3e-4) << "channel " << c;
    }
}

// The environment's flat spectrum reaches the film white with either tracer (each converts its
// own splats): the film's RGB stands in the ratio of the equal-energy white's conversion within
// 0.05%, where the plain colour-matching rows gave green 0.58% above red and blue.
TEST(DispersiveGlassRender, AFlatEnvironmentIsWhiteOnTheFilm)
{
    SobolTestSupport::ensureLoaded();
    const Colour3f white = xyzToLinearRGB(Colour3f(1.f, 1.f, 1.f));
    for (const Tracer kind : {Tracer::Unidirectional, Tracer::Bidirectional})
    {
        SCOPED_TRACE(kind == Tracer::Unidirectional ? "unidirectional" : "bidirectional");
        const std::vector<double> xyz = filmSums(kind, nullptr);
        const Colour3f rgb = xyzToLinearRGB(Colour3f((float)xyz[0], (float)xyz[1], (float)xyz[2]));
        EXPECT_NEAR((rgb.r / rgb.g) / (white.r / white.g), 1.0, 5e-4);
        EXPECT_NEAR((rgb.b / rgb.g) / (white.b / white.g), 1.0, 5e-4);
    }
}
