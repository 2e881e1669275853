/*
 * Evaluates material parameters written as shaders, on the CPU through native code and on the GPU
 * through emitted text. Each constructor compiles once and keeps the machine, the function
 * pointers and its own copies of the textures. An evaluation fills the calling thread's
 * ShaderEvalEnv and then calls the native function, which reads its surroundings from there. That
 * environment is shared by the evaluations of a thread, so every field must be set before each
 * call. Except for the volume parameter, the source text is kept as well, for the hash and for the
 * GPU code.
 */
#include "renderer/shaders/ShaderMatParameters.h"

#include "renderer/base/FullHitInfo.h"
#include "renderer/base/ObjectSurface.h"
#include "renderer/base/ShaderEvalEnv.h"
#include "renderer/base/ThreadContext.h"
#include "renderer/geometry/DU.h"
#include "renderer/shaders/IdentifierRenamer.h"
#include "renderer/shaders/MaterialOpenCLTypes.h"
#include "renderer/shaders/ParamEmitters.h"
#include "renderer/shaders/ShaderRewriting.h"
#include "renderer/spectra/Smits.h"

#include "foundation/Exception.h"
#include "foundation/StringUtils.h"
#include "foundation/XXH64Hasher.h"

#include <algorithm>
#include <cmath>

namespace
{

// The compile, with its errors in the family's exception class.
template <class Excep>
CompiledParameterShader compileAs(const ParameterShaderInputs& inputs,
                                  const std::vector<ParameterShaderEntry>& entries,
                                  MissingEntryWording wording, bool with_shared)
{
    // One handler is enough, since compileParameterShader has already turned the compiler's errors
    // into Vestra::Exception.
    try
    {
        return compileParameterShader(inputs, entries, wording, with_shared);
    }
    catch (const Vestra::Exception& e)
    {
        throw Excep(e.what());
    }
}

std::vector<MaterialTexture> texturesWithTables(const std::vector<MaterialTexture>& textures)
{
    // The tables are built on copies: the inputs are const, and the environment will point at the
    // parameter's own list.
    std::vector<MaterialTexture> copies(textures);
    for (MaterialTexture& t : copies)
        t.buildTables();
    return copies;
}

const UVCoordEvaluator* surfaceEvaluator(const FullHitInfo& hit)
{
    return hit.surface ? &hit.surface->getSurface() : nullptr;
}

// Every field of the env, for a surface hit: the hit's record, coordinates and shading normal;
// the directions as given (null for none).
void fillForHit(ShaderEvalEnv& env, const std::vector<MaterialTexture>& textures,
                const FullHitInfo& hit, const Vec4f* invec, const Vec4f* outvec)
{
    // Must be reset here: evaluateDerivs leaves its last offset in the same environment, and it
    // would shift the next shader's position.
    env.position_offset = Vec4f(0.f, 0.f, 0.f, 0.f);
    env.textures = &textures;
    // The environment stores addresses, not copies, so the hit and the directions have to outlive
    // the native call; the next evaluation replaces them.
    env.hitinfo = &hit.hitinfo;
    env.uv_coord_evaluator = surfaceEvaluator(hit);
    env.shading_normal = &hit.shading_normal;
    env.full_hitinfo = &hit;
    env.invec = invec;
    env.outvec = outvec;
    env.mean_curvature = 0.f;
}

// Every field of the env, without a hit record.
void fillWithoutHit(ShaderEvalEnv& env, const std::vector<MaterialTexture>& textures,
                    const HitInfo* hitinfo, const UVCoordEvaluator* evaluator,
                    const Vec4f* shading_normal, const Vec4f* invec, const Vec4f* outvec,
                    float mean_curvature)
{
    env.position_offset = Vec4f(0.f, 0.f, 0.f, 0.f);
    env.textures = &textures;
    env.hitinfo = hitinfo;
    env.uv_coord_evaluator = evaluator;
    env.shading_normal = shading_normal;
    // Set to null so that no pointer to the record of an earlier surface hit stays behind.
    env.full_hitinfo = nullptr;
    env.invec = invec;
    env.outvec = outvec;
    env.mean_curvature = mean_curvature;
}

Vec4f scaled(const Vec4f& v, float s)
{
    return Vec4f(v.x[0] * s, v.x[1] * s, v.x[2] * s, v.x[3] * s);
}

void hashText(XXH64Hasher& hasher, const std::string& text)
{
    if (!text.empty())
        hasher.update(text.data(), text.size());
}

int32_t appendTextures(GPUDataContext& context, const std::vector<MaterialTexture>& textures)
{
    // Taken before the insertion, so it is the index of the first texture added: with 5 textures
    // in the context and 2 to add, the result is 5 and the new ones sit at 5 and 6. Each call
    // appends again, without looking for duplicates.
    const int32_t first = (int32_t)context.textures->size();
    context.textures->insert(context.textures->end(), textures.begin(), textures.end());
    return first;
}

// The emission frame: the shader text made to fit the material code, then the wrappers under
// the class's header line, both through the caller's renaming (the header is not renamed).
void emitShaderCode(const ParamCodeArgs& args, const std::string& source_text,
                    const std::string& suffix, const std::string& class_name,
                    const std::string& wrapper, SourceBufferList& buffers_out)
{
    // Stands in for a null renamer. Being static, it outlives the reference below and is built
    // only once.
    static const IdentifierRenamer keep_all(false);
    const IdentifierRenamer& renamer = args.renamer ? *args.renamer : keep_all;
    const MaterialOpenCLTypes types;
    // The wrapper calls "eval_" + suffix, which has to be defined by this text. Both go through
    // the same renamer, so that the call and the definition still agree afterwards.
    const std::string user =
        renameShaderFunctions(renamer, combineShaderCode(types, source_text, suffix));
    const std::string header = "#################### " + class_name + " ####################";
    const std::string jit = header + "\n" + renameShaderFunctions(renamer, wrapper);
    // The user code goes in ahead of the wrapper that calls it.
    buffers_out.push_back(new Sorrel::SourceBuffer(class_name + " user shader code", user));
    buffers_out.push_back(new Sorrel::SourceBuffer(class_name + " JITing code", jit));
}

// The names declared here are the ones hit_pos and no_directions refer to, so the three strings
// have to be changed together.
const char* const hit_params =
    "(FullHitInfo hitinfo, __global BasicMaterialData basic_data, int basic_data_offset)";
const char* const hit_pos = "vec3(hitinfo.hitpos.x, hitinfo.hitpos.y, hitinfo.hitpos.z)";
// The two zero vectors fill the places where the spectral wrapper passes invec and outvec; the
// wrappers using this string receive no directions.
const char* const no_directions = "hitinfo, basic_data, basic_data_offset, vec4(0.0), vec4(0.0)";

} // namespace

