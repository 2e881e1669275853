#pragma once

#include "renderer/shaders/ParameterShader.h"
#include "renderer/base/ShaderEvalEnv.h"
#include "renderer/textures/MatParameter.h"

#include <memory>
#include <string>
#include <vector>

// The shader members of the parameter families: each compiles its VSL once, at construction,
// into native code of its own virtual machine (compileParameterShader), and evaluates by writing
// every field of the calling thread's ShaderEvalEnv (null where it has no input, mean curvature
// 0 unless it has one) and calling the native entry. A construction that fails throws the
// family's exception class with the compiler's message and keeps nothing. Evaluation is const,
// allocates nothing and takes no lock; the VM is not touched after construction.
//
// The GPU code of the scalar, spectral, vec3 and displacement members (emitOpenCLCode) is the
// shader text made to fit the generated material code (combineShaderCode with the suffix name +
// "_" + id, then the caller's renaming) in a buffer "<class> user shader code", and the wrapper
// functions that the material code calls, under a header line, in "<class> JITing code".

// kind 3. Construction errors: SpectrumMatParameterExcep.
class ShaderScalarMatParameter final : public ScalarMatParameter
{
public:
    explicit ShaderScalarMatParameter(const ParameterShaderInputs& inputs);

    float evaluate(ThreadContext& thread_context, const FullHitInfo& hit) const override;
    bool isZero() const override { return false; }
    bool isConstant() const override { return false; }
    float getConstantValue() const override { return 0.f; }
    // {-1, 0, 0}: the GPU wrapper samples no texture.
    GPUScalarParamData getGPUData(GPUDataContext& context) const override;
    void appendHashData(XXH64Hasher& hasher) const override;
    void emitOpenCLCode(const ParamCodeArgs& args, const std::string& name, const std::string& id,
                        std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const override;

    const std::string& sourceText() const { return source_text; }

private:
    typedef float (*EvalFunc)(const Vec4f* pos, const ShaderEvalEnv* env);

    std::unique_ptr<Sorrel::VirtualMachine> vm;
    EvalFunc eval_func;
    std::vector<MaterialTexture> textures;
    std::string source_text;
};

// kind 1. Construction errors: Vestra::Exception.
class ShaderVec3MatParameter final : public Vec3MatParameter
{
public:
    explicit ShaderVec3MatParameter(const ParameterShaderInputs& inputs);

    // The shader's x, y and z at pos, and 0.
    Vec4f evaluate(ThreadContext& thread_context, const HitInfo& hitinfo,
                   const UVCoordEvaluator& uv_coord_evaluator, const Vec4f& pos,
                   const Vec4f* invec, const Vec4f* outvec) const override;
    void appendHashData(XXH64Hasher& hasher) const override;
    // {-1, 0, 0, 0}.
    GPUVec3ParamData getGPUData(GPUDataContext& context) const override;
    void emitOpenCLCode(const ParamCodeArgs& args, const std::string& name, const std::string& id,
                        std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const override;

    const std::string& sourceText() const { return source_text; }

private:
    typedef void (*EvalFunc)(Vec4f* result, const Vec4f* pos, const ShaderEvalEnv* env);

    std::unique_ptr<Sorrel::VirtualMachine> vm;
    EvalFunc eval_func;
    std::vector<MaterialTexture> textures;
    std::string source_text;
};

// A medium's coefficient from an RGB shader of the point: negative components count as 0; with
// wavelength_dependent the triple is upsampled, otherwise every lane is its mean. Takes no
// shared inputs. Construction errors: Vestra::Exception.
class ShaderVolumeParameter final : public VolumeParameter
{
public:
    ShaderVolumeParameter(const ParameterShaderInputs& inputs, bool wavelength_dependent);

    void evaluate(ThreadContext& thread_context, const Vec4f& pos,
                  const SpectralVector& wavelengths, SpectralVector& out) const override;
    float maxValue(ThreadContext&, const Vec4f&, const Vec4f&) const override { return -1.f; }
    bool isNearlyGrey() const override { return !wavelength_dependent; }
    bool isUniform() const override { return !wavelength_dependent; }
    bool isConstant() const override { return false; }

private:
    typedef void (*EvalFunc)(Vec4f* result, const Vec4f* pos, const ShaderEvalEnv* env);

