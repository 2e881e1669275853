/*
 * Draws one random number per sample to pick mirror reflection or refraction, and returns a weight
 * already divided by the probability of that pick, with densities for both directions of travel.
 * The constructor settles the route samples take: given coefficient tables, it checks them and
 * bakes two graphs of reflection probability over angle, and scatter follows the tables whenever
 * those graphs exist, the Fresnel terms otherwise. On both routes the hero wavelength's index
 * bends the ray, the shading normal shapes the new direction, and the geometric normal decides
 * whether that direction lies on the proper side. The remaining methods describe the same material
 * to the GPU, where the written data and the generated code have to agree.
 */
#include "renderer/materials/Specular.h"

#include "renderer/materials/MaterialCodeServices.h"
#include "renderer/materials/MaterialGPUInfo.h"
#include "renderer/media/BasicMedium.h"
#include "renderer/media/Medium.h"
#include "renderer/materials/Fresnel.h"
#include "renderer/materials/MaterialMaths.h"
#include "renderer/materials/RefractiveIndices.h"
#include "renderer/base/SampleSource.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/base/FullHitInfo.h"

#include <algorithm>
#include <cmath>

using namespace matmaths;

namespace
{
// Guards the constructor's later arithmetic: two angle rows make N - 1 at least 1 when the
// probability graphs are filled. The name goes into the message so that the caller learns which
// table failed.
void checkTable(const InterpolatedTable2D* table, const char* name)
{
    if (table == nullptr)
        throw MaterialExcep(std::string("Specular material: the ") + name +
                            " table is missing (the three coefficient tables come together).");
    // Written as a negated comparison so that a NaN bound is refused too; testing yEnd <= yStart
    // would let it through.
    if (table->numY() < 2 || !(table->yEnd() > table->yStart()))
        throw MaterialExcep(std::string("Specular material: the ") + name +
                            " table needs at least two angle rows over a non-empty angle range.");
    if (table->numX() < 2 || !(table->xEnd() > table->xStart()))
        throw MaterialExcep(std::string("Specular material: the ") + name +
                            " table needs at least two wavelengths over a non-empty range.");
}

// r / (r + t), or one half when the sum is not positive; kept inside [0, 1] whatever the
// measured values.
float reflectionProbability(float r, float t)
{
    const float sum = r + t;
    // The negation sends a NaN sum here as well as zero or a negative one, so the division below
    // has a positive divisor.
    if (!(sum > 0.f))
        return 0.5f;
    const float p = r / sum;
    // Measured values may be slightly negative: r = 0.5 and t = -0.2 give 1.67, which becomes 1,
    // and a negative r gives 0. Ordinary values pass unchanged, such as 0.04 / (0.04 + 0.92) =
    // 0.042.
    return p > 0.f ? std::min(p, 1.f) : 0.f;
}

// The weights of a reflection chosen with probability R_hero (lane 7's reflectance) when the
// internal medium is dispersive: every lane reflects with its own reflectance R(lambda_i), so
// its weight is R(lambda_i) / R_hero. Lane 7's index steers the choice and the refracted
// direction alone; taking its reflectance for the other lanes would colour the reflection
// (too little blue from glass, whose index, and so reflectance, is highest there).
SpectralVector dispersiveReflectionWeights(const Medium& medium, bool entering, float n_out,
                                           float m, const SpectralVector& wavelengths,
                                           float R_hero)
{
    // At normal incidence from vacuum, a hero index of 1.5 reflects 0.04 and a lane of index 1.52
    // reflects about 0.0426, so that lane weighs about 1.06. R_hero must be positive: the callers
    // pass either 1 or a reflectance that has just exceeded a random draw.
    SpectralVector w;
    for (int i = 0; i < 8; ++i)
    {
        const float n_in = medium.iorAt(wavelengths[i]);
        const float R = fresnelDielectric(entering ? n_out : n_in, entering ? n_in : n_out, m)[0];
        w[i] = R / R_hero;
    }
    // The hero lane is the one the choice was made with, so its weight is set to exactly 1 rather
    // than left to rounding in the quotient.
    w[7] = 1.f;
    return w;
}

inline float clampedAcos(float x)
{
    // Rounding can push a cosine just outside the domain of acos. Values above 1 give angle 0;
    // negative values and NaN give pi/2.
    return std::acos(x > 0.f ? std::min(x, 1.f) : 0.f);
}
} // namespace

