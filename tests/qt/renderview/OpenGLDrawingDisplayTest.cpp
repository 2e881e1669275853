// Drawing through the wrappers and the engine's programs, read back from the framebuffer: a unit
// cube drawn with the phong program covers its analytic silhouette; the phong program answers
// its roughness, Fresnel and sun inputs; and getPixelDepth turns depth values back into
// distances for perspective and orthographic projections, also through multisampled buffers.

#include "qt/renderview/OpenGLEngine.h"
#include "qt/renderview/OpenGLMeshRenderData.h"
#include "qt/renderview/OpenGLProgram.h"
#include "qt/renderview/VAO.h"
#include "qt/renderview/VBO.h"
#include "tests/qt/renderview/GLTestFixture.h"
#include "tests/qt/renderview/MeshTestData.h"
#include "tests/qt/support/GuiTestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{

using meshtest::MeshLists;

// The draw pass's projections, near plane at 2e-5 of the far one.
Matrix4f perspectiveProjection(float sensor_width, float lens_sensor_dist, float target_aspect,
                               float viewport_aspect, float far_dist)
{
    // The near plane scales with the far one: far_dist 20 gives n = 4e-4, and 50 gives 1e-3, the
    // distance the depth-zero test expects.
    const float n = 2e-5f * far_dist, f = far_dist;
    float a, b;
    // a and b are half the view's width and height at distance 1. With sensor 0.036, lens 0.05 and
    // target aspect 1.5, a narrower viewport keeps a = 0.36 and grows b to 0.36 / aspect; a wider
    // one keeps b = 0.36 / 1.5 = 0.24 and grows a to aspect * 0.24. Both branches agree where the
    // aspects are equal.
    if (viewport_aspect <= target_aspect)
    {
        a = (sensor_width / 2) / lens_sensor_dist;
        b = a / viewport_aspect;
    }
    else
    {
        b = (sensor_width / lens_sensor_dist / 2) / target_aspect;
        a = viewport_aspect * b;
    }
    // The frustum is symmetric, so r + l and top + bottom are 0 and the two scales below come to 1
    // / a and 1 / b.
    const float l = -a * n, r = a * n, bottom = -b * n, top = b * n;
    Matrix4f p;
    std::fill(p.e, p.e + 16, 0.f);
    p.elem(0, 0) = 2 * n / (r - l);
    p.elem(0, 2) = (r + l) / (r - l);
    p.elem(1, 1) = 2 * n / (top - bottom);
    p.elem(1, 2) = (top + bottom) / (top - bottom);
    // The eye looks down -z. These two terms with w = -z take z = -n to -n / n = -1 and z = -f to
    // f / f = 1, the ends of the clip range.
    p.elem(2, 2) = -(f + n) / (f - n);
    p.elem(2, 3) = -2 * f * n / (f - n);
    p.elem(3, 2) = -1;
    return p;
}

// A box of width x height centred on the view axis, with the same near and far distances as the
// perspective version. Depth is linear here: z = -n gives -1, z = -f gives 1, and w stays 1.
Matrix4f orthographicProjection(float width, float height, float far_dist)
{
    const float n = 2e-5f * far_dist, f = far_dist;
    Matrix4f p;
    std::fill(p.e, p.e + 16, 0.f);
    p.elem(0, 0) = 2 / width;
    p.elem(1, 1) = 2 / height;
    p.elem(2, 2) = -2 / (f - n);
    p.elem(2, 3) = -(f + n) / (f - n);
    p.elem(3, 3) = 1;
    return p;
}

// elem takes row, then column, so the offset sits in the last column and is added to points with w
// = 1.
Matrix4f translation(float x, float y, float z)
{
    Matrix4f m = Matrix4f::identity();
    m.elem(0, 3) = x;
    m.elem(1, 3) = y;
    m.elem(2, 3) = z;
    return m;
}

