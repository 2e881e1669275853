// A shader file in the data folder may hold any bytes. Preparing its source either throws
// Vestra::Exception, exactly when the text has no LF, or gives the file's first line, the
// preamble and the rest of the file, cut into lines that tile the text, each ending at its LF
// but a last one without.

#include "foundation/Exception.h"
#include "qt/renderview/OpenGLShader.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte splits the input into preamble and file text.
    if (size == 0)
        return 0;
    const size_t preamble_size = data[0] % (size);
    const std::string preamble(reinterpret_cast<const char*>(data + 1), preamble_size);
    const std::string file_text(reinterpret_cast<const char*>(data + 1 + preamble_size),
                                size - 1 - preamble_size);
    const size_t first_lf = file_text.find('\n');
    ShaderSource source;
    try
    {
        prepareShaderSource(file_text, preamble, source);
    }
    catch (const Vestra::Exception&)
    {
        if (first_lf != std::string::npos)
            abort();
        return 0;
    }
    if (first_lf == std::string::npos)
        abort();
    if (source.text !=
        file_text.substr(0, first_lf + 1) + preamble + file_text.substr(first_lf + 1))
        abort();
    if (source.line_starts.size() != source.line_lengths.size())
        abort();
    size_t next = 0;
    for (size_t i = 0; i < source.line_starts.size(); ++i)
    {
        const size_t start = source.line_starts[i], length = source.line_lengths[i];
        if (start != next || length == 0 || start + length > source.text.size())
            abort();
        const std::string line = source.text.substr(start, length);
        const size_t lf = line.find('\n');
        const bool last = i + 1 == source.line_starts.size();
        if (lf != std::string::npos ? lf != length - 1 : !last)
            abort();
        next = start + length;
    }
    if (next != source.text.size())
        abort();
    return 0;
}
