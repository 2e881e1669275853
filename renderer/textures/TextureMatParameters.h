/*
 * Evaluates material parameters from texture maps on the CPU and packs them for the GPU. To
 * evaluate, a parameter fetches the UVs of the set its texture names, from the hit record or a UV
 * evaluator, sends them through its generator and reads the map at the result; the exponent and
 * spectrum forms then convert what was read. For the GPU, getGPUData appends the texture to the
 * list in the context and returns a record holding its index. The displacement form also supplies
 * derivatives by the chain rule and an error test that compares a polygon's interpolated corner
 * displacements with the map.
 */
#pragma once

#include "renderer/base/UVCoordEvaluator.h"
#include "renderer/textures/MatParameter.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/spectra/Smits.h"
#include "renderer/textures/TexCoordGenerators.h"
#include "renderer/base/FullHitInfo.h"
#include "renderer/base/ObjectSurface.h"
#include "foundation/Exception.h"
#include "foundation/Matrix2f.h"

#include <algorithm>
#include <cmath>
#include <vector>

// The texture members of the parameter families. Each holds its own copy of the generator and
// of the MaterialTexture, whose tables the constructor builds; the generator reference inside
// the texture is not used for evaluation.

namespace TextureMatParameterDetail
{

// Set 0 comes from the hit record without asking the geometry.
inline Vec2f hitTexCoords(const FullHitInfo& hit, unsigned int uv_set_index)
{
    // For set 0 hit.surface is not touched; the other sets need a valid surface in the record.
    if (uv_set_index == 0)
        return hit.uv_0;
    return hit.surface->getTexCoords(hit.hitinfo, uv_set_index);
}

// Appends a copy of the texture to the GPU texture list and answers its index there.
inline int32_t appendTexture(GPUDataContext& context, const MaterialTexture& texture)
{
    // Taken before the push, so it names the new element: a list of 3 gives index 3 and grows to
    // 4. Nothing looks for an equal texture already there, so a second call for the same parameter
    // appends another copy under a new index.
    const int32_t index = (int32_t)context.textures->size();
    context.textures->push_back(texture);
    return index;
}

inline MaterialTexture withTables(const MaterialTexture& texture)
{
    // The argument is const, so the tables are built on a copy. Returning that copy lets the
    // constructors call this in their initialiser lists, and the texture member has its tables
    // from the start.
    MaterialTexture copy(texture);
    copy.buildTables();
    return copy;
}

} // namespace TextureMatParameterDetail

// Declared without a body: only the specialisation for UVTexCoordGenerator can be instantiated,
// and another generator fails at compile time.
template <class Generator> class TextureDisplaceMatParameter;

template <>
class TextureDisplaceMatParameter<UVTexCoordGenerator> final : public DisplaceMatParameter
{
public:
    TextureDisplaceMatParameter(const MaterialTexture& texture_,
                                const UVTexCoordGenerator& generator_, unsigned int channel_)
        : DisplaceMatParameter(1), generator(generator_),
          texture(TextureMatParameterDetail::withTables(texture_)), channel(channel_)
    {
    }

    float evaluate(const DisplaceEvalContext& context) const override
    {
        const Vec2f uv =
            context.uv_coord_evaluator->getTexCoords(*context.hitinfo, texture.uv_set_index);
        return texture.lookupChannel(generator.getTexCoords(uv), channel);
    }

    // Derivatives come from the map's first channel whatever the channel read by evaluate.
    void evaluateDerivs(const DisplaceEvalContext& context, float& d_dalpha,
                        float& d_dbeta) const override
    {
        // As the sums below use it, J holds du/dalpha, du/dbeta, dv/dalpha and dv/dbeta in e[0] to
        // e[3]. The same call returns the UVs, so no separate getTexCoords query is needed.
        Matrix2f J;
        const Vec2f uv = context.uv_coord_evaluator->getTexCoordPartialDerivs(
            *context.hitinfo, texture.uv_set_index, J);
        float Fu, Fv;
        uvDerivs(uv, Fu, Fv);
        // Chain rule, taking J by columns. With du/dalpha = 2, dv/dalpha = 0.5, Fu = 3 and Fv = 4,
        // the alpha derivative is 2 * 3 + 0.5 * 4 = 8.
        d_dalpha = J.e[0] * Fu + J.e[2] * Fv;
        d_dbeta = J.e[1] * Fu + J.e[3] * Fv;
    }

