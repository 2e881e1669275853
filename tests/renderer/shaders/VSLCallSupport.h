#pragma once

// Calls of the built-ins in their three forms: through a one-line VSL wrapper compiled by the
// JIT (so that compiled code calls the native in its own calling form), directly as the native
// table entry's interpreted twin, and with the arguments as host values of every lane.

#include "tests/renderer/shaders/VSLTestSupport.h"

#include "renderer/shaders/VSLBuiltIns.h"

#include "sorrel/values/Value.h"
#include "sorrel/vm/VirtualMachine.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VSLTest
{

// One argument or result: lanes for the float types and the structures, i for the integer
// types and bool, ptr for the env.
struct Arg
{
    VSLType type;
    float lanes[16];
    int64_t i;
    const void* ptr;
};

inline Arg argOf(VSLType t)
{
    Arg a{};
    a.type = t;
    return a;
}
inline Arg F(float x)
{
    Arg a = argOf(VSLType::Float);
    a.lanes[0] = x;
    return a;
}
inline Arg I(int32_t x)
{
    Arg a = argOf(VSLType::Int);
    a.i = x;
    return a;
}
inline Arg I64(int64_t x)
{
    Arg a = argOf(VSLType::Int64);
    a.i = x;
    return a;
}
inline Arg B(bool x)
{
    Arg a = argOf(VSLType::Bool);
    a.i = x ? 1 : 0;
    return a;
}
inline Arg lanesArg(VSLType t, std::initializer_list<float> l)
{
    Arg a = argOf(t);
    int k = 0;
    for (float x : l)
        a.lanes[k++] = x;
    return a;
}
inline Arg V2(float x, float y)
{
    return lanesArg(VSLType::Vec2, {x, y});
}
inline Arg V3(float x, float y, float z, float w = 0.f)
{
    return lanesArg(VSLType::Vec3, {x, y, z, w});
}
inline Arg V4(float x, float y, float z, float w)
{
    return lanesArg(VSLType::Vec4, {x, y, z, w});
}
inline Arg M2(float a, float b, float c, float d)
{
    return lanesArg(VSLType::Mat2x2, {a, b, c, d});
}
// The nine elements row-major, zeros in the other lanes.
inline Arg M3(std::initializer_list<float> nine)
{
    return lanesArg(VSLType::Mat3x3, nine);
}
inline Arg E(const void* env)
{
    Arg a = argOf(VSLType::Env);
    a.ptr = env;
    return a;
}

inline int laneCount(VSLType t)
{
    switch (t)
    {
    case VSLType::Vec2:
        return 2;
    case VSLType::Vec3:
    case VSLType::Vec4:
    case VSLType::Mat2x2:
        return 4;
    case VSLType::Mat3x3:
        return 16;
    default:
        return 1;
    }
}

inline bool isStructure(VSLType t)
{
    return t == VSLType::Vec2 || t == VSLType::Vec3 || t == VSLType::Vec4 || t == VSLType::Mat2x2 ||
           t == VSLType::Mat3x3;
}

// Equal bit for bit in every lane the type has (and in i for the integer types).
inline bool sameBits(const Arg& a, const Arg& b)
{
    if (a.type != b.type)
        return false;
    if (a.type == VSLType::Int || a.type == VSLType::Bool || a.type == VSLType::Int64)
        return a.i == b.i;
    for (int k = 0; k < laneCount(a.type); ++k)
        if (bitsOf(a.lanes[k]) != bitsOf(b.lanes[k]))
            return false;
    return true;
}

std::string argText(const Arg& a);

// The twin of the row on the arguments as interpreter values.
Arg callTwin(const VSLBuiltInRow& row, const std::vector<Arg>& args);

// One machine holding a wrapper "w<i>" per row of the table, each a single call of row i with
// its own parameters; callNative runs the compiled wrapper of a row.
class WrapperProgram
{
public:
    WrapperProgram();
    ~WrapperProgram();
    Arg callNative(size_t row, const std::vector<Arg>& args) const;

private:
    std::unique_ptr<Sorrel::VirtualMachine> vm;
    std::vector<void*> entries;
};

} // namespace VSLTest
