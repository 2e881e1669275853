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

        const size_t first_lf = file_text.find('\n');
        if (first_lf == std::string::npos)
            throw Vestra::Exception("Shader source must have at least one newline.");

        const std::string source =
            file_text.substr(0, first_lf + 1) + preamble + file_text.substr(first_lf + 1);

        // One string per line, each with its LF; a last line without one is handed over too.
        std::vector<const GLchar*> lines;
        std::vector<GLint> lengths;
        for (size_t start = 0; start < source.size();)
        {
            const size_t lf = source.find('\n', start);
            const size_t end = (lf == std::string::npos) ? source.size() : lf + 1;
            lines.push_back(source.data() + start);
            lengths.push_back((GLint)(end - start));
            start = end;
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
        f->glDeleteShader(shader);
        throw;
    }
}

OpenGLShader::~OpenGLShader()
{
    if (QOpenGLFunctions_3_2_Core* f = glIfCurrent())
        f->glDeleteShader(shader);
}