// ---- ShaderScalarMatParameter ----

ShaderScalarMatParameter::ShaderScalarMatParameter(const ParameterShaderInputs& inputs)
    : ScalarMatParameter(3)
{
    CompiledParameterShader c = compileAs<SpectrumMatParameterExcep>(
        inputs, {ParameterShaderEntry::Scalar}, MissingEntryWording::Quoted, true);
    textures = texturesWithTables(inputs.textures);
    // Kept for as long as the parameter lives, because eval_func points at code obtained from this
    // machine.
    vm = std::move(c.vm);
    // Not null here, as a missing entry has already thrown. The cast must fit the compiled
    // signature: position pointer, environment pointer, float result.
    eval_func = reinterpret_cast<EvalFunc>(c.entries[0]);
    source_text = std::move(c.source_text);
}

float ShaderScalarMatParameter::evaluate(ThreadContext& thread_context,
                                         const FullHitInfo& hit) const
{
    // Belongs to the calling thread, which is why a const method may write to it; two threads with
    // contexts of their own do not disturb each other.
    ShaderEvalEnv& env = thread_context.shader_env;
    fillForHit(env, textures, hit, nullptr, nullptr);
    return eval_func(&hit.hitpos, &env);
}

GPUScalarParamData ShaderScalarMatParameter::getGPUData(GPUDataContext&) const
{
    // The default record is enough: the emitted function computes the value, so no constant has to
    // travel in the data block.
    return GPUScalarParamData();
}

void ShaderScalarMatParameter::appendHashData(XXH64Hasher& hasher) const
{
    // The GPU code is made from this text, so a change to the shader or to the parameter
    // definitions changes the hash too. An empty text adds nothing.
    hashText(hasher, source_text);
}

