// The preview engine in a real 3.2 core context: initialisation from the installed programs and
// from broken, missing or hostile shader files, the uniforms its programs must really use, the
// built-in meshes, the selection textures, and the bookkeeping of objects, overlays, selection and
// environment. GL errors are checked after every step.

#include "foundation/FileUtils.h"
#include "qt/renderview/FrameBuffer.h"
#include "qt/renderview/OpenGLEngine.h"
#include "qt/renderview/OpenGLMeshRenderData.h"
#include "qt/renderview/OpenGLProgram.h"
#include "qt/renderview/OpenGLTexture.h"
#include "qt/renderview/ShadowMapping.h"
#include "qt/renderview/VBO.h"
#include "tests/qt/renderview/GLTestFixture.h"
#include "tests/qt/renderview/MeshTestData.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/RunProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>

namespace
{

using meshtest::MeshLists;

// The result has no trailing slash, so callers append "/" and a file name. The tests also compare
// it exactly with engine->shader_dir and build expected error messages from such folder strings,
// so its spelling matters.
std::string installedShaderDir()
{
    return guitest::resourcesDir().toStdString() + "/data/shaders";
}

// The programs' own uniforms that must be active, by program.
struct UniformTable
{
    // Used only as text, to label the uniform in the report.
    const char* program;
    // A getter rather than a program, so that a table can be built without an engine at hand. It
    // may return null; inactiveUniforms() copes with that.
    std::function<RefPtr<OpenGLProgram>(const OpenGLEngine&)> get;
    std::vector<const char*> uniforms;
};

// Six tables without shadow mapping, seven with it. The flag must match the engine's own setting:
// asking a plain engine for the depth table would report "depth (no program)".
std::vector<UniformTable> uniformTables(bool shadow_mapping)
{
    std::vector<const char*> phong = {"diffuse_colour", "have_shading_normals", "have_texture",
                                      "diffuse_tex",    "texture_matrix",       "sundir",
                                      "roughness",      "fresnel_scale",        "model_matrix",
                                      "view_matrix",    "proj_matrix",          "normal_matrix"};
    // The names have to be added before the tables are built, because the phong row takes a copy
    // of this list.
    if (shadow_mapping)
        phong.insert(phong.end(), {"have_depth_texture", "depth_tex", "shadow_texture_matrix"});
    // The order of the rows and of the names in a row is the order of the report, which
    // AToyPhongIsCaughtByTheUniformCheck compares as an exact string.
    std::vector<UniformTable> tables = {
        {"phong", [](const OpenGLEngine& e) { return e.phong_prog; }, phong},
        {"transparent",
         [](const OpenGLEngine& e) { return e.transparent_prog; },
         {"colour", "have_shading_normals", "model_matrix", "view_matrix", "proj_matrix",
          "normal_matrix"}},
        {"env",
         [](const OpenGLEngine& e) { return e.env_prog; },
         {"diffuse_colour", "have_texture", "diffuse_tex", "texture_matrix", "model_matrix",
          "view_matrix", "proj_matrix"}},
        {"overlay",
         [](const OpenGLEngine& e) { return e.overlay_prog; },
         {"diffuse_colour", "have_texture", "diffuse_tex", "texture_matrix", "model_matrix"}},
        {"outline",
         [](const OpenGLEngine& e) { return e.outline_prog; },
         {"model_matrix", "view_matrix", "proj_matrix", "normal_matrix"}},
        {"edge_extract",
         [](const OpenGLEngine& e) { return e.edge_extract_prog; },
         {"tex", "model_matrix"}},
    };
    // The depth program is reached through its material, whose shader_prog stays null when shadow
    // mapping is off.
    if (shadow_mapping)
        tables.push_back({"depth",
                          [](const OpenGLEngine& e) { return e.depth_draw_mat.shader_prog; },
                          {"model_matrix", "view_matrix", "proj_matrix"}});
    return tables;
}

// "program.uniform" of every uniform of the tables the engine's programs lack; "" when none.
std::string inactiveUniforms(const OpenGLEngine& engine)
{
    // Entries are appended with a trailing space each, so two missing names read "phong.roughness
    // phong.fresnel_scale " with a space at the end.
    std::string missing;
    for (const UniformTable& t : uniformTables(engine.settings.shadow_mapping))
    {
        RefPtr<OpenGLProgram> program = t.get(engine);
        // A program that was never built gets one entry of its own; going on would dereference
        // null in the loop below.
        if (program.isNull())
        {
            missing += std::string(t.program) + " (no program) ";
            continue;
        }
        // A negative location means the linked program has no such active uniform. That covers a
        // name that is absent and also one that is declared but never affects the output, since a
        // GLSL linker may drop it.
        for (const char* u : t.uniforms)
            if (program->getUniformLocation(u) < 0)
                missing += std::string(t.program) + "." + u + " ";
    }
    return missing;
}

// Gives the tests doctored shader folders and an initialisation whose printed output can be
// examined. The folders belong to the fixture, so a path from shaderFolder() stays valid until the
// test ends.
class OpenGLEngineDisplayTest : public guitest::GLTest
{
protected:
    // A copy of the installed shader folder without the files named in left_out and with the
    // given files replaced.
    std::string shaderFolder(const std::vector<std::string>& left_out,
                             const std::map<std::string, std::string>& replaced = {})
    {
        // QTemporaryDir deletes its folder when destroyed, so it is stored in the fixture rather
        // than held in a local variable.
        folders.push_back(std::make_unique<QTemporaryDir>());
        const std::string dir = folders.back()->path().toStdString();
        for (const QString& name :
             QDir(QString::fromStdString(installedShaderDir())).entryList(QDir::Files))
        {
            const std::string file = name.toStdString();
            // Leaving out is decided first: a file named in both arguments is not written at all.
            if (std::find(left_out.begin(), left_out.end(), file) != left_out.end())
                continue;
            // The loop runs over the installed names, so a key of replaced that matches no
            // installed file has no effect. A misspelt key would silently give an unchanged copy.
            const auto r = replaced.find(file);
            if (r != replaced.end())
                FileUtils::writeEntireFile(dir + "/" + file, r->second);
            else
                QFile::copy(QString::fromStdString(installedShaderDir() + "/" + file),
                            QString::fromStdString(dir + "/" + file));
        }
        return dir;
    }

