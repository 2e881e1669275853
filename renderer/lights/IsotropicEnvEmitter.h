#pragma once

#include "foundation/RefPtr.h"
#include "renderer/lights/EnvEmitter.h"
#include "renderer/spectra/Spectrum.h"

// The same radiance from every direction. Without a normal directions are drawn uniformly over
// the sphere; with one, cosine-weighted over the normal's hemisphere (both hemispheres, half
// the samples each, when two-sided).
class IsotropicEnvEmitter : public EnvEmitter
{
public:
    IsotropicEnvEmitter(const RefPtr<Spectrum>& emission, int32_t layer_index);
    ~IsotropicEnvEmitter() override;

    // Nothing to prepare.
    void prepare(PrintOutput& log, TaskManager& tasks) override;
    void evaluate(ThreadContext& context, const Vec4f& dir, const SpectralVector& wavelengths,
                  const Vec4f* normal, bool two_sided, bool compute_pdfs,
                  EnvEmission& out) const override;
    void sampleDirection(ThreadContext& context, SampleSource& samples,
                         const SpectralVector& wavelengths, const Vec4f* normal, bool two_sided,
                         Vec4f& dir_out, SpectralVector& radiance_out, float& pdf_with_normal_out,
                         float& pdf_without_normal_out, int32_t& layer_out) const override;
    uint32_t getMaxLayerIndex() const override { return static_cast<uint32_t>(layer_index); }
    // The emission spectrum's function (identifier "env_emitter", no suffix), then the shipped
    // "isotropic_env_emitter.srl" with its line endings made LF.
    std::string emitSorrelCode(const ShaderSourceLoader& loader,
                               const std::string& resources_dir) const override;

    const RefPtr<Spectrum>& getEmission() const { return emission; }

private:
    RefPtr<Spectrum> emission;
    int32_t layer_index;
};
