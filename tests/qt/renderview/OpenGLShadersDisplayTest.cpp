// The preview's shaders and programs in a real 3.2 core context: where the engine's preamble
// lands, which source lines reach the compiler, every failure message whole (the compiler's log
// naming the file's own line numbers), what is printed, and the attribute locations bound by
// program name.

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/RefPtr.h"
#include "qt/renderview/OpenGLProgram.h"
#include "qt/renderview/OpenGLShader.h"
#include "tests/qt/renderview/GLTestFixture.h"
#include "tests/qt/support/GuiTestEnvironment.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

const std::string PREAMBLE = "#define SHADOW_MAPPING 0\n#line 1\n";

const char* const MINIMAL_VERTEX_SHADER = "#version 150 core\n"
                                          "in vec3 position_in;\n"
                                          "void main() { gl_Position = vec4(position_in, 1.0); }\n";

class OpenGLShadersDisplayTest : public guitest::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(dir.isValid());
    }

    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = dir.path().toStdString() + "/" + name;
        FileUtils::writeEntireFile(path, text);
        return path;
    }

    // The exception's message, or "" when the constructor succeeded.
    std::string compileError(const std::string& path, GLenum type,
                             const std::string& preamble = PREAMBLE)
    {
        try
        {
            RefPtr<OpenGLShader> shader = new OpenGLShader(path, preamble, type);
        }
        catch (const Vestra::Exception& e)
        {
            return e.what();
        }
        return "";
    }

    // What the operation printed to standard output.
    static std::string printedBy(const std::function<void()>& operation)
    {
        testing::internal::CaptureStdout();
        operation();
        return testing::internal::GetCapturedStdout();
    }

    RefPtr<OpenGLShader> shader(const std::string& path, GLenum type)
    {
        return new OpenGLShader(path, PREAMBLE, type);
    }

    QTemporaryDir dir;
};

TEST_F(OpenGLShadersDisplayTest, ThePreambleFollowsTheFirstLine)
{
    // Compiles only when SHADOW_MAPPING is defined by line 2.
    const std::string path = write("p.glsl", "#version 150 core\n"
                                             "#ifndef SHADOW_MAPPING\n"
                                             "#error the preamble is not before line 2\n"
                                             "#endif\n"
                                             "void main() {}\n");
    std::string error;
    EXPECT_EQ("", printedBy([&] { error = compileError(path, GL_FRAGMENT_SHADER); }));
    EXPECT_EQ("", error);
    EXPECT_GL_CLEAN("compiling");
    // The same file without the preamble fails: the check above can fail.
    std::string without;
    printedBy([&] { without = compileError(path, GL_FRAGMENT_SHADER, ""); });
    EXPECT_NE(std::string::npos, without.find("the preamble is not before line 2")) << without;
    EXPECT_GL_CLEAN("compiling without the preamble");
}

TEST_F(OpenGLShadersDisplayTest, ALastLineWithoutNewlineReachesTheCompiler)
{
    EXPECT_EQ("", compileError(write("good.glsl", "#version 150 core\nvoid main() {}"),
                               GL_FRAGMENT_SHADER));
    const std::string bad = write("bad.glsl", "#version 150 core\n#error last line reached");
    std::string error;
    printedBy([&] { error = compileError(bad, GL_FRAGMENT_SHADER); });
    EXPECT_NE(std::string::npos, error.find("last line reached")) << error;
    EXPECT_GL_CLEAN("compiling");
}

TEST_F(OpenGLShadersDisplayTest, ReadingFailuresHaveTheirMessages)
{
    const std::string missing = dir.path().toStdString() + "/missing.glsl";
    std::string file_utility_message;
    try
    {
        FileUtils::readEntireFileTextModeToString(missing);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        file_utility_message = e.what();
    }
    ASSERT_EQ("Could not open '" + missing + "' for reading: Failed to open file '" + missing + "'",
              file_utility_message);

    const struct
    {
        std::string path;
        std::string message;
    } cases[] = {
        {missing, file_utility_message},
        {write("no_newline.glsl", "#version 150 core"),
         "Shader source must have at least one newline."},
        {write("empty.glsl", ""), "Shader source must have at least one newline."},
        {write("crlf_only_cr.glsl", "#version 150 core\r"),
         "Shader source must have at least one newline."},
    };
    for (const auto& c : cases)
    {
        std::string error;
        EXPECT_EQ("", printedBy([&] { error = compileError(c.path, GL_VERTEX_SHADER); })) << c.path;
        EXPECT_EQ(c.message, error) << c.path;
    }
    EXPECT_GL_CLEAN("the failures");
}