    // Derivatives with respect to the texture coordinates of the parameter's UV set.
    virtual void evaluateUVDerivs(const DisplaceEvalContext& context, float& d_du,
                                  float& d_dv) const
    {
        const Vec2f uv =
            context.uv_coord_evaluator->getTexCoords(*context.hitinfo, texture.uv_set_index);
        uvDerivs(uv, d_du, d_dv);
    }

    bool exceedsErrorThreshold(const DUErrorQuery& query) const override;

    // Reported as varying whatever the map holds, even a single colour, so the 0 from
    // getConstantValue says nothing about the texels.
    bool isZero() const override { return false; }
    bool isConstant() const override { return false; }
    float getConstantValue() const override { return 0.f; }
    GPUDisplaceParamData getGPUData(GPUDataContext& context) const override
    {
        GPUDisplaceParamData d;
        d.texture_index = TextureMatParameterDetail::appendTexture(context, texture);
        d.channel = (int32_t)channel;
        return d;
    }

    UVTexCoordGenerator generator;
    MaterialTexture texture;
    unsigned int channel;

private:
    // Gradient of the map with respect to the UVs before the generator. As st = M uv + t, the
    // gradient F in st is multiplied by the transpose of M; the translation only moves the point
    // where F is read. A matrix of (4, 0, 0, 1) gives Fu = 4 * F.x and Fv = F.y.
    void uvDerivs(const Vec2f& uv, float& Fu, float& Fv) const
    {
        const Vec2f F = texture.lookupDerivs(generator.getTexCoords(uv));
        const float* m = generator.matrix.e;
        Fu = m[0] * F.x + m[2] * F.y;
        Fv = m[1] * F.x + m[3] * F.y;
    }
};

// Steps over the polygon on a grid whose density follows its extent in texels, and answers true at
// the first sample where the map and the interpolated corner displacements differ by the threshold
// or more. The class is a full specialisation, so this is an ordinary member function: it takes no
// template prefix, and it must be inline to be defined in a header.
inline bool TextureDisplaceMatParameter<UVTexCoordGenerator>::exceedsErrorThreshold(
    const DUErrorQuery& query) const
{
    // Any count other than 3 is handled as a quad, so the query must then supply four corners.
    const int n = query.num_corners == 3 ? 3 : 4;
    const unsigned int s = texture.uv_set_index;
    // A set the polygon does not carry reads as (0, 0) at every corner, as on a mesh: no extent.
    if (query.num_uv_sets <= 0 || s >= (unsigned int)query.num_uv_sets)
        return false;
    Vec2f p[4];
    for (int k = 0; k < n; ++k)
    {
        // The UVs lie set after set, num_corners entries each: corner 2 of set 1 on a quad is
        // entry 6. The generator is affine and the weights below sum to 1, so interpolating mapped
        // corners equals mapping interpolated UVs, and it need run only once per corner.
        p[k] = generator.getTexCoords(query.corner_uvs[s * (unsigned int)query.num_corners + k]);
        // Corrupt coordinates would make every sample NaN: nothing can be learnt by refining.
        if (!std::isfinite(p[k].x) || !std::isfinite(p[k].y))
            return false;
    }

    const float W = (float)texture.map->width();
    const float H = (float)texture.map->height();
    float E;
    if (n == 3)
    {
        // A triangle is measured by its bounding box, each axis in its own texels. On a 512 x 256
        // map, a box of 0.01 by 0.01 measures 5.12 by 2.56 texels, so E is 5.12.
        const float min_x = std::min({p[0].x, p[1].x, p[2].x});
        const float max_x = std::max({p[0].x, p[1].x, p[2].x});
        const float min_y = std::min({p[0].y, p[1].y, p[2].y});
        const float max_y = std::max({p[0].y, p[1].y, p[2].y});
        E = std::max(W * (max_x - min_x), H * (max_y - min_y));
    }
    else
    {
        // A quad is measured by the longest distance between two of its corners, diagonals
        // included, scaled by the larger map side. A square of side 0.01 on a 512 x 256 map gives
        // 0.01414 * 512, about 7.2.
        float D2 = 0.f;
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
            {
                const float dx = p[i].x - p[j].x, dy = p[i].y - p[j].y;
                D2 = std::max(D2, dx * dx + dy * dy);
            }
        E = std::max(W, H) * std::sqrt(D2);
    }
    // The negated form also stops a NaN extent. Past this point E is above 1, so N is at least 1.
    if (!(E > 1.f))
        return false;

    // Held below 101 before truncation, so a huge extent cannot overflow the conversion; the
    // step count is at most 100 either way.
    const int N = (int)std::min(E, 101.f);
    // The step count is also limited by the map's larger side, which matters when a polygon spans
    // many repeats. E = 1.5 gives N = 1 and S = 2; E = 300 gives N = 101, then S = 64 on a 64 x 64
    // map and S = 100 on a 512 x 512 one.
    const int max_wh = (int)std::max(texture.map->width(), texture.map->height());
    const int S = N < 2 ? 2 : std::min(std::min(N, max_wh), 100);
    if (S <= 0)
        return false;

    const float* d = query.corner_displacements;
    const float inv_S = 1.f / (float)S;
    if (n == 3)
    {
        for (int i = 0; i < S; ++i)
            for (int j = 0; i + j < S; ++j)
            {
                const float w1 = (float)i * inv_S, w2 = (float)j * inv_S;
                const float w0 = 1.f - w1 - w2;
                // The displacement and the texture coordinates must use the same weights, so that
                // both belong to the same point of the triangle.
                const float disp = w0 * d[0] + w1 * d[1] + w2 * d[2];
                const Vec2f q(w0 * p[0].x + w1 * p[1].x + w2 * p[2].x,
                              w0 * p[0].y + w1 * p[1].y + w2 * p[2].y);
                // A NaN from either side compares false and does not trigger refinement. The
                // channel is the one evaluate reads.
                if (std::fabs(disp - texture.lookupChannel(q, channel)) >= query.error_threshold)
                    return true;
            }
    }
    else
    {
        for (int i = 0; i <= S; ++i)
            for (int j = 0; j <= S; ++j)
            {
                const float u = (float)i * inv_S, v = (float)j * inv_S;
                // Bilinear weights for corners in order around the quad: (0, 0), (1, 0), (1, 1),
                // (0, 1) in (u, v). Exchanging w2 and w3 would pair the samples with a twisted
                // quad. At u = 0.5, v = 0.25 they are 0.375, 0.375, 0.125 and 0.125.
                const float w0 = (1.f - u) * (1.f - v), w1 = u * (1.f - v), w2 = u * v,
                            w3 = (1.f - u) * v;
                const float disp = w0 * d[0] + w1 * d[1] + w2 * d[2] + w3 * d[3];
                const Vec2f q(w0 * p[0].x + w1 * p[1].x + w2 * p[2].x + w3 * p[3].x,
                              w0 * p[0].y + w1 * p[1].y + w2 * p[2].y + w3 * p[3].y);
                if (std::fabs(disp - texture.lookupChannel(q, channel)) >= query.error_threshold)
                    return true;
            }
    }
    return false;
}