void ShaderScalarMatParameter::emitOpenCLCode(const ParamCodeArgs& args, const std::string& name,
                                              const std::string& id,
                                              SourceBufferList& buffers_out) const
{
    const std::string suffix = name + "_" + id;
    // For name "sigma" and id "7" this defines evalScalarMatParam_sigma_7, whose body calls
    // eval_sigma_7 with the hit position, the hit, the data block with its offset and two zero
    // directions.
    const std::string wrapper = "def evalScalarMatParam_" + suffix + hit_params + " float :\n\teval_" +
                                suffix + "(" + hit_pos + ", " + no_directions + ")\n";
    emitShaderCode(args, source_text, suffix, "ShaderScalarMatParameter", wrapper, buffers_out);
}

// ---- ShaderVec3MatParameter ----

ShaderVec3MatParameter::ShaderVec3MatParameter(const ParameterShaderInputs& inputs)
    : Vec3MatParameter(1)
{
    // Called without compileAs, so errors stay Vestra::Exception instead of becoming a family's
    // own class.
    CompiledParameterShader c = compileParameterShader(inputs, {ParameterShaderEntry::Vec3},
                                                       MissingEntryWording::Sentence, true);
    textures = texturesWithTables(inputs.textures);
    vm = std::move(c.vm);
    eval_func = reinterpret_cast<EvalFunc>(c.entries[0]);
    source_text = std::move(c.source_text);
}

Vec4f ShaderVec3MatParameter::evaluate(ThreadContext& thread_context, const HitInfo& hitinfo,
                                       const UVCoordEvaluator& uv_coord_evaluator,
                                       const Vec4f& pos, const Vec4f* invec,
                                       const Vec4f* outvec) const
{
    ShaderEvalEnv& env = thread_context.shader_env;
    // There is no full hit record here, so a shading normal and a curvature cannot be supplied:
    // null and 0 take their places.
    fillWithoutHit(env, textures, &hitinfo, &uv_coord_evaluator, nullptr, invec, outvec, 0.f);
    Vec4f result;
    // The vector comes back through the first pointer, not as a return value.
    eval_func(&result, &pos, &env);
    // A vec3 result defines three components only; the fourth is set to 0 instead of being passed
    // on.
    return Vec4f(result.x[0], result.x[1], result.x[2], 0.f);
}

void ShaderVec3MatParameter::appendHashData(XXH64Hasher& hasher) const
{
    hashText(hasher, source_text);
}

GPUVec3ParamData ShaderVec3MatParameter::getGPUData(GPUDataContext&) const
{
    return GPUVec3ParamData();
}

void ShaderVec3MatParameter::emitOpenCLCode(const ParamCodeArgs& args, const std::string& name,
                                            const std::string& id,
                                            SourceBufferList& buffers_out) const
{
    const std::string suffix = name + "_" + id;
    // The two lines starting with # are comments in the emitted text, so the function takes three
    // arguments and hands zero directions to the shader.
    const std::string wrapper = "def evalVec3MatParam_" + suffix +
                                "(FullHitInfo hitinfo, __global BasicMaterialData basic_data, "
                                "int basic_data_offset\n"
                                "\t#vec4 invec,\n"
                                "\t#vec4 outvec\n"
                                "\t) vec3 :\n"
                                "\tlet\n\t\tval = eval_" +
                                suffix + "(" + hit_pos + ", " + no_directions + ")\n\tin\n\t\tval\n";
    emitShaderCode(args, source_text, suffix, "ShaderVec3MatParameter", wrapper, buffers_out);
}

// ---- ShaderVolumeParameter ----

ShaderVolumeParameter::ShaderVolumeParameter(const ParameterShaderInputs& inputs,
                                             bool wavelength_dependent_)
    : wavelength_dependent(wavelength_dependent_)
{
    // The last argument leaves the shared inputs out, and no source text comes back; that is why
    // none is stored below.
    CompiledParameterShader c = compileParameterShader(inputs, {ParameterShaderEntry::Vec3},
                                                       MissingEntryWording::Quoted, false);
    textures = texturesWithTables(inputs.textures);
    vm = std::move(c.vm);
    eval_func = reinterpret_cast<EvalFunc>(c.entries[0]);
}