    // Initialises the engine from dir; returns what it printed.
    static std::string initialise(OpenGLEngine& engine, const std::string& dir)
    {
        // Google Test allows one stdout capture at a time, so the start and the matching
        // GetCapturedStdout() are kept together here and tests never nest them.
        testing::internal::CaptureStdout();
        engine.initialise(dir);
        return testing::internal::GetCapturedStdout();
    }

    // glGetString returns unsigned characters, hence the cast. It needs the fixture's context to
    // be current.
    std::string glVersion() { return (const char*)f->glGetString(GL_VERSION); }

    // Held by pointer because QTemporaryDir cannot be copied, while the vector must be able to
    // move its elements as it grows.
    std::vector<std::unique_ptr<QTemporaryDir>> folders;
};

TEST_F(OpenGLEngineDisplayTest, InitialisationPrintsTheVersionAndBuildsEverything)
{
    RefPtr<OpenGLEngine> engine = new OpenGLEngine(OpenGLEngineSettings());
    EXPECT_FALSE(engine->initialised);
    // The whole output is compared, so a shader log or warning printed during a successful start
    // fails the test too.
    EXPECT_EQ("OpenGL version: " + glVersion() + "\n", initialise(*engine, installedShaderDir()));
    EXPECT_GL_CLEAN("initialise");
    EXPECT_TRUE(engine->initialised);
    EXPECT_EQ("", engine->init_error_msg);
    EXPECT_EQ(installedShaderDir(), engine->shader_dir);
    EXPECT_EQ("", inactiveUniforms(*engine));

    const bool extension = glContextHasExtension("GL_EXT_texture_filter_anisotropic") ||
                           glContextHasExtension("GL_ARB_texture_filter_anisotropic");
    // Without the extension the checks of the supported flag and the maximum would have nothing to
    // test, so its absence is a failure here. The opposite case runs in a child process at the end
    // of the file.
    ASSERT_TRUE(extension) << "llvmpipe reports anisotropic filtering";
    EXPECT_TRUE(engine->anisotropic_filtering_supported);
    GLfloat driver_max = 0;
    f->glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &driver_max);
    EXPECT_EQ(driver_max, engine->max_anisotropy);

