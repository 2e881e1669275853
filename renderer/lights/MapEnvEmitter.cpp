/*
 * Lights the scene from an image wrapped around it and steers samples towards its bright parts.
 * The constructor checks the texture and takes over its rotation into map space; prepare then
 * brings the image to tile size, turns texels into importances and builds the grid and the
 * whole-map distribution from them. It must run before sampleDirection, or evaluate with
 * densities, since both rely on the grid. Both work with the grid in map space and get their light
 * through radiance. The two task classes do the per-row work of prepare on a shared
 * MapEnvPreparation.
 */
#include "renderer/lights/MapEnvEmitter.h"

#include "foundation/Exception.h"
#include "foundation/PrintOutput.h"
#include "foundation/TaskManager.h"
#include "foundation/Timer.h"
#include "graphics/ImageMap.h"
#include "renderer/base/FastTrig.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/Smits.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
const float kPi = 3.14159265f;
const float kInvPi = 0.318309886f;
const float kInvTwoPi = 0.159154943f;

inline Vec4f toMap(const Matrix4f& world_to_map, const Vec4f& v)
{
    return Vec4f(world_to_map.mulVector(v.v));
}

// acos(m.z) in effect, but accurate near the poles, where a unit float direction carries its
// angle in x and y and the density's 1 / sin(theta) magnifies any error.
inline float polarAngle(const Vec4f& m)
{
    return fastAtan2(std::sqrt(m[0] * m[0] + m[1] * m[1]), m[2]);
}

// Integer maps become linear float RGB before they are resized: the image's own gamma is
// removed from each of the first three channels, or from the grey channel into all three.
RefPtr<Map2D> toLinearFloatRGB(const ImageMapUInt8& map)
{
    const uint32_t w = map.width(), h = map.height(), channels = map.channelCount();
    RefPtr<ImageMapFloat> out(new ImageMapFloat(w, h, 3));
    out->setGamma(1.0f);
    // One power per possible byte value instead of one per channel of every texel. With gamma 2.2,
    // byte 128 becomes 0.22, while 0 and 255 become 0 and 1.
    float table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = std::pow(static_cast<float>(i) / 255.0f, map.gamma());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            const unsigned char* src = map.getPixel(x, y);
            float* dst = out->getPixel(x, y);
            if (channels >= 3)
                for (int c = 0; c < 3; ++c)
                    dst[c] = table[src[c]];
            else
                dst[0] = dst[1] = dst[2] = table[src[0]];
        }
    return RefPtr<Map2D>(out);
}
} // namespace

MapEnvEmitter::MapEnvEmitter(const RefPtr<Spectrum>& base_emission_,
                             const MaterialTexture& texture_, int32_t layer_index_)
    : texture(texture_), base_emission(base_emission_), layer_index(layer_index_)
{
    if (texture.map.isNull() || texture.map->width() == 0 || texture.map->height() == 0)
        throw Vestra::Exception("The environment map has no pixels.");
    const SphericalTexCoordGenerator* spherical =
        dynamic_cast<const SphericalTexCoordGenerator*>(texture.tex_coord_generator.getPointer());
    // The cast yields null for another generator type, and also when the texture has no generator.
    if (!spherical)
        throw Vestra::Exception(
            "The environment map needs spherical texture coordinate generation.");
    generator = new SphericalTexCoordGenerator(*spherical);
    // Zero translation leaves a pure rotation, which sampleDirection relies on when it inverts the
    // matrix by its transpose.
    world_to_map = Matrix4f(generator->rotation, Vec3f(0.0f, 0.0f, 0.0f));
    texture.buildTables();
}

MapEnvEmitter::~MapEnvEmitter() {}