// The base class is built first, so the medium is already settled when the body reads its index.
// Dispersion counts only together with transparency: a pure mirror has the same weight in each
// lane. Ownership of the tables moves into the material.
Specular::Specular(bool transparent_, const RefPtr<Medium>& medium,
                   const RefPtr<SpectrumMatParameter>& absorption_layer_transmittance_,
                   const RefPtr<DisplaceMatParameter>& bump_,
                   const RefPtr<DisplaceMatParameter>& displacement_,
                   const RefPtr<SpectrumMatParameter>& base_emission_,
                   const RefPtr<SpectrumMatParameter>& emission_,
                   const RefPtr<Vec3MatParameter>& normal_map_, int32_t layer_,
                   std::unique_ptr<InterpolatedTable2D> external_reflection,
                   std::unique_ptr<InterpolatedTable2D> internal_reflection,
                   std::unique_ptr<InterpolatedTable2D> transmission_,
                   const MaterialCommonSettings& settings)
    : SurfaceMaterial(settings, SpecularType, requiredMedium(medium, "Specular"),
                      /*terminates_paths=*/false, bump_, displacement_, base_emission_, emission_,
                      normal_map_, layer_, /*is_delta=*/true,
                      // (null-safe: the arguments' order of evaluation is not fixed)
                      transparent_ && medium.nonNull() && medium->dispersive,
                      /*scatters_both_sides=*/false,
                      /*keeps_ray_direction=*/medium.nonNull() && medium->ior == 1.f,
                      /*russian_roulette=*/false),
      absorption_layer_transmittance(absorption_layer_transmittance_),
      externalReflection(std::move(external_reflection)),
      internalReflection(std::move(internal_reflection)), transmission(std::move(transmission_)),
      transparent(transparent_)
{
    // Without tables both probability graphs stay null, which is what sends scatter to the Fresnel
    // route. A single table given alone gets past this test and is then refused by the checks
    // below.
    if (!externalReflection && !internalReflection && !transmission)
        return;
    checkTable(externalReflection.get(), "external reflection");
    checkTable(internalReflection.get(), "internal reflection");
    checkTable(transmission.get(), "transmission");

    // The cap keeps the row count within int32_t and bounds the size of the graphs. Both graphs
    // take their resolution from the external reflection table.
    const int32_t N = static_cast<int32_t>(std::min<uint64_t>(externalReflection->numY(), 1 << 20));
    externalReflectionProbability = new SpectrumGraph(N, 0.f, kPiOver2);
    internalReflectionProbability = new SpectrumGraph(N, 0.f, kPiOver2);
    // The graphs are made once, before a hit is known, so they use the constant index with an
    // outside of index 1.
    const float n = medium->ior;
    for (int32_t i = 0; i < N; ++i)
    {
        // Samples run from 0 to pi/2 with both ends included; with N = 91, entry 30 stands for 30
        // degrees.
        const float theta = static_cast<float>(i) * kPiOver2 / static_cast<float>(N - 1);
        const float r_ext = weightedMean(*externalReflection, theta);
        const float t = weightedMean(*transmission, theta);
        const float r_int = weightedMean(*internalReflection, theta);
        // Light leaving from inside at theta crosses into the outside at theta'; past the
        // critical angle nothing is transmitted.
        const float c = std::cos(theta);
        // The squared cosine of theta' by Snell's law, sin theta' = n sin theta. With n = 1.5 and
        // theta = 30 degrees, q = 1 - 2.25 * 0.25 = 0.4375, so theta' is about 48.6 degrees. A
        // negative q means total internal reflection, and t_inside = 0 then leaves the probability
        // at 1 for a positive r_int. The transmission table is thus read by the outside angle, as
        // scatterTabulated does.
        const float q = 1.f - n * n * (1.f - c * c);
        const float t_inside = q < 0.f ? 0.f : weightedMean(*transmission, clampedAcos(std::sqrt(q)));
        externalReflectionProbability->setValue(i, reflectionProbability(r_ext, t));
        internalReflectionProbability->setValue(i, reflectionProbability(r_int, t_inside));
    }
}