    GLfloat clear[4] = {};
    f->glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(32.f / 255.f, clear[0]);
    EXPECT_FLOAT_EQ(32.f / 255.f, clear[1]);
    EXPECT_FLOAT_EQ(32.f / 255.f, clear[2]);
    EXPECT_EQ(1.f, clear[3]);
    EXPECT_TRUE(f->glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(f->glIsEnabled(GL_CULL_FACE));

    // Default settings leave shadow mapping off, so neither the map nor the depth program may
    // exist.
    EXPECT_TRUE(engine->shadow_map.isNull());
    EXPECT_TRUE(engine->depth_draw_mat.shader_prog.isNull());
    EXPECT_TRUE(engine->outline_solid_framebuffer.nonNull());
    EXPECT_TRUE(engine->outline_edge_framebuffer.nonNull());
    EXPECT_EQ(engine->outline_prog, engine->outline_solid_mat.shader_prog);
    // The edge material draws with the overlay program, not with edge_extract_prog.
    EXPECT_EQ(engine->overlay_prog, engine->outline_edge_mat.shader_prog);
    EXPECT_EQ(Colour3f(0.2f, 0.2f, 0.2f), engine->outline_edge_mat.albedo_rgb);
    ASSERT_TRUE(engine->outline_quad_meshdata.nonNull());
    // The last number is the index count: 6 indices are the two triangles of one quad.
    EXPECT_EQ("{0, 0, 6} ", meshtest::describe(engine->outline_quad_meshdata->batches));
    // The sphere exists from the start, but its material has no program until setEnvMat() is
    // called; clearObjects() brings back this state.
    EXPECT_TRUE(engine->env_ob->materials[0].shader_prog.isNull());
    EXPECT_GL_CLEAN("the checks");
}

TEST_F(OpenGLEngineDisplayTest, TheEnvironmentSphereIsOneBatchOfFiveThousandQuads)
{
    RefPtr<OpenGLEngine> engine = new OpenGLEngine(OpenGLEngineSettings());
    initialise(*engine, installedShaderDir());
    ASSERT_TRUE(engine->initialised);
    const RefPtr<OpenGLMeshRenderData> sphere = engine->env_ob->mesh_data;
    ASSERT_TRUE(sphere.nonNull());
    // 100 steps of phi by 50 of theta make 5000 quads; at 6 indices each that is 30000 indices in
    // a single batch.
    EXPECT_EQ("{0, 0, 30000} ", meshtest::describe(sphere->batches));
    EXPECT_EQ((GLenum)GL_UNSIGNED_INT, sphere->index_type);
    // Four unshared vertices per quad make 20000, each of 32 bytes: eight floats for position,
    // normal and the (phi, theta) pair.
    EXPECT_EQ(20000u * 32u, sphere->vert_vbo->getSize());
    EXPECT_EQ(30000u * 4u, sphere->vert_indices_buf->getSize());

    std::vector<float> vertices(20000 * 8);
    std::vector<uint32_t> indices(30000);
    // The copy target is used for both buffers because binding an index buffer to
    // GL_ELEMENT_ARRAY_BUFFER would change the state of whichever vertex array is bound.
    f->glBindBuffer(GL_COPY_READ_BUFFER, sphere->vert_vbo->getHandle());
    f->glGetBufferSubData(GL_COPY_READ_BUFFER, 0, vertices.size() * 4, vertices.data());
    f->glBindBuffer(GL_COPY_READ_BUFFER, sphere->vert_indices_buf->getHandle());
    f->glGetBufferSubData(GL_COPY_READ_BUFFER, 0, indices.size() * 4, indices.data());
    f->glBindBuffer(GL_COPY_READ_BUFFER, 0);
    EXPECT_GL_CLEAN("reading the sphere back");

    const double two_pi = 6.283185307179586, pi = 3.141592653589793;
    // The corner order fixes both the vertex order within a quad and its winding, so changing it
    // here means changing the engine's sphere builder too.
    const int corner_steps[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}}; // (theta, phi)
    int bad_vertices = 0, bad_indices = 0;
    for (int q = 0; q < 5000; ++q)
    {
        // Quads run through theta first. For example q = 51 gives i = 1 and j = 1, and its corner
        // 2 is vertex 206, with phi = 2 * 2pi / 100 and theta = 2 * pi / 50, both about 0.1257.
        const int i = q / 50, j = q % 50;
        for (int k = 0; k < 4; ++k)
        {
            const float* v = &vertices[(size_t)(4 * q + k) * 8];
            const double phi = (i + corner_steps[k][1]) * two_pi / 100;
            const double theta = (j + corner_steps[k][0]) * pi / 50;
            const double p[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                 std::cos(theta)};
            // The angles are compared after rounding to float. Near 2pi neighbouring floats lie
            // about 4.8e-7 apart, so correct rounding stays within 1e-6.
            bool good = std::fabs(v[6] - phi) < 1e-6 && std::fabs(v[7] - theta) < 1e-6;
            // On a unit sphere about the origin the normal is the position itself, so floats 3 to
            // 5 must repeat floats 0 to 2 exactly.
            for (int a = 0; a < 3; ++a)
                good = good && std::fabs(v[a] - p[a]) < 1e-6 && v[3 + a] == v[a];
            // Mismatches are counted and reported once after the loop; an expectation per vertex
            // could print 20000 failures.
            bad_vertices += good ? 0 : 1;
        }
        // Every quad indexes its own four vertices and is split along the diagonal from corner 0
        // to corner 2: quad 1 gives 4, 5, 6, 4, 6, 7.
        const uint32_t b = 4 * (uint32_t)q;
        const uint32_t expected[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
        bad_indices += std::memcmp(expected, &indices[6 * q], sizeof(expected)) == 0 ? 0 : 1;
    }
    EXPECT_EQ(0, bad_vertices);
    EXPECT_EQ(0, bad_indices);
    // Theta runs from 0 to pi inclusive, so the box must touch both poles on the z axis.
    EXPECT_NEAR(-1.f, sphere->aabb_os.min[2], 1e-6);
    EXPECT_NEAR(1.f, sphere->aabb_os.max[2], 1e-6);
}

TEST_F(OpenGLEngineDisplayTest, ShadowMappingNeedsTheDepthFilesAndOnlyIt)
{
    // One folder serves two engines below: the plain one must not notice the gap, the shadowed one
    // must fail on it.
    const std::string without_depth =
        shaderFolder({"depth_vert_shader.glsl", "depth_frag_shader.glsl"});

    RefPtr<OpenGLEngine> plain = new OpenGLEngine(OpenGLEngineSettings());
    initialise(*plain, without_depth);
    EXPECT_TRUE(plain->initialised) << plain->init_error_msg;
    EXPECT_GL_CLEAN("without the depth files");

    OpenGLEngineSettings shadows;
    shadows.shadow_mapping = true;
    RefPtr<OpenGLEngine> shadowed = new OpenGLEngine(shadows);
    initialise(*shadowed, installedShaderDir());
    ASSERT_TRUE(shadowed->initialised) << shadowed->init_error_msg;
    // With the setting on, this check also covers the depth program and the three shadow uniforms
    // of phong.
    EXPECT_EQ("", inactiveUniforms(*shadowed));
    ASSERT_TRUE(shadowed->shadow_map.nonNull());
    EXPECT_EQ(2048, shadowed->shadow_map->getWidth());
    EXPECT_EQ(2048, shadowed->shadow_map->getHeight());
    EXPECT_GL_CLEAN("with shadow mapping");

    RefPtr<OpenGLEngine> missing = new OpenGLEngine(shadows);
    initialise(*missing, without_depth);
    EXPECT_FALSE(missing->initialised);
    const std::string path = without_depth + "/depth_vert_shader.glsl";
    // The path appears twice because the message wraps the inner file error. Naming the vertex
    // file also shows that it is opened before the fragment file, as both are absent.
    EXPECT_EQ("Could not open '" + path + "' for reading: Failed to open file '" + path + "'",
              missing->init_error_msg);
    EXPECT_GL_CLEAN("with shadow mapping and no depth files");
}

// A phong program that a test of the uniforms must reject: it ignores "roughness" and
// "fresnel_scale".
const char* const TOY_PHONG_FRAGMENT_SHADER =
    "#version 150 core\n"
    "in vec3 pos_cs;\n"
    "in vec3 normal_cs;\n"
    "in vec2 texture_coords;\n"
    "uniform vec4 diffuse_colour;\n"
    "uniform int have_shading_normals;\n"
    "uniform int have_texture;\n"
    "uniform sampler2D diffuse_tex;\n"
    "uniform vec4 sundir;\n"
    "uniform float roughness;\n"
    "uniform float fresnel_scale;\n"
    "out vec4 colour_out;\n"
    "void main()\n"
    "{\n"
    "    vec3 n = have_shading_normals != 0 ? normalize(normal_cs) : vec3(0.0, 0.0, 1.0);\n"
    "    vec3 c = diffuse_colour.rgb * max(dot(n, sundir.xyz), 0.2);\n"
    "    if (have_texture != 0)\n"
    "        c *= texture(diffuse_tex, texture_coords).rgb;\n"
    "    colour_out = vec4(c + 0.0 * pos_cs, 1.0);\n"
    "}\n";

TEST_F(OpenGLEngineDisplayTest, AToyPhongIsCaughtByTheUniformCheck)
{
    RefPtr<OpenGLEngine> engine = new OpenGLEngine(OpenGLEngineSettings());
    // Only the fragment shader is swapped; the installed phong vertex shader must still link with
    // it, so the toy's inputs have to keep that shader's output names and types.
    initialise(*engine, shaderFolder({}, {{"phong_frag_shader.glsl", TOY_PHONG_FRAGMENT_SHADER}}));
    ASSERT_TRUE(engine->initialised) << engine->init_error_msg;
    // The toy declares both uniforms but never reads them, so they are not active. An exact match
    // also shows that the check raises no false alarm for the other programs.
    EXPECT_EQ("phong.roughness phong.fresnel_scale ", inactiveUniforms(*engine));
    // -1 is GL's location for a uniform that is not active. Initialisation accepts it, so a
    // program that ignores its parameters would otherwise go unnoticed.
    EXPECT_EQ(-1, engine->phong_roughness_location);
    EXPECT_EQ(-1, engine->phong_fresnel_scale_location);
    EXPECT_GL_CLEAN("initialise");
}

TEST_F(OpenGLEngineDisplayTest, ABrokenShaderStopsInitialisationWithItsMessagePrintedOnce)
{
    // The stray "+" is in the fifth line of the source, which the check of the log below relies
    // on.
    const std::string broken = "#version 150 core\n"
                               "out vec4 colour_out;\n"
                               "void main()\n"
                               "{\n"
                               "    colour_out = vec4(1.0) +;\n"
                               "}\n";
    RefPtr<OpenGLEngine> engine = new OpenGLEngine(OpenGLEngineSettings());
    const std::string printed =
        initialise(*engine, shaderFolder({}, {{"phong_frag_shader.glsl", broken}}));
    EXPECT_GL_CLEAN("initialise");
    EXPECT_FALSE(engine->initialised);
    const std::string prefix = "Failed to compile shader phong_frag_shader.glsl: ";
    ASSERT_EQ(prefix, engine->init_error_msg.substr(0, prefix.size()));
    // The driver's text is taken from the message itself, so that the full printed output can be
    // predicted without fixing the driver's wording.
    const std::string log = engine->init_error_msg.substr(prefix.size());
    EXPECT_EQ(0u, log.find("0:5(")) << log;
    // The log is printed twice, once under its own heading and once inside the error message,
    // while the message as a whole appears once.
    EXPECT_EQ("OpenGL version: " + glVersion() + "\n" + "shader log for phong_frag_shader.glsl:\n" +
                  log + "\n" + engine->init_error_msg + "\n",
              printed);
    // Nothing after the failing program was built.
    EXPECT_TRUE(engine->phong_prog.isNull());
    EXPECT_TRUE(engine->transparent_prog.isNull());
    EXPECT_TRUE(engine->outline_quad_meshdata.isNull());
}

TEST_F(OpenGLEngineDisplayTest, HostileShaderFilesEndInTheErrorMessage)
{
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string binary(4096, '\0');
    for (char& c : binary)
        c = (char)(random() & 0xFF);
    // The newline makes sure the file passes the "at least one newline" rule and reaches the
    // compiler, and the zero byte puts an embedded terminator in the source.
    binary[100] = '\n';
    binary[200] = '\0';
    std::string megabyte = "#version 150 core\n";
    // Adds invalid declarations until the text reaches 1048576 bytes. The current size serves as
    // the name's suffix, which keeps the names distinct; the first is "a18", after the 18 bytes of
    // the version line.
    while (megabyte.size() < (1u << 20))
        megabyte += "float a" + std::to_string(megabyte.size()) + " = ) (;\n";
    const std::string compile_prefix = "Failed to compile shader phong_frag_shader.glsl: ";

    const struct
    {
        const char* name;
        std::vector<std::string> left_out;
        std::map<std::string, std::string> replaced;
        // Left empty for missing files, because their message contains a folder path that is not
        // known until the folder has been made. For compile errors it is only the fixed start of
        // the message, as the rest is the driver's log.
        std::string message_or_prefix;
    } cases[] = {
        {"a missing file", {"phong_frag_shader.glsl"}, {}, ""},
        {"an empty file",
         {},
         {{"phong_frag_shader.glsl", ""}},
         "Shader source must have at least one newline."},
        {"a binary file", {}, {{"phong_frag_shader.glsl", binary}}, compile_prefix},
        {"a 1 MB file", {}, {{"phong_frag_shader.glsl", megabyte}}, compile_prefix},
        {"a missing last file", {"edge_extract_vert_shader.glsl"}, {}, ""},
    };
    for (const auto& c : cases)
    {
        const std::string dir = shaderFolder(c.left_out, c.replaced);
        RefPtr<OpenGLEngine> engine = new OpenGLEngine(OpenGLEngineSettings());
        const std::string printed = initialise(*engine, dir);
        EXPECT_GL_CLEAN(c.name);
        EXPECT_FALSE(engine->initialised) << c.name;
        std::string expected = c.message_or_prefix;
        // Builds the full message for a missing file from the folder of this case; left_out then
        // holds exactly one name.
        if (!c.left_out.empty())
        {
            const std::string path = dir + "/" + c.left_out[0];
            expected =
                "Could not open '" + path + "' for reading: Failed to open file '" + path + "'";
        }
        // Compile errors are compared up to the driver's log, the other messages in full.
        if (expected == compile_prefix)
            EXPECT_EQ(compile_prefix, engine->init_error_msg.substr(0, compile_prefix.size()))
                << c.name;
        else
            EXPECT_EQ(expected, engine->init_error_msg) << c.name;
        // The message is the last thing printed, once.
        const std::string tail = engine->init_error_msg + "\n";
        // The sizes are unsigned: if the output were shorter than the message, the subtraction
        // below would wrap round and substr would throw. The assertion stops the test first.
        ASSERT_GE(printed.size(), tail.size()) << c.name;
        EXPECT_EQ(tail, printed.substr(printed.size() - tail.size())) << c.name;
    }
}

TEST_F(OpenGLEngineDisplayTest, ViewportChangesMakeSelectionTexturesOfAtLeastSixteenPixels)
{
    RefPtr<OpenGLEngine> engine = new OpenGLEngine(OpenGLEngineSettings());
    initialise(*engine, installedShaderDir());
    ASSERT_TRUE(engine->initialised);
    // Each side is raised to 16 on its own, so 300 x 7 gives 300 x 16 and the texture then no
    // longer has the viewport's proportions.
    const struct
    {
        int w, h;
        GLint tex_w, tex_h;
    } cases[] = {{10, 8, 16, 16}, {300, 7, 300, 16}, {640, 480, 640, 480}};
    // The same engine goes through the sizes in turn, so the later passes also test replacing the
    // textures of an earlier size.
    for (const auto& c : cases)
    {
        engine->viewportChanged(c.w, c.h);
        EXPECT_GL_CLEAN("viewportChanged");
        EXPECT_EQ(c.w, engine->viewport_w);
        EXPECT_EQ(c.h, engine->viewport_h);
        // The quotient is taken in double and then rounded to float, the same steps the engine
        // must take for exact equality to hold.
        EXPECT_EQ((float)((double)c.w / c.h), engine->viewport_aspect_ratio);
        EXPECT_EQ((uint64_t)c.tex_w, engine->outline_tex_w);
        EXPECT_EQ((uint64_t)c.tex_h, engine->outline_tex_h);
        // The material must follow the texture at every size change, or the overlay would go on
        // drawing the previous one.
        EXPECT_EQ(engine->outline_edge_tex, engine->outline_edge_mat.albedo_texture);
        // Fetched anew after each viewportChanged(), since the engine's texture pointers may have
        // changed.
        const struct
        {
            RefPtr<OpenGLTexture> texture;
            GLint wrap;
            // A flag rather than a bit count: 0 asks for a format without alpha, 1 for one with
            // any number of alpha bits.
            GLint alpha_bits_wanted;
        } textures[] = {{engine->outline_solid_tex, GL_CLAMP_TO_EDGE, 0},
                        {engine->outline_edge_tex, GL_REPEAT, 1}};
        for (const auto& t : textures)
        {
            f->glBindTexture(GL_TEXTURE_2D, t.texture->texture_handle);
            GLint width = 0, height = 0, alpha = 0, wrap = 0, min_filter = 0;
            f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
            f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
            f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, &alpha);
            f->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
            f->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
            EXPECT_EQ(c.tex_w, width);
            EXPECT_EQ(c.tex_h, height);
            EXPECT_EQ(t.alpha_bits_wanted != 0, alpha > 0);
            EXPECT_EQ(t.wrap, wrap);
            EXPECT_EQ(GL_LINEAR, min_filter);
        }
        EXPECT_GL_CLEAN("querying the textures");
    }
}