    std::unique_ptr<Sorrel::VirtualMachine> vm;
    EvalFunc eval_func;
    bool wavelength_dependent;
    std::vector<MaterialTexture> textures;
};

// kind 2. The shader may define eval(real wavelength, vec3 pos) -> real, eval(vec3 pos) -> vec3
// (upsampled), or both, when the RGB form is used. uses_view_directions is set when the compiled
// program calls minCosTheta or maxCosTheta. Construction errors: SpectrumMatParameterExcep.
class ShaderSpectrumMatParameter final : public SpectrumMatParameter
{
public:
    explicit ShaderSpectrumMatParameter(const ParameterShaderInputs& inputs);

    void evaluate(ThreadContext& thread_context, const FullHitInfo& hit, const Vec4f& invec,
                  const Vec4f& outvec, const SpectralVector& wavelengths,
                  SpectralVector& out) const override;
    bool isZero() const override { return false; }
    // A shader has no spectrum to integrate: 0.
    float luminance() const override { return 0.f; }
    // Appends its textures in order; texture_index is the first one's position, r g b 0.
    GPUSpectrumParamData getGPUData(GPUDataContext& context) const override;
    void appendHashData(XXH64Hasher& hasher) const override;
    void emitOpenCLCode(const ParamCodeArgs& args, const std::string& name, const std::string& id,
                        std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const override;

    const std::string& sourceText() const { return source_text; }
    bool hasRGBForm() const { return eval_rgb_func != nullptr; }
    bool hasWavelengthForm() const { return eval_wavelength_func != nullptr; }

private:
    typedef void (*EvalRGBFunc)(Vec4f* result, const Vec4f* pos, const ShaderEvalEnv* env);
    typedef float (*EvalWavelengthFunc)(float wavelength, const Vec4f* pos,
                                        const ShaderEvalEnv* env);

    ShaderSpectrumMatParameter(CompiledParameterShader&& compiled,
                               const ParameterShaderInputs& inputs);

    std::unique_ptr<Sorrel::VirtualMachine> vm;
    EvalRGBFunc eval_rgb_func;
    EvalWavelengthFunc eval_wavelength_func;
    std::vector<MaterialTexture> textures;
    std::string source_text;
};

// kind 2. A shader eval() -> real whose point comes from the built-ins alone. uses_mean_curvature
// is set when the source text mentions "meanCurvature" (comments too). Construction errors:
// DisplaceMatParameterExcep.
class ShaderDisplaceMatParameter final : public DisplaceMatParameter
{
public:
    explicit ShaderDisplaceMatParameter(const ParameterShaderInputs& inputs);

    float evaluate(const DisplaceEvalContext& context) const override;
    // Forward differences of step 0.0005 in alpha and in beta: the hit's coordinates move, and
    // posOS moves by the step times dp_dalpha (dp_dbeta) once, whether the evaluator's position
    // follows the coordinates or not.
    void evaluateDerivs(const DisplaceEvalContext& context, float& d_dalpha,
                        float& d_dbeta) const override;
    // Samples the polygon on a grid of query.resolution steps (a quad's edges included, a
    // triangle's far edge not), with the positions and texture coordinates interpolated into an
    // evaluator of its own; true at the first sample where the shader differs from the
    // interpolated corner displacements by the threshold or more (a NaN difference does not
    // count).
    bool exceedsErrorThreshold(const DUErrorQuery& query) const override;
    bool isZero() const override { return false; }
    bool isConstant() const override { return false; }
    float getConstantValue() const override { return 0.f; }
    // Appends its textures in order; texture_index is the first one's position, channel 0.
    GPUDisplaceParamData getGPUData(GPUDataContext& context) const override;
    void appendHashData(XXH64Hasher& hasher) const override;
    void emitOpenCLCode(const ParamCodeArgs& args, const std::string& name, const std::string& id,
                        std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const override;

    const std::string& sourceText() const { return source_text; }

    static constexpr float DELTA = 0.0005f;
    static constexpr float RECIP_DELTA = 1.f / DELTA; // 1999.9998779296875

private:
    typedef float (*EvalFunc)(const ShaderEvalEnv* env);

    std::unique_ptr<Sorrel::VirtualMachine> vm;
    EvalFunc eval_func;
    std::string source_text;
    std::vector<MaterialTexture> textures;
};
