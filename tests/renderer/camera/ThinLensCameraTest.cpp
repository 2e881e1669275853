/*
 * Tests the thin-lens camera: ray sampling and its inverse, refusal of bad parameters,
 * normalisation tables, sample weights, view planes, OpenCL text, aperture preview and
 * diffraction. LensSettings holds a complete set of constructor arguments, a test changes what it
 * cares about, and the fixture's make builds the camera from it. Sampled rays are then checked
 * against geometry worked out in the test. Sobol data must be loaded before a camera is built,
 * which SetUp sees to.
 */
#include "foundation/MersenneTwister.h"
#include "foundation/TaskManager.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/InterpolatedTable2D.h"
#include "renderer/camera/ThinLensCamera.h"
#include "renderer/base/SpectralVector.h"
#include "renderer/base/ThreadContext.h"
#include "tests/foundation/SobolTestSupport.h"

#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace
{

// One key frame at time 0.
void singleFrame(TransformPath::KeyFrameArray& frames, const Vec4f& translation,
                 const Vec4f& rotation = Vec4f(0, 0, 0, 1))
{
    frames.resize(1);
    frames[0] = TransformPath::KeyFrame(0.0, translation, rotation);
}

// Defaults describe an unshifted lens at the origin, looking along y with z up. The _m sensor
// sizes are slightly larger than the plain ones, and they are what the sensor area, image mapping
// and vertical extent are expected to follow, so mixing up the pairs shows in the results.
struct LensSettings
{
    double lens_radius = 0.02;
    double focus_distance = 3.0;
    double sensor_width = 0.036, sensor_height = 0.024;
    double sensor_width_m = 0.0372, sensor_height_m = 0.0252;
    double lens_sensor_dist = 0.05;
    double exposure = 0.01;
    double shift_up = 0, shift_right = 0;
    bool compute_norm_tables = true;
    bool write_preview = false;
    // Filled in by the preview test alone, as the other tests write no preview.
    std::string base_path;
    // Placement: forwards and up, and a translation.
    Vec3d forwards = Vec3d(0, 1, 0);
    // Need not be of unit length or perpendicular to forwards; placed() passes one that is
    // neither.
    Vec3d up = Vec3d(0, 0, 1);
    Vec4f translation = Vec4f(0, 0, 0, 0);
    Vec4f rotation = Vec4f(0, 0, 0, 1);
};

Vec3d normalised(double x, double y, double z)
{
    const double l = std::sqrt(x * x + y * y + z * z);
    return Vec3d(x / l, y / l, z / l);
}

// Ignores w, so points and directions can be mixed freely.
float dot3(const Vec4f& a, const Vec4f& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

float length3(const Vec4f& a)
{
    return std::sqrt(dot3(a, a));
}

// Subtracts w as well, so the difference of two points with w = 1 comes out as a direction with w
// = 0.
Vec4f sub(const Vec4f& a, const Vec4f& b)
{
    return Vec4f(a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]);
}

// Sets w to 0 whatever it was, because the result is used as a direction.
Vec4f neg(const Vec4f& a)
{
    return Vec4f(-a[0], -a[1], -a[2], 0);
}

// Turns a missing throw into a text of its own, so comparing messages also fails when nothing was
// refused. Exceptions other than CameraExcep pass through to the test framework.
std::string cameraMessage(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const CameraExcep& e)
    {
        return e.what();
    }
    return "(no exception)";
}

} // namespace

// Googletest constructs the fixture anew for each test, so no camera or aperture carries over from
// one to the next.
class ThinLensCameraTest : public ::testing::Test
{
protected:
    ThinLensCameraTest() : task_manager(1) {}

    // The normalisation tables are built from Sobol points during camera construction, so the data
    // has to be there before the first make.
    void SetUp() override { SobolTestSupport::ensureLoaded(); }

    RefPtr<Aperture> circle() { return new CircularAperture(RefPtr<Map2D>(), task_manager); }

    // A null aperture stands for the plain circle. A test that wants the camera to see a null
    // aperture therefore has to call the constructor itself, as the refusal test does.
    std::unique_ptr<ThinLensCamera> make(const LensSettings& s,
                                         RefPtr<Aperture> aperture = RefPtr<Aperture>())
    {
        if (aperture.isNull())
            aperture = circle();
        TransformPath::KeyFrameArray frames;
        singleFrame(frames, s.translation, s.rotation);
        // Up goes before forwards and both are Vec3d, so swapping them would compile unnoticed;
        // the same holds for the long run of doubles.
        return std::unique_ptr<ThinLensCamera>(new ThinLensCamera(
            frames, s.up, s.forwards, false, aperture, s.lens_radius, s.focus_distance,
            s.sensor_width, s.sensor_height, s.sensor_width_m, s.sensor_height_m,
            s.lens_sensor_dist, s.exposure, s.base_path, s.shift_up, s.shift_right,
            s.write_preview, s.compute_norm_tables));
    }