Specular::~Specular() {}

float Specular::weightedMean(const InterpolatedTable2D& table, float angle)
{
    // At least 16 points resample a coarse table and keep n - 1 away from zero; the upper cap
    // bounds the work and fits int32_t.
    const int32_t n = static_cast<int32_t>(std::max<uint64_t>(16, std::min<uint64_t>(table.numX(), 1 << 20)));
    const float first = table.xStart(), last = table.xEnd();
    double sum = 0.0;
    for (int32_t j = 0; j < n; ++j)
    {
        const float lambda =
            first + static_cast<float>(j) * (last - first) / static_cast<float>(n - 1);
        // The upper end is exclusive: a table over 400 to 700 nm sampled at 16 points steps by 20
        // nm, and its last point, 700, is skipped.
        if (!(lambda >= 400.f && lambda < 700.f))
            continue;
        const Colour3f cmf = cieXYZForWavelength(lambda);
        // Taking the largest of the three values lets blue, green and red wavelengths all count,
        // where luminance alone would nearly ignore both ends of the spectrum.
        const float w = std::max(cmf.r, std::max(cmf.g, cmf.b));
        sum += static_cast<double>(table.getValue(lambda, angle) * w);
    }
    // Divides by the number of points, skipped ones included, and not by the sum of the weights.
    // The constructor uses these means in the ratio r / (r + t), where a factor common to both
    // cancels.
    return static_cast<float>(sum / n);
}

void Specular::evaluateBSDF(ThreadContext&, const EvaluateBSDFArgs&, const FullHitInfo&,
                            const Vec4f&, const Vec4f&, const SpectralVector&, bool,
                            EvalBSDFResults& results_out) const
{
    results_out.bsdfs = SpectralVector(0.f);
    results_out.p_a_given_b = 0.f;
    results_out.p_b_given_a = 0.f;
}

bool Specular::scatter(ThreadContext& thread_context, const ScatterArgs& args,
                       SampleSource& sample_source, const FullHitInfo& hit,
                       const SpectralVector& wavelengths, const Vec4f& incoming_dir, bool adjoint,
                       bool, ScatterResults& results_out) const
{
    // The constructor creates both graphs together, after all three tables have passed their
    // checks, so testing one graph is enough.
    if (externalReflectionProbability.nonNull())
        return scatterTabulated(sample_source, hit, wavelengths, incoming_dir, adjoint,
                                results_out);
    return scatterAnalytic(thread_context, args, sample_source, hit, wavelengths, incoming_dir,
                           adjoint, results_out);
}

