/*
 * Links a vertex and a fragment shader into a program and looks up the matrix uniforms that all
 * draws share. Attribute locations are fixed by program name before linking, so any mesh's vertex
 * array fits any program. Construction needs a current context and throws if linking fails;
 * destruction without one deletes nothing. Callers select the program with useProgram before
 * setting uniforms.
 */
#include "qt/renderview/OpenGLProgram.h"

#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/StringUtils.h"
#include "qt/renderview/OpenGLShader.h"

namespace
{

// A row is matched by exact program name; a name with no row leaves the attribute locations to the
// linker.
struct AttributeBindings
{
    const char* program_name;
    bool position;
    bool normal;
    bool texture_coords;
};

// Which of the shared attributes each program of the preview reads.
const AttributeBindings attribute_bindings[] = {
    {"env", true, false, true},          {"transparent", true, true, false},
    {"phong", true, true, true},         {"overlay", true, false, true},
    {"depth", true, false, false},       {"outline", true, true, false},
    {"edge_extract", true, false, true},
};

// The length GL reports includes the terminating NUL, so a five-letter log gives 6 and is cut back
// to 5. No log gives an empty string.
std::string programInfoLog(QOpenGLFunctions_3_2_Core* f, GLuint program)
{
    GLint length = 0;
    f->glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return std::string();
    std::string log((size_t)length, '\0');
    f->glGetProgramInfoLog(program, length, nullptr, &log[0]);
    log.resize((size_t)length - 1); // the terminating NUL
    return log;
}

} // namespace

OpenGLProgram::OpenGLProgram(const std::string& prog_name, const RefPtr<OpenGLShader>& vert_shader_,
                             const RefPtr<OpenGLShader>& frag_shader_)
    : program(0), model_matrix_loc(-1), view_matrix_loc(-1), proj_matrix_loc(-1),
      normal_matrix_loc(-1), vert_shader(vert_shader_), frag_shader(frag_shader_)
{
    QOpenGLFunctions_3_2_Core* f = gl();
    program = f->glCreateProgram();
    if (program == 0)
        throw Vestra::Exception("Failed to create OpenGL program '" + prog_name + "'.");

    try
    {
        f->glAttachShader(program, vert_shader->getHandle());
        f->glAttachShader(program, frag_shader->getHandle());

        // Bindings take effect only at the next link, so they must precede glLinkProgram.
        for (const AttributeBindings& b : attribute_bindings)
            if (prog_name == b.program_name)
            {
                if (b.position)
                    f->glBindAttribLocation(program, 0, "position_in");
                if (b.normal)
                    f->glBindAttribLocation(program, 1, "normal_in");
                if (b.texture_coords)
                    f->glBindAttribLocation(program, 2, "texture_coords_0_in");
            }

        f->glLinkProgram(program);
        // Read before the status check, so warnings of a successful link are printed too and a
        // failure can quote the log.
        const std::string log = programInfoLog(f, program);
        if (!StringUtils::isAllWhitespace(log))
            consolePrint("shader program '" + prog_name + "' log:\n" + log);

        GLint linked = GL_FALSE;
        f->glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked == GL_FALSE)
            throw Vestra::Exception("Failed to link shader program '" + prog_name + "': " + log);
    }
    catch (...)
    {
        // The destructor does not run when a constructor throws, so the program is deleted here.
        f->glDeleteProgram(program);
        throw;
    }

    // Locations exist only after a successful link; a uniform the program does not use gives -1,
    // which the draw code skips.
    model_matrix_loc = getUniformLocation("model_matrix");
    view_matrix_loc = getUniformLocation("view_matrix");
    proj_matrix_loc = getUniformLocation("proj_matrix");
    normal_matrix_loc = getUniformLocation("normal_matrix");
}

OpenGLProgram::~OpenGLProgram()
{
    if (QOpenGLFunctions_3_2_Core* f = glIfCurrent())
        f->glDeleteProgram(program);
}

void OpenGLProgram::useProgram()
{
    gl()->glUseProgram(program);
}

void OpenGLProgram::useNoProgram()
{
    gl()->glUseProgram(0);
}

int OpenGLProgram::getUniformLocation(const std::string& name)
{
    return gl()->glGetUniformLocation(program, name.c_str());
}