    // A turned and moved camera, so that world and camera space differ.
    static LensSettings placed()
    {
        LensSettings s;
        s.forwards = normalised(0.3, 0.8, -0.2);
        s.up = Vec3d(0.1, 0, 1);
        s.translation = Vec4f(1.5f, -2.f, 0.7f, 0.f);
        return s;
    }

    // As a fixture member it outlives the cameras and apertures that a test body holds in local
    // variables.
    TaskManager task_manager;
};

TEST_F(ThinLensCameraTest, ImageCentreLooksForwardsThroughTheLensCentre)
{
    std::unique_ptr<ThinLensCamera> cam = make(placed());
    Vec4f s;
    // In camera space the lens centre is the origin and the sensor plane lies at y =
    // -lens_sensor_dist, so the image centre is (0, -0.05, 0).
    cam->getSensorPosForImagePos(Vec2f(0.5f, 0.5f), s);
    EXPECT_EQ(s[0], 0.f);
    EXPECT_EQ(s[1], -0.05f);
    EXPECT_EQ(s[2], 0.f);

    // Lens sample (0.5, 0.5) is the lens centre, so sensor point, lens point and direction all lie
    // on the optical axis.
    const CameraSample cs =
        cam->sampleCameraRay(Vec2f(0.5f, 0.5f), Vec2f(0.5f, 0.5f), true, true, 0.0, 1.f);
    const Vec4f F = cam->getForwardsDir(0);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(cs.dir[i], F[i], 1e-6f) << i;
        EXPECT_NEAR(cs.forwards[i], F[i], 1e-6f) << i;
        EXPECT_NEAR(cs.lensPos[i], cam->getPos(0)[i], 1e-6f) << i;
        EXPECT_NEAR(cs.sensorPos[i], cam->getPos(0)[i] - 0.05f * F[i], 1e-6f) << i;
    }
    // The length of (0.3, 0.8, -0.2) is sqrt(0.09 + 0.64 + 0.04) = sqrt(0.77), which ties F to the
    // settings rather than to the camera's own answer.
    EXPECT_NEAR(F[0], 0.3 / std::sqrt(0.77), 1e-6);
    // Points carry w = 1 and directions w = 0.
    EXPECT_EQ(cs.lensPos[3], 1.f);
    EXPECT_EQ(cs.dir[3], 0.f);

    Vec4f origin, dir;
    cam->getRayForImagePos(Vec2f(0.5f, 0.5f), origin, dir, 0.0);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NEAR(dir[i], F[i], 1e-6f);
        EXPECT_NEAR(origin[i], cam->getPos(0)[i], 1e-6f);
    }
}

// The thin-lens equation: every lens point of one sensor point reaches the same point of the
// focus plane.
TEST_F(ThinLensCameraTest, AllLensSamplesOfASensorPointMeetOnTheFocusPlane)
{
    // Keeps the default focus distance of 3, which the plane equation below has written in as 3.f.
    // The shifts move the lens off the sensor's axis, where the rays must still converge.
    LensSettings settings = placed();
    settings.shift_up = 0.004;
    settings.shift_right = -0.003;
    std::unique_ptr<ThinLensCamera> cam = make(settings);
    const Vec4f F = cam->getForwardsDir(0);
    const Vec4f O = cam->getPos(0);
    MersenneTwister rng(7);
    auto uniform = [&]() { return MersenneTwister::unitFloat(rng.genrandInt32()); };
    for (int k = 0; k < 20; ++k)
    {
        const Vec2f image_pos(uniform(), uniform());
        Vec4f first(0, 0, 0, 0);
        // Image position stays fixed while the lens point varies; the first hit serves as
        // reference for the other 15.
        for (int j = 0; j < 16; ++j)
        {
            const CameraSample cs =
                cam->sampleCameraRay(image_pos, Vec2f(uniform(), uniform()), false, false, 0, 1.f);
            ASSERT_NEAR(length3(cs.dir), 1.f, 1e-6f);
            // Where the ray meets the plane at distance fd in front of the lens.
            const float t = (3.f - dot3(sub(cs.lensPos, O), F)) / dot3(cs.dir, F);
            // For a lens point level with O the numerator is 3, so a ray whose cosine to forwards
            // is 0.6 travels t = 5.
            const Vec4f hit(cs.lensPos[0] + t * cs.dir[0], cs.lensPos[1] + t * cs.dir[1],
                            cs.lensPos[2] + t * cs.dir[2], 1);
            if (j == 0)
                first = hit;
            else
                ASSERT_LE(length3(sub(hit, first)), 3e-5f) << k << " " << j;
        }
    }
}