bool Specular::scatterAnalytic(ThreadContext& thread_context, const ScatterArgs& args,
                               SampleSource& sample_source, const FullHitInfo& hit,
                               const SpectralVector& wavelengths, const Vec4f& d, bool adjoint,
                               ScatterResults& results_out) const
{
    results_out.sampled_delta = true;
    const Vec4f& n_g = hit.geometric_normal;
    const Vec4f& n_s = hit.shading_normal;
    // The cosine against the geometric normal, signed by the side the ray arrives from. Its
    // product with the cosine of a new direction is positive when both rays lie on the same side
    // and negative when the surface is crossed.
    const float e = -dot3(n_g, d);
    const float n_out = refraction::outerIndex(hit);
    const float n_in = refraction::pathIndex(*internalMedium, wavelengths);
    const float n1 = args.entering_medium ? n_out : n_in;
    const float n2 = args.entering_medium ? n_in : n_out;

    const float c = -dot3(n_s, d);
    // The shading normal has to face the arriving ray, also from inside the medium. A ray from
    // behind it, or a NaN, yields no sample and uses up no random number.
    if (!(c > 0.f))
        return false;
    // Capping at 1 keeps the square root below from receiving a negative value when the vectors
    // are not exactly unit length.
    const float m = std::min(c, 1.f);
    // Snell's law gives the refracted sine. Leaving index 1.5 for 1 at cosine 0.8 gives 0.6 * 1.5
    // = 0.9, which refracts; at cosine 0.6 it gives 1.2, which is total reflection.
    const float sin_t = std::sqrt(1.f - m * m) * n1 / n2;
    const Vec4f mirror = normalise3(d + (2.f * c) * n_s);
    if (!(sin_t < 1.f))
    {
        // Total internal reflection.
        results_out.dir = mirror;
        // A tilted shading normal can aim the mirror direction through the real surface; such a
        // sample is dropped, not bent back.
        if (e * dot3(n_g, mirror) < 0.f)
            return false;
        // The hero reflects with certainty here, so the divisor is 1. A lane whose own index still
        // lets light through keeps its own partial reflectance.
        results_out.bsdf = dispersive ? dispersiveReflectionWeights(*internalMedium,
                                                                    args.entering_medium, n_out,
                                                                    m, wavelengths, 1.f)
                                      : SpectralVector(1.f);
        results_out.p_out_given_in = results_out.p_in_given_out = 1.f;
        return true;
    }
    const float cos_t = std::sqrt(1.f - sin_t * sin_t);
    // Without transparency R is 1, so a draw below 1 always reflects and the refraction code is
    // not reached.
    const float R = transparent ? fresnelDielectric(n1, n2, m)[0] : 1.f;
    const float u = sample_source.next1D();
    // The strict comparison means R is above zero in this branch, so the division in the
    // dispersive weights is defined.
    if (R > u)
    {
        results_out.dir = mirror;
        if (e * dot3(n_g, mirror) < 0.f)
            return false;
        results_out.bsdf = dispersive ? dispersiveReflectionWeights(*internalMedium,
                                                                    args.entering_medium, n_out,
                                                                    m, wavelengths, R)
                                      : SpectralVector(1.f);
        // The reversed event is a mirror reflection at the same angle, hence the same probability.
        results_out.p_out_given_in = results_out.p_in_given_out = R;
        return true;
    }

    const float eta = n1 / n2;
    // With equal indices the direction is passed on untouched, so no rounding error creeps into a
    // ray that should go straight.
    const Vec4f dir = n1 != n2 ? normalise3(eta * d + (eta * c - cos_t) * n_s) : d;
    // Refraction has to cross the real surface. The strict test also leaves C and G above zero,
    // and the densities below divide by one or the other.
    if (e * dot3(n_g, dir) >= 0.f)
        return false;
    results_out.dir = dir;
    const float C = std::fabs(dot3(n_g, dir)), G = std::fabs(e);
    SpectralVector T(1.f);
    if (absorption_layer_transmittance.nonNull())
    {
        // The tint applies to refracted light alone; without a layer T stays at 1.
        absorption_layer_transmittance->evaluate(thread_context, hit, dir, -d, wavelengths, T);
        T = clampUnit(T);
    }
    const float eta2 = eta * eta;
    // The reverse density of either mode is the density of the other mode drawing the reversed
    // event: that of an adjoint refraction from the far side at cosine C is (C' / G') / eta'^2
    // (1 - R) with eta' = 1 / eta, the roles of the cosines swapped.
    if (adjoint)
    {
        // The factor 1 - R cancels between transmittance and selection probability, leaving the
        // tint. At normal incidence from index 1 to 1.5 with R = 0.04, eta2 is 0.444 and the
        // forward density is 0.96 / 0.444 = 2.16, so these densities may exceed 1.
        results_out.bsdf = T;
        results_out.p_out_given_in = (C / G) / eta2 * (1.f - R);
        results_out.p_in_given_out = 1.f - R;
    }
    else
    {
        results_out.bsdf = T * eta2;
        results_out.p_out_given_in = 1.f - R;
        results_out.p_in_given_out = (G / C) * eta2 * (1.f - R);
    }
    return true;
}