void ShaderVolumeParameter::evaluate(ThreadContext& thread_context, const Vec4f& pos,
                                     const SpectralVector& wavelengths, SpectralVector& out) const
{
    ShaderEvalEnv& env = thread_context.shader_env;
    // A point inside a volume has no surface: no hit, coordinate evaluator, normal or directions
    // are given, only the textures and the position passed to the call.
    fillWithoutHit(env, textures, nullptr, nullptr, nullptr, nullptr, nullptr, 0.f);
    Vec4f rgb;
    eval_func(&rgb, &pos, &env);
    // Negative components count as 0; a NaN stays.
    float c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = rgb.x[k] <= 0.f ? 0.f : rgb.x[k];
    // Without wavelength dependence the clamped components are averaged: (0.3, -1, 0.6) becomes
    // (0.3 + 0 + 0.6) / 3 = 0.3 for all wavelengths.
    if (wavelength_dependent)
        smitsRGBToSpectrum(Colour3f(c[0], c[1], c[2]), wavelengths, out);
    else
        out = SpectralVector((c[0] + c[1] + c[2]) * 0.33333334f);
}

// ---- ShaderSpectrumMatParameter ----

namespace
{

CompiledParameterShader compileSpectral(const ParameterShaderInputs& inputs)
{
    // The order fixes the indices the constructor reads: 0 is the function taking a wavelength, 1
    // the one returning a vec3. One of them may be null, but not both.
    return compileAs<SpectrumMatParameterExcep>(
        inputs, {ParameterShaderEntry::Wavelength, ParameterShaderEntry::Vec3},
        MissingEntryWording::EitherOf, true);
}

bool callsViewDirections(const CompiledParameterShader& c)
{
    // Asked of the compiled machine, not of the text, so the name merely appearing in a comment
    // does not count.
    return c.vm->isFunctionCalled("minCosTheta") || c.vm->isFunctionCalled("maxCosTheta");
}

} // namespace

// Delegates so that the compile is finished before the base class is initialised, whose second
// argument depends on its result.
ShaderSpectrumMatParameter::ShaderSpectrumMatParameter(const ParameterShaderInputs& inputs)
    : ShaderSpectrumMatParameter(compileSpectral(inputs), inputs)
{
}

// The base comes first in the initialisation, so callsViewDirections still finds the machine in c;
// only then is it moved out. The members that follow each take a different part of c.
ShaderSpectrumMatParameter::ShaderSpectrumMatParameter(CompiledParameterShader&& c,
                                                       const ParameterShaderInputs& inputs)
    : SpectrumMatParameter(2, callsViewDirections(c)), vm(std::move(c.vm)),
      eval_rgb_func(reinterpret_cast<EvalRGBFunc>(c.entries[1])),
      eval_wavelength_func(reinterpret_cast<EvalWavelengthFunc>(c.entries[0])),
      textures(texturesWithTables(inputs.textures)), source_text(std::move(c.source_text))
{
}

void ShaderSpectrumMatParameter::evaluate(ThreadContext& thread_context, const FullHitInfo& hit,
                                          const Vec4f& invec, const Vec4f& outvec,
                                          const SpectralVector& wavelengths,
                                          SpectralVector& out) const
{
    ShaderEvalEnv& env = thread_context.shader_env;
    fillForHit(env, textures, hit, &invec, &outvec);
    // A shader that defines both forms is evaluated through its vec3 one: a single call converted
    // to a spectrum instead of eight calls. emitOpenCLCode makes the same choice, which keeps CPU
    // and GPU on the same function.
    if (eval_rgb_func != nullptr)
    {
        Vec4f rgb;
        eval_rgb_func(&rgb, &hit.hitpos, &env);
        smitsRGBToSpectrum(Colour3f(rgb.x[0], rgb.x[1], rgb.x[2]), wavelengths, out);
        return;
    }
    // Reached only without a vec3 function, and then this pointer is set, because the compile
    // throws when both are missing.
    for (int i = 0; i < 8; ++i)
        out[i] = eval_wavelength_func(wavelengths[i], &hit.hitpos, &env);
}

GPUSpectrumParamData ShaderSpectrumMatParameter::getGPUData(GPUDataContext& context) const
{
    GPUSpectrumParamData d;
    // The index tells the GPU side where this parameter's textures begin in the context's list. It
    // is valid for that context only.
    d.texture_index = appendTextures(context, textures);
    return d;
}

void ShaderSpectrumMatParameter::appendHashData(XXH64Hasher& hasher) const
{
    hashText(hasher, source_text);
}