// A unit cube's render data.
RefPtr<OpenGLMeshRenderData> cubeData()
{
    MeshLists l;
    // The bits of c are the x, y and z coordinates: corner 5, binary 101, lies at (1, 0, 1).
    for (int c = 0; c < 8; ++c)
        l.positions.push_back(Vec3f((float)(c & 1), (float)((c >> 1) & 1), (float)((c >> 2) & 1)));
    // The last number is the material index: the faces at coordinate 0 take material 0, those at 1
    // take material 1. Seen from outside, the corners run anticlockwise.
    l.quads = {
        Vestra::Quad{{0, 2, 3, 1}, {0, 0, 0, 0}, 0}, Vestra::Quad{{4, 5, 7, 6}, {0, 0, 0, 0}, 1},
        Vestra::Quad{{0, 1, 5, 4}, {0, 0, 0, 0}, 0}, Vestra::Quad{{2, 6, 7, 3}, {0, 0, 0, 0}, 1},
        Vestra::Quad{{0, 4, 6, 2}, {0, 0, 0, 0}, 0}, Vestra::Quad{{1, 3, 7, 5}, {0, 0, 0, 0}, 1}};
    return OpenGLEngine::buildMeshRenderData(*meshtest::makeMesh(l));
}

RefPtr<GLObject> cubeObject(const RefPtr<OpenGLMeshRenderData>& data, bool transparent_second)
{
    RefPtr<GLObject> object = new GLObject();
    object->mesh_data = data;
    // Two materials, because the cube's faces refer to indices 0 and 1.
    object->materials.resize(2);
    object->materials[1].transparent = transparent_second;
    return object;
}

