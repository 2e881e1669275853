#pragma once

#include "foundation/RefCounted.h"
#include "qt/renderview/OpenGLFunctions.h"

#include <cstddef>
#include <string>
#include <vector>

// The text a shader file gives the compiler, as lines: the file's first line with its LF, then
// the preamble, then the rest of the file. Each line keeps its LF; a last line without one is a
// line too. Made without GL, so that it can be checked on any text.
struct ShaderSource
{
    std::string text;
    std::vector<size_t> line_starts;
    std::vector<size_t> line_lengths;
};

// Throws Vestra::Exception "Shader source must have at least one newline." when the file's text
// has no LF.
void prepareShaderSource(const std::string& file_text, const std::string& preamble,
                         ShaderSource& out);

// One compiled GLSL shader of the preview, read from an installed file. The preamble (the
// engine's defines) is placed after the file's first line, which holds the #version directive.
class OpenGLShader : public RefCounted
{
public:
    // Reads the file (CR LF as LF), inserts the preamble after the first line and compiles it as
    // shader_type (GL_VERTEX_SHADER or GL_FRAGMENT_SHADER). A non-blank compiler log is printed as
    // "shader log for <file name>:\n<log>" even when the compile succeeds. Throws
    // Vestra::Exception with "Failed to create OpenGL shader.", the file utility's message for
    // an unreadable file, "Shader source must have at least one newline." or
    // "Failed to compile shader <file name>: <log>"; no GL shader is left behind then.
    OpenGLShader(const std::string& path, const std::string& preamble, GLenum shader_type);
    ~OpenGLShader() override;
    OpenGLShader(const OpenGLShader&) = delete;
    OpenGLShader& operator=(const OpenGLShader&) = delete;

    GLuint getHandle() const { return shader; }

private:
    GLuint shader;
};