TEST_F(ThinLensCameraTest, ImagePosForRayInvertsSampleCameraRay)
{
    LensSettings settings = placed();
    settings.shift_up = 0.002;
    std::unique_ptr<ThinLensCamera> cam = make(settings);
    MersenneTwister rng(11);
    auto uniform = [&]() { return MersenneTwister::unitFloat(rng.genrandInt32()); };
    for (int k = 0; k < 200; ++k)
    {
        const Vec2f image_pos(uniform(), uniform());
        const CameraSample cs =
            cam->sampleCameraRay(image_pos, Vec2f(uniform(), uniform()), true, false, 0, 1.f);
        Vec2f back;
        Vec4f sensor;
        // The light arrives along the reversed camera ray.
        cam->getImagePosForRay(cs.lensPos, neg(cs.dir), back, sensor, 0.0);
        ASSERT_NEAR(back.x, image_pos.x, 1e-5f) << k;
        ASSERT_NEAR(back.y, image_pos.y, 1e-5f) << k;
        Vec4f expected_sensor;
        cam->getSensorPosForImagePos(image_pos, expected_sensor);
        // Components 0 and 2 span the sensor plane; component 1 runs along the optical axis and is
        // the fixed plane distance.
        ASSERT_NEAR(sensor[0], expected_sensor[0], 1e-6f);
        ASSERT_NEAR(sensor[2], expected_sensor[2], 1e-6f);
        ASSERT_EQ(sensor[1], -0.05f);

        // A ray travelling away from the sensor has no image position.
        Vec2f none(7.f, 7.f);
        // The position starts at 7, outside the image, so reading -1 afterwards proves that the
        // call stored its "no position" answer.
        cam->getImagePosForRay(cs.lensPos, cs.dir, none, sensor, 0.0);
        ASSERT_EQ(none.x, -1.f);
        ASSERT_EQ(none.y, -1.f);
    }
}

// Several rows hold more than one bad value, and the expected text names the one that must be
// found first: all zeros reports the lens radius, and a good radius followed by zeros reports the
// focus distance. The NaN rows matter because NaN <= 0 is false, so a check written that way round
// would let them through.
TEST_F(ThinLensCameraTest, RefusesBadParametersInOrder)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double R, fd, ds, exposure;
        const char* message;
    };
    const Case cases[] = {
        {0, 0, 0, 0, "lens_radius must be > 0.0"},
        {-1, 1, 1, 1, "lens_radius must be > 0.0"},
        {nan, 1, 1, 1, "lens_radius must be > 0.0"},
        {0.1, 0, 0, 0, "focus_distance must be > 0.0"},
        {0.1, nan, 1, 1, "focus_distance must be > 0.0"},
        {0.1, 1, 0, 0, "sensor_to_lens_dist must be > 0.0"},
        {0.1, 1, -0.05, 1, "sensor_to_lens_dist must be > 0.0"},
        {0.1, 1, 0.05, 0, "exposure_duration must be > 0.0"},
        {0.1, 1, 0.05, -2, "exposure_duration must be > 0.0"},
    };
    for (const Case& c : cases)
    {
        LensSettings s;
        s.lens_radius = c.R;
        s.focus_distance = c.fd;
        s.lens_sensor_dist = c.ds;
        s.exposure = c.exposure;
        EXPECT_EQ(cameraMessage([&] { make(s); }), c.message);
    }

    // The transform path's refusal, with its own text.
    TransformPath::KeyFrameArray none;
    // An empty key-frame array has to surface as a CameraExcep too, since cameraMessage catches no
    // other type.
    EXPECT_EQ(cameraMessage([&] {
                  ThinLensCamera(none, Vec3d(0, 0, 1), Vec3d(0, 1, 0), false, circle(), 0.02, 3,
                                 0.036, 0.024, 0.0372, 0.0252, 0.05, 0.01, "", 0, 0, false, true);
              }),
              "Must be at least one frame.");
    TransformPath::KeyFrameArray frames;
    singleFrame(frames, Vec4f(0, 0, 0, 0));
    // Calls the constructor directly because make would replace the null aperture by a circle.
    EXPECT_EQ(cameraMessage([&] {
                  ThinLensCamera(frames, Vec3d(0, 0, 1), Vec3d(0, 1, 0), false, RefPtr<Aperture>(),
                                 0.02, 3, 0.036, 0.024, 0.0372, 0.0252, 0.05, 0.01, "", 0, 0,
                                 false, true);
              }),
              "ThinLensCamera needs an aperture.");

    // A refused update leaves the camera as it was.
    std::unique_ptr<ThinLensCamera> cam = make(LensSettings());
    EXPECT_THROW(cam->initialise(frames, Vec3d(0, 0, 1), Vec3d(0, 1, 0), RefPtr<Aperture>(), true,
                                 0.02, -3, 0.036, 0.024, 0.0372, 0.0252, 0.05, 0.01, 0, 0),
                 CameraExcep);
    // Still the 3 it was built with, so the refused -3 was not stored before the check.
    EXPECT_EQ(cam->focus_distance, 3.f);
}

