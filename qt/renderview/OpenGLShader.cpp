/*
 * Builds a GL shader object from a file on disk. The constructor creates the GL name first, then
 * reads the file, splices the preamble in, hands the text to the driver as an array of lines and
 * compiles it; the log is printed before the status is checked, so warnings show as well. An
 * exception thrown once the name exists passes through one handler that deletes it. Construction
 * goes through gl(), while the destructor also copes with having no GL functions at hand.
 */
#include "qt/renderview/OpenGLShader.h"

#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"

#include <vector>

namespace
{

std::string shaderInfoLog(QOpenGLFunctions_3_2_Core* f, GLuint shader)
{
    // GL counts the terminating NUL in this length and reports 0 when there is no log.
    GLint length = 0;
    f->glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return std::string();
    std::string log((size_t)length, '\0');
    f->glGetShaderInfoLog(shader, length, nullptr, &log[0]);
    log.resize((size_t)length - 1); // the terminating NUL
    return log;
}

} // namespace

void prepareShaderSource(const std::string& file_text, const std::string& preamble,
                         ShaderSource& out)
{
    const size_t first_lf = file_text.find('\n');
    if (first_lf == std::string::npos)
        throw Vestra::Exception("Shader source must have at least one newline.");
    // File text "A\nB" with preamble "P\n" becomes "A\nP\nB", with starts 0, 2, 4 and lengths 2,
    // 2, 1. A preamble without a final LF would run into the file's second line.
    out.text = file_text.substr(0, first_lf + 1) + preamble + file_text.substr(first_lf + 1);
    out.line_starts.clear();
    out.line_lengths.clear();
    for (size_t start = 0; start < out.text.size();)
    {
        const size_t lf = out.text.find('\n', start);
        const size_t end = (lf == std::string::npos) ? out.text.size() : lf + 1;
        out.line_starts.push_back(start);
        out.line_lengths.push_back(end - start);
        start = end;
    }
}

OpenGLShader::OpenGLShader(const std::string& path, const std::string& preamble, GLenum shader_type)
    : shader(0)
{
    QOpenGLFunctions_3_2_Core* f = gl();
    shader = f->glCreateShader(shader_type);
    if (shader == 0)
        throw Vestra::Exception("Failed to create OpenGL shader.");

    try
    {
        std::string file_text;
        try
        {
            file_text = FileUtils::readEntireFileTextModeToString(path);
        }
        catch (const FileUtils::FileUtilsExcep& e)
        {
            throw Vestra::Exception(e.what());
        }

        ShaderSource source;
        prepareShaderSource(file_text, preamble, source);
        std::vector<const GLchar*> lines;
        std::vector<GLint> lengths;
        for (size_t i = 0; i < source.line_starts.size(); ++i)
        {
            // These pointers lead into source.text, which must stay unchanged until glShaderSource
            // has copied it. The lines are not NUL-terminated one by one, hence the explicit
            // lengths.
            lines.push_back(source.text.data() + source.line_starts[i]);
            lengths.push_back((GLint)source.line_lengths[i]);
        }
        f->glShaderSource(shader, (GLsizei)lines.size(), lines.data(), lengths.data());
        f->glCompileShader(shader);

        const std::string log = shaderInfoLog(f, shader);
        const std::string file_name = FileUtils::getFilename(path);
        if (!log.empty() && !StringUtils::isAllWhitespace(log))
            consolePrint("shader log for " + file_name + ":\n" + log);

        GLint compiled = GL_FALSE;
        f->glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        if (compiled == GL_FALSE)
            throw Vestra::Exception("Failed to compile shader " + file_name + ": " + log);
    }
    catch (...)
    {
        // The destructor does not run when a constructor throws, so the name has to be deleted
        // here.
        f->glDeleteShader(shader);
        throw;
    }
}

OpenGLShader::~OpenGLShader()
{
    if (QOpenGLFunctions_3_2_Core* f = glIfCurrent())
        f->glDeleteShader(shader);
}