// A unit cube with a normal per face: 24 vertices, 6 quads.
RefPtr<OpenGLMeshRenderData> cubeWithNormals()
{
    MeshLists l;
    // The corner number's bits are its coordinates: bit 0 is x, bit 1 is y, bit 2 is z, so corner
    // 5 is (1, 0, 1). Each face lists its corners counter-clockwise seen from outside, in the
    // order of the normals below; a change to one table must be matched in the other.
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    const float normals[6][3] = {{0, 0, -1}, {0, 0, 1},  {0, -1, 0},
                                 {0, 1, 0},  {-1, 0, 0}, {1, 0, 0}};
    for (int face = 0; face < 6; ++face)
    {
        Vestra::Quad q{{}, {0, 0, 0, 0}, 0};
        for (int k = 0; k < 4; ++k)
        {
            const int c = faces[face][k];
            // The index is taken before the push, so it names the vertex added next: face 0 uses 0
            // to 3, face 1 uses 4 to 7. Corners are repeated per face because a shared vertex
            // could hold only one normal.
            q.vertex_indices[k] = (uint32_t)l.positions.size();
            l.positions.push_back(
                Vec3f((float)(c & 1), (float)((c >> 1) & 1), (float)((c >> 2) & 1)));
            l.normals.push_back(Vec3f(normals[face][0], normals[face][1], normals[face][2]));
        }
        l.quads.push_back(q);
    }
    return OpenGLEngine::buildMeshRenderData(*meshtest::makeMesh(l));
}

// A square of side 2 * half in the plane z = 0, facing +z.
RefPtr<OpenGLMeshRenderData> square(float half)
{
    MeshLists l;
    l.positions = {Vec3f(-half, -half, 0), Vec3f(half, -half, 0), Vec3f(half, half, 0),
                   Vec3f(-half, half, 0)};
    l.normals.assign(4, Vec3f(0, 0, 1));
    // Corners run counter-clockwise seen from +z, which agrees with the normals.
    l.quads = {Vestra::Quad{{0, 1, 2, 3}, {0, 0, 0, 0}, 0}};
    return OpenGLEngine::buildMeshRenderData(*meshtest::makeMesh(l));
}

// The shading inputs a test varies. sundir_eye is already in eye space and goes to the program
// unchanged; it should have length about 1 and w = 0, as a direction (the default's squared length
// is 0.9961).
struct PhongInputs
{
    Vec4f sundir_eye = Vec4f(0.3f, 0.5f, 0.81f, 0.f);
    float roughness = 0.5f;
    float fresnel_scale = 0.5f;
};

