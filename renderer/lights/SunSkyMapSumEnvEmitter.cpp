/*
 * Combines two environment emitters into one: radiances add after scaling by constant weights, and
 * directions come from a random choice between the two. The selection probabilities fixed in
 * prepare are read by both evaluate and sampleDirection, which form the same mixture density. A
 * direction therefore gets a matching density whichever part drew it.
 */
#include "renderer/lights/SunSkyMapSumEnvEmitter.h"

#include "renderer/base/SampleSource.h"

SunSkyMapSumEnvEmitter::SunSkyMapSumEnvEmitter(const RefPtr<EnvEmitter>& sun_sky_,
                                               const RefPtr<EnvEmitter>& second_,
                                               float sun_sky_weight, float second_weight)
    : sun_sky(sun_sky_), second(second_), weight_a(sun_sky_weight), weight_b(second_weight),
      prob_a(0.5f), prob_b(0.5f)
{
}

SunSkyMapSumEnvEmitter::~SunSkyMapSumEnvEmitter() {}

void SunSkyMapSumEnvEmitter::prepare(PrintOutput& log, TaskManager& tasks)
{
    sun_sky->prepare(log, tasks);
    second->prepare(log, tasks);
    // Only zero or non-zero counts, not size: weights 1 and 100 still give one half each, while 2
    // and 0 give 1 and 0. Two zero weights fall to the last branch, so the probabilities sum to 1
    // in every case.
    if (weight_a != 0.0f && weight_b != 0.0f)
        prob_a = prob_b = 0.5f;
    else if (weight_a != 0.0f)
        prob_a = 1.0f, prob_b = 0.0f;
    else
        prob_a = 0.0f, prob_b = 1.0f;
}

void SunSkyMapSumEnvEmitter::evaluate(ThreadContext& context, const Vec4f& dir,
                                      const SpectralVector& wavelengths, const Vec4f* normal,
                                      bool two_sided, bool compute_pdfs, EnvEmission& out) const
{
    EnvEmission a, b;
    sun_sky->evaluate(context, dir, wavelengths, normal, two_sided, compute_pdfs, a);
    second->evaluate(context, dir, wavelengths, normal, two_sided, compute_pdfs, b);
    out.radiance = a.radiance * weight_a + b.radiance * weight_b;
    // The density of a mixture is the probability-weighted sum of its parts: with one half each,
    // densities 0.2 and 0.6 give 0.4.
    out.pdfWithNormal = prob_a * a.pdfWithNormal + prob_b * b.pdfWithNormal;
    out.pdfWithoutNormal = prob_a * a.pdfWithoutNormal + prob_b * b.pdfWithoutNormal;
    out.layerIndex = a.layerIndex;
}

void SunSkyMapSumEnvEmitter::sampleDirection(ThreadContext& context, SampleSource& samples,
                                             const SpectralVector& wavelengths,
                                             const Vec4f* normal, bool two_sided, Vec4f& dir_out,
                                             SpectralVector& radiance_out,
                                             float& pdf_with_normal_out,
                                             float& pdf_without_normal_out,
                                             int32_t& layer_out) const
{
    // This number picks the part and is drawn before the part takes its own samples from the same
    // source.
    const float u = samples.next1D();
    SpectralVector sampled;
    float pn, pf;
    int32_t layer;
    EnvEmission other;
    if (u < prob_a)
    {
        sun_sky->sampleDirection(context, samples, wavelengths, normal, two_sided, dir_out,
                                 sampled, pn, pf, layer);
        // The other part can also emit along the drawn direction, so its radiance and densities
        // are needed; hence compute_pdfs is true.
        second->evaluate(context, dir_out, wavelengths, normal, two_sided, true, other);
        radiance_out = sampled * weight_a + other.radiance * weight_b;
        pdf_with_normal_out = prob_a * pn + prob_b * other.pdfWithNormal;
        pdf_without_normal_out = prob_a * pf + prob_b * other.pdfWithoutNormal;
        layer_out = layer;
    }
    else
    {
        second->sampleDirection(context, samples, wavelengths, normal, two_sided, dir_out, sampled,
                                pn, pf, layer);
        sun_sky->evaluate(context, dir_out, wavelengths, normal, two_sided, true, other);
        radiance_out = other.radiance * weight_a + sampled * weight_b;
        pdf_with_normal_out = prob_a * other.pdfWithNormal + prob_b * pn;
        pdf_without_normal_out = prob_a * other.pdfWithoutNormal + prob_b * pf;
        // The layer drawn by the second part is dropped, since layers follow the sun/sky part, as
        // in evaluate.
        layer_out = other.layerIndex;
    }
}

uint32_t SunSkyMapSumEnvEmitter::getMaxLayerIndex() const
{
    const uint32_t a = sun_sky->getMaxLayerIndex(), b = second->getMaxLayerIndex();
    return a > b ? a : b;
}