TEST_F(OpenGLEngineDisplayTest, ObjectsSelectionOverlaysAndEnvironmentAreKept)
{
    RefPtr<OpenGLEngine> engine = new OpenGLEngine(OpenGLEngineSettings());
    initialise(*engine, installedShaderDir());
    ASSERT_TRUE(engine->initialised);
    const RefPtr<OpenGLMeshRenderData> cube = cubeData();
    // Both objects share one mesh and differ only in whether the second material is transparent.
    RefPtr<GLObject> opaque = cubeObject(cube, false), mixed = cubeObject(cube, true);
    engine->addObject(opaque);
    engine->addObject(mixed);
    EXPECT_EQ(2u, engine->objects.size());
    // One transparent material is enough to enter an object in this list, and it stays in objects
    // as well, since its other material is opaque.
    ASSERT_EQ(1u, engine->transparent_objects.size());
    EXPECT_EQ(mixed, engine->transparent_objects[0]);
    // The program is chosen per material, so one object can use both phong and transparent
    // programs.
    EXPECT_EQ(engine->phong_prog, mixed->materials[0].shader_prog);
    EXPECT_EQ(engine->transparent_prog, mixed->materials[1].shader_prog);
    EXPECT_EQ(engine->phong_prog, opaque->materials[1].shader_prog);

    // Selecting twice must leave one entry, and deselecting an object that was not selected must
    // change nothing.
    engine->selectObject(opaque);
    engine->selectObject(opaque);
    EXPECT_EQ(1u, engine->selected_objects.size());
    engine->deselectObject(mixed);
    EXPECT_EQ(1u, engine->selected_objects.size());
    EXPECT_EQ(1u, engine->selected_objects.count(opaque.getPointer()));
    engine->deselectObject(opaque);
    EXPECT_TRUE(engine->selected_objects.empty());
    // Leaves something selected for clearObjects() to remove; otherwise the check for an empty
    // selection below would prove nothing.
    engine->selectObject(mixed);

    RefPtr<OverlayObject> overlay = new OverlayObject();
    overlay->mesh_data = engine->outline_quad_meshdata;
    engine->addOverlayObject(overlay);
    EXPECT_EQ(engine->overlay_prog, overlay->material.shader_prog);

    OpenGLMaterial sky;
    sky.albedo_rgb = Colour3f(1, 1, 1);
    // Nothing is uploaded to this texture, because the test compares only the pointer.
    sky.albedo_texture = new OpenGLTexture();
    sky.roughness = 0.9f;
    // The engine gives the environment program to its own copy of the material, which is why the
    // caller's sky still has none afterwards.
    engine->setEnvMat(sky);
    EXPECT_EQ(engine->env_prog, engine->env_ob->materials[0].shader_prog);
    EXPECT_EQ(sky.albedo_texture, engine->env_ob->materials[0].albedo_texture);
    EXPECT_EQ(0.9f, engine->env_ob->materials[0].roughness);
    EXPECT_TRUE(sky.shader_prog.isNull()); // the caller's copy is left alone

    // Drops the objects, the transparent list and the selection and resets the environment's
    // material, but keeps the overlays and the sphere's mesh.
    engine->clearObjects();
    EXPECT_TRUE(engine->objects.empty());
    EXPECT_TRUE(engine->transparent_objects.empty());
    EXPECT_TRUE(engine->selected_objects.empty());
    EXPECT_EQ(1u, engine->overlay_objects.size());
    const OpenGLMaterial& env = engine->env_ob->materials[0];
    EXPECT_TRUE(env.albedo_texture.isNull());
    EXPECT_TRUE(env.shader_prog.isNull());
    // The sky was white with roughness 0.9, so these values show that the whole material was
    // replaced and not just its texture and program.
    EXPECT_EQ(Colour3f(0.85f, 0.25f, 0.85f), env.albedo_rgb);
    EXPECT_EQ(0.5f, env.roughness);
    EXPECT_TRUE(engine->env_ob->mesh_data.nonNull());
    EXPECT_GL_CLEAN("the object operations");
}

