/*
 * Lights the scene with one spectrum, the same from all directions, and supplies the matching
 * sampling densities. evaluate answers for a direction already chosen, while sampleDirection draws
 * one from random numbers; both must keep to the same density formulas, or estimates that combine
 * them would be wrong. Each reports one density that uses the surface normal and one that ignores
 * it.
 */
#include "renderer/lights/IsotropicEnvEmitter.h"

#include "renderer/base/SampleSource.h"
#include "foundation/StringUtils.h"

#include <cmath>

namespace
{
const float kInvFourPi = 0.0795774715f;
const float kInvTwoPi = 0.159154943f;
const float kInvPi = 0.318309886f;
const float kTwoPi = 6.28318531f;
const float kQuarterPi = 0.785398163f;
const float kHalfPi = 1.57079633f;
} // namespace

IsotropicEnvEmitter::IsotropicEnvEmitter(const RefPtr<Spectrum>& emission_, int32_t layer_index_)
    : emission(emission_), layer_index(layer_index_)
{
}

IsotropicEnvEmitter::~IsotropicEnvEmitter() {}

void IsotropicEnvEmitter::prepare(PrintOutput&, TaskManager&) {}

void IsotropicEnvEmitter::evaluate(ThreadContext&, const Vec4f& dir,
                                   const SpectralVector& wavelengths, const Vec4f* normal,
                                   bool two_sided, bool, EnvEmission& out) const
{
    // With a normal the density is cosine / pi on its side of the surface; two-sided shares it
    // between both hemispheres, hence half as much. A cosine of 0.5 gives 0.159 one-sided and
    // 0.080 two-sided; -0.5 gives 0 and 0.080.
    if (normal)
    {
        const Vec4f& n = *normal;
        const float c = n[0] * dir[0] + n[1] * dir[1] + n[2] * dir[2];
        if (two_sided)
            out.pdfWithNormal = std::fabs(c) * kInvTwoPi;
        else
        {
            const float p = c * kInvPi;
            out.pdfWithNormal = p > 0.0f ? p : 0.0f;
        }
    }
    else
        out.pdfWithNormal = kInvFourPi;
    out.pdfWithoutNormal = kInvFourPi;
    emission->evaluateVector(wavelengths, out.radiance);
    out.layerIndex = layer_index;
}

void IsotropicEnvEmitter::sampleDirection(ThreadContext&, SampleSource& samples,
                                          const SpectralVector& wavelengths, const Vec4f* normal,
                                          bool two_sided, Vec4f& dir_out,
                                          SpectralVector& radiance_out, float& pdf_with_normal_out,
                                          float& pdf_without_normal_out, int32_t& layer_out) const
{
    if (!normal)
    {
        const float u1 = samples.next1D();
        const float u2 = samples.next1D();
        // Equal steps in z cut equal areas off the unit sphere, so a uniform z and a uniform angle
        // give a uniform direction: u1 = 0.75 gives z = 0.5 and r = 0.866.
        const float z = 2.0f * u1 - 1.0f;
        const float phi = kTwoPi * u2;
        const float r = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
        dir_out = Vec4f(r * std::cos(phi), r * std::sin(phi), z, 0.0f);
        pdf_with_normal_out = kInvFourPi;
    }
    else
    {
        const Vec2f uv = samples.next2D();
        float u = uv.x;
        float side = 1.0f;
        if (two_sided)
        {
            // One number serves twice: its half of the range picks the hemisphere, then it is
            // stretched back to the full range. 0.75 becomes 0.5 with side -1.
            if (u <= 0.5f)
                u = 2.0f * u;
            else
            {
                u = 2.0f * (u - 0.5f);
                side = -1.0f;
            }
        }

        // Concentric map of the square onto the disc, lifted onto the hemisphere.
        const float a = 2.0f * u - 1.0f, b = 2.0f * uv.y - 1.0f;
        float rho, phi;
        if (std::fabs(a) > std::fabs(b))
        {
            // rho keeps the sign of a, so phi needs no extra half turn: a = -0.5, b = 0 gives phi
            // = 0 and lx = -0.5.
            rho = a;
            phi = kQuarterPi * (b / a);
        }
        else if (b != 0.0f)
        {
            rho = b;
            phi = kHalfPi - kQuarterPi * (a / b);
        }
        else
        {
            rho = 0.0f;
            phi = 0.0f;
        }
        const float lx = rho * std::cos(phi), ly = rho * std::sin(phi);
        const float h = std::sqrt(std::fmax(0.0f, 1.0f - rho * rho));

        const Vec4f& n = *normal;
        float tx, ty, tz;
        // Leaving out the smaller of x and y keeps the length under the root above zero for a unit
        // normal; (0, 0, 1) takes the second branch and gives t = (0, 1, 0).
        if (std::fabs(n[0]) > std::fabs(n[1]))
        {
            const float inv = 1.0f / std::sqrt(n[0] * n[0] + n[2] * n[2]);
            tx = -n[2] * inv;
            ty = 0.0f;
            tz = n[0] * inv;
        }
        else
        {
            const float inv = 1.0f / std::sqrt(n[1] * n[1] + n[2] * n[2]);
            tx = 0.0f;
            ty = n[2] * inv;
            tz = -n[1] * inv;
        }
        // b = n x t.
        const float bx = n[1] * tz - n[2] * ty;
        const float by = n[2] * tx - n[0] * tz;
        const float bz = n[0] * ty - n[1] * tx;
        dir_out =
            Vec4f(side * (lx * tx + ly * bx + h * n[0]), side * (lx * ty + ly * by + h * n[1]),
                  side * (lx * tz + ly * bz + h * n[2]), 0.0f);
        // h is the cosine to a unit normal, so this equals what evaluate reports for the same
        // direction.
        pdf_with_normal_out = two_sided ? 0.5f * h * kInvPi : h * kInvPi;
    }
    pdf_without_normal_out = kInvFourPi;
    emission->evaluateVector(wavelengths, radiance_out);
    layer_out = layer_index;
}

std::string IsotropicEnvEmitter::emitSorrelCode(const ShaderSourceLoader& loader,
                                                const std::string& resources_dir) const
{
    return emission->emitSorrelCode(nullptr, "env_emitter", "") +
           StringUtils::replaceAll(loader.loadSource(resources_dir, "isotropic_env_emitter.srl"),
                                   "\r\n", "\n");
}