// The lens mean of w / rho^4 times the table value is 1 at the table's own points.
TEST_F(ThinLensCameraTest, NormalisationAveragesOneAtTheTablePoints)
{
    struct Case
    {
        const char* what;
        double shift_up, shift_right;
        bool radial;
    };
    // An unshifted circular lens looks the same from all sensor points at one distance from the
    // centre, so a table over the radius is enough. A shift in either direction breaks that
    // symmetry and calls for the grid.
    const Case cases[] = {{"radial", 0, 0, true},
                          {"grid, shift up", 0.004, 0, false},
                          {"grid, shift right", 0, -0.006, false}};
    for (const Case& c : cases)
    {
        LensSettings s;
        s.shift_up = c.shift_up;
        s.shift_right = c.shift_right;
        std::unique_ptr<ThinLensCamera> cam = make(s);
        ASSERT_EQ(cam->usesRadialNormTable(), c.radial) << c.what;
        std::vector<Vec2f> points;
        if (c.radial)
        {
            ASSERT_EQ(cam->getRadialNormTable().count, 4);
            // Sensor points (0, r_i): image x = 0.5, y = 0.5 + r_i / H'.
            for (int i = 0; i < 4; ++i)
                points.push_back(
                    Vec2f(0.5f, 0.5f + (float)i * cam->getMaxSensorRadius() / 3 / 0.0252f));
        }
        else
        {
            ASSERT_NE(cam->getGridNormTable(), nullptr);
            // The 4 x 4 grid points lie at image positions 0, 1/3, 2/3 and 1. Testing at the
            // entries themselves keeps interpolation error out of the result.
            for (int col = 0; col < 4; ++col)
                for (int row = 0; row < 4; ++row)
                    points.push_back(Vec2f(col / 3.f, row / 3.f));
        }
        for (const Vec2f& p : points)
        {
            // Lens samples independent of the Sobol points the tables were built from.
            const int n = 96;
            // Averages over the midpoints of 96 x 96 = 9216 lens cells, the first at 0.5 / 96 =
            // 0.0052, and allows 1% for the difference between the two sample sets.
            double sum = 0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    sum += cam->sampleCameraRay(p, Vec2f((i + 0.5f) / n, (j + 0.5f) / n), true,
                                                true, 0, 1.f)
                               .normalisation;
            EXPECT_NEAR(sum / (n * n), 1.0, 0.01) << c.what << " at " << p.x << ", " << p.y;
        }
        // Vignetting without normalisation: exactly 1.
        for (const Vec2f& p : points)
            EXPECT_EQ(cam->sampleCameraRay(p, Vec2f(0.3f, 0.8f), true, false, 0, 1.f).normalisation,
                      1.f);
    }
}

TEST_F(ThinLensCameraTest, ApertureChoosesTheTableKind)
{
    // The map is the same 0.5 everywhere, yet it must still lead to the grid: having a map is what
    // decides, not whether its values are symmetric.
    RefPtr<ImageMapFloat> obstacle(new ImageMapFloat(16, 16, 1));
    for (size_t i = 0; i < obstacle->getDataSize(); ++i)
        obstacle->getData()[i] = 0.5f;
    std::unique_ptr<ThinLensCamera> dimmed =
        make(LensSettings(), new CircularAperture(RefPtr<Map2D>(obstacle.getPointer()), task_manager));
    EXPECT_FALSE(dimmed->usesRadialNormTable());
    // Here the aperture has no map, but its shape is not a circle, which is reason enough for the
    // grid.
    std::unique_ptr<ThinLensCamera> bladed =
        make(LensSettings(), new GeneratedAperture(6, RefPtr<Map2D>(), task_manager, 0.4, 1, 0));
    EXPECT_FALSE(bladed->usesRadialNormTable());
    EXPECT_TRUE(make(LensSettings())->usesRadialNormTable());
}

// The mean aperture weight is there whatever computeNormTables says: without vignetting the
// normalisation averages 1 over the lens.
TEST_F(ThinLensCameraTest, MeanApertureWeightIsAlwaysComputed)
{
    LensSettings s;
    s.compute_norm_tables = false;
    std::unique_ptr<ThinLensCamera> cam = make(s);
    // An open circle weighs 1 all over, so its mean and the inverse are exactly 1.
    EXPECT_EQ(cam->getInvMeanApertureWeight(), 1.f);
    EXPECT_EQ(cam->getGridNormTable(), nullptr);
    EXPECT_EQ(cam->sampleCameraRay(Vec2f(0.2f, 0.7f), Vec2f(0.1f, 0.6f), false, true, 0, 1.f)
                  .normalisation,
              1.f);

    std::unique_ptr<ThinLensCamera> bladed =
        make(s, new GeneratedAperture(5, RefPtr<Map2D>(), task_manager, 0.45, 0.6, 0.1));
    // Blades cut off part of the lens, which pulls the mean weight below 1 and its inverse above
    // it; a mean of 0.8 would give 1.25.
    const float inv_mean = bladed->getInvMeanApertureWeight();
    EXPECT_GT(inv_mean, 1.f);
    const int n = 128;
    double sum = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            sum += bladed
                       ->sampleCameraRay(Vec2f(0.4f, 0.4f), Vec2f((i + 0.5f) / n, (j + 0.5f) / n),
                                         false, false, 0, 1.f)
                       .normalisation;
    // The mean weight times its own inverse is 1; 128 x 128 midpoints come within 1% of that. One
    // image position is enough, as vignetting is off.
    EXPECT_NEAR(sum / (n * n), 1.0, 0.01);
}