void MapEnvEmitter::prepare(PrintOutput& log, TaskManager& tasks)
{
    const Timer timer;
    log.print("Processing Environment Map...");

    const uint64_t w0 = texture.map->width(), h0 = texture.map->height();
    // Rounds up in 64 bits, so that the addition cannot wrap: 1000 x 500 becomes 1008 x 504, while
    // 1024 x 512 stays and skips the resize.
    const uint64_t w = (w0 + 15) / 16 * 16, h = (h0 + 7) / 8 * 8;
    // resizeFiltered is given int sizes, so larger ones must be refused before the casts.
    if (w > static_cast<uint64_t>(std::numeric_limits<int>::max()) ||
        h > static_cast<uint64_t>(std::numeric_limits<int>::max()))
        throw Vestra::Exception("The environment map is too large.");
    if (w != w0 || h != h0)
    {
        RefPtr<Map2D> source = texture.map;
        float gamma = texture.gamma;
        if (const ImageMapUInt8* bytes = dynamic_cast<const ImageMapUInt8*>(source.getPointer()))
        {
            source = toLinearFloatRGB(*bytes);
            // The converted values are linear already; removing the gamma again would darken a
            // resized map against one that needed no resizing.
            gamma = 1.0f;
        }
        const RefPtr<Map2D> resized =
            source->resizeFiltered(static_cast<int>(w), static_cast<int>(h), tasks);
        MaterialTexture rebuilt(resized, texture.tex_coord_generator, texture.a, texture.b,
                                texture.c, gamma, texture.uv_set_index);
        // The tables built in the constructor belong to the old map, so the resized one needs its
        // own before texels are looked up.
        rebuilt.buildTables();
        texture = rebuilt;
    }

    Array2D<float> importance(w, h), density(w, h);
    MapEnvPreparation preparation{&texture, &importance, w, h, &density};
    tasks.runParallelForTasks<CreateGridImportances>(preparation, 0, h);
    grid.build(tasks, importance);
    // Importances must be complete for the whole map by now, as a density row also reads the row
    // below, which may belong to another task.
    tasks.runParallelForTasks<CreateProbDensitiesOld>(preparation, 0, h);
    whole_map_distribution.build(density, tasks);

    log.print("Done.  Elapsed: " + timer.elapsedStringNPlaces(3));
}

inline void MapEnvEmitter::radiance(const Vec2f& tex_coords, const SpectralVector& wavelengths,
                                    SpectralVector& out) const
{
    // The texel's RGB becomes a spectrum at the given wavelengths, which then scales the base
    // emission wavelength by wavelength.
    const Colour3f rgb = texture.lookup(tex_coords);
    SpectralVector base, s;
    base_emission->evaluateVector(wavelengths, base);
    smitsRGBToSpectrum(rgb, wavelengths, s);
    out = base * s;
}

void MapEnvEmitter::evaluate(ThreadContext&, const Vec4f& dir, const SpectralVector& wavelengths,
                             const Vec4f* normal, bool two_sided, bool compute_pdfs,
                             EnvEmission& out) const
{
    const Vec4f m = toMap(world_to_map, dir);
    const float phi = fastAtan2(m[1], m[0]);
    const float theta = polarAngle(m);
    if (compute_pdfs)
    {
        if (normal)
        {
            // The normal is rotated like the direction, so both reach the grid in map space. The
            // call returns the density with the normal and writes the other through its last
            // argument.
            const Vec4f n = toMap(world_to_map, *normal);
            out.pdfWithNormal = grid.pdf(phi, theta, &n, two_sided, out.pdfWithoutNormal);
        }
        else
            out.pdfWithNormal = grid.pdf(phi, theta, nullptr, two_sided, out.pdfWithoutNormal);
    }
    else
        out.pdfWithNormal = out.pdfWithoutNormal = 0.0f;
    // Both coordinates are negated angles: phi = pi / 2 gives -0.25, a whole turn away from 0.75
    // of the width, and theta = pi / 4 gives -0.25, a quarter of the height below the +z pole.
    radiance(Vec2f(-phi * kInvTwoPi, -theta * kInvPi), wavelengths, out.radiance);
    out.layerIndex = layer_index;
}