bool Specular::scatterTabulated(SampleSource& sample_source, const FullHitInfo& hit,
                                const SpectralVector& wavelengths, const Vec4f& d, bool adjoint,
                                ScatterResults& results_out) const
{
    results_out.sampled_delta = true;
    const Vec4f& n_g = hit.geometric_normal;
    const Vec4f& n_s = hit.shading_normal;
    const float e = -dot3(n_g, d);
    const bool outside = e >= 0.f;
    const float n_out = refraction::outerIndex(hit);
    const float n_in = refraction::pathIndex(*internalMedium, wavelengths);
    const float f = outside ? n_out : n_in, h = outside ? n_in : n_out;
    // A second pair of indices, taken from the medium's constant index, matches the one the
    // probability graphs were built with. The pair f, h follows the hero wavelength and bends the
    // ray.
    const float l = outside ? n_out : internalMedium->ior, g = outside ? internalMedium->ior : n_out;

    const float c = -dot3(n_s, d);
    if (!(c > 0.f))
        return false;
    float x = std::min(c, 1.f);
    float P;
    if (outside)
        P = externalReflectionProbability->evaluate(std::acos(x));
    else
    {
        const float lg = l / g;
        // Beyond the critical angle reflection is certain: from index 1.5 into 1 at cosine 0.6, 1
        // - 2.25 * 0.64 = -0.44, so P = 1. Testing it here avoids interpolating the graph across
        // the sharp step at that angle.
        P = 1.f - lg * lg * (1.f - c * c) < 0.f
                ? 1.f
                : internalReflectionProbability->evaluate(std::acos(x));
    }

    const float u = sample_source.next1D();
    float values[8];
    if (P > u)
    {
        results_out.dir = normalise3(d + (2.f * c) * n_s);
        if (dot3(n_g, results_out.dir) * e < 0.f)
            return false;
        (outside ? externalReflection : internalReflection)
            ->getValues(&wavelengths[0], values, std::acos(x));
        // Dividing by the probability of the pick makes the average over many samples equal the
        // table value: 0.1 read with P = 0.05 gives a weight of 2, earned one time in twenty.
        for (int i = 0; i < 8; ++i)
            results_out.bsdf[i] = values[i] / P;
        results_out.p_out_given_in = results_out.p_in_given_out = P;
        return true;
    }

    Vec4f dir = d;
    if (f != h)
    {
        bool tir;
        refractDirection(n_s, d, f, h, dir, tir);
        // For a dispersive medium the hero index can pass the critical angle slightly before the
        // constant index does; such a sample is dropped.
        if (tir)
            return false;
    }
    const float w = dot3(n_g, dir);
    if (!(e * w < 0.f))
        return false;
    results_out.dir = dir;
    const float A = std::fabs(w);
    // The transmission table is indexed by the angle on the outer side, so a ray leaving the
    // medium is looked up by its refracted direction. Using the inner angle would disagree with
    // the probabilities made in the constructor.
    if (!outside)
        x = std::min(std::fabs(dot3(n_s, dir)), 1.f);
    const float B = 1.f - P;
    transmission->getValues(&wavelengths[0], values, std::acos(x));
    const float ratio = (f * f) / (h * h); // the radiance factor (n_incident / n_transmitted)^2
    const float scale = adjoint ? 1.f / B : ratio / B;
    for (int i = 0; i < 8; ++i)
        results_out.bsdf[i] = values[i] * scale;
    if (adjoint)
    {
        // The same densities as on the Fresnel route, with ratio in place of eta2, A and |e| as
        // the cosines and B in place of 1 - R.
        results_out.p_out_given_in = A / (ratio * std::fabs(e)) * B;
        results_out.p_in_given_out = B;
    }
    else
    {
        results_out.p_out_given_in = B;
        results_out.p_in_given_out = ratio * std::fabs(e) / A * B;
    }
    return true;
}

bool Specular::microStructureScatter(SampleSource& sample_source, const FullHitInfo& hit,
                                     std::vector<std::pair<float, float>>& amplitudes,
                                     const Vec4f& incoming_dir, Vec4f& dir_out,
                                     float& probability_out) const
{
    const Vec4f& n_g = hit.geometric_normal;
    const float n_out = refraction::outerIndex(hit);
    const float n_in = internalMedium->iorAt(550.f);
    const float h = -dot3(n_g, incoming_dir);
    const float n1 = h >= 0.f ? n_out : n_in, n2 = h >= 0.f ? n_in : n_out;
    float r_s, r_p, t_s, t_p;
    fresnelAmplitudes(n1, n2, std::fabs(h), r_s, r_p, t_s, t_p);
    // The mean of the two polarisations' reflected power, as for unpolarised light; at normal
    // incidence from index 1 to 1.5 both amplitudes have size 0.2, so R = 0.04.
    const float R = 0.5f * (r_s * r_s + r_p * r_p);
    const float u = sample_source.next1D();
    if (u < R)
    {
        dir_out = incoming_dir - (2.f * dot3(n_g, incoming_dir)) * n_g;
        // The caller sizes the list; it is overwritten in place and not resized. Amplitudes are
        // stored undivided, with the probability handed back separately.
        std::fill(amplitudes.begin(), amplitudes.end(), std::make_pair(r_s, r_p));
        probability_out = R;
    }
    else
    {
        bool tir;
        refractDirection(n_g, incoming_dir, n1, n2, dir_out, tir);
        std::fill(amplitudes.begin(), amplitudes.end(), std::make_pair(t_s, t_p));
        probability_out = 1.f - R;
    }
    return true;
}

