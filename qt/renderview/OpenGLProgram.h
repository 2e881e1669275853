#pragma once

#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "qt/renderview/OpenGLFunctions.h"

#include <string>

class OpenGLShader;

// A linked GLSL program of the preview. Its attribute locations are bound by the program's name
// before linking (0 "position_in", 1 "normal_in", 2 "texture_coords_0_in", each only for the
// programs that read it); a name other than the preview's seven binds none. It keeps its two
// shaders alive for as long as it lives.
class OpenGLProgram : public RefCounted
{
public:
    // Links the shaders. A non-blank link log is printed as "shader program '<name>' log:\n<log>".
    // Throws Vestra::Exception with "Failed to create OpenGL program '<name>'." or
    // "Failed to link shader program '<name>': <log>"; no GL program is left behind then.
    OpenGLProgram(const std::string& prog_name, const RefPtr<OpenGLShader>& vert_shader,
                  const RefPtr<OpenGLShader>& frag_shader);
    ~OpenGLProgram() override;
    OpenGLProgram(const OpenGLProgram&) = delete;
    OpenGLProgram& operator=(const OpenGLProgram&) = delete;

    void useProgram();
    static void useNoProgram();

    // -1 when the program has no active uniform of that name.
    int getUniformLocation(const std::string& name);

    GLuint program;
    // The uniforms "model_matrix", "view_matrix", "proj_matrix" and "normal_matrix"; -1 where the
    // program has none.
    int model_matrix_loc;
    int view_matrix_loc;
    int proj_matrix_loc;
    int normal_matrix_loc;

private:
    RefPtr<OpenGLShader> vert_shader;
    RefPtr<OpenGLShader> frag_shader;
};
