#pragma once

// The two calling forms of a VSL built-in made from one plain function of host values, so that
// the native and its interpreted twin cannot compute different things.
//
// A built-in's computation is a function of these parameter types, in argument order: float,
// int32_t, int64_t, bool, const VSLVec2&, const VSLVec4& (vec3, vec4, mat2x2), const VSLMat16&
// (mat3x3) and const ShaderEvalEnv*; it returns float, int32_t, bool or one of the three storage
// records. BuiltInForms<decltype(&f), &f>::native has the JIT's calling form and ::twin the
// interpreter's.

#include "renderer/base/ShaderEvalEnv.h"
#include "renderer/shaders/VSLTypes.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/values/Value.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

// The storage of the structure types: their one vector field, as compiled code lays it out.
struct alignas(8) VSLVec2
{
    float v[2];
};

struct alignas(16) VSLVec4
{
    float v[4];
};

// mat3x3: the nine elements row-major in lanes 0 to 8.
struct alignas(16) VSLMat16
{
    float v[16];
};

namespace VSLBuiltInForms
{

[[noreturn]] inline void typeError()
{
    throw Sorrel::BaseException("Type error.");
}

template <class V> V& valueAs(const Sorrel::ValueRef& value)
{
    if (value.isNull() || value->kind != V::KIND)
        typeError();
    return static_cast<V&>(*value);
}

// The lanes of a structure value of one vector field, which must hold exactly n floats.
inline void readLanes(const Sorrel::ValueRef& value, float* out, size_t n)
{
    const Sorrel::StructureValue& s = valueAs<Sorrel::StructureValue>(value);
    if (s.fields.size() != 1)
        typeError();
    const Sorrel::VectorValue& vec = valueAs<Sorrel::VectorValue>(s.fields[0]);
    if (vec.elements.size() != n)
        typeError();
    for (size_t i = 0; i < n; ++i)
        out[i] = valueAs<Sorrel::FloatValue>(vec.elements[i]).value;
}

// How one parameter type arrives in each form.
template <class T> struct Param;

template <> struct Param<float>
{
    typedef float Native;
    static float fromNative(float x) { return x; }
    static float fromValue(const Sorrel::ValueRef& v)
    {
        return valueAs<Sorrel::FloatValue>(v).value;
    }
};

template <> struct Param<int32_t>
{
    typedef int32_t Native;
    static int32_t fromNative(int32_t x) { return x; }
    static int32_t fromValue(const Sorrel::ValueRef& v)
    {
        return static_cast<int32_t>(static_cast<uint32_t>(valueAs<Sorrel::IntValue>(v).value));
    }
};

template <> struct Param<int64_t>
{
    typedef int64_t Native;
    static int64_t fromNative(int64_t x) { return x; }
    static int64_t fromValue(const Sorrel::ValueRef& v)
    {
        return valueAs<Sorrel::IntValue>(v).value;
    }
};

// Compiled code passes an i1 whose upper bits are not defined.
template <> struct Param<bool>
{
    typedef uint32_t Native;
    static bool fromNative(uint32_t x) { return (x & 1u) != 0; }
    static bool fromValue(const Sorrel::ValueRef& v) { return valueAs<Sorrel::BoolValue>(v).value; }
};

template <class Storage, size_t Lanes> struct StructureParam
{
    typedef const Storage* Native;
    static const Storage& fromNative(const Storage* p) { return *p; }
    static Storage fromValue(const Sorrel::ValueRef& v)
    {
        Storage s;
        readLanes(v, s.v, Lanes);
        return s;
    }
};

template <> struct Param<const VSLVec2&> : StructureParam<VSLVec2, 2>
{
};
template <> struct Param<const VSLVec4&> : StructureParam<VSLVec4, 4>
{
};
template <> struct Param<const VSLMat16&> : StructureParam<VSLMat16, 16>
{
};

// The interpreter hands a host pointer over as a pointer value, or as its address in an integer.
template <> struct Param<const ShaderEvalEnv*>
{
    typedef const ShaderEvalEnv* Native;
    static const ShaderEvalEnv* fromNative(const ShaderEvalEnv* env) { return env; }
    static const ShaderEvalEnv* fromValue(const Sorrel::ValueRef& v)
    {
        if (v.nonNull() && v->kind == Sorrel::VoidPtrValue::KIND)
            return static_cast<const ShaderEvalEnv*>(static_cast<Sorrel::VoidPtrValue&>(*v).value);
        return reinterpret_cast<const ShaderEvalEnv*>(
            static_cast<uintptr_t>(valueAs<Sorrel::IntValue>(v).value));
    }
};

// How a result leaves each form.
template <class R> struct Result;

template <> struct Result<float>
{
    static Sorrel::ValueRef toValue(float x) { return new Sorrel::FloatValue(x); }
};
template <> struct Result<int32_t>
{
    static Sorrel::ValueRef toValue(int32_t x) { return new Sorrel::IntValue(x, true); }
};
template <> struct Result<bool>
{
    static Sorrel::ValueRef toValue(bool x) { return new Sorrel::BoolValue(x); }
};
template <> struct Result<VSLVec2>
{
    static Sorrel::ValueRef toValue(const VSLVec2& x) { return makeVec2Value(x.v); }
};
template <> struct Result<VSLVec4>
{
    static Sorrel::ValueRef toValue(const VSLVec4& x) { return makeVec4Value(x.v); }
};
template <> struct Result<VSLMat16>
{
    static Sorrel::ValueRef toValue(const VSLMat16& x) { return makeMat3x3Value(x.v); }
};

template <class R> constexpr bool isStructureResult()
{
    return std::is_same<R, VSLVec2>::value || std::is_same<R, VSLVec4>::value ||
           std::is_same<R, VSLMat16>::value;
}

template <class Sig, Sig F, bool Structure> struct NativeForm;

// A scalar result is returned.
template <class R, class... A, R (*F)(A...)> struct NativeForm<R (*)(A...), F, false>
{
    static R call(typename Param<A>::Native... args) { return F(Param<A>::fromNative(args)...); }
};

// A structure result is written through the pointer passed first.
template <class R, class... A, R (*F)(A...)> struct NativeForm<R (*)(A...), F, true>
{
    static void call(R* result, typename Param<A>::Native... args)
    {
        *result = F(Param<A>::fromNative(args)...);
    }
};

template <class Sig, Sig F> struct BuiltInForms;

template <class R, class... A, R (*F)(A...)> struct BuiltInForms<R (*)(A...), F>
{
    static void* native()
    {
        return reinterpret_cast<void*>(&NativeForm<R (*)(A...), F, isStructureResult<R>()>::call);
    }

    static Sorrel::ValueRef twin(const std::vector<Sorrel::ValueRef>& args)
    {
        if (args.size() != sizeof...(A))
            typeError();
        return call(args, std::index_sequence_for<A...>());
    }

private:
    template <size_t... I>
    static Sorrel::ValueRef call(const std::vector<Sorrel::ValueRef>& args,
                                 std::index_sequence<I...>)
    {
        return Result<R>::toValue(F(Param<A>::fromValue(args[I])...));
    }
};

} // namespace VSLBuiltInForms