template <class Generator> class TextureScalarMatParameter;

template <>
class TextureScalarMatParameter<UVTexCoordGenerator> final : public ScalarMatParameter
{
public:
    TextureScalarMatParameter(const MaterialTexture& texture_,
                              const UVTexCoordGenerator& generator_)
        : ScalarMatParameter(1), generator(generator_),
          texture(TextureMatParameterDetail::withTables(texture_))
    {
    }

    float evaluate(ThreadContext& thread_context, const FullHitInfo& hit) const override
    {
        (void)thread_context;
        const Vec2f uv = TextureMatParameterDetail::hitTexCoords(hit, texture.uv_set_index);
        // The channel is fixed at 0, unlike the displacement parameter, which is given one.
        return texture.lookupChannel(generator.getTexCoords(uv), 0);
    }
    bool isZero() const override { return false; }
    bool isConstant() const override { return false; }
    float getConstantValue() const override { return 0.f; }
    GPUScalarParamData getGPUData(GPUDataContext& context) const override
    {
        GPUScalarParamData d;
        d.texture_index = TextureMatParameterDetail::appendTexture(context, texture);
        return d;
    }

    UVTexCoordGenerator generator;
    MaterialTexture texture;
};

// A texture of exponents n read as (2 / (n + 2))^(1/6); negative exponents count as 0.
template <class Generator> class ExponentTextureScalarMatParameter;

template <>
class ExponentTextureScalarMatParameter<UVTexCoordGenerator> final : public ScalarMatParameter
{
public:
    ExponentTextureScalarMatParameter(const MaterialTexture& texture_,
                                      const UVTexCoordGenerator& generator_)
        : ScalarMatParameter(2), generator(generator_),
          texture(TextureMatParameterDetail::withTables(texture_))
    {
    }