void ShaderSpectrumMatParameter::emitOpenCLCode(const ParamCodeArgs& args,
                                                const std::string& name, const std::string& id,
                                                SourceBufferList& buffers_out) const
{
    const std::string suffix = name + "_" + id;
    // Already ends with the closing parenthesis of the call, so neither branch below adds one.
    const std::string call_args = std::string(hit_pos) +
                                  ", hitinfo, basic_data, basic_data_offset, invec, outvec)";
    std::string wrapper = "def evalSpectrumMatParam_" + suffix +
                          "(FullHitInfo hitinfo, vec4 invec, vec4 outvec, "
                          "SpectralVector wavelengths, __global BasicMaterialData basic_data, "
                          "int basic_data_offset) SpectralVector :\n";
    if (eval_rgb_func != nullptr)
        wrapper += "\tlet\n\t\trgb_col = eval_" + suffix + "(" + call_args +
                   "\n\tin\n\t\tspectralReflectanceForSorrel(Colour3(rgb_col), wavelengths)\n";
    else
    {
        wrapper += "\tSpectralVector([";
        // One call for each of the eight wavelengths, as in evaluate. The separator goes in front
        // of every element but the first, so no comma is left before the closing bracket.
        for (int k = 0; k < 8; ++k)
            wrapper += std::string(k ? ",\n\t\t" : "") + "eval_" + suffix + "(wavelengths.v[" +
                       std::to_string(k) + "], " + call_args;
        wrapper += "]v)\n";
    }
    emitShaderCode(args, source_text, suffix, "ShaderSpectrumMatParameter", wrapper, buffers_out);
}

// ---- ShaderDisplaceMatParameter ----

ShaderDisplaceMatParameter::ShaderDisplaceMatParameter(const ParameterShaderInputs& inputs)
    : DisplaceMatParameter(2)
{
    CompiledParameterShader c = compileAs<DisplaceMatParameterExcep>(
        inputs, {ParameterShaderEntry::Displace}, MissingEntryWording::Quoted, true);
    textures = texturesWithTables(inputs.textures);
    vm = std::move(c.vm);
    eval_func = reinterpret_cast<EvalFunc>(c.entries[0]);
    source_text = std::move(c.source_text);
    // A plain search over the whole text, shared parts included: the word turns the flag on even
    // in a comment or inside a longer name. The flag may thus be set without the function being
    // called.
    uses_mean_curvature = source_text.find("meanCurvature") != std::string::npos;
}

float ShaderDisplaceMatParameter::evaluate(const DisplaceEvalContext& context) const
{
    ShaderEvalEnv& env = context.thread_context->shader_env;
    fillWithoutHit(env, textures, context.hitinfo, context.uv_coord_evaluator,
                   &context.shading_normal, nullptr, nullptr, context.mean_curvature);
    return eval_func(&env);
}

// Uses forward differences: the shader runs once at the point, once a step further in alpha and
// once a step further in beta, and both slopes are taken against the first value.
void ShaderDisplaceMatParameter::evaluateDerivs(const DisplaceEvalContext& context,
                                                float& d_dalpha, float& d_dbeta) const
{
    // A copy, because the coordinates are changed below while the caller's hit has to stay as it
    // is. The environment points at this copy, so each change reaches the shader without another
    // fill.
    HitInfo h = *context.hitinfo;
    const Vec2f coords = h.sub_elem_coords;
    ShaderEvalEnv& env = context.thread_context->shader_env;
    fillWithoutHit(env, textures, &h, context.uv_coord_evaluator, &context.shading_normal,
                   nullptr, nullptr, context.mean_curvature);
    const float f_ab = eval_func(&env);

    // The point moves by the step times dp_dalpha (dp_dbeta) once: the evaluator's own position
    // may move with the coordinates (a surface's) or stay (the subdivision's, which interpolates
    // a fixed point), so the offset is what its move leaves of the step.
    const UVCoordEvaluator* evaluator = context.uv_coord_evaluator;
    // Stays zero without an evaluator, and is not read then, since offsetFor returns the full step
    // first.
    Vec4f pos_ab(0.f, 0.f, 0.f, 0.f), normal;
    float pos_error;
    if (evaluator != nullptr)
        evaluator->getPosAndGeomNormal(h, pos_ab, pos_error, normal);
    const auto offsetFor = [&](const Vec4f& dp) -> Vec4f
    {
        const Vec4f step = scaled(dp, DELTA);
        if (evaluator == nullptr)
            return step;
        Vec4f moved;
        evaluator->getPosAndGeomNormal(h, moved, pos_error, normal);
        // For a step of 0.01 in x: an evaluator whose position moved by 0.01 leaves an offset of
        // 0, one that stayed put leaves 0.01. Either way the shader sees the point moved once.
        return Vec4f(step.x[0] - (moved.x[0] - pos_ab.x[0]),
                     step.x[1] - (moved.x[1] - pos_ab.x[1]),
                     step.x[2] - (moved.x[2] - pos_ab.x[2]), 0.f);
    };

    // Has to come before offsetFor, which reads the moved position through h.
    h.sub_elem_coords = Vec2f(coords.x + DELTA, coords.y);
    env.position_offset = offsetFor(context.dp_dalpha);
    const float f_a = eval_func(&env);

    // Starts again from the saved coordinates, so alpha is back at its first value and only beta
    // differs.
    h.sub_elem_coords = Vec2f(coords.x, coords.y + DELTA);
    env.position_offset = offsetFor(context.dp_dbeta);
    const float f_b = eval_func(&env);

    d_dalpha = (f_a - f_ab) * RECIP_DELTA;
    d_dbeta = (f_b - f_ab) * RECIP_DELTA;
}

