#pragma once

// The constant block of the GPU path tracer, byte for byte as its kernels read it. One
// description, GPUSceneConstantsFields.def, gives this struct and the OpenCL C one that the build
// writes for the kernel sources (tools/make_gpu_layouts.cpp).

#include <cstddef>
#include <cstdint>

// A field of the description: a scalar for a count of 1, else an array.
template <typename T, size_t N>
struct GPULayoutField
{
    using Type = T[N];
};
template <typename T>
struct GPULayoutField<T, 1>
{
    using Type = T;
};

#pragma pack(push, 4)

// The environment emitter's parameters (36 words), copied into the constant block.
struct EnvParams
{
    using uint = uint32_t;
#define VESTRA_ENV_FIELD(type, name, count, offset) GPULayoutField<type, count>::Type name;
#include "renderer/gpu/GPUSceneConstantsFields.def"
#undef VESTRA_ENV_FIELD
};

// The 1232-byte constant block, staged in mapped host memory and copied to the device whole.
struct GPUSceneConstants
{
    using uint = uint32_t;
#define VESTRA_CONSTANTS_FIELD(type, name, count, offset) GPULayoutField<type, count>::Type name;
#include "renderer/gpu/GPUSceneConstantsFields.def"
#undef VESTRA_CONSTANTS_FIELD
};

#pragma pack(pop)

static_assert(sizeof(EnvParams) == 36 * 4, "EnvParams is 36 words");
static_assert(sizeof(GPUSceneConstants) == 1232, "the constant block is 1232 bytes");
#define VESTRA_ENV_FIELD(type, name, count, offset)                                                \
    static_assert(offsetof(EnvParams, name) == (offset), "EnvParams::" #name " at " #offset);
#define VESTRA_CONSTANTS_FIELD(type, name, count, offset)                                          \
    static_assert(offsetof(GPUSceneConstants, name) == (offset),                                   \
                  "GPUSceneConstants::" #name " at " #offset);
#include "renderer/gpu/GPUSceneConstantsFields.def"
#undef VESTRA_ENV_FIELD
#undef VESTRA_CONSTANTS_FIELD