TEST_F(ThinLensCameraTest, SampleWeights)
{
    LensSettings s;
    std::unique_ptr<ThinLensCamera> cam = make(s);
    // Passed as the last argument of sampleCameraRay, it multiplies the uniform sensor density 1 /
    // area: 2.5 / 0.00093744 is about 2667.
    const float k = 2.5f;
    const CameraSample off =
        cam->sampleCameraRay(Vec2f(0.1f, 0.3f), Vec2f(0.7f, 0.2f), false, false, 0, k);
    const float area = 0.0372f * 0.0252f;
    EXPECT_FLOAT_EQ(off.sensorDensity, k / area);
    // The factor 0.7853982 is pi / 4, the share of a square that its inscribed disc fills. Times
    // the square's area (2r)^2 it gives pi r^2, about 0.001257.
    EXPECT_FLOAT_EQ(off.lensArea, 0.7853982f * 4 * 0.02f * 0.02f);
    EXPECT_EQ(off.apertureWeight, 1.f);
    EXPECT_EQ(off.sensitivityScale, 1.f);
    EXPECT_FLOAT_EQ(off.exposure, 0.01f);
    // Without vignetting the distance term is the constant 1 / 0.05^2, whatever the lens and
    // sensor points are; the result is about 1.88e-6.
    EXPECT_FLOAT_EQ(off.importance, off.lensArea * 0.01f / (off.sensorDensity * 0.05f * 0.05f));

    const CameraSample on =
        cam->sampleCameraRay(Vec2f(0.1f, 0.3f), Vec2f(0.7f, 0.2f), true, false, 0, k);
    const Vec4f d = sub(on.lensPos, on.sensorPos);
    // With vignetting the term becomes ds^2 / rho^4, the cosine to the fourth power over ds^2,
    // with rho the actual sensor-to-lens distance. On the axis rho equals ds and both forms agree.
    const float rho2 = dot3(d, d);
    EXPECT_NEAR(on.importance, on.lensArea * 0.01f * 0.05f * 0.05f / (on.sensorDensity * rho2 * rho2),
                1e-4f * on.importance);
    EXPECT_FLOAT_EQ(cam->getInverseSensorArea(), 1.f / area);
    // Both lengths pass through float first; 0.0252f widened to double differs from 0.0252 by far
    // more than EXPECT_DOUBLE_EQ tolerates.
    EXPECT_DOUBLE_EQ(cam->getVerticalExtent(), (double)0.0252f / (double)0.05f);
}

TEST_F(ThinLensCameraTest, FocusDistanceMovesTheFocusPlane)
{
    std::unique_ptr<ThinLensCamera> cam = make(LensSettings());
    cam->setFocusDistance(5.0);
    // A value derived from the focus distance, 5 / 0.05 = 100, so the setter has to refresh it
    // along with the distance.
    EXPECT_FLOAT_EQ(cam->magnification, 5.f / 0.05f);
    const Vec2f p(0.3f, 0.6f);
    Vec4f first(0, 0, 0, 0);
    for (int j = 0; j < 4; ++j)
    {
        const CameraSample cs =
            cam->sampleCameraRay(p, Vec2f(0.2f + 0.2f * j, 0.7f - 0.1f * j), false, false, 0, 1);
        // The default camera looks along y from the origin, so the focus plane is simply y = 5 and
        // t follows from the y component alone.
        const float t = (5.f - cs.lensPos[1]) / cs.dir[1];
        const Vec4f hit(cs.lensPos[0] + t * cs.dir[0], 5.f, cs.lensPos[2] + t * cs.dir[2], 1);
        if (j == 0)
            first = hit;
        else
            EXPECT_LE(length3(sub(hit, first)), 5e-5f);
    }
}