// The name depends on the parameters alone. The index and the transparent flag are left out
// because they travel as data in writeGPUData.
std::string Specular::getUniqueGPUName() const
{
    return GPUNameBuilder()
        .add(absorption_layer_transmittance.getPointer())
        .add(bump.getPointer())
        .add(normal_map.getPointer())
        .name("specular");
}

void Specular::collectParameterInfo(MaterialParameterInfo& info, const std::string& prefix) const
{
    addOptionalInfo(info, prefix + "::absorption_layer_transmittance",
                    absorption_layer_transmittance.getPointer());
    addMapInfo(info, prefix, bump.getPointer(), normal_map.getPointer());
    addFlagInfo(info, prefix + "::transparent", transparent);
}

void Specular::emitSorrelCode(const MaterialCodeGenSettings& settings,
                              const std::string& material_id,
                              std::vector<RefPtr<Sorrel::SourceBuffer>>& buffers_out) const
{
    const MaterialCodeServices& services = codeServicesOf(settings);
    services.appendBumpCode(settings, bump, material_id, buffers_out);
    services.appendNormalMapCode(settings, normal_map, material_id, buffers_out);
    // A constant 1 stands in for a missing layer, so the shader can call the function in either
    // case.
    services.appendSpectrumParameterCode(
        settings, *spectrumOrUniform(absorption_layer_transmittance, 1.f),
        "absorption_layer_transmittance", material_id, buffers_out);
    services.appendFloatDataCode(settings, "ior", material_id, buffers_out);
    services.appendFloatDataCode(settings, "cauchy_b", material_id, buffers_out);
    services.appendBoolDataCode(settings, "transparent", material_id, buffers_out);
    // The names listed here include the functions appended above, so renaming or adding a
    // parameter there means changing this list as well.
    appendMaterialCodeBuffer(
        settings, material_id, "Specular::emitSorrelCode",
        {{"MATERIAL_START_OFFSET", std::to_string(settings.start_offset)}}, "specular.srl",
        {"MATERIAL_START_OFFSET", "evalBasicFloatData_ior", "evalBasicBoolData_transparent",
         "evalBasicFloatData_cauchy_b", "getPartialDerivs_bump",
         "evalSpectrumMatParam_absorption_layer_transmittance", "computeShadingNormal",
         "computeNormalMappedNormal", "evaluateBSDF", "scatter", "evalTransmittance"},
        buffers_out);
}

int32_t Specular::getGPUDataSize() const
{
    // Has to stay equal to the number of bytes writeGPUData produces.
    return 56;
}

void Specular::writeGPUData(OutStream& out, std::vector<MaterialTexture>& textures) const
{
    // The values go out in the order in which emitSorrelCode appends their readers: maps,
    // transmittance, index, Cauchy coefficient, flag. Change the two together.
    MaterialBlockWriter w(out, textures);
    w.maps(bump.getPointer(), normal_map.getPointer());
    w.spectrumOr(absorption_layer_transmittance.getPointer(), 1.f);
    w.value(internalMedium->ior);
    const BasicMedium* basic = dynamic_cast<const BasicMedium*>(internalMedium.getPointer());
    // A medium that is not a BasicMedium has no such coefficient to give; 0 removes the wavelength
    // term and leaves the constant index.
    w.value(basic ? basic->cauchy_b_coeff : 0.f);
    w.flag(transparent);
}
