#pragma once

#include "foundation/RefPtr.h"
#include "renderer/lights/EnvEmitter.h"

// A sun/sky emitter plus a second environment emitter (a map or a uniform environment), each
// scaled by a constant weight. Directions are drawn from either part with equal probability
// (only from the part whose weight is not 0 when one is). Light layers are the sun/sky part's.
class SunSkyMapSumEnvEmitter : public EnvEmitter
{
public:
    SunSkyMapSumEnvEmitter(const RefPtr<EnvEmitter>& sun_sky, const RefPtr<EnvEmitter>& second,
                           float sun_sky_weight, float second_weight);
    ~SunSkyMapSumEnvEmitter() override;

    // Prepares the sun/sky part, then the second part, and sets the selection probabilities.
    void prepare(PrintOutput& log, TaskManager& tasks) override;
    void evaluate(ThreadContext& context, const Vec4f& dir, const SpectralVector& wavelengths,
                  const Vec4f* normal, bool two_sided, bool compute_pdfs,
                  EnvEmission& out) const override;
    void sampleDirection(ThreadContext& context, SampleSource& samples,
                         const SpectralVector& wavelengths, const Vec4f* normal, bool two_sided,
                         Vec4f& dir_out, SpectralVector& radiance_out, float& pdf_with_normal_out,
                         float& pdf_without_normal_out, int32_t& layer_out) const override;
    uint32_t getMaxLayerIndex() const override;
    Vec4f getSunDirection() const override { return sun_sky->getSunDirection(); }

    const RefPtr<EnvEmitter>& getSunSkyPart() const { return sun_sky; }
    const RefPtr<EnvEmitter>& getSecondPart() const { return second; }
    float getSunSkyWeight() const { return weight_a; }
    float getSecondWeight() const { return weight_b; }
    float getSunSkyProbability() const { return prob_a; }
    float getSecondProbability() const { return prob_b; }

private:
    RefPtr<EnvEmitter> sun_sky, second;
    float weight_a, weight_b;
    float prob_a, prob_b;
};
