#pragma once

#include "foundation/Matrix4f.h"
#include "foundation/RefPtr.h"
#include "foundation/Task.h"
#include "graphics/Array2D.h"
#include "renderer/base/Distribution2D.h"
#include "renderer/lights/EnvEmitter.h"
#include "renderer/lights/EnvImportanceGrid.h"
#include "renderer/textures/MaterialTexture.h"
#include "renderer/spectra/Spectrum.h"
#include "renderer/textures/TexCoordGenerators.h"

// Light from a latitude-longitude image times a base emission spectrum, importance-sampled by
// the image's brightness (and, given a normal, by the receiving surface's orientation).
//
// A world direction d is looked up in map space, m = R d with R the rotation of the texture's
// spherical coordinate generator: phi = atan2(m.y, m.x), theta = acos(m.z). Image column x of a
// W-wide map lies at phi = 2 pi (1 - x / W), row y of an H-high map at theta = pi y / H (the
// top row is the map's +z pole).
class MapEnvEmitter : public EnvEmitter
{
public:
    // The texture must have a map with pixels and a SphericalTexCoordGenerator
    // (Vestra::Exception otherwise).
    MapEnvEmitter(const RefPtr<Spectrum>& base_emission, const MaterialTexture& texture,
                  int32_t layer_index);
    ~MapEnvEmitter() override;

    // Makes the map a whole number of 16 x 8 tiles (resizing it when it is not, 8-bit maps
    // turned into linear float first) and builds the importance grid and the whole-map
    // distribution on the task manager. Prints "Processing Environment Map..." before and the
    // elapsed time after.
    void prepare(PrintOutput& log, TaskManager& tasks) override;
    // With compute_pdfs false both densities are 0.
    void evaluate(ThreadContext& context, const Vec4f& dir, const SpectralVector& wavelengths,
                  const Vec4f* normal, bool two_sided, bool compute_pdfs,
                  EnvEmission& out) const override;
    void sampleDirection(ThreadContext& context, SampleSource& samples,
                         const SpectralVector& wavelengths, const Vec4f* normal, bool two_sided,
                         Vec4f& dir_out, SpectralVector& radiance_out, float& pdf_with_normal_out,
                         float& pdf_without_normal_out, int32_t& layer_out) const override;
    uint32_t getMaxLayerIndex() const override { return static_cast<uint32_t>(layer_index); }

    // What the GPU renderer reads directly.
    const MaterialTexture& getTexture() const { return texture; }
    const Matrix4f& getWorldToMap() const { return world_to_map; }
    const RefPtr<Spectrum>& getBaseEmission() const { return base_emission; }
    const Distribution2D& getWholeMapDistribution() const { return whole_map_distribution; }
    const EnvImportanceGrid& getGrid() const { return grid; }

private:
    inline void radiance(const Vec2f& tex_coords, const SpectralVector& wavelengths,
                         SpectralVector& out) const;

    Matrix4f world_to_map;
    MaterialTexture texture;
    RefPtr<Spectrum> base_emission;
    int32_t layer_index;
    RefPtr<SphericalTexCoordGenerator> generator;
    Distribution2D whole_map_distribution;
    EnvImportanceGrid grid;
};

// What the row tasks of MapEnvEmitter::prepare share.
struct MapEnvPreparation
{
    const MaterialTexture* texture;
    Array2D<float>* importance;
    size_t width, height;
    Array2D<float>* density;
};

// importance(x, y) = max(0, 0.25 R + 0.4 G + 0.25 B) x the larger sine of the row's two edges,
// for rows [begin, end).
class CreateGridImportances : public Vestra::Task
{
public:
    CreateGridImportances(MapEnvPreparation& preparation, size_t begin, size_t end);
    void run(size_t thread_index) override;

    MapEnvPreparation* preparation;
    size_t begin, end;
};

// density(x, y) = the largest importance of the 2 x 2 texels from (x, y), wrapping the last
// column to the first and the last row to the first, for rows [begin, end).
class CreateProbDensitiesOld : public Vestra::Task
{
public:
    CreateProbDensitiesOld(MapEnvPreparation& preparation, size_t begin, size_t end);
    void run(size_t thread_index) override;

    MapEnvPreparation* preparation;
    size_t begin, end;
};
