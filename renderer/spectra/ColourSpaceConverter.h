#pragma once

#include "foundation/Matrix3d.h"
#include "foundation/ThreadSafeRefCounted.h"

class Image;
class Image4f;

// White balance: XYZ under a source white, adapted to D65 with the Bradford
// transform, then turned into linear sRGB, precomputed as one 3 x 3 matrix.
// Immutable after construction; a change of white point builds a new one, so
// the render driver can swap it while the pipeline still holds the old one.
class ColourSpaceConverter : public ThreadSafeRefCounted
{
public:
    // No checks: white_y = 0 makes the matrices non-finite.
    ColourSpaceConverter(double white_x, double white_y);

    // Replaces each pixel's colour c by combined x c (in double, rounded to
    // float); alpha unchanged.
    void applyToImage(Image4f& image) const;

    // S: the program's XYZ to linear sRGB matrix.
    Matrix3d xyz_to_linear_srgb;
    // A: Bradford adaptation from the source white to D65.
    Matrix3d bradford_adaptation;
    // C = S x A: XYZ under the source white to white-balanced linear sRGB.
    Matrix3d combined;
};

// Linear sRGB to XYZ in place (the inverse of S, in float).
void linearSRGBToXYZ(Image& image);

// The chromaticity (x, y) of colour_xyz after adapting it from the white whose
// linear-sRGB value is white_rgb to D65. A zero colour gives NaN.
void bradfordAdapt(const double white_rgb[3], const double colour_xyz[3], double& x_out,
                   double& y_out);