// Points that the sensor enlarged by 10% sees lie inside all five planes; points well outside
// it do not.
TEST_F(ThinLensCameraTest, ViewPlanesBoundWhatTheSensorSees)
{
    // The default placement makes camera and world space the same, so lensCentre and the planes
    // can be used together without a transform.
    LensSettings s;
    s.shift_up = 0.003;
    std::unique_ptr<ThinLensCamera> cam = make(s);
    const std::vector<ViewPlane>& planes = cam->getViewPlanes();
    ASSERT_EQ(planes.size(), 5u);
    for (const ViewPlane& p : planes)
        EXPECT_NEAR(p.normal.x * p.normal.x + p.normal.y * p.normal.y + p.normal.z * p.normal.z,
                    1.f, 1e-5f);
    // Plane normals point outwards: a point is inside when its dot product with the normal does
    // not exceed the offset, and one plane that fails is enough to reject it.
    auto insideAll = [&](float x, float y, float z) {
        for (const ViewPlane& p : planes)
            if (p.normal.x * x + p.normal.y * y + p.normal.z * z > p.offset)
                return false;
        return true;
    };
    const Vec4f lens = cam->lensCentre;
    MersenneTwister rng(3);
    auto uniform = [&]() { return MersenneTwister::unitFloat(rng.genrandInt32()); };
    for (int k = 0; k < 500; ++k)
    {
        // A sensor point, as a fraction of the enlarged half-sizes, and a distance in front.
        const float fx = 2 * uniform() - 1, fz = 2 * uniform() - 1;
        const float dist = 0.5f + 200 * uniform();
        // Leaves out the outermost 1%, where rounding could put a point on either side of a plane.
        // Points that are not within are skipped, not expected to be outside.
        const bool within = std::fabs(fx) < 0.99f && std::fabs(fz) < 0.99f;
        // The factor 0.55 is half the sensor size enlarged by 10%, so fx = 1 gives 0.55 * 0.0372 =
        // 0.02046.
        const float sx = fx * 0.55f * 0.0372f, sz = fz * 0.55f * 0.0252f;
        // Through the lens centre from the sensor point.
        const float dx = lens[0] - sx, dy = 0.05f, dz = lens[2] - sz;
        const float t = dist / dy;
        // Since t = dist / dy, the point lands at y = dist. The line runs through the lens centre,
        // so a sensor point on the left sees to the right.
        const float x = lens[0] + t * dx, y = t * dy, z = lens[2] + t * dz;
        if (within)
        {
            EXPECT_TRUE(insideAll(x, y, z)) << fx << " " << fz << " " << dist;
        }
    }
    for (int k = 0; k < 500; ++k)
    {
        // Puts one coordinate 1.5 to 2.5 times beyond the enlarged half-size, on a random side,
        // while the other stays within it. The swap below decides which axis is the one outside,
        // so all four side planes get tested.
        const float fx = (uniform() < 0.5f ? -1 : 1) * (1.5f + uniform());
        const float fz = 2 * uniform() - 1;
        const bool swap = uniform() < 0.5f;
        const float sx = (swap ? fz : fx) * 0.55f * 0.0372f, sz = (swap ? fx : fz) * 0.55f * 0.0252f;
        const float dist = 20 + 200 * uniform();
        const float dx = lens[0] - sx, dy = 0.05f, dz = lens[2] - sz;
        const float t = dist / dy;
        EXPECT_FALSE(insideAll(lens[0] + t * dx, t * dy, lens[2] + t * dz)) << fx << " " << fz;
    }
    // Behind the lens by more than one unit is outside.
    EXPECT_FALSE(insideAll(0, -1.5f, 0));
    EXPECT_TRUE(insideAll(0, 10, 0));
}

// The text is compared character by character, so a changed name, order or number of tabs fails
// here. The translation (1, 2, -3) shows up in the last four matrix elements, which means that the
// matrix is written column by column.
TEST_F(ThinLensCameraTest, OpenCLConstantsText)
{
    LensSettings s;
    s.translation = Vec4f(1, 2, -3, 0);
    s.shift_up = 0.25;
    std::unique_ptr<ThinLensCamera> cam = make(s);
    auto tabs = [](int n) { return std::string((size_t)n, '\t'); };
    const std::string expected =
        "cam_to_world_elems = [1.f,0.f,0.f,0.f,0.f,1.f,0.f,0.f,0.f,0.f,1.f,0.f,1.f,2.f,-3.f,1.f]a\n"
        "\nfloat focus_distance = 3" +
        tabs(13) + "\nfloat sensor_to_lens_dist = 0.05" + tabs(10) +
        "\nfloat sensor_width = 0.0372" + tabs(14) + "\nfloat sensor_height = 0.0252" + tabs(13) +
        "\nfloat lens_radius = 0.02" + tabs(14) + "\nfloat CAM_EXPOSURE_DURATION = 0.01" +
        tabs(10) + "\nfloat CAM_SENSITIVITY_SCALE = 1" + tabs(19) +
        "\nfloat lens_shift_up_distance = 0.25" + tabs(11) +
        "\nfloat lens_shift_right_distance = 0" + tabs(10) + "\n";
    EXPECT_EQ(cam->getOpenCLConstants(), expected);
}

