#pragma once

#include "renderer/base/HitInfo.h"
#include "renderer/base/SpectralVector.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "foundation/Vec4f.h"

#include <cstdint>
#include <string>
#include <vector>

class FullHitInfo;
class GPUMaterialDataWriter;
class ParamCodeArgs;
class MaterialTexture;
class ThreadContext;
class UVCoordEvaluator;
class Vec2f;
class XXH64Hasher;
namespace Sorrel
{
class SourceBuffer;
}

// The records the GPU kernels read from a material's data. They are appended byte for byte, so
// every field is 4 bytes with no padding; a constructor zero-fills the fields a member leaves
// unset, so no uninitialised byte reaches the GPU buffer.
struct GPUScalarParamData
{
    int32_t texture_index = -1; // -1: no texture
    int32_t exponent_mode = 0;  // 1 only for the exponent texture
    float value = 0.f;
};

struct GPUSpectrumParamData
{
    int32_t texture_index = -1;
    float r = 0.f, g = 0.f, b = 0.f; // linear RGB
};

struct GPUDisplaceParamData
{
    int32_t texture_index = -1;
    int32_t channel = 0; // 0 without a texture
    float value = 0.f;
};

struct GPUVec3ParamData
{
    int32_t texture_index = -1;
    float v[3] = {0.f, 0.f, 0.f};
};

static_assert(sizeof(GPUScalarParamData) == 12, "GPU record layout");
static_assert(sizeof(GPUSpectrumParamData) == 16, "GPU record layout");
static_assert(sizeof(GPUDisplaceParamData) == 12, "GPU record layout");
static_assert(sizeof(GPUVec3ParamData) == 16, "GPU record layout");

// What getGPUData receives from the material's GPU-data writer. A texture member appends its
// texture to textures; the index it records is the texture's position there.
class GPUDataContext
{
public:
    GPUMaterialDataWriter* writer;
    std::vector<MaterialTexture>* textures;
};

// What a displacement parameter is evaluated with: a mesh vertex during subdivision, or a hit
// during bump mapping (then mean_curvature is 0).
class DisplaceEvalContext
{
public:
    ThreadContext* thread_context;
    const HitInfo* hitinfo;
    const UVCoordEvaluator* uv_coord_evaluator; // answers texture coordinates at *hitinfo
    Vec4f dp_dalpha;
    Vec4f dp_dbeta;
    Vec4f shading_normal;
    float mean_curvature;
};

// One polygon of the displacement error test.
class DUErrorQuery
{
public:
    Vec4f corners[4]; // displaced corner positions, w = 1
    ThreadContext* thread_context;
    const UVCoordEvaluator* uv_evaluator;
    // The pair of UV set s at corner c is at s * num_corners + c.
    const Vec2f* corner_uvs;
    int32_t num_corners; // 3 or 4
    int32_t num_uv_sets;
    float corner_displacements[4];
    float error_threshold;
    int32_t resolution;
};

// What a spectral or scalar parameter's construction throws (a shader that does not compile),
// and a displacement parameter's.
class SpectrumMatParameterExcep
{
public:
    explicit SpectrumMatParameterExcep(std::string message) : message_(std::move(message)) {}
    const std::string& what() const { return message_; }

private:
    std::string message_;
};

class DisplaceMatParameterExcep
{
public:
    explicit DisplaceMatParameterExcep(std::string message) : message_(std::move(message)) {}
    const std::string& what() const { return message_; }

private:
    std::string message_;
};

// The five families of material parameters. Every evaluation is const, allocates nothing and may
// run on any number of render threads at once; reference counts are taken on the scene-building
// thread only. kind 0 is the constant member in every family that has one, so callers can take
// constant shortcuts without a virtual call.

class SpectrumMatParameter : public RefCounted
{
public:
    SpectrumMatParameter(int32_t kind_, bool uses_view_directions_)
        : kind(kind_), uses_view_directions(uses_view_directions_)
    {
    }
    ~SpectrumMatParameter() override {}

    virtual void evaluate(ThreadContext& thread_context, const FullHitInfo& hit,
                          const Vec4f& invec, const Vec4f& outvec,
                          const SpectralVector& wavelengths, SpectralVector& out) const = 0;
    virtual bool isZero() const = 0;
    virtual float luminance() const = 0;
    virtual GPUSpectrumParamData getGPUData(GPUDataContext& context) const = 0;
    // Constant and texture members travel as data, not code: they add nothing.
    virtual void appendHashData(XXH64Hasher& hasher) const { (void)hasher; }
    // Appends the Sorrel source of the member's own GPU function "evalSpectrumMatParam_" + name
    // + "_" + id, for the shader member (kind 2); the other members' function comes from the
    // shared emitter (emitSpectrumParameterCode picks). The base throws Vestra::Exception.
    virtual void emitOpenCLCode(const ParamCodeArgs& args, const std::string& name,
                                const std::string& id,
                                std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const;

    const int32_t kind;
    const bool uses_view_directions;
    // The material slot it was built for, numbered by the scene loader, so that a live update
    // can put a new version in its place (Material::replaceParameter); -1: none.
    int64_t identifier = -1;
};

class ScalarMatParameter : public RefCounted
{
public:
    explicit ScalarMatParameter(int32_t kind_) : kind(kind_) {}
    ~ScalarMatParameter() override {}