void MapEnvEmitter::sampleDirection(ThreadContext&, SampleSource& samples,
                                    const SpectralVector& wavelengths, const Vec4f* normal,
                                    bool two_sided, Vec4f& dir_out, SpectralVector& radiance_out,
                                    float& pdf_with_normal_out, float& pdf_without_normal_out,
                                    int32_t& layer_out) const
{
    float f, g;
    Vec4f m;
    if (normal)
    {
        const Vec4f n = toMap(world_to_map, *normal);
        m = grid.sample(samples, &n, two_sided, f, g, pdf_with_normal_out, pdf_without_normal_out);
    }
    else
        m = grid.sample(samples, nullptr, two_sided, f, g, pdf_with_normal_out,
                        pdf_without_normal_out);
    // The transpose of a rotation is its inverse, so this takes the drawn direction back to world
    // space.
    dir_out = Vec4f(world_to_map.transposeMulVector(m.v));
    dir_out[3] = 0.0f;
    if (pdf_with_normal_out > 0.0f || pdf_without_normal_out > 0.0f)
        radiance(Vec2f(f, -g), wavelengths, radiance_out);
    else
    {
        // A failed draw returns the normal: its radiance is looked up like any direction's.
        const float phi = fastAtan2(m[1], m[0]);
        const float theta = polarAngle(m);
        radiance(Vec2f(-phi * kInvTwoPi, -theta * kInvPi), wavelengths, radiance_out);
    }
    layer_out = layer_index;
}

// Keeps a pointer, not a copy, so the preparation, a local of prepare, has to outlive the task.
CreateGridImportances::CreateGridImportances(MapEnvPreparation& preparation_, size_t begin_,
                                             size_t end_)
    : preparation(&preparation_), begin(begin_), end(end_)
{
}

void CreateGridImportances::run(size_t)
{
    const MapEnvPreparation& p = *preparation;
    const float inv_h = 1.0f / static_cast<float>(p.height);
    for (size_t y = begin; y < end; ++y)
    {
        // Rows cover less solid angle towards the poles, in step with the sine. The larger edge
        // keeps the pole rows above zero: with 8 rows, row 0 gets sin(pi / 8) = 0.383 rather than
        // 0. As prepare makes the height a multiple of 8, the equator lies on a row edge, so this
        // is also the largest sine within the row.
        const float s = std::max(std::sin(kPi * static_cast<float>(y) * inv_h),
                                 std::sin(kPi * static_cast<float>(y + 1) * inv_h));
        float* row = p.importance->getData() + y * p.width;
        for (size_t x = 0; x < p.width; ++x)
        {
            const Colour3f c =
                p.texture->lookupTexel(static_cast<unsigned int>(x), static_cast<unsigned int>(y));
            const float v = 0.25f * c.r + 0.4f * c.g + 0.25f * c.b;
            // Written so that NaN counts as 0 too.
            row[x] = (v > 0.0f ? v : 0.0f) * s;
        }
    }
}

CreateProbDensitiesOld::CreateProbDensitiesOld(MapEnvPreparation& preparation_, size_t begin_,
                                               size_t end_)
    : preparation(&preparation_), begin(begin_), end(end_)
{
}

void CreateProbDensitiesOld::run(size_t)
{
    const MapEnvPreparation& p = *preparation;
    // Neighbours outside the task's range are only read, and writes stay in its own rows, so no
    // locking is needed. A lone importance of 5 at (0, 0) of a 16 x 8 map yields 5 at (0, 0), (15,
    // 0), (0, 7) and (15, 7).
    for (size_t y = begin; y < end; ++y)
    {
        const size_t y1 = y + 1 < p.height ? y + 1 : 0;
        const float* r0 = p.importance->getData() + y * p.width;
        const float* r1 = p.importance->getData() + y1 * p.width;
        float* out = p.density->getData() + y * p.width;
        for (size_t x = 0; x < p.width; ++x)
        {
            const size_t x1 = x + 1 < p.width ? x + 1 : 0;
            out[x] = std::max(std::max(r0[x], r0[x1]), std::max(r1[x], r1[x1]));
        }
    }
}
