/*
 * Implements a surface that leaves the light crossing it unchanged but may emit. Light is carried
 * on by scatter alone, which sends the ray straight ahead; evaluateBSDF answers zero to every
 * query, in keeping with the delta flag the constructor sets. Emission queries go to shared
 * helpers together with the two emission parameters, and the GPU methods describe a material
 * without maps.
 */
#include "renderer/materials/NullMaterial.h"

#include "renderer/materials/MaterialCodeServices.h"
#include "renderer/materials/MaterialGPUInfo.h"

// base_emission_ may be null, so the null test must stand before isZero. The resulting flag is
// true only for a base emission that is present and not zero.
NullMaterial::NullMaterial(const RefPtr<SpectrumMatParameter>& base_emission_,
                           const RefPtr<SpectrumMatParameter>& emission_, int32_t layer_,
                           const MaterialCommonSettings& settings)
    : Material(settings, NullMaterialType, /*internal_medium=*/nullptr, /*terminates_paths=*/false,
               /*has_bump=*/false, /*has_normal_map=*/false, /*has_displacement=*/false,
               /*is_delta=*/true, /*dispersive=*/false,
               base_emission_.nonNull() && !base_emission_->isZero(),
               /*scatters_both_sides=*/false, /*keeps_ray_direction=*/true,
               /*russian_roulette=*/false),
      base_emission(base_emission_), emission(emission_), layer(layer_)
{
    checkBaseEmissionIsConstant(base_emission.getPointer());
}

NullMaterial::~NullMaterial() {}

void NullMaterial::evaluateBSDF(ThreadContext& thread_context, const EvaluateBSDFArgs& args,
                                const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
                                const SpectralVector& wavelengths, bool compute_reverse_density,
                                EvalBSDFResults& results_out) const
{
    (void)thread_context;
    (void)args;
    (void)hit;
    (void)a;
    (void)b;
    (void)wavelengths;
    (void)compute_reverse_density;
    // Just one outgoing direction is possible, which no finite value or density can express. A
    // non-zero answer would count the light that scatter already carries a second time.
    results_out.bsdfs = SpectralVector(0.f);
    results_out.p_a_given_b = 0.f;
    results_out.p_b_given_a = 0.f;
}

bool NullMaterial::scatter(ThreadContext& thread_context, const ScatterArgs& args,
                           SampleSource& sample_source, const FullHitInfo& hit,
                           const SpectralVector& wavelengths, const Vec4f& incoming_dir,
                           bool adjoint, bool compute_reverse_density,
                           ScatterResults& results_out) const
{
    (void)thread_context;
    (void)args;
    (void)sample_source;
    (void)hit;
    (void)wavelengths;
    (void)adjoint;
    (void)compute_reverse_density;
    // sample_source is left alone, so crossing this surface uses up no random numbers.
    passStraightOn(incoming_dir, results_out);
    return true;
}

void NullMaterial::evalEmission(ThreadContext& thread_context, const FullHitInfo& hit,
                                const Vec4f& emission_dir, const SpectralVector& wavelengths,
                                SpectralVector& radiance_out, int32_t& layer_out) const
{
    // The layer is reported whatever the emission turns out to be, zero included.
    layer_out = layer;
    evalSharedEmission(thread_context, hit, emission_dir, wavelengths, base_emission.getPointer(),
                       emission.getPointer(), radiance_out);
}

bool NullMaterial::getConstantEmittedPower(float& power_out) const
{
    return sharedConstantEmittedPower(base_emission.getPointer(), emission.getPointer(), power_out);
}

void NullMaterial::emitSorrelCode(const MaterialCodeGenSettings& settings,
                                  const std::string& material_id,
                                  std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const
{
    const MaterialCodeServices& services = codeServicesOf(settings);
    // There is no bump or normal map here, yet the name list below holds getPartialDerivs_bump and
    // computeNormalMappedNormal, so both services are still called, with empty parameters.
    services.appendBumpCode(settings, RefPtr<DisplaceMatParameter>(), material_id, buffers_out);
    services.appendNormalMapCode(settings, RefPtr<Vec3MatParameter>(), material_id, buffers_out);
    appendMaterialCodeBuffer(
        settings, material_id, "NullMaterial::emitSorrelCode",
        {{"MATERIAL_START_OFFSET", std::to_string(settings.start_offset)}}, "null_material.srl",
        {"MATERIAL_START_OFFSET", "getPartialDerivs_bump", "computeShadingNormal",
         "computeNormalMappedNormal", "evaluateBSDF", "scatter", "evalTransmittance"},
        buffers_out);
}

int32_t NullMaterial::getGPUDataSize() const
{
    // Has to agree with what writeGPUData puts out; a change to either needs the other.
    return 28;
}

void NullMaterial::writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const
{
    MaterialBlockWriter w(out, textures);
    w.maps(nullptr, nullptr);
}