TEST_F(OpenGLShadersDisplayTest, ACompileFailureGivesTheLogNamingTheFilesOwnLine)
{
    const std::string path = write("broken_frag.glsl", "#version 150 core\r\n"
                                                       "out vec4 colour_out;\r\n"
                                                       "void main()\r\n"
                                                       "{\r\n"
                                                       "    colour_out = vec4(1.0) +;\r\n"
                                                       "}\r\n");
    std::string error;
    const std::string printed = printedBy([&] { error = compileError(path, GL_FRAGMENT_SHADER); });
    const std::string prefix = "shader log for broken_frag.glsl:\n";
    ASSERT_EQ(prefix, printed.substr(0, prefix.size())) << printed;
    ASSERT_EQ('\n', printed.back());
    const std::string log = printed.substr(prefix.size(), printed.size() - prefix.size() - 1);
    EXPECT_EQ("Failed to compile shader broken_frag.glsl: " + log, error);
    // Mesa's messages start "<source>:<line>(<column>)"; the error is on the file's line 5.
    EXPECT_EQ(0u, log.find("0:5(")) << log;
    EXPECT_GL_CLEAN("compiling");
}

TEST_F(OpenGLShadersDisplayTest, AWarningIsPrintedAndTheShaderAccepted)
{
    // Mesa's shader cache skips the compile of a source it has seen, and with it the log: the
    // comment makes the source new at every run.
    const std::string path =
        write("warn_frag.glsl", "#version 150 core\n"
                                "out vec4 colour_out; // " +
                                    QUuid::createUuid().toString().toStdString() +
                                    "\n"
                                    "void main()\n"
                                    "{\n"
                                    "    float x;\n"
                                    "    colour_out = vec4(x);\n"
                                    "}\n");
    std::string error = "not run";
    const std::string printed = printedBy([&] { error = compileError(path, GL_FRAGMENT_SHADER); });
    EXPECT_EQ("", error);
    EXPECT_EQ(0u, printed.find("shader log for warn_frag.glsl:\n0:6(")) << printed;
    EXPECT_NE(std::string::npos, printed.find("warning")) << printed;
    EXPECT_GL_CLEAN("compiling");
}

TEST_F(OpenGLShadersDisplayTest, ALinkFailureGivesItsLog)
{
    RefPtr<OpenGLShader> vert = shader(write("v.glsl", MINIMAL_VERTEX_SHADER), GL_VERTEX_SHADER);
    // Compiles (a fragment shader may lack main), does not link.
    RefPtr<OpenGLShader> frag =
        shader(write("f.glsl", "#version 150 core\nout vec4 c;\n"), GL_FRAGMENT_SHADER);
    std::string error;
    const std::string printed = printedBy(
        [&]
        {
            try
            {
                RefPtr<OpenGLProgram> program = new OpenGLProgram("phong", vert, frag);
            }
            catch (const Vestra::Exception& e)
            {
                error = e.what();
            }
        });
    const std::string prefix = "shader program 'phong' log:\n";
    ASSERT_EQ(prefix, printed.substr(0, prefix.size())) << printed;
    const std::string log = printed.substr(prefix.size(), printed.size() - prefix.size() - 1);
    EXPECT_FALSE(log.empty());
    EXPECT_EQ("Failed to link shader program 'phong': " + log, error);
    EXPECT_GL_CLEAN("linking");
}

