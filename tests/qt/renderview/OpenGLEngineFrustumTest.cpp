// The preview engine's culling frustum against its definition: a point lies inside the
// perspective planes exactly when its image through the lens point falls on the film fitted into
// the view, in front of the camera and before the far plane; the orthographic planes bound the
// fitted view's box. The camera set-ups make no GL call, so no context is needed.

#include "qt/renderview/OpenGLEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

struct Basis
{
    double right[3], forwards[3], up[3], eye[3];
};

// A right-handed camera basis (right x forwards = up) turned by heading, pitch and roll.
Basis basis(double heading, double pitch, double roll, const double eye[3])
{
    const double f[3] = {std::cos(heading) * std::sin(pitch), std::sin(heading) * std::sin(pitch),
                         std::cos(pitch)};
    double r0[3] = {std::sin(heading), -std::cos(heading), 0}; // horizontal, right of f
    double u0[3] = {r0[1] * f[2] - r0[2] * f[1], r0[2] * f[0] - r0[0] * f[2],
                    r0[0] * f[1] - r0[1] * f[0]};
    Basis b;
    for (int i = 0; i < 3; ++i)
    {
        b.forwards[i] = f[i];
        b.right[i] = std::cos(roll) * r0[i] + std::sin(roll) * u0[i];
        b.up[i] = -std::sin(roll) * r0[i] + std::cos(roll) * u0[i];
        b.eye[i] = eye[i];
    }
    return b;
}

// Rows right, forwards, up, then the translation by -eye.
Matrix4f worldToCamera(const Basis& b)
{
    Matrix4f m = Matrix4f::identity();
    const double* rows[3] = {b.right, b.forwards, b.up};
    for (int r = 0; r < 3; ++r)
    {
        double t = 0;
        for (int c = 0; c < 3; ++c)
        {
            m.elem(r, c) = (float)rows[r][c];
            t -= rows[r][c] * b.eye[c];
        }
        m.elem(r, 3) = (float)t;
    }
    return m;
}

struct CameraCase
{
    const char* name;
    double heading, pitch, roll;
    double eye[3];
    float sensor_width, lens_sensor_dist, target_aspect, shift_up, shift_right;
    float viewport_aspect, far_dist;
};

const CameraCase cases[] = {
    {"a view wider than the image", 0.3, 1.4, 0.0, {1, 2, 3}, 0.036f, 0.05f, 1.5f, 0, 0, 2.2f, 30},
    {"a view narrower than the image",
     2.0,
     1.0,
     0.2,
     {-4, 0, 1},
     0.036f,
     0.035f,
     1.5f,
     0,
     0,
     0.8f,
     12},
    {"lens shift in a wider view",
     -1.0,
     1.7,
     -0.4,
     {0, 5, -2},
     0.036f,
     0.05f,
     1.3333f,
     0.006f,
     -0.01f,
     1.9f,
     20},
    {"lens shift in a narrower view",
     4.0,
     0.6,
     1.0,
     {3, 3, 3},
     0.024f,
     0.02f,
     1.0f,
     -0.004f,
     0.007f,
     0.5f,
     8},
    {"equal aspects", 1.0, 1.57, 0.0, {0, 0, 0}, 0.036f, 0.05f, 1.25f, 0.002f, 0.002f, 1.25f, 50},
};

bool insidePlanes(const OpenGLEngine& e, const double x[3])
{
    for (int i = 0; i < e.num_frustum_planes; ++i)
    {
        const FrustumPlane& p = e.frustum_planes[i];
        const float d =
            p.normal.x * (float)x[0] + p.normal.y * (float)x[1] + p.normal.z * (float)x[2];
        if (d >= p.d)
            return false;
    }
    return true;
}

bool insideBox(const OpenGLEngine& e, const double x[3])
{
    for (int a = 0; a < 3; ++a)
        if (x[a] < e.frustum_aabb.min[a] - 1e-4 || x[a] > e.frustum_aabb.max[a] + 1e-4)
            return false;
    return true;
}

// The film (perspective) or view (orthographic) fitted into the view: its whole width is kept in
// a view narrower than the image, its whole height in a wider one.
void fittedFilm(const CameraCase& c, double& width, double& height)
{
    if (c.viewport_aspect <= c.target_aspect)
    {
        width = c.sensor_width;
        height = c.sensor_width / (double)c.viewport_aspect;
    }
    else
    {
        height = c.sensor_width / (double)c.target_aspect;
        width = c.viewport_aspect * height;
    }
}

// +1 when every margin (a distance inside a boundary) is positive, -1 when one is negative, 0 when
// one is within 10^-4 of its scale of the boundary, too near to judge in single precision.
int byMargins(const double margins[4], const double scales[4])
{
    bool in = true;
    for (int m = 0; m < 4; ++m)
    {
        if (std::fabs(margins[m]) < 1e-4 * scales[m])
            return 0;
        in = in && margins[m] > 0;
    }
    return in ? 1 : -1;
}