    virtual float evaluate(ThreadContext& thread_context, const FullHitInfo& hit) const = 0;
    virtual bool isZero() const = 0;
    virtual bool isConstant() const = 0;
    // Only meaningful after isConstant answered true.
    virtual float getConstantValue() const = 0;
    virtual GPUScalarParamData getGPUData(GPUDataContext& context) const = 0;
    virtual void appendHashData(XXH64Hasher& hasher) const { (void)hasher; }
    // Appends the Sorrel source of the member's own GPU function "evalScalarMatParam_" + name +
    // "_" + id, for the shader member (kind 3); as SpectrumMatParameter's.
    virtual void emitOpenCLCode(const ParamCodeArgs& args, const std::string& name,
                                const std::string& id,
                                std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const;

    const int32_t kind;
    // As SpectrumMatParameter's.
    int64_t identifier = -1;
};

class DisplaceMatParameter : public RefCounted
{
public:
    explicit DisplaceMatParameter(int32_t kind_) : kind(kind_), uses_mean_curvature(false) {}
    ~DisplaceMatParameter() override {}

    virtual float evaluate(const DisplaceEvalContext& context) const = 0;
    // Derivatives with respect to the intrinsic coordinates (alpha, beta).
    virtual void evaluateDerivs(const DisplaceEvalContext& context, float& d_dalpha,
                                float& d_dbeta) const = 0;
    // True when the displacement varies across the polygon more than the interpolation of its
    // corner displacements allows.
    virtual bool exceedsErrorThreshold(const DUErrorQuery& query) const = 0;
    virtual bool isZero() const = 0;
    virtual bool isConstant() const = 0;
    virtual float getConstantValue() const = 0;
    virtual GPUDisplaceParamData getGPUData(GPUDataContext& context) const = 0;
    virtual void appendHashData(XXH64Hasher& hasher) const { (void)hasher; }
    // Appends the Sorrel source of the member's own GPU functions "evalDisplaceMatParam_" + name
    // + "_" + id and "getPartialDerivs_" + name + "_" + id, for the members whose GPU code is
    // not read from the material's data (the shader member, kind 2); the others' functions come
    // from the shared emitters (emitDisplaceMatParameterOpenCL). The base throws
    // Vestra::Exception.
    virtual void emitOpenCLCode(const ParamCodeArgs& args, const std::string& name,
                                const std::string& id,
                                std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const;

    const int32_t kind;
    bool uses_mean_curvature; // only shader members set it
};

class Vec3MatParameter : public RefCounted
{
public:
    explicit Vec3MatParameter(int32_t kind_) : kind(kind_) {}
    ~Vec3MatParameter() override {}

    // (x, y, z, 0).
    virtual Vec4f evaluate(ThreadContext& thread_context, const HitInfo& hitinfo,
                           const UVCoordEvaluator& uv_coord_evaluator, const Vec4f& pos,
                           const Vec4f* invec, const Vec4f* outvec) const = 0;
    virtual void appendHashData(XXH64Hasher& hasher) const { (void)hasher; }
    virtual GPUVec3ParamData getGPUData(GPUDataContext& context) const = 0;
    // Appends the Sorrel source of the member's own GPU function "evalVec3MatParam_" + name +
    // "_" + id, for the shader member (kind 1); the texture member's is read from the data. The
    // base throws Vestra::Exception.
    virtual void emitOpenCLCode(const ParamCodeArgs& args, const std::string& name,
                                const std::string& id,
                                std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const;

    const int32_t kind; // no constant member: 0 is the texture member
};

class VolumeParameter : public RefCounted
{
public:
    ~VolumeParameter() override {}

    virtual void evaluate(ThreadContext& thread_context, const Vec4f& pos,
                          const SpectralVector& wavelengths, SpectralVector& out) const = 0;
    // An upper bound of the coefficient over the box, -1 when the member knows none.
    virtual float maxValue(ThreadContext& thread_context, const Vec4f& box_min,
                           const Vec4f& box_max) const = 0;
    virtual bool isNearlyGrey() const = 0;
    virtual bool isUniform() const = 0;
    virtual bool isConstant() const = 0;
};
