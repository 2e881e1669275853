/*
 * Computes the shader built-ins on the CPU as plain functions of host values and lists them, with
 * their VSL names and types, in one table. makeRows hands each function to row, which derives the
 * JIT's and the interpreter's calling form from it, so both run the same code. Functions that need
 * the hit, the textures or the camera start from the ShaderEvalEnv pointer and return a fixed
 * fallback when a pointer they test is null. The table is built on the first call of
 * vslBuiltInRows and shared from then on.
 */
#include "renderer/shaders/VSLBuiltIns.h"

#include "renderer/shaders/VSLBuiltInAdapters.h"

#include "renderer/base/FullHitInfo.h"
#include "renderer/base/UVCoordEvaluator.h"
#include "renderer/camera/Camera.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/textures/Noise.h"
#include "renderer/world/CurrentWorld.h"
#include "renderer/world/Object.h"
#include "renderer/world/World.h"

#include "foundation/ConsolePrint.h"
#include "foundation/Matrix2f.h"
#include "foundation/Matrix3f.h"
#include "foundation/Matrix4f.h"
#include "foundation/StringUtils.h"
#include "foundation/Vec2f.h"
#include "foundation/Vec3f.h"
#include "foundation/Vec4f.h"

#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace
{

VSLVec2 vec2(float x, float y)
{
    VSLVec2 r;
    r.v[0] = x;
    r.v[1] = y;
    return r;
}

VSLVec4 vec4(float x, float y, float z, float w)
{
    VSLVec4 r;
    r.v[0] = x;
    r.v[1] = y;
    r.v[2] = z;
    r.v[3] = w;
    return r;
}

VSLVec4 vec4(const Vec4f& v)
{
    return vec4(v.x[0], v.x[1], v.x[2], v.x[3]);
}

// A vec3 result fills four lanes too, so a colour needs a value for the fourth; the texture
// built-ins pass 1.
VSLVec4 vec4(const Colour3f& c, float w)
{
    return vec4(c.r, c.g, c.b, w);
}

Vec4f toVec4f(const VSLVec4& v)
{
    return Vec4f(v.v[0], v.v[1], v.v[2], v.v[3]);
}

// A computed mat3x3: the nine elements and zeros in the lanes no built-in reads.
VSLMat16 mat3x3(const float* nine)
{
    VSLMat16 m;
    for (int i = 0; i < 9; ++i)
        m.v[i] = nine[i];
    // The structure is copied whole into the caller's result, so lanes left unset would pass on
    // indeterminate values.
    for (int i = 9; i < 16; ++i)
        m.v[i] = 0.f;
    return m;
}

// All four lanes count: this is the usual dot product of two directions only if at least one of
// them has 0 in the fourth lane.
float dot4(const Vec4f& a, const Vec4f& b)
{
    return a.x[0] * b.x[0] + a.x[1] * b.x[1] + a.x[2] * b.x[2] + a.x[3] * b.x[3];
}

// ---- Print (rows 1 to 8): one line through the console mutex, the argument returned ----

float printFloat(float x)
{
    // The argument comes back unchanged, so a shader can wrap print round part of an expression
    // without altering its value.
    consolePrint(StringUtils::floatToString(x));
    return x;
}

int32_t printInt(int32_t x)
{
    consolePrint(StringUtils::toString(x));
    return x;
}

bool printBool(bool x)
{
    consolePrint(StringUtils::boolToString(x));
    return x;
}

VSLVec2 printVec2(const VSLVec2& x)
{
    consolePrint(toString(Vec2f(x.v[0], x.v[1])));
    return x;
}

VSLVec4 printVec3(const VSLVec4& x)
{
    // Only three lanes are printed, but the returned copy keeps the fourth as it came.
    consolePrint(toString(Vec3f(x.v[0], x.v[1], x.v[2])));
    return x;
}

VSLVec4 printVec4(const VSLVec4& x)
{
    consolePrint(toString(toVec4f(x)));
    return x;
}

VSLVec4 printMat2x2(const VSLVec4& x)
{
    consolePrint(toString(Matrix2f(x.v[0], x.v[1], x.v[2], x.v[3])) + "\n");
    return x;
}

VSLMat16 printMat3x3(const VSLMat16& x)
{
    consolePrint(toString(Matrix3f(x.v)) + "\n");
    return x;
}

// ---- Matrices (rows 9 and 15) ----

// A singular matrix (determinant exactly 0) is returned as it came.
VSLMat16 inverse(const VSLMat16& m)
{
    Matrix3f inv;
    // Matrix3f takes lanes 0 to 8. The singular case hands back all sixteen lanes of the argument,
    // while a computed inverse has zeros from lane 9 on.
    if (!Matrix3f(m.v).inverse(inv))
        return m;
    return mat3x3(inv.e);
}

// About the axis as given, not normalised.
VSLMat16 rotationMatrix(const VSLVec4& axis, float angle)
{
    const Matrix3f m = Matrix4f::rotationMatrix(Vec3f(axis.v[0], axis.v[1], axis.v[2]), angle)
                           .getUpperLeftMatrix();
    return mat3x3(m.e);
}

// ---- Textures (rows 10 to 14 and 39) ----

// The binding the index names, or null: the index is compared as unsigned, so a negative one is
// out of range too.
const MaterialTexture* textureBinding(int32_t index, const ShaderEvalEnv* env)
{
    if (env == nullptr || env->textures == nullptr)
        return nullptr;
    // As unsigned, -1 becomes 4294967295, so one comparison refuses both negative indexes and
    // those past the end.
    if (static_cast<uint32_t>(index) >= env->textures->size())
        return nullptr;
    const MaterialTexture& t = (*env->textures)[static_cast<uint32_t>(index)];
    // A binding without a map counts as absent, so callers need only one null test before they
    // sample. The pointer refers into the env's list and must not outlive it.
    return t.map.nonNull() ? &t : nullptr;
}

VSLVec4 sample2DTextureVec3(int32_t index, const VSLVec2& uv, const ShaderEvalEnv* env)
{
    const MaterialTexture* t = textureBinding(index, env);
    if (t == nullptr)
        return vec4(0.f, 0.f, 0.f, 0.f);
    const Vec2f coords(uv.v[0], uv.v[1]);
    // Only a binding with a coordinate generator goes through lookupTransformed; the others are
    // read at uv itself.
    if (t->tex_coord_generator.isNull())
        return vec4(t->lookup(coords), 1.f);
    return vec4(t->lookupTransformed(coords), 1.f);
}

VSLVec4 sample2DTextureVec3ForST(int32_t index, const VSLVec2& st, const ShaderEvalEnv* env)
{
    const MaterialTexture* t = textureBinding(index, env);
    if (t == nullptr)
        return vec4(0.f, 0.f, 0.f, 0.f);
    // The generator is not consulted even if the binding has one: st goes straight to the lookup,
    // which is the difference from sample2DTextureVec3.
    return vec4(t->lookup(Vec2f(st.v[0], st.v[1])), 1.f);
}

// The handle would be a host address taken from shader text: nothing hands such addresses out,
// and reading at one would let a scene file read or crash the renderer.
VSLVec4 sampleMaterial2DTextureVec3ForST(int64_t, const VSLVec2&)
{
    return vec4(0.f, 0.f, 0.f, 0.f);
}

VSLVec2 getTexCoords(int32_t set, const ShaderEvalEnv* env)
{
    if (env == nullptr || env->uv_coord_evaluator == nullptr || env->hitinfo == nullptr)
        return vec2(0.f, 0.f);
    const Vec2f uv =
        env->uv_coord_evaluator->getTexCoords(*env->hitinfo, static_cast<uint32_t>(set));
    return vec2(uv.x, uv.y);
}

int32_t numShaderTextures(const ShaderEvalEnv* env)
{
    if (env == nullptr || env->textures == nullptr)
        return 0;
    // The count includes bindings whose map is null, which textureBinding refuses, so an index
    // below this number can still sample as zeros.
    return static_cast<int32_t>(env->textures->size());
}

// ---- Noise (rows 16 to 25 and 31 to 33) ----

float fbm3D(float x, float y, float z, int32_t octaves)
{
    // The fourth lane is 0 here and in the other plain noise calls, but 1 in the basis and Voronoi
    // ones. It is part of what the noise function receives, so keep each as it is.
    return fbm(Vec4f(x, y, z, 0.f), octaves);
}

float fbm2D(float x, float y, int32_t octaves)
{
    return fbm(x, y, octaves);
}

VSLVec4 fbm4Valued3D(float x, float y, float z, int32_t octaves)
{
    return vec4(fbm4Valued(Vec4f(x, y, z, 0.f), octaves));
}

VSLVec4 fbm4Valued2D(float x, float y, int32_t octaves)
{
    return vec4(fbm4Valued(x, y, octaves));
}

// Basis 1 ridged, 0 gradient, any other Voronoi.
float fbmOfBasis(int32_t basis, const VSLVec4& p, float H, float lacunarity, float octaves)
{
    // The fourth lane of p is replaced by 1, so whatever a shader's vec3 carries there cannot
    // influence the noise.
    const Vec4f point(p.v[0], p.v[1], p.v[2], 1.f);
    if (basis == 1)
        return fbmRidgedBasis(point, H, lacunarity, octaves);
    if (basis == 0)
        return fbmGradientBasis(point, H, lacunarity, octaves);
    // No basis number is refused: 2, 7 and -1 all end here.
    return fbmVoronoiBasis(point, H, lacunarity, octaves);
}

float multifractalOfBasis(int32_t basis, const VSLVec4& p, float H, float lacunarity, float octaves,
                          float offset)
{
    // The point and the basis numbers are treated as in fbmOfBasis; change both functions
    // together, or one number will select different noises in "fbm" and "multifractal".
    const Vec4f point(p.v[0], p.v[1], p.v[2], 1.f);
    if (basis == 1)
        return multifractalRidgedBasis(point, H, lacunarity, octaves, offset);
    if (basis == 0)
        return multifractalGradientBasis(point, H, lacunarity, octaves, offset);
    return multifractalVoronoiBasis(point, H, lacunarity, octaves, offset);
}

float noise3D(float x, float y, float z)
{
    return noise(Vec4f(x, y, z, 0.f));
}

float noise2D(float x, float y)
{
    return noise(x, y);
}

VSLVec4 noise4Valued3D(float x, float y, float z)
{
    return vec4(noise4Valued(Vec4f(x, y, z, 0.f)));
}

VSLVec4 noise4Valued2D(float x, float y)
{
    return vec4(noise4Valued(x, y));
}

VSLVec2 voronoi2D(const VSLVec2& p, float irregularity)
{
    Vec2f closest;
    float dist;
    // voronoi writes two results; the distance needs a place to go but is not passed on to the
    // shader.
    voronoi(Vec2f(p.v[0], p.v[1]), irregularity, closest, dist);
    return vec2(closest.x, closest.y);
}

VSLVec4 voronoi3D(const VSLVec4& p, float irregularity)
{
    Vec4f closest;
    float dist;
    voronoi3d(Vec4f(p.v[0], p.v[1], p.v[2], 1.f), irregularity, closest, dist);
    // The fourth lane is set to 1 rather than copied from closest, and the distance is dropped as
    // in voronoi2D.
    return vec4(closest.x[0], closest.x[1], closest.x[2], 1.f);
}

float gridNoise4D(float x, float y, float z, float w)
{
    return gridNoise(x, y, z, w);
}

// ---- The surface hit (rows 26 to 30, 34 and 35) ----

VSLVec4 normalWS(const ShaderEvalEnv* env)
{
    // This normal comes from the env's own pointer, while absCosines reads the one in
    // full_hitinfo, so whoever fills an env must set both for the built-ins to agree.
    if (env == nullptr || env->shading_normal == nullptr)
        return vec4(0.f, 0.f, 0.f, 0.f);
    return vec4(*env->shading_normal);
}

// The absolute cosines of the two directions with the hit's shading normal; false when a
// direction or the hit is missing.
bool absCosines(const ShaderEvalEnv* env, float& a, float& b)
{
    // On false, a and b stay unset, so callers must test the result before reading them.
    if (env == nullptr || env->invec == nullptr || env->outvec == nullptr ||
        env->full_hitinfo == nullptr)
        return false;
    const Vec4f& n = env->full_hitinfo->shading_normal;
    // The absolute value makes the side of the surface irrelevant: cosines of -0.25 and 0.75
    // become 0.25 and 0.75, from which minCosTheta returns 0.25 and maxCosTheta 0.75.
    a = std::fabs(dot4(*env->invec, n));
    b = std::fabs(dot4(n, *env->outvec));
    return true;
}

float minCosTheta(const ShaderEvalEnv* env)
{
    float a, b;
    if (!absCosines(env, a, b))
        return 0.f;
    // If either value is NaN the comparison is false and b is returned, as in maxCosTheta;
    // std::min(a, b) would return a instead.
    return a <= b ? a : b;
}

float maxCosTheta(const ShaderEvalEnv* env)
{
    float a, b;
    if (!absCosines(env, a, b))
        return 0.f;
    return b <= a ? a : b;
}

VSLVec4 posOS(const ShaderEvalEnv* env)
{
    if (env == nullptr || env->uv_coord_evaluator == nullptr || env->hitinfo == nullptr)
        return vec4(0.f, 0.f, 0.f, 1.f);
    Vec4f pos;
    float pos_error;
    Vec4f normal;
    // The evaluator delivers position, error and normal together; only the position is used.
    env->uv_coord_evaluator->getPosAndGeomNormal(*env->hitinfo, pos, pos_error, normal);
    const Vec4f& o = env->position_offset;
    // The offset is added in all four lanes, so the fourth keeps the value the evaluator gave it
    // only if the offset has 0 there.
    return vec4(pos.x[0] + o.x[0], pos.x[1] + o.x[1], pos.x[2] + o.x[2], pos.x[3] + o.x[3]);
}

VSLVec2 intrinsicCoords(const ShaderEvalEnv* env)
{
    if (env == nullptr || env->full_hitinfo == nullptr)
        return vec2(0.f, 0.f);
    const Vec2f& c = env->full_hitinfo->hitinfo.sub_elem_coords;
    return vec2(c.x, c.y);
}

int32_t objectId(const ShaderEvalEnv* env)
{
    if (env == nullptr || env->full_hitinfo == nullptr || env->full_hitinfo->object == nullptr)
        return 0;
    // The fallback 0 cannot be told from an object whose id is 0.
    return env->full_hitinfo->object->source_node_uid;
}

float meanCurvature(const ShaderEvalEnv* env)
{
    if (env == nullptr)
        return 0.f;
    // The object's own curvature takes precedence; the value stored in the env serves when there
    // is no hit record or the record names no object.
    if (env->full_hitinfo == nullptr || env->full_hitinfo->object == nullptr)
        return env->mean_curvature;
    return env->full_hitinfo->object->getMeanCurvature(env->full_hitinfo->hitinfo);
}

// ---- Sampling (rows 36 to 38): the host has no sample sequence for shaders ----

float quasiRand(int32_t, int32_t, const ShaderEvalEnv*)
{
    // The arguments are ignored, so on the host every call gives the same value and a shader that
    // averages samples sees no variation.
    return 0.f;
}

float getSample(int32_t, const ShaderEvalEnv*)
{
    return 0.f;
}

VSLVec2 getSamplePair(int32_t, const ShaderEvalEnv*)
{
    return vec2(0.f, 0.f);
}

// ---- The sun and the camera (rows 40 to 44): the world of the thread's pass, at time 0 ----

// The camera of the current world, or null; also null without a hit, as the fallbacks ask.
const Camera* currentCamera(const ShaderEvalEnv* env)
{
    // The env is only tested here. The camera comes from getCurrentWorld, so the result depends on
    // which world is current when the built-in runs.
    if (env == nullptr || env->full_hitinfo == nullptr)
        return nullptr;
    const World* world = getCurrentWorld();
    if (world == nullptr)
        return nullptr;
    // This is a borrowed pointer, and null if the world has no camera, which is why each caller
    // tests the result and not just the env.
    return world->camera.getPointer();
}

VSLVec4 sunDir(const ShaderEvalEnv* env)
{
    if (env == nullptr || env->full_hitinfo == nullptr)
        return vec4(0.f, 0.f, 0.f, 1.f);
    const World* world = getCurrentWorld();
    // Without a hit or a current world the first three components are all zero, so a shader cannot
    // count on a direction of unit length.
    if (world == nullptr)
        return vec4(0.f, 0.f, 0.f, 1.f);
    return vec4(world->sun_dir);
}

VSLVec4 camPos(const ShaderEvalEnv* env)
{
    const Camera* camera = currentCamera(env);
    if (camera == nullptr)
        return vec4(0.f, 0.f, 0.f, 1.f);
    return vec4(camera->getPos(0.0));
}

VSLVec4 camForwardsDir(const ShaderEvalEnv* env)
{
    const Camera* camera = currentCamera(env);
    if (camera == nullptr)
        return vec4(0.f, 1.f, 0.f, 0.f);
    // The fallbacks of the three camera directions form one frame: right is x, forwards is y and
    // up is z.
    return vec4(camera->getForwardsDir(0.0));
}

VSLVec4 camUpDir(const ShaderEvalEnv* env)
{
    const Camera* camera = currentCamera(env);
    if (camera == nullptr)
        return vec4(0.f, 0.f, 1.f, 0.f);
    // The camera's z axis is turned into world space; the fallback is the same axis unturned. The
    // 0 in the fourth lane marks a direction, which a camera's position must not shift.
    return vec4(camera->getTransformPath().vecToWorld(Vec4f(0.f, 0.f, 1.f, 0.f), 0.0));
}

VSLVec4 camRightDir(const ShaderEvalEnv* env)
{
    const Camera* camera = currentCamera(env);
    if (camera == nullptr)
        return vec4(1.f, 0.f, 0.f, 0.f);
    // As in camUpDir, but with the x axis.
    return vec4(camera->getTransformPath().vecToWorld(Vec4f(1.f, 0.f, 0.f, 0.f), 0.0));
}

// ---- Scalar maths (rows 45 to 54), single precision ----

float tanOf(float x)
{
    // std::tan is overloaded, and decltype(&f) in VSL_ROW needs a name with a single meaning, so
    // each maths function gets a wrapper of its own.
    return std::tan(x);
}

float asinOf(float x)
{
    return std::asin(x);
}

float acosOf(float x)
{
    // Like asin, this gives NaN outside -1 to 1 and nothing is clamped, so a dot product that
    // rounds to just above 1 yields NaN.
    return std::acos(x);
}

float atanOf(float x)
{
    return std::atan(x);
}

float atan2Of(float y, float x)
{
    // y comes first, and the signs of both select the quadrant: (1, -1) gives about 2.356, where
    // atan(-1) gives about -0.785.
    return std::atan2(y, x);
}

uint32_t bitsOf(float x)
{
    uint32_t bits;
    // Copying the bytes is the defined way to read a float's bits; a pointer cast would break the
    // aliasing rules. 1.0f gives 0x3F800000.
    std::memcpy(&bits, &x, 4);
    return bits;
}

// 2^(b log2 a) with log2 read from a's bit pattern and two quadratic corrections.
float fastPow(float a, float b)
{
    // Read as an integer and scaled by 2^-23, the pattern is the biased exponent plus the mantissa
    // fraction, so subtracting 127 gives a rough log2: 8 gives exactly 3, and 3 gives 1.5 where
    // the true value is about 1.585.
    const float l =
        static_cast<float>(static_cast<int32_t>(bitsOf(a))) * 1.1920928955078125e-7f - 127.f;
    const float f = l - std::floor(l);
    // The parabola is zero at f = 0, which leaves powers of two exact. For a = 3, f is 0.5 and the
    // correction adds about 0.0867, giving 1.5867 before the multiplication by b.
    const float t = ((f - f * f) * 0.346607f + l) * b;
    const float g = t - std::floor(t);
    // The inverse step: the bias goes back on and 2^23 moves the sum into the exponent and
    // mantissa bits. For a = 4 and b = 0.5, l is 2, t is 1 and u is 128 * 2^23, the pattern of
    // 2.0. With b = 0 the result is exactly 1.
    const float u = (t + 127.f + (g - g * g) * -0.33971f) * 8388608.f;
    // Truncation as the processor does it: out of range and NaN give 0x80000000.
    const int32_t bits = _mm_cvttss_si32(_mm_set_ss(u));
    // The pattern 0x80000000 reads back as -0, so an exponent too large for the conversion comes
    // out as zero, not infinity.
    float r;
    std::memcpy(&r, &bits, 4);
    return r;
}

// A non-negative remainder for negative dividends.
float modFloat(float x, float y)
{
    if (x < 0.f)
    {
        const float r = std::fmod(-x, y);
        const float d = y - r;
        // For a positive y the result stays below y: (-1, 4) gives 3, while (-4, 4) would give 4
        // and becomes 0. The comparison also catches rounding, as with (-1e-10, 1), where 1 -
        // 1e-10 is 1 in single precision. A zero y gives NaN.
        return d == y ? 0.f : d;
    }
    return std::fmod(x, y);
}

// The remainder of both as unsigned 32-bit integers; 0 for a zero divisor, which has no
// remainder (and would stop the process with SIGFPE, also while a scene folds constants).
int32_t modInt(int32_t a, int32_t b)
{
    const uint32_t d = static_cast<uint32_t>(b);
    if (d == 0)
        return 0;
    // Negative operands wrap first, so the result differs from modFloat: (-1, 10) is 4294967295 %
    // 10 = 5, where modFloat gives 9.
    return static_cast<int32_t>(static_cast<uint32_t>(a) % d);
}

bool isFiniteOf(float x)
{
    // An exponent field of all ones marks infinities and NaNs, so one test on the bits excludes
    // both.
    return ((bitsOf(x) >> 23) & 0xFFu) != 0xFFu;
}

bool isNANOf(float x)
{
    // NaN is the only value unequal to itself. This relies on IEEE comparison, so a build option
    // that assumes there are no NaNs may turn it into a constant; the bit test in isFiniteOf does
    // not depend on that.
    return x != x;
}

// The calling forms follow from the C++ signature, but args and result are written by hand and
// nothing here compares the two. They must agree in number, order and kind; Vec3, Vec4 and Mat2x2
// all go with VSLVec4, so the compiler cannot tell them apart.
template <class Sig, Sig F>
VSLBuiltInRow row(const char* name, std::vector<VSLType> args, VSLType result)
{
    typedef VSLBuiltInForms::BuiltInForms<Sig, F> Forms;
    return VSLBuiltInRow{name, std::move(args), result, Forms::native(), &Forms::twin};
}

// The result type stands before the argument types because the variadic part must come last. It is
// written bare, as the macro adds VSLType:: to it, while the arguments need their T:: prefix.
#define VSL_ROW(f, name, result, ...) row<decltype(&f), &f>(name, {__VA_ARGS__}, VSLType::result)

std::vector<VSLBuiltInRow> makeRows()
{
    using T = VSLType;
    // The section headings above count these rows from 1, so a row put in the middle shifts their
    // numbers. getTexCoords stands under two names, and a change to it affects both.
    std::vector<VSLBuiltInRow> rows = {
        VSL_ROW(printFloat, "print", Float, T::Float),
        VSL_ROW(printInt, "print", Int, T::Int),
        VSL_ROW(printBool, "print", Bool, T::Bool),
        VSL_ROW(printVec2, "print", Vec2, T::Vec2),
        VSL_ROW(printVec3, "print", Vec3, T::Vec3),
        VSL_ROW(printVec4, "print", Vec4, T::Vec4),
        VSL_ROW(printMat2x2, "print", Mat2x2, T::Mat2x2),
        VSL_ROW(printMat3x3, "print", Mat3x3, T::Mat3x3),
        VSL_ROW(inverse, "inverse", Mat3x3, T::Mat3x3),
        VSL_ROW(sample2DTextureVec3, "sample2DTextureVec3", Vec3, T::Int, T::Vec2, T::Env),
        VSL_ROW(sample2DTextureVec3ForST, "sample2DTextureVec3ForST", Vec3, T::Int, T::Vec2,
                T::Env),
        VSL_ROW(sampleMaterial2DTextureVec3ForST, "sampleMaterial2DTextureVec3ForST", Vec3,
                T::Int64, T::Vec2),
        VSL_ROW(getTexCoords, "getTexCoords", Vec2, T::Int, T::Env),
        VSL_ROW(getTexCoords, "getUVCoords", Vec2, T::Int, T::Env),
        VSL_ROW(rotationMatrix, "rotationMatrix", Mat3x3, T::Vec3, T::Float),
        VSL_ROW(fbm3D, "fbm", Float, T::Float, T::Float, T::Float, T::Int),
        VSL_ROW(fbm2D, "fbm", Float, T::Float, T::Float, T::Int),
        VSL_ROW(fbm4Valued3D, "fbm4Valued", Vec4, T::Float, T::Float, T::Float, T::Int),
        VSL_ROW(fbm4Valued2D, "fbm4Valued", Vec4, T::Float, T::Float, T::Int),
        VSL_ROW(fbmOfBasis, "fbm", Float, T::Int, T::Vec3, T::Float, T::Float, T::Float),
        VSL_ROW(multifractalOfBasis, "multifractal", Float, T::Int, T::Vec3, T::Float, T::Float,
                T::Float, T::Float),
        VSL_ROW(noise3D, "noise", Float, T::Float, T::Float, T::Float),
        VSL_ROW(noise2D, "noise", Float, T::Float, T::Float),
        VSL_ROW(noise4Valued3D, "noise4Valued", Vec4, T::Float, T::Float, T::Float),
        VSL_ROW(noise4Valued2D, "noise4Valued", Vec4, T::Float, T::Float),
        VSL_ROW(normalWS, "normalWS", Vec3, T::Env),
        VSL_ROW(minCosTheta, "minCosTheta", Float, T::Env),
        VSL_ROW(maxCosTheta, "maxCosTheta", Float, T::Env),
        VSL_ROW(posOS, "posOS", Vec3, T::Env),
        VSL_ROW(intrinsicCoords, "intrinsicCoords", Vec2, T::Env),
        VSL_ROW(voronoi2D, "voronoi", Vec2, T::Vec2, T::Float),
        VSL_ROW(voronoi3D, "voronoi3d", Vec3, T::Vec3, T::Float),
        VSL_ROW(gridNoise4D, "gridNoise", Float, T::Float, T::Float, T::Float, T::Float),
        VSL_ROW(objectId, "objectId", Int, T::Env),
        VSL_ROW(meanCurvature, "meanCurvature", Float, T::Env),
        VSL_ROW(quasiRand, "quasiRand", Float, T::Int, T::Int, T::Env),
        VSL_ROW(getSample, "getSample", Float, T::Int, T::Env),
        VSL_ROW(getSamplePair, "getSamplePair", Vec2, T::Int, T::Env),
        VSL_ROW(numShaderTextures, "numShaderTextures", Int, T::Env),
        VSL_ROW(sunDir, "sunDir", Vec3, T::Env),
        VSL_ROW(camPos, "camPos", Vec3, T::Env),
        VSL_ROW(camForwardsDir, "camForwardsDir", Vec3, T::Env),
        VSL_ROW(camUpDir, "camUpDir", Vec3, T::Env),
        VSL_ROW(camRightDir, "camRightDir", Vec3, T::Env),
        VSL_ROW(tanOf, "tan", Float, T::Float),
        VSL_ROW(asinOf, "asin", Float, T::Float),
        VSL_ROW(acosOf, "acos", Float, T::Float),
        VSL_ROW(atanOf, "atan", Float, T::Float),
        VSL_ROW(atan2Of, "atan2", Float, T::Float, T::Float),
        VSL_ROW(fastPow, "fastPow", Float, T::Float, T::Float),
        VSL_ROW(modFloat, "mod", Float, T::Float, T::Float),
        VSL_ROW(modInt, "mod", Int, T::Int, T::Int),
        VSL_ROW(isFiniteOf, "isFinite", Bool, T::Float),
        VSL_ROW(isNANOf, "isNAN", Bool, T::Float),
    };
    return rows;
}

#undef VSL_ROW

} // namespace

const std::vector<VSLBuiltInRow>& vslBuiltInRows()
{
    // The initialiser runs once, even if several threads make the first call together, and the
    // rows then stay in place until the program ends, so callers may keep references to them.
    static const std::vector<VSLBuiltInRow> rows = makeRows();
    return rows;
}