TEST_F(ThinLensCameraTest, AnswersGeometryAsACamera)
{
    std::unique_ptr<ThinLensCamera> cam = make(placed());
    EXPECT_EQ(cam->getName(), "Camera");
    EXPECT_TRUE(cam->is_camera);
    EXPECT_EQ(cam->getTypeCode(), 0);
    const Ray ray(cam->getPos(0), cam->getForwardsDir(0), 0.f);
    HitInfo hit;
    ThreadContext context;
    EXPECT_EQ(cam->traceRay(ray, context, hit, 1e30), -1.0);
    // Starts with three entries, so an empty list afterwards proves that getAllHits clears what it
    // is given.
    std::vector<DistanceHitInfo> hits(3);
    cam->getAllHits(ray, context, hits);
    EXPECT_TRUE(hits.empty());
    // The box holds the lens square.
    const AABBox box = cam->getAABBox();
    for (const Vec2f& s : {Vec2f(0.f, 0.f), Vec2f(1.f, 1.f), Vec2f(0.5f, 0.5f), Vec2f(0.f, 1.f)})
    {
        Vec4f cs, ws;
        cam->sampleLensPosition(s, cs, ws, 0);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_LE(box.min[i], ws[i] + 1e-6f);
            EXPECT_GE(box.max[i], ws[i] - 1e-6f);
        }
    }
    // No diffraction filter has been built, so the direction must come back unchanged with all
    // weights at 1; the initial 0 shows that they were really written.
    SpectralVector weights(0.f);
    const Vec4f d(0.6f, 0.8f, 0.f, 0.f);
    const Vec4f out =
        cam->applyDiffraction(Vec2f(0.3f, 0.4f), d, SpectralVector(550.f), weights, 1.f, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i], d[i]);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(weights[i], 1.f);

    CameraMediumList media;
    media.push_back(new VoidMedium());
    media.push_back(new VoidMedium());
    cam->setContainingMedia(media);
    // Hands the camera a reference to its own list, which must survive being assigned to itself.
    cam->setContainingMedia(cam->getContainingMedia());
    ASSERT_EQ(cam->getContainingMedia().size(), 2u);
    EXPECT_EQ(cam->getContainingMedia()[1].getPointer(), media[1].getPointer());
    const CameraSample cs = cam->sampleCameraRay(Vec2f(0.5f, 0.5f), Vec2f(0.5f, 0.5f), 0, 0, 0, 1);
    // The sample refers to the camera's list by address, so it is valid just as long as the camera
    // is.
    EXPECT_EQ(cs.media, &cam->getContainingMedia());

    cam->setImageSize(640, 480, 2);
    EXPECT_EQ(cam->image_width, 640);
    EXPECT_EQ(cam->supersample_factor, 2);
}

TEST_F(ThinLensCameraTest, AperturePreviewIsWrittenOrItsFailurePrinted)
{
    ExternalTool::ScratchDir dir;
    LensSettings s;
    s.write_preview = true;
    s.compute_norm_tables = false;
    s.base_path = dir.path();
    // The returned camera is dropped at once, because the preview is written during construction.
    make(s);
    RefPtr<Map2D> preview = ImFormatDecoder::decodeImage(dir.path(), dir.path() + "/aperture_preview.png");
    EXPECT_EQ(preview->width(), 2048u);
    EXPECT_EQ(preview->height(), 2048u);
    // The centre of the image lies in the open disc and reads 1; pixel (3, 3) is in the corner
    // outside the circle and reads 0.
    EXPECT_EQ(preview->getPixelValue(1024, 1024, 0), 1.f);
    EXPECT_EQ(preview->getPixelValue(3, 3, 0), 0.f);

    // No such folder: the camera is built all the same.
    s.base_path = dir.path() + "/missing/folder";
    std::unique_ptr<ThinLensCamera> cam;
    // A preview that cannot be written must not stop the camera from being built.
    EXPECT_NO_THROW(cam = make(s));
    EXPECT_NE(cam, nullptr);
    struct stat st;
    // stat returns non-zero when the file does not exist, so the missing folder was not created on
    // the way.
    EXPECT_NE(stat((s.base_path + "/aperture_preview.png").c_str(), &st), 0);
}

// A circular aperture whose image is a small disc, so that its diffraction filter is quick to
// build (the camera's own aperture images give a 4096 x 4096 transform).
class SmallImageAperture : public Aperture
{
public:
    // Sampling and the transmission map are passed on to a real circular aperture; the image for
    // the filter is the one thing made here.
    explicit SmallImageAperture(TaskManager& tm) : circle(new CircularAperture(RefPtr<Map2D>(), tm)) {}
    RefPtr<ImageMapFloat> makeApertureImage() const override
    {
        const uint32_t m = 64;
        RefPtr<ImageMapFloat> img = new ImageMapFloat(m, m, 1);
        for (uint32_t y = 0; y < m; ++y)
            for (uint32_t x = 0; x < m; ++x)
            {
                const float dx = x + 0.5f - m / 2.f, dy = y + 0.5f - m / 2.f;
                // Measured from pixel centres, the disc has radius 32 pixels, and 32^2 = 1024 is
                // the limit: pixel (31, 31) gives 0.5 and is open, while (0, 0) gives 2 * 31.5^2 =
                // 1984.5 and is closed.
                img->getData()[x + y * m] = dx * dx + dy * dy <= m * m / 4.f ? 1.f : 0.f;
            }
        return img;
    }
    RefPtr<ImageMapFloat> getTransmissionMap() const override { return circle->getTransmissionMap(); }
    ApertureSample samplePoint(const Vec2f& s) const override { return circle->samplePoint(s); }
    bool isCircular() const override { return true; }

private:
    RefPtr<Aperture> circle;
};