// Asks whether interpolating the corner displacements is too far from what the shader gives inside
// the polygon. It tests a grid of points and stops at the first one that reaches the threshold, so
// true may come after a single shader call while false needs the whole grid.
bool ShaderDisplaceMatParameter::exceedsErrorThreshold(const DUErrorQuery& query) const
{
    const int32_t n = query.resolution;
    const bool triangle = query.num_corners == 3;
    // A triangle at resolution 0 would have no sample points, whereas a quad still has one; hence
    // the two limits.
    if (triangle ? n <= 0 : n < 0)
        return false;
    // Clamped while still signed: -1 becomes 0 and not a huge unsigned count. The upper bound
    // limits the writes to evaluator.uvs.
    const uint32_t num_sets =
        (uint32_t)std::clamp<int32_t>(query.num_uv_sets, 0, (int32_t)RayMesh::MAX_NUM_UV_SETS);
    // Any corner count other than 3 is treated as a quad, which reads four corners and four
    // displacements.
    const int nc = triangle ? 3 : 4;

    // No surface hit: the evaluator answers the interpolated point whatever the hit says.
    HitInfo hitinfo(Vec2f(-666.f, -666.f), (uint32_t)-1);
    DU::DUUVCoordEvaluator evaluator;
    evaluator.num_uv_sets = num_sets;
    ShaderEvalEnv& env = query.thread_context->shader_env;
    // Filled once for all samples: the environment holds the evaluator's address, and each sample
    // changes the position and coordinates in place before its call.
    fillWithoutHit(env, textures, &hitinfo, &evaluator, nullptr, nullptr, nullptr, 0.f);

    // Resolution 0 samples a quad's first corner alone (no 0 x infinity weights).
    const float step = n > 0 ? 1.f / (float)n : 0.f;
    const auto sample = [&](const float (&w)[4]) -> bool
    {
        float expected = 0.f;
        float pos[3] = {0.f, 0.f, 0.f};
        for (int k = 0; k < nc; ++k)
        {
            expected += w[k] * query.corner_displacements[k];
            for (int c = 0; c < 3; ++c)
                pos[c] += w[k] * query.corners[k].x[c];
        }
        evaluator.pos = Vec4f(pos[0], pos[1], pos[2], 1.f);
        for (uint32_t s = 0; s < num_sets; ++s)
        {
            Vec2f uv(0.f, 0.f);
            for (int k = 0; k < nc; ++k)
            {
                // The sets lie one after another, num_corners entries each: for a quad, corner 2
                // of set 1 is at 1 * 4 + 2 = 6.
                const Vec2f& c = query.corner_uvs[s * (uint32_t)query.num_corners + (uint32_t)k];
                uv.x += w[k] * c.x;
                uv.y += w[k] * c.y;
            }
            evaluator.uvs[s] = uv;
        }
        const float f = eval_func(&env);
        // A difference equal to the threshold counts as exceeding it. A NaN compares false, so
        // such a sample does not end the search.
        return std::fabs(expected - f) >= query.error_threshold;
    };

    if (triangle)
    {
        // Resolution 4 gives 4 + 3 + 2 + 1 = 10 points. As i + j stays below n, the first corner
        // keeps a weight of at least about 1 / n, and the edge opposite it gets no samples.
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n - i; ++j)
            {
                const float a = (float)i * step, c = (float)j * step;
                const float w[4] = {(1.f - a) - c, a, c, 0.f};
                if (sample(w))
                    return true;
            }
        return false;
    }
    // Both ends are included, so resolution 2 gives 3 * 3 = 9 points with all four corners among
    // them.
    for (int32_t i = 0; i <= n; ++i)
        for (int32_t j = 0; j <= n; ++j)
        {
            const float u = (float)i * step, v = (float)j * step;
            // The corners run around the quad: u = v = 1 gives all the weight to corner 2, and u =
            // 0.5, v = 0 gives half each to corners 0 and 1.
            const float w[4] = {(1.f - u) * (1.f - v), u * (1.f - v), u * v, (1.f - u) * v};
            if (sample(w))
                return true;
        }
    return false;
}