// The inverse transpose of m's upper 3 x 3, by cofactors in double precision.
void inverseTranspose(const Matrix4f& m, double out[3][3])
{
    double a[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            a[r][c] = m.elem(r, c);
    double det = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            // Taking the next two rows and columns cyclically builds the cofactor's sign in. For r
            // = 0, c = 1 this gives a12 * a20 - a10 * a22, already the negated minor.
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            out[r][c] = a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1];
        }
    // Expansion along the first row, reusing the cofactors just found. The matrix must not be
    // singular, as the next loop divides by this value.
    for (int c = 0; c < 3; ++c)
        det += a[0][c] * out[0][c];
    // Cofactors over the determinant give the inverse's transpose directly; the plain inverse
    // would need the cofactors transposed first.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] /= det;
}

TEST_F(OpenGLEngineDisplayTest, AddingAnObjectGivesItsNormalMatrixAndWorldBox)
{
    RefPtr<OpenGLEngine> engine = new OpenGLEngine(OpenGLEngineSettings());
    initialise(*engine, installedShaderDir());
    ASSERT_TRUE(engine->initialised);
    MeshLists l;
    l.positions = {Vec3f(-1, 2, 0.5f), Vec3f(3, -2, 1), Vec3f(0, 0, -4)};
    l.triangles = {Vestra::Triangle{{0, 1, 2}, {0, 0, 0}, 0}};
    const RefPtr<OpenGLMeshRenderData> data =
        OpenGLEngine::buildMeshRenderData(*meshtest::makeMesh(l));

    // Rotation, uneven scale and shear are mixed, with the translation in the last column. For a
    // pure rotation the inverse transpose equals the matrix itself, and a missing inversion would
    // not show.
    const float rows[3][4] = {
        {0.8f, -1.2f, 0.3f, 5}, {0.6f, 1.6f, -0.2f, -7}, {0.1f, 0.4f, 2.5f, 2}};
    RefPtr<GLObject> object = new GLObject();
    object->mesh_data = data;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            object->ob_to_world.elem(r, c) = rows[r][c];
    engine->addObject(object);

    double expected[3][3];
    inverseTranspose(object->ob_to_world, expected);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            // Outside the upper 3 x 3 the normal matrix must be the identity, so the translation
            // must not leak into it.
            const double want = (r < 3 && c < 3) ? expected[r][c] : (r == c ? 1.0 : 0.0);
            EXPECT_NEAR(want, object->normal_matrix.elem(r, c), 1e-5) << r << ", " << c;
        }

    // The box of the eight transformed corners of the object-space box (-1, -2, -4) to (3, 2, 1).
    const float lo[3] = {-1, -2, -4}, hi[3] = {3, 2, 1};
    for (int axis = 0; axis < 3; ++axis)
    {
        double min = 1e30, max = -1e30;
        // Bit c of corner chooses the high or low end on axis c. On the x axis the smallest sum is
        // 5 - 0.8 - 2.4 - 1.2 = 0.6, though the triangle's own vertices reach down only to 1.95:
        // the box is that of the transformed box, not of the vertices.
        for (int corner = 0; corner < 8; ++corner)
        {
            double x = rows[axis][3];
            for (int c = 0; c < 3; ++c)
                x += rows[axis][c] * ((corner >> c) & 1 ? hi[c] : lo[c]);
            min = std::min(min, x);
            max = std::max(max, x);
        }
        EXPECT_NEAR(min, object->aabb_ws.min[axis], 1e-5) << axis;
        EXPECT_NEAR(max, object->aabb_ws.max[axis], 1e-5) << axis;
    }

    // A singular transform keeps the normal matrix it had.
    RefPtr<GLObject> flat = new GLObject();
    flat->mesh_data = data;
    // Scaling y by 0 makes the determinant 0, so no inverse exists.
    flat->ob_to_world = Matrix4f::scaleMatrix(1, 0, 1);
    // A value that is neither the identity nor derived from the transform, so an overwrite would
    // be seen.
    flat->normal_matrix = Matrix4f::scaleMatrix(2, 3, 4);
    engine->addObject(flat);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Matrix4f::scaleMatrix(2, 3, 4).e[i], flat->normal_matrix.e[i]) << i;
    // The world box is still computed for a singular transform and collapses to the plane y = 0.
    EXPECT_EQ(0.f, flat->aabb_ws.min[1]);
    EXPECT_EQ(0.f, flat->aabb_ws.max[1]);

    // The environment's transform follows the same rule.
    const float env_rows[9] = {0, -1, 0, 2, 0, 0, 0, 0, 0.5f};
    // The nine numbers are read row by row. The determinant is 1, and the inverse transpose turns
    // 2 into 0.5 and 0.5 into 2 while -1 stays.
    engine->setEnvMapTransform(Matrix3f(env_rows));
    inverseTranspose(engine->env_ob->ob_to_world, expected);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            EXPECT_EQ(env_rows[3 * r + c], engine->env_ob->ob_to_world.elem(r, c));
            EXPECT_NEAR(expected[r][c], engine->env_ob->normal_matrix.elem(r, c), 1e-6);
        }
    EXPECT_EQ(0.f, engine->env_ob->ob_to_world.elem(0, 3));
    EXPECT_GL_CLEAN("adding");
}