    float evaluate(ThreadContext& thread_context, const FullHitInfo& hit) const override
    {
        (void)thread_context;
        const Vec2f uv = TextureMatParameterDetail::hitTexCoords(hit, texture.uv_set_index);
        const float t = texture.lookupChannel(generator.getTexCoords(uv), 0);
        // The comparison is false for NaN, which therefore also counts as 0. The denominator is
        // then at least 2 and the result at most 1.
        const float t_pos = t > 0.f ? t : 0.f;
        // An exponent of 0 gives 1; an exponent of 126 gives (2 / 128)^(1/6) = 0.5.
        return std::pow(2.f / (t_pos + 2.f), 1.f / 6.f);
    }
    bool isZero() const override { return false; }
    bool isConstant() const override { return false; }
    float getConstantValue() const override { return 0.f; }
    GPUScalarParamData getGPUData(GPUDataContext& context) const override
    {
        GPUScalarParamData d;
        d.texture_index = TextureMatParameterDetail::appendTexture(context, texture);
        // The appended texture still holds raw exponents. This field sets the record apart from
        // the one TextureScalarMatParameter fills.
        d.exponent_mode = 1;
        return d;
    }

    UVTexCoordGenerator generator;
    MaterialTexture texture;
};

// The texture's RGB upsampled at the path's wavelengths. With the spherical generator the hit's
// coordinates are an angle pair (phi, theta).
template <class Generator> class TextureSpectrumMatParameter final : public SpectrumMatParameter
{
public:
    TextureSpectrumMatParameter(const MaterialTexture& texture_, const Generator& generator_)
        : SpectrumMatParameter(1, false),
          texture(TextureMatParameterDetail::withTables(texture_)), generator(generator_)
    {
    }

    void evaluate(ThreadContext& thread_context, const FullHitInfo& hit, const Vec4f& invec,
                  const Vec4f& outvec, const SpectralVector& wavelengths,
                  SpectralVector& out) const override
    {
        (void)thread_context;
        (void)invec;
        (void)outvec;
        const Vec2f uv = TextureMatParameterDetail::hitTexCoords(hit, texture.uv_set_index);
        // The lookup yields one RGB colour for the hit; the wavelengths matter only in the
        // conversion, so one texture read serves them all.
        smitsRGBToSpectrum(texture.lookup(generator.getTexCoords(uv)), wavelengths, out);
    }
    bool isZero() const override { return false; }
    // A texture has no single luminance; the callers ask it of constant parameters only.
    float luminance() const override { return 0.f; }
    GPUSpectrumParamData getGPUData(GPUDataContext& context) const override
    {
        GPUSpectrumParamData d;
        d.texture_index = TextureMatParameterDetail::appendTexture(context, texture);
        return d;
    }

    MaterialTexture texture;
    Generator generator;
};

template <class Generator> class TextureVec3MatParameter;

// The texture's colour unchanged; turning it into a direction is the caller's task.
template <>
class TextureVec3MatParameter<UVTexCoordGenerator> final : public Vec3MatParameter
{
public:
    TextureVec3MatParameter(const MaterialTexture& texture_, const UVTexCoordGenerator& generator_)
        : Vec3MatParameter(0), generator(generator_),
          texture(TextureMatParameterDetail::withTables(texture_))
    {
    }

    // The view directions are never read, so null pointers are accepted for both. The UVs come
    // from the evaluator, not from a FullHitInfo.
    Vec4f evaluate(ThreadContext& thread_context, const HitInfo& hitinfo,
                   const UVCoordEvaluator& uv_coord_evaluator, const Vec4f& pos,
                   const Vec4f* invec, const Vec4f* outvec) const override
    {
        (void)thread_context;
        (void)pos;
        (void)invec;
        (void)outvec;
        const Vec2f uv = uv_coord_evaluator.getTexCoords(hitinfo, texture.uv_set_index);
        const Colour3f col = texture.lookup(generator.getTexCoords(uv));
        return Vec4f(col.r, col.g, col.b, 0.f);
    }
    GPUVec3ParamData getGPUData(GPUDataContext& context) const override
    {
        GPUVec3ParamData d;
        d.texture_index = TextureMatParameterDetail::appendTexture(context, texture);
        return d;
    }
    // The GPU reads a texture normal map from its record (evalBasicNormalMappedNormal): there
    // is no code of its own.
    void emitOpenCLCode(const ParamCodeArgs&, const std::string&, const std::string&,
                        std::vector<RefPtr<Sorrel::SourceBuffer>>&) const override
    {
        throw Vestra::Exception("TextureVec3MatParameter");
    }

    UVTexCoordGenerator generator;
    MaterialTexture texture;
};