// Samples points in camera space around the frustum, judges each with classify (returns +1
// inside, -1 outside, 0 too near a boundary to judge in single precision) and compares with the
// engine's planes at the point's world position.
template <class Classify>
void comparePoints(const OpenGLEngine& engine, const Basis& b, double extent_x, double extent_z,
                   double far_dist, Classify classify, const char* name)
{
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int inside = 0, outside = 0, wrong = 0, box_misses = 0;
    for (int i = 0; i < 10000; ++i)
    {
        const double q[3] = {extent_x * unit(random), far_dist * (0.55 + 0.7 * unit(random)),
                             extent_z * unit(random)};
        const int truth = classify(q);
        if (truth == 0)
            continue;
        double x[3];
        for (int a = 0; a < 3; ++a)
            x[a] = b.eye[a] + q[0] * b.right[a] + q[1] * b.forwards[a] + q[2] * b.up[a];
        const bool planes = insidePlanes(engine, x);
        if (planes != (truth > 0))
        {
            if (wrong == 0)
                ADD_FAILURE() << name << ": the point (" << q[0] << ", " << q[1] << ", " << q[2]
                              << ") in camera space is " << (truth > 0 ? "inside" : "outside")
                              << " but the planes say otherwise";
            ++wrong;
        }
        if (truth > 0)
        {
            ++inside;
            box_misses += insideBox(engine, x) ? 0 : 1;
        }
        else
            ++outside;
    }
    EXPECT_EQ(0, wrong) << name;
    EXPECT_EQ(0, box_misses) << name << ": inside points outside frustum_aabb";
    // Both kinds were met in number, so the comparison says something.
    EXPECT_GT(inside, 500) << name;
    EXPECT_GT(outside, 500) << name;
}

TEST(OpenGLEngineFrustumTest, ThePerspectivePlanesHoldExactlyThePointsImagedOnTheFittedFilm)
{
    for (const CameraCase& c : cases)
    {
        const Basis b = basis(c.heading, c.pitch, c.roll, c.eye);
        OpenGLEngine engine{OpenGLEngineSettings()};
        engine.viewport_aspect_ratio = c.viewport_aspect;
        engine.max_draw_dist = c.far_dist;
        engine.setPerspectiveCameraTransform(worldToCamera(b), c.sensor_width, c.lens_sensor_dist,
                                             c.target_aspect, c.shift_up, c.shift_right);
        EXPECT_EQ(0, engine.projection);
        EXPECT_EQ(5, engine.num_frustum_planes);
        EXPECT_EQ(c.lens_sensor_dist, engine.lens_sensor_dist);
        double film_w, film_h;
        fittedFilm(c, film_w, film_h);
        const double l = c.lens_sensor_dist, sr = c.shift_right, su = c.shift_up;
        const auto classify = [&](const double q[3])
        {
            // The point's image through the lens point S = (sr, 0, su) on the film plane y = -l,
            // whose centre is (0, -l, 0).
            const double film_x = sr + (sr - q[0]) * l / q[1];
            const double film_z = su + (su - q[2]) * l / q[1];
            const double margins[4] = {film_w / 2 - std::fabs(film_x),
                                       film_h / 2 - std::fabs(film_z), q[1], c.far_dist - q[1]};
            const double scales[4] = {film_w, film_h, c.far_dist, c.far_dist};
            return byMargins(margins, scales);
        };
        const double spread = c.far_dist * 0.6 * std::max(film_w, film_h) / l;
        comparePoints(engine, b, spread, spread, c.far_dist, classify, c.name);
    }
}

TEST(OpenGLEngineFrustumTest, TheOrthographicPlanesHoldTheFittedViewsBox)
{
    for (const CameraCase& c : cases)
    {
        const Basis b = basis(c.heading, c.pitch, c.roll, c.eye);
        OpenGLEngine engine{OpenGLEngineSettings()};
        engine.viewport_aspect_ratio = c.viewport_aspect;
        engine.max_draw_dist = c.far_dist;
        // An orthographic camera's sensor width is the view's width in scene units.
        const float width = 100 * c.sensor_width, shift_up = 100 * c.shift_up,
                    shift_right = 100 * c.shift_right;
        engine.setOrthoCameraTransform(worldToCamera(b), width, c.target_aspect, shift_up,
                                       shift_right);
        EXPECT_EQ(1, engine.projection);
        EXPECT_EQ(6, engine.num_frustum_planes);
        CameraCase scaled = c;
        scaled.sensor_width = width;
        double view_w, view_h;
        fittedFilm(scaled, view_w, view_h);
        const auto classify = [&](const double q[3])
        {
            const double margins[4] = {view_w / 2 - std::fabs(q[0] - shift_right),
                                       view_h / 2 - std::fabs(q[2] - shift_up), q[1],
                                       c.far_dist - q[1]};
            const double scales[4] = {view_w, view_h, c.far_dist, c.far_dist};
            return byMargins(margins, scales);
        };
        comparePoints(engine, b, 0.9 * view_w, 0.9 * view_h, c.far_dist, classify, c.name);
    }
}

} // namespace