TEST_F(OpenGLShadersDisplayTest, AProgramLooksUpItsMatrixUniformsAndPrintsNothingWhenClean)
{
    RefPtr<OpenGLShader> vert =
        shader(write("v.glsl", "#version 150 core\n"
                               "in vec3 position_in;\n"
                               "uniform mat4 model_matrix;\n"
                               "uniform mat4 proj_matrix;\n"
                               "void main() { gl_Position = proj_matrix * "
                               "model_matrix * vec4(position_in, 1.0); }\n"),
               GL_VERTEX_SHADER);
    RefPtr<OpenGLShader> frag = shader(write("f.glsl", "#version 150 core\nout vec4 c;\n"
                                                       "void main() { c = vec4(1.0); }\n"),
                                       GL_FRAGMENT_SHADER);
    RefPtr<OpenGLProgram> program;
    EXPECT_EQ("", printedBy([&] { program = new OpenGLProgram("depth", vert, frag); }));
    EXPECT_GE(program->model_matrix_loc, 0);
    EXPECT_GE(program->proj_matrix_loc, 0);
    EXPECT_NE(program->model_matrix_loc, program->proj_matrix_loc);
    EXPECT_EQ(-1, program->view_matrix_loc);
    EXPECT_EQ(-1, program->normal_matrix_loc);
    EXPECT_EQ(program->proj_matrix_loc, program->getUniformLocation("proj_matrix"));
    EXPECT_EQ(-1, program->getUniformLocation("absent"));
    program->useProgram();
    GLint current = 0;
    f->glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ((GLint)program->program, current);
    OpenGLProgram::useNoProgram();
    f->glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(0, current);
    EXPECT_GL_CLEAN("using the program");
}

// Shaders that read all three shared attributes, declared so that the linker alone would give
// them other locations than the bound ones (it numbers them from 0 in its own order).
const char* const ALL_ATTRIBUTES_VERTEX_SHADER =
    "#version 150 core\n"
    "in vec2 texture_coords_0_in;\n"
    "in vec3 normal_in;\n"
    "in vec3 position_in;\n"
    "out vec4 v;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = vec4(position_in, 1.0);\n"
    "    v = vec4(normal_in + vec3(texture_coords_0_in, 0.0), 1.0);\n"
    "}\n";

TEST_F(OpenGLShadersDisplayTest, AttributeLocationsAreBoundByProgramName)
{
    RefPtr<OpenGLShader> vert =
        shader(write("v.glsl", ALL_ATTRIBUTES_VERTEX_SHADER), GL_VERTEX_SHADER);
    RefPtr<OpenGLShader> frag = shader(write("f.glsl", "#version 150 core\nin vec4 v;\n"
                                                       "out vec4 c;\nvoid main() { c = v; }\n"),
                                       GL_FRAGMENT_SHADER);
    // -1: left to the linker.
    const struct
    {
        const char* name;
        int position, normal, texture_coords;
    } cases[] = {
        {"env", 0, -1, 2},          {"transparent", 0, 1, -1}, {"phong", 0, 1, 2},
        {"overlay", 0, -1, 2},      {"depth", 0, -1, -1},      {"outline", 0, 1, -1},
        {"edge_extract", 0, -1, 2}, {"Phong", -1, -1, -1},     {"phong ", -1, -1, -1},
        {"other", -1, -1, -1},
    };
    for (const auto& c : cases)
    {
        RefPtr<OpenGLProgram> program = new OpenGLProgram(c.name, vert, frag);
        const int got[3] = {f->glGetAttribLocation(program->program, "position_in"),
                            f->glGetAttribLocation(program->program, "normal_in"),
                            f->glGetAttribLocation(program->program, "texture_coords_0_in")};
        const int bound[3] = {c.position, c.normal, c.texture_coords};
        bool all_as_bound = true;
        for (int a = 0; a < 3; ++a)
        {
            EXPECT_GE(got[a], 0) << c.name;
            if (bound[a] >= 0)
            {
                EXPECT_EQ(bound[a], got[a]) << c.name << " attribute " << a;
            }
            all_as_bound = all_as_bound && got[a] == a;
        }
        // With nothing bound the linker's order is not the bound one.
        if (c.position < 0)
        {
            EXPECT_FALSE(all_as_bound) << c.name;
        }
    }
    EXPECT_GL_CLEAN("linking");
}

} // namespace
