/*
 * Builds and applies 3 x 3 colour matrices. The constructor scales the source white's cone
 * responses to those of D65 and folds that with the sRGB matrix into one product, so applyToImage
 * needs a single multiplication per pixel. The free functions use no converter object: they work
 * from constants stored here. The double matrices are row-major and act on column vectors.
 */
#include "renderer/spectra/ColourSpaceConverter.h"

#include "graphics/Image.h"
#include "graphics/Image4f.h"

namespace
{

// The constants are the program's single-precision values, widened.
const double bradford[9] = {0.8951f, 0.2664f, -0.1614f, -0.7502f, 1.7135f,
                            0.0367f, 0.0389f, -0.0685f, 1.0296f};
// Stored to six decimals, not computed.
const double bradford_inverse[9] = {0.986993f, -0.147054f, 0.159963f, 0.432305f, 0.51836f,
                                    0.049291f, -0.008529f, 0.040043f, 0.968487f};
const double srgb[9] = {3.24071f,   -1.53726f,  -0.498571f, -0.969258f, 1.87599f,
                        0.0415557f, 0.0556352f, -0.203996f, 1.05707f};

const double d65_x = 0.31273, d65_y = 0.32902;

// out is written while v is still being read, so the two must not overlap.
void mulVec(const double* m, const double* v, double* out)
{
    for (int r = 0; r < 3; ++r)
        out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}

Matrix3d mul(const double* a, const double* b)
{
    Matrix3d p;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p.e[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
    return p;
}

} // namespace

ColourSpaceConverter::ColourSpaceConverter(double white_x, double white_y)
    : xyz_to_linear_srgb(srgb)
{
    // Both whites go from (x, y) to XYZ with Y = 1; D65 becomes about (0.9505, 1, 1.0888).
    const double dest[3] = {d65_x / d65_y, 1.0, (1 - d65_x - d65_y) / d65_y};
    const double source[3] = {white_x / white_y, 1.0, (1 - white_x - white_y) / white_y};
    double rho_d[3], rho_s[3];
    mulVec(bradford, dest, rho_d);
    mulVec(bradford, source, rho_s);

    // diag(rho_d / rho_s) x M_B, then the stored inverse on the left.
    double scaled[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            scaled[3 * r + c] = rho_d[r] / rho_s[r] * bradford[3 * r + c];
    // For a D65 source each ratio is 1, and this is the identity only as closely as the rounded
    // inverse allows.
    bradford_adaptation = mul(bradford_inverse, scaled);
    combined = mul(xyz_to_linear_srgb.e, bradford_adaptation.e);
}

void ColourSpaceConverter::applyToImage(Image4f& image) const
{
    const double* m = combined.e;
    const size_t n = image.numPixels();
    for (size_t i = 0; i < n; ++i)
    {
        Vec4f& p = image.getPixel(i);
        const double c[3] = {p.x[0], p.x[1], p.x[2]};
        double out[3];
        mulVec(m, c, out);
        p.x[0] = (float)out[0];
        p.x[1] = (float)out[1];
        p.x[2] = (float)out[2];
    }
}

void linearSRGBToXYZ(Image& image)
{
    const size_t n = (size_t)image.width() * image.height();
    for (size_t i = 0; i < n; ++i)
    {
        Colour3f& p = image.getPixel(i);
        // Copies, because p.r is overwritten before the other two rows need it.
        const float R = p.r, G = p.g, B = p.b;
        p.r = 0.4124243f * R + 0.35758045f * G + 0.1804642f * B;
        p.g = 0.21265687f * R + 0.7151608f * G + 0.0721859f * B;
        p.b = 0.019332536f * R + 0.11919351f * G + 0.9504436f * B;
    }
}

void bradfordAdapt(const double white_rgb[3], const double colour_xyz[3], double& x_out,
                   double& y_out)
{
    // N = M_B x S^-1, stored.
    static const double N[9] = {0.4226925126668335,  0.49135128218667606, 0.02736221882427839,
                                0.05569636664292677, 0.961545617910113,   0.02318757715336555,
                                0.02138108950357224, 0.08764300791371951, 0.9806521163131227};
    static const double rho_d65[3] = {0.9414442934919676, 1.0404033629508689, 1.0895432991987735};
    double rho_c[3], rho_w[3], rho[3], xyz[3];
    mulVec(bradford, colour_xyz, rho_c);
    mulVec(N, white_rgb, rho_w);
    // A colour equal to the white lands on rho_d65. N has only positive entries, so a non-negative
    // white with at least one positive channel keeps the divisor above 0.
    for (int i = 0; i < 3; ++i)
        rho[i] = rho_c[i] * rho_d65[i] / rho_w[i];
    mulVec(bradford_inverse, rho, xyz);
    // The division removes brightness: scaling colour_xyz or white_rgb by a positive factor leaves
    // x and y unchanged but for rounding.
    const double sum = xyz[0] + xyz[1] + xyz[2];
    x_out = xyz[0] / sum;
    y_out = xyz[1] / sum;
}