// Run only by the test below, in a process whose driver lists no anisotropic filtering.
TEST_F(OpenGLEngineDisplayTest, DISABLED_WithoutTheExtensionNoAnisotropyIsSet)
{
    // If the driver ignored the override, the rest would pass without testing anything, so the
    // test stops here.
    ASSERT_FALSE(glContextHasExtension("GL_EXT_texture_filter_anisotropic"));
    ASSERT_FALSE(glContextHasExtension("GL_ARB_texture_filter_anisotropic"));
    RefPtr<OpenGLEngine> engine = new OpenGLEngine(OpenGLEngineSettings());
    initialise(*engine, installedShaderDir());
    EXPECT_GL_CLEAN("initialise");
    EXPECT_TRUE(engine->initialised) << engine->init_error_msg;
    EXPECT_FALSE(engine->anisotropic_filtering_supported);
    const std::vector<uint8_t> pixels(16 * 16 * 3, 77);
    RefPtr<OpenGLTexture> texture = new OpenGLTexture();
    // Passes the engine so that the upload can consult its anisotropy support. Setting the
    // anisotropy parameter on a driver without the extension raises GL_INVALID_ENUM, which the
    // next check would catch.
    texture->load(16, 16, pixels.data(), engine.getPointer(), GL_RGB, GL_RGB, GL_UNSIGNED_BYTE,
                  OpenGLTexture::Filtering_Mipmapped, OpenGLTexture::Wrapping_Repeat);
    EXPECT_GL_CLEAN("a mipmapped upload");
    // Reached only when the assertions at the top held; the parent looks for this text in the
    // output.
    std::printf("CHILD RAN\n");
}

TEST_F(OpenGLEngineDisplayTest, ADriverWithoutAnisotropicFilteringInitialisesCleanly)
{
    guitest::ProgramOptions options;
    // Mesa reads this variable inside the process that uses the driver, so a separate process is
    // started instead of changing this one. A leading minus removes an extension from the list.
    options.environment.insert("MESA_EXTENSION_OVERRIDE", "-GL_EXT_texture_filter_anisotropic "
                                                          "-GL_ARB_texture_filter_anisotropic");
    // Runs this same executable again with a filter for the single disabled test. The name in the
    // filter must follow any renaming of that test or its fixture.
    const guitest::ProgramResult r = guitest::runProgram(
        QCoreApplication::applicationFilePath(),
        {"--gtest_also_run_disabled_tests",
         "--gtest_filter=OpenGLEngineDisplayTest.DISABLED_WithoutTheExtensionNoAnisotropyIsSet"},
        options);
    EXPECT_EQ(0, r.exit_status) << r.describe();
    // The exit status alone is not enough: a filter that matches no test can also end with 0, so
    // the marker proves that the child's body ran.
    EXPECT_NE(-1, r.out.indexOf("CHILD RAN")) << r.describe();
}

} // namespace
