#pragma once

// What the tests of the VSL built-ins share: the standard library's text, machines built from
// it and a shader with the built-ins, and the calling of compiled entry points.

#include "renderer/shaders/VSLBuiltIns.h"
#include "renderer/shaders/VSLTypes.h"

#include "foundation/PlatformUtils.h"
#include "sorrel/base/SourceBuffer.h"
#include "sorrel/types/FunctionSignature.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/vm/VMConstructionArgs.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace VSLTest
{

inline std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The staged copy in the resources directory, which the CPU hosts read.
inline std::string stdlibPath()
{
    return PlatformUtils::getResourceDirectoryPath() + "/VSL_stdlib.txt";
}

inline const std::string& stdlibText()
{
    static const std::string text = readFile(stdlibPath());
    return text;
}

// The Sorrel type of a table type; the env is a new opaque type.
inline Sorrel::TypeRef typeOf(VSLType t)
{
    switch (t)
    {
    case VSLType::Float:
        return makeFloatType();
    case VSLType::Int:
        return makeIntType();
    case VSLType::Int64:
        return new Sorrel::Int(64, true);
    case VSLType::Bool:
        return makeBoolType();
    case VSLType::Vec2:
        return makeVec2Type();
    case VSLType::Vec3:
        return makeVec3Type();
    case VSLType::Vec4:
        return makeVec4Type();
    case VSLType::Mat2x2:
        return makeMat2x2Type();
    case VSLType::Mat3x3:
        return makeMat3x3Type();
    case VSLType::Env:
        break;
    }
    return new Sorrel::OpaqueType();
}

// The type's name in VSL source.
inline const char* sourceName(VSLType t)
{
    static const char* const names[] = {"float", "int",  "int64",  "bool",   "vec2",
                                        "vec3",  "vec4", "mat2x2", "mat3x3", "opaque"};
    return names[static_cast<int>(t)];
}

// A CPU host's arguments: the built-ins, the standard library (buffer named by its path, as the
// hosts load it) and then the shader as buffer "shader".
inline Sorrel::VMConstructionArgs shaderArgs(const std::string& shader,
                                             const std::vector<Sorrel::FunctionSignature>& entries)
{
    Sorrel::VMConstructionArgs args;
    addVSLBuiltInFunctions(args);
    args.sources.push_back(new Sorrel::SourceBuffer(stdlibPath(), stdlibText()));
    if (!shader.empty())
        args.sources.push_back(new Sorrel::SourceBuffer("shader", shader));
    args.entry_points = entries;
    return args;
}

inline uint32_t bitsOf(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

} // namespace VSLTest