// With the aperture's diffraction filter: the turned direction stays unit length at the
// drawn angle, the weights sum to 8 with the last wavelength's > 0, and sign -1 mirrors the
// upward part of the turn only.
TEST_F(ThinLensCameraTest, DiffractionTurnsRaysAndWeighsTheWavelengths)
{
    LensSettings s = placed();
    s.lens_radius = 0.0005; // small, so that the turns are large enough to measure
    std::unique_ptr<ThinLensCamera> cam = make(s, new SmallImageAperture(task_manager));
    SpectralVector wl;
    const float lambdas[8] = {410, 450, 490, 530, 570, 610, 650, 690};
    for (int i = 0; i < 8; ++i)
        wl[i] = lambdas[i];
    const Vec4f d = CameraMaths::normalise3(Vec4f(0.3f, 0.8f, -0.2f, 0.f));
    SpectralVector w;
    // Has to run before buildDiffractionFilter, as it checks that a camera without a filter leaves
    // the ray and the weights alone.
    EXPECT_EQ(dot3(cam->applyDiffraction(Vec2f(0.3f, 0.6f), d, wl, w, 1.f, 0.0), d), dot3(d, d));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(w[i], 1.f);

    cam->buildDiffractionFilter();
    ASSERT_NE(cam->getDiffractionFilter(), nullptr);
    MersenneTwister mt(8);
    double max_turn = 0;
    for (int t = 0; t < 500; ++t)
    {
        const Vec2f sample(MersenneTwister::unitFloat(mt.genrandInt32()),
                           MersenneTwister::unitFloat(mt.genrandInt32()));
        SpectralVector wp, wm;
        const Vec4f up = cam->applyDiffraction(sample, d, wl, wp, 1.f, 0.0);
        const Vec4f dn = cam->applyDiffraction(sample, d, wl, wm, -1.f, 0.0);
        float sum = 0;
        for (int i = 0; i < 8; ++i)
        {
            ASSERT_GE(wp[i], 0.f);
            // The sign may affect the direction but not the weights.
            ASSERT_EQ(wp[i], wm[i]);
            sum += wp[i];
        }
        // The offset is drawn for the last wavelength, so that one must keep a positive weight.
        // The sum of 8 over 8 wavelengths means an average weight of 1.
        ASSERT_GT(wp[7], 0.f);
        ASSERT_NEAR(sum, 8.f, 1e-4f);
        ASSERT_NEAR(length3(up), 1.f, 1e-5f);
        // Repeats the draw with the same sample and wavelength as applyDiffraction, which gives
        // the offset that the turned rays are measured against.
        const Vec2d o = cam->getDiffractionFilter()->sampleOffset(sample, wl[7]);
        // Sideways (along the camera's right, made normal to d) the two agree; the rest of the
        // turn is mirrored.
        const Vec4f right = CameraMaths::normalise3(cam->right_ws);
        // Takes away the part of right that lies along d and rescales the rest to unit length, so
        // e1 is exactly sideways to the ray.
        const Vec4f e1 = CameraMaths::normalise3(sub(right, Vec4f(d[0] * dot3(right, d), d[1] * dot3(right, d),
                                                     d[2] * dot3(right, d), 0)));
        ASSERT_NEAR(dot3(up, e1), o.x, 1e-5);
        ASSERT_NEAR(dot3(dn, e1), o.x, 1e-5);
        // Without its part along d, the turned direction leaves just the turn itself, whose length
        // should be that of the offset.
        const Vec4f du = sub(up, Vec4f(d[0] * dot3(up, d), d[1] * dot3(up, d), d[2] * dot3(up, d), 0));
        const Vec4f dd = sub(dn, Vec4f(d[0] * dot3(dn, d), d[1] * dot3(dn, d), d[2] * dot3(dn, d), 0));
        ASSERT_NEAR(length3(du), std::sqrt(o.x * o.x + o.y * o.y), 1e-5);
        // With turns (x, y) and (x, -y) the dot product is x^2 - y^2, which holds only if the
        // sideways parts agree and the upward parts are opposite.
        ASSERT_NEAR(dot3(du, dd), o.x * o.x - o.y * o.y, 1e-5);
        max_turn = std::max(max_turn, (double)length3(du));
    }
    EXPECT_GT(max_turn, 1e-4); // turns large enough for the checks above to see
}