GPUDisplaceParamData ShaderDisplaceMatParameter::getGPUData(GPUDataContext& context) const
{
    GPUDisplaceParamData d;
    d.texture_index = appendTextures(context, textures);
    return d;
}

void ShaderDisplaceMatParameter::appendHashData(XXH64Hasher& hasher) const
{
    hashText(hasher, source_text);
}

void ShaderDisplaceMatParameter::emitOpenCLCode(const ParamCodeArgs& args,
                                                const std::string& name, const std::string& id,
                                                SourceBufferList& buffers_out) const
{
    const std::string suffix = name + "_" + id;
    const std::string f = "evalDisplaceMatParam_" + suffix;
    // Writes the text of a FullHitInfo that repeats the fields of h except the first texture
    // coordinates and the sub-element coordinates. Both arguments are expressions of the emitted
    // language, not values.
    const auto moved = [](const char* uv, const char* coords)
    {
        return std::string("FullHitInfo(h.geometric_normal, h.shading_normal, "
                           "h.pre_bump_shading_normal, h.pre_bump_Ns_os_unnormed, h.hitpos, "
                           "h.dp_dalpha, h.dp_dbeta, ") +
               uv + ", h.uv_1, h.duv_dalphabeta_0, HitInfo(h.hitinfo.sub_elem_coords + " + coords +
               ", h.hitinfo.sub_elem_index), h.texture_descriptors, h.texture_data, "
               "h.to_ob_T_matrix, h.external_medium_IOR)";
    };
    // Two functions in one text: the value, called without a position because a displacement entry
    // takes only the environment, and the derivatives, which call the value function three times.
    // The texture coordinates move by elements 0 and 2 of duv_dalphabeta_0 for alpha and by 1 and
    // 3 for beta, times the same DELTA the CPU uses.
    const std::string wrapper =
        "def " + f + hit_params + " float :\n\teval_" + suffix + "(" + no_directions + ")\n\n" +
        "def getPartialDerivs_" + suffix +
        "(FullHitInfo h, __global BasicMaterialData basic_data, int basic_data_offset) vec2 :\n"
        "\tlet\n"
        "\t\tSHADER_DISP_DELTA = " +
        StringUtils::floatLiteralString(DELTA) +
        "\n"
        "\t\tf_ab = " +
        f +
        "(h, basic_data, basic_data_offset)\n"
        "\t\tuv_0_1 = h.uv_0 + vec2(h.duv_dalphabeta_0.v[0], h.duv_dalphabeta_0.v[2]) * "
        "SHADER_DISP_DELTA\n"
        "\t\tuv_0_2 = h.uv_0 + vec2(h.duv_dalphabeta_0.v[1], h.duv_dalphabeta_0.v[3]) * "
        "SHADER_DISP_DELTA\n"
        "\t\ttemphitinfo1 = " +
        moved("uv_0_1", "vec2(SHADER_DISP_DELTA, 0.0)") + "\n\t\tf_a_da_b = " + f +
        "(temphitinfo1, basic_data, basic_data_offset)\n"
        "\t\ttemphitinfo2 = " +
        moved("uv_0_2", "vec2(0.0, SHADER_DISP_DELTA)") + "\n\t\tf_a_b_db = " + f +
        "(temphitinfo2, basic_data, basic_data_offset)\n"
        "\t\tdf_da = (f_a_da_b - f_ab) * (1.0 / SHADER_DISP_DELTA)\n"
        "\t\tdf_db = (f_a_b_db - f_ab) * (1.0 / SHADER_DISP_DELTA)\n"
        "\tin\n"
        "\t\tvec2(df_da, df_db)\n";
    emitShaderCode(args, source_text, suffix, "ShaderDisplaceMatParameter", wrapper, buffers_out);
}
