// Writes the OpenCL C form of the structs that the GPU path tracer shares with its kernels, from
// the one description the C++ structs are made of (renderer/gpu/GPUSceneConstantsFields.def).
//
// Usage: vestra-make-gpu-layouts HEADER [SOURCE=OUTPUT]...
//   HEADER          the OpenCL C text of the structs
//   SOURCE=OUTPUT   OUTPUT gets the structs followed by the text of SOURCE (a kernel source
//                   that uses them)
//
// The type names are written "$EnvParams" and "$GPUSceneConstants": the resource tool hashes
// them with the other marked names of the kernel texts. The same description gives the same
// bytes; an output is rewritten only when its bytes change.

#include "renderer/gpu/GPUSceneConstants.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
std::string fieldLine(const char* type, const char* name, int count, int offset)
{
    const std::string opencl_type = std::string(type) == "EnvParams" ? "$EnvParams" : type;
    std::string line = "\t" + opencl_type + " " + name;
    if (count != 1)
        line += "[" + std::to_string(count) + "]";
    line += "; // offset " + std::to_string(offset) + "\n";
    return line;
}

std::string layoutText()
{
    std::string text =
        "// The structs that the GPU path tracer's host fills, written by the build from their one\n"
        "// description (every field 4 bytes wide, no vector types, so the layout is plain C).\n\n"
        "typedef struct\n{\n";
#define VESTRA_ENV_FIELD(type, name, count, offset) text += fieldLine(#type, #name, count, offset);
#include "renderer/gpu/GPUSceneConstantsFields.def"
#undef VESTRA_ENV_FIELD
    text += "} $EnvParams;\n\ntypedef struct\n{\n";
#define VESTRA_CONSTANTS_FIELD(type, name, count, offset)                                          \
    text += fieldLine(#type, #name, count, offset);
#include "renderer/gpu/GPUSceneConstantsFields.def"
#undef VESTRA_CONSTANTS_FIELD
    text += "} $GPUSceneConstants;\n\n";
    text += "typedef char $EnvParams_size_check[sizeof($EnvParams) == " +
            std::to_string(sizeof(EnvParams)) + " ? 1 : -1];\n";
    text += "typedef char $GPUSceneConstants_size_check[sizeof($GPUSceneConstants) == " +
            std::to_string(sizeof(GPUSceneConstants)) + " ? 1 : -1];\n\n";
    return text;
}

bool readFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

bool writeIfChanged(const std::string& path, const std::string& text)
{
    std::string old;
    if (readFile(path, old) && old == text)
        return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "Usage: vestra-make-gpu-layouts HEADER [SOURCE=OUTPUT]...\n");
        return 2;
    }
    const std::string layout = layoutText();
    if (!writeIfChanged(argv[1], layout))
    {
        std::fprintf(stderr, "Could not write %s\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i)
    {
        const std::string entry = argv[i];
        const size_t eq = entry.find('=');
        std::string source;
        if (eq == std::string::npos || !readFile(entry.substr(0, eq), source))
        {
            std::fprintf(stderr, "Could not read the kernel source of '%s'\n", entry.c_str());
            return 1;
        }
        if (!writeIfChanged(entry.substr(eq + 1), layout + source))
        {
            std::fprintf(stderr, "Could not write %s\n", entry.substr(eq + 1).c_str());
            return 1;
        }
    }
    return 0;
}