// Gives each test a fresh engine in the base fixture's context, with the viewport set to the whole
// view. Tests draw with drawPhong and read back either colours through readColour or distances
// through the engine's getPixelDepth, which depends on the engine's max_draw_dist and projection
// matching the matrix drawn with.
class OpenGLDrawingDisplayTest : public guitest::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the engine would be built with no usable context.
        if (HasFatalFailure())
            return;
        engine = new OpenGLEngine(OpenGLEngineSettings());
        // Whatever initialise prints is captured and dropped; the capture ends before the
        // assertion so that a failure message is still shown.
        testing::internal::CaptureStdout();
        engine->initialise(guitest::resourcesDir().toStdString() + "/data/shaders");
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(engine->initialised) << engine->init_error_msg;
        f->glViewport(0, 0, view_width, view_height);
    }

    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, so widget may be null. The context has to be
        // current while the engine reference is dropped, as GL objects released with it are
        // deleted in the current context, and it must happen before the base class takes the
        // context down.
        if (widget)
            widget->makeCurrent();
        engine.setNull();
        GLTest::TearDown();
    }

    // Draws every batch of the mesh with the phong program, as the draw pass does.
    void drawPhong(const OpenGLMeshRenderData& mesh, const Matrix4f& model, const Matrix4f& view,
                   const Matrix4f& projection, const PhongInputs& in = PhongInputs())
    {
        OpenGLProgram& p = *engine->phong_prog;
        Matrix4f normal_matrix = Matrix4f::identity();
        // The inverse transpose keeps normals perpendicular to surfaces under non-uniform scaling.
        // It is built from the model matrix alone; the view goes in separately.
        model.getUpperLeftInverseTranspose(normal_matrix);
        const Matrix4f identity = Matrix4f::identity();
        // glUniform calls write to the program in use, so this has to come before them.
        p.useProgram();
        f->glUniformMatrix4fv(p.model_matrix_loc, 1, GL_FALSE, model.e);
        f->glUniformMatrix4fv(p.view_matrix_loc, 1, GL_FALSE, view.e);
        f->glUniformMatrix4fv(p.proj_matrix_loc, 1, GL_FALSE, projection.e);
        f->glUniformMatrix4fv(p.normal_matrix_loc, 1, GL_FALSE, normal_matrix.e);
        f->glUniform4fv(engine->phong_sundir_location, 1, in.sundir_eye.x);
        f->glUniform4f(engine->phong_diffuse_colour_location, 0.85f, 0.25f, 0.85f, 1.f);
        // Textures are switched off below, so the result depends only on the mesh, the matrices,
        // the fixed colour and the values in PhongInputs.
        f->glUniform1i(engine->phong_have_shading_normals_location, mesh.has_shading_normals);
        f->glUniform1i(engine->phong_have_texture_location, 0);
        f->glUniform1i(engine->phong_have_depth_texture_location, 0);
        f->glUniformMatrix4fv(engine->phong_texture_matrix_location, 1, GL_FALSE, identity.e);
        f->glUniform1f(engine->phong_roughness_location, in.roughness);
        f->glUniform1f(engine->phong_fresnel_scale_location, in.fresnel_scale);
        // The index buffer binding is part of the vertex array's state, so the vertex array is
        // bound first. Unbinding in the order below also removes the index buffer from it, which
        // is why each draw binds both again.
        mesh.vert_vao->bind();
        mesh.vert_indices_buf->bind();
        // num_indices counts indices, while prim_start_offset is passed on as a byte offset into
        // the bound index buffer.
        for (const OpenGLBatch& b : mesh.batches)
            f->glDrawElements(GL_TRIANGLES, (GLsizei)b.num_indices, mesh.index_type,
                              (const void*)(uintptr_t)b.prim_start_offset);
        mesh.vert_indices_buf->unbind();
        VAO::unbind();
        OpenGLProgram::useNoProgram();
    }

    // Clears to black, which the silhouette test relies on to tell drawn pixels from background.
    // glClear obeys the scissor box and the depth mask, so the scissor test must be off and depth
    // writes on. The clear depth stays set afterwards.
    void clear(float depth = 1.f)
    {
        f->glClearColor(0, 0, 0, 0);
        f->glClearDepth(depth);
        f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // RGBA8 rows of the current read framebuffer, bottom row first.
    std::vector<uint8_t> readColour()
    {
        std::vector<uint8_t> pixels((size_t)view_width * view_height * 4);
        // Rows are packed without padding, so pixel (x, y) starts at byte 4 * (y * view_width +
        // x).
        f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        f->glReadPixels(0, 0, view_width, view_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    // Created in SetUp and released in TearDown while the context is current, not left to the
    // fixture's destructor.
    RefPtr<OpenGLEngine> engine;
};

// A point in window pixels, y up; pixel (x, y) has its centre at (x + 0.5, y + 0.5).
struct P2
{
    double x, y;
};

// Positive when b lies to the left of the line from o to a, zero when the three are collinear: o
// (0, 0), a (1, 0), b (0, 1) gives 1.
double cross(const P2& o, const P2& a, const P2& b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Counter-clockwise convex hull (Andrew's monotone chain).
std::vector<P2> convexHull(std::vector<P2> p)
{
    // Needs at least two distinct points. Sorting by x, then y, lets the first loop build the
    // lower chain left to right and the second the upper chain back again.
    std::sort(p.begin(), p.end(),
              [](const P2& a, const P2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    std::vector<P2> h(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i)
    {
        // Popping on zero as well as on right turns drops collinear and repeated points, so the
        // hull has no zero-length edges, which signedDistance would divide by.
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0)
            --k;
        h[k++] = p[i];
    }
    // The last sorted point already ends the lower chain, so the way back starts one before it. t
    // keeps the pops from reaching into the lower chain.
    for (size_t i = p.size() - 1, t = k + 1; i > 0; --i)
    {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0)
            --k;
        h[k++] = p[i - 1];
    }
    // The upper chain ends on the starting point again, so that copy is cut. The corners of the
    // unit square come out as (0, 0), (1, 0), (1, 1), (0, 1).
    h.resize(k - 1);
    return h;
}

// Distance from q to the polygon's boundary, negative inside.
double signedDistance(const std::vector<P2>& hull, const P2& q)
{
    double nearest = 1e30;
    bool inside = true;
    for (size_t i = 0; i < hull.size(); ++i)
    {
        const P2 a = hull[i], b = hull[(i + 1) % hull.size()];
        // Inside means strictly left of every edge, which holds only for a counter-clockwise hull.
        // A point on the boundary counts as outside, at distance 0.
        inside = inside && cross(a, b, q) > 0;
        const double dx = b.x - a.x, dy = b.y - a.y;
        // t is the foot of the perpendicular along the edge, clamped to the segment so that beyond
        // an end the distance is to the corner. For the unit square, (0.5, 0.5) gives -0.5 and (2,
        // 0.5) gives 1.
        const double t =
            std::clamp(((q.x - a.x) * dx + (q.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        nearest = std::min(nearest, std::hypot(q.x - a.x - t * dx, q.y - a.y - t * dy));
    }
    return inside ? -nearest : nearest;
}

// The silhouette of a convex body is the convex hull of its projected corners, so the test
// projects the eight corners itself and compares every pixel with that hull.
TEST_F(OpenGLDrawingDisplayTest, APhongCubeCoversItsAnalyticSilhouette)
{
    std::printf("Context: %s\n", describeContext().c_str());
    const RefPtr<OpenGLMeshRenderData> cube = cubeWithNormals();
    const float axis_len = std::sqrt(1.f + 0.25f + 0.09f);
    // Applied right to left: the cube's centre moves to the origin, the cube turns 0.9 radians
    // about the normalised axis, then shifts sideways.
    const Matrix4f model =
        translation(0.2f, -0.1f, 0.f) *
        Matrix4f::rotationMatrix(Vec3f(1 / axis_len, 0.5f / axis_len, 0.3f / axis_len), 0.9f) *
        translation(-0.5f, -0.5f, -0.5f);
    const Matrix4f view = translation(0.f, 0.f, -4.f);
    const float aspect = (float)view_width / view_height;
    const Matrix4f projection = perspectiveProjection(0.036f, 0.05f, 1.5f, aspect, 20.f);

    const Matrix4f clip = projection * view * model;
    std::vector<P2> corners;
    for (int c = 0; c < 8; ++c)
    {
        const Vec4f p(clip.mulVector(
            Vec4f((float)(c & 1), (float)((c >> 1) & 1), (float)((c >> 2) & 1), 1.f).v));
        // The perspective divide is meaningful only for corners in front of the eye. They lie
        // within 0.87 of a centre at depth 4, so w stays above 3.
        ASSERT_GT(p[3], 0.f);
        corners.push_back(
            P2{(p[0] / p[3] + 1) / 2 * view_width, (p[1] / p[3] + 1) / 2 * view_height});
    }
    const std::vector<P2> hull = convexHull(corners);

    // With multisampling on, llvmpipe's coverage of the window's buffer as read back lies up to
    // 0.4 pixel off the pixel centres (about 1% of the silhouette's pixels, all along its
    // edges), so there only the pixels wholly inside (centre 0.71 pixel or more inside) must be
    // covered; drawn with centre sampling the silhouette is the analytic one, pixel by pixel.
    for (bool multisampled : {false, true})
    {
        SCOPED_TRACE(multisampled ? "multisampled" : "centre-sampled");
        if (multisampled)
            f->glEnable(GL_MULTISAMPLE);
        else
            f->glDisable(GL_MULTISAMPLE);
        clear();
        f->glEnable(GL_DEPTH_TEST);
        drawPhong(*cube, model, view, projection);
        const std::vector<uint8_t> pixels = readColour();
        // Multisampling is enabled by default in OpenGL, so this puts the state back after the
        // centre-sampled pass.
        f->glEnable(GL_MULTISAMPLE);
        EXPECT_GL_CLEAN("drawing and reading");

        // 0.71 is just over half a pixel's diagonal (0.707), so a centre that far inside means the
        // whole pixel is inside.
        const double inside_by = multisampled ? 0.71 : 0.0;
        int inside = 0, inside_covered = 0, outside_covered = 0;
        for (int y = 0; y < view_height; ++y)
            for (int x = 0; x < view_width; ++x)
            {
                const uint8_t* p = &pixels[4 * ((size_t)y * view_width + x)];
                const bool covered = p[0] > 0 || p[1] > 0 || p[2] > 0;
                const double d = signedDistance(hull, P2{x + 0.5, y + 0.5});
                // Pixels between the two limits, at most 1 pixel outside or less than inside_by
                // inside, are not judged.
                if (d < -inside_by)
                {
                    ++inside;
                    inside_covered += covered ? 1 : 0;
                }
                else if (d > 1.0 && covered)
                {
                    // Only the first stray pixel is described; the rest are counted for the check
                    // below the loop.
                    if (outside_covered == 0)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is drawn " << d
                                      << " pixels outside the silhouette";
                    ++outside_covered;
                }
            }
        EXPECT_GT(inside, 500); // the cube fills a good part of the view
        // One in a hundred may be missing: of 2000 inside pixels, 1980 must be drawn.
        EXPECT_GE(inside_covered, 0.99 * inside) << inside_covered << " of " << inside;
        EXPECT_EQ(0, outside_covered);
    }
}

TEST_F(OpenGLDrawingDisplayTest, PhongAnswersRoughnessFresnelAndTheSun)
{
    const RefPtr<OpenGLMeshRenderData> plane = square(1.f);
    const Matrix4f view = translation(0.f, 0.f, -3.f);
    const Matrix4f projection =
        perspectiveProjection(0.036f, 0.05f, 1.2f, (float)view_width / view_height, 20.f);
    // The sun so that the mirror direction of the eye's view crosses the middle of the square.
    const float s = std::sqrt(0.04f + 1.f);
    // Geometry and matrices are the same in every call, so two results differ only through the
    // inputs.
    const auto render = [&](const PhongInputs& in)
    {
        clear();
        drawPhong(*plane, Matrix4f::identity(), view, projection, in);
        return readColour();
    };
    // The fraction of the view's pixels that differ by more than 10 steps in some channel.
    const auto changed = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        size_t n = 0;
        for (size_t i = 0; i < a.size(); i += 4)
            n += (std::abs((int)a[i] - (int)b[i]) > 10 ||
                  std::abs((int)a[i + 1] - (int)b[i + 1]) > 10 ||
                  std::abs((int)a[i + 2] - (int)b[i + 2]) > 10)
                     ? 1
                     : 0;
        // Bytes divided by 4 is the number of pixels; alpha is not compared.
        return (double)n / (double)(a.size() / 4);
    };
    PhongInputs base;
    base.sundir_eye = Vec4f(0.f, 0.2f / s, 1.f / s, 0.f);
    const std::vector<uint8_t> reference = render(base);
    EXPECT_GL_CLEAN("drawing");

    // The copies are taken before base's roughness is lowered. no_fresnel and low_sun therefore
    // keep 0.5 and are compared with reference, while rough at 0.9 is compared with smooth at
    // 0.15, so each comparison changes a single input.
    PhongInputs rough = base, no_fresnel = base, low_sun = base;
    base.roughness = 0.15f;
    rough.roughness = 0.9f;
    no_fresnel.fresnel_scale = 0.f;
    // Still about unit length (0.9604 + 0.04), but the cosine to the square's normal falls from
    // 0.98 to 0.2.
    low_sun.sundir_eye = Vec4f(0.f, 0.98f, 0.2f, 0.f);
    const std::vector<uint8_t> smooth = render(base);
    // The render is deterministic, so any change comes from the input; a program that ignored
    // one would change no pixel. Each input moves the highlight or the shading over more than a
    // tenth of the view here; 5% leaves room for a different lighting model.
    EXPECT_GT(changed(smooth, render(rough)), 0.05) << "roughness";
    EXPECT_GT(changed(reference, render(no_fresnel)), 0.05) << "fresnel_scale";
    EXPECT_GT(changed(reference, render(low_sun)), 0.05) << "sundir";
    EXPECT_GL_CLEAN("the renders");
}

// Nothing is drawn: the cleared depth is read back directly. With max_draw_dist 50 the near
// distance is 2e-5 * 50 = 1e-3, and both projections must map the ends of the range to the same
// distances.
TEST_F(OpenGLDrawingDisplayTest, DepthOneAndZeroAreTheFarAndNearDistances)
{
    engine->max_draw_dist = 50.f;
    for (int projection : {0, 1})
    {
        engine->projection = projection;
        clear(1.f);
        EXPECT_NEAR(50.f, engine->getPixelDepth(10, 10), 50.f * 1e-5) << projection;
        clear(0.f);
        EXPECT_NEAR(1e-3f, engine->getPixelDepth(10, 10), 1e-3f * 1e-4) << projection;
    }
    EXPECT_GL_CLEAN("reading depths");
}

TEST_F(OpenGLDrawingDisplayTest, APlaneFiveMetresAwayReadsBackAtFiveMetres)
{
    std::printf("Context: %s\n", describeContext().c_str());
    const float far_dist = 20.f;
    engine->max_draw_dist = far_dist;
    const RefPtr<OpenGLMeshRenderData> plane = square(50.f);
    const Matrix4f view = translation(0.f, 0.f, -5.f);
    const struct
    {
        int projection;
        Matrix4f matrix;
    } cases[] = {
        {0, perspectiveProjection(0.036f, 0.05f, 1.5f, (float)view_width / view_height, far_dist)},
        {1, orthographicProjection(4.f, 4.f * view_height / view_width, far_dist)},
    };
    // The engine's projection is set along with the matrix drawn. The orthographic case must stay
    // last, because the check after the loop reads the depth it leaves behind.
    for (const auto& c : cases)
    {
        engine->projection = c.projection;
        clear();
        drawPhong(*plane, Matrix4f::identity(), view, c.matrix);
        // Two points lie near opposite corners to show that the result is the distance along the
        // view axis. In the perspective view the ray to the very corner is at least 5.4 long, far
        // outside the tolerance.
        const int points[3][2] = {
            {view_width / 2, view_height / 2}, {3, 4}, {view_width - 2, view_height - 3}};
        for (const int* xy : points)
            EXPECT_NEAR(5.f, engine->getPixelDepth(xy[0], xy[1]), 0.05f)
                << "projection " << c.projection << " at " << xy[0] << ", " << xy[1];
        EXPECT_GL_CLEAN("projection " + std::to_string(c.projection));
    }
    // Read back with the perspective formula, the orthographic depth lands elsewhere.
    engine->projection = 0;
    // The orthographic depth of the plane is about 5 / 20 = 0.25. Read as a perspective depth it
    // is about 4e-4 * 20 / 15 = 5e-4, so the difference is nearly 5.
    EXPECT_GT(std::fabs(engine->getPixelDepth(view_width / 2, view_height / 2) - 5.f), 1.f);
}

// glReadPixels refuses a multisampled framebuffer, so the depth has to be resolved first. The test
// runs this for four depth formats and checks that the GL state it set up survives the call.
TEST_F(OpenGLDrawingDisplayTest, AMultisampledFramebufferIsReadThroughASingleSampleCopy)
{
    const float far_dist = 20.f;
    engine->max_draw_dist = far_dist;
    engine->projection = 0;
    const RefPtr<OpenGLMeshRenderData> plane = square(50.f);
    const Matrix4f view = translation(0.f, 0.f, -5.f);
    const Matrix4f projection =
        perspectiveProjection(0.036f, 0.05f, 1.5f, (float)view_width / view_height, far_dist);
    for (GLenum depth_format :
         {GL_DEPTH24_STENCIL8, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT32F, GL_DEPTH32F_STENCIL8})
    {
        // Packed depth-stencil formats go on the combined attachment point, the others on the
        // depth one.
        const bool stencil =
            depth_format == GL_DEPTH24_STENCIL8 || depth_format == GL_DEPTH32F_STENCIL8;
        GLuint buffers[2], framebuffer = 0;
        f->glGenRenderbuffers(2, buffers);
        f->glBindRenderbuffer(GL_RENDERBUFFER, buffers[0]);
        f->glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, view_width, view_height);
        f->glBindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
        // The same sample count as the colour buffer, without which the framebuffer is not
        // complete.
        f->glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, depth_format, view_width,
                                            view_height);
        // Leaves binding 0, the value expected again after getPixelDepth.
        f->glBindRenderbuffer(GL_RENDERBUFFER, 0);
        f->glGenFramebuffers(1, &framebuffer);
        f->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        f->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                     buffers[0]);
        f->glFramebufferRenderbuffer(GL_FRAMEBUFFER,
                                     stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                     GL_RENDERBUFFER, buffers[1]);
        ASSERT_EQ((GLenum)GL_FRAMEBUFFER_COMPLETE, f->glCheckFramebufferStatus(GL_FRAMEBUFFER));
        // Makes sure the driver really gave a multisampled buffer; otherwise the test would pass
        // without trying the resolve.
        GLint samples = 0;
        f->glGetIntegerv(GL_SAMPLE_BUFFERS, &samples);
        ASSERT_EQ(1, samples);

        clear();
        drawPhong(*plane, Matrix4f::identity(), view, projection);
        // Set only after the clear and the draw, which they would also restrict. The one-pixel
        // scissor box leaves out the centre pixel being read, and the mask blocks depth writes, so
        // a copy that is subject to either would give a wrong distance.
        f->glEnable(GL_SCISSOR_TEST);
        f->glScissor(0, 0, 1, 1);
        f->glDepthMask(GL_FALSE);
        // With 24 bits one depth step at distance 5 is about 0.004, so the tolerance covers
        // several steps.
        EXPECT_NEAR(5.f, engine->getPixelDepth(view_width / 2, view_height / 2), 0.05f)
            << depth_format;
        EXPECT_GL_CLEAN("reading the multisampled depth of format " + std::to_string(depth_format));
        // Everything it changed is as it was.
        GLint read = 0, draw = 0, renderbuffer = -1, mask = -1;
        // renderbuffer and mask start at -1 because 0 is the expected answer for both; a query
        // that wrote nothing could not pass.
        f->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        f->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        f->glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
        f->glGetIntegerv(GL_DEPTH_WRITEMASK, &mask);
        GLfloat clear_depth = 0;
        f->glGetFloatv(GL_DEPTH_CLEAR_VALUE, &clear_depth);
        EXPECT_EQ((GLint)framebuffer, read);
        EXPECT_EQ((GLint)framebuffer, draw);
        EXPECT_EQ(0, renderbuffer);
        EXPECT_EQ(GL_FALSE, mask);
        EXPECT_TRUE(f->glIsEnabled(GL_SCISSOR_TEST));
        // 1 is the value the test's own clear() set.
        EXPECT_EQ(1.f, clear_depth);
        // Undone before the next format, whose clear would otherwise touch one pixel and no depth.
        f->glDisable(GL_SCISSOR_TEST);
        f->glDepthMask(GL_TRUE);

        f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        f->glDeleteFramebuffers(1, &framebuffer);
        f->glDeleteRenderbuffers(2, buffers);
        EXPECT_GL_CLEAN("format " + std::to_string(depth_format));
    }
}

} // namespace
