/*
 * Blends a moving transform's key frames at one time into the matrices and scales of a Frame.
 */
#include "renderer/base/ObjectSurface.h"

#include <algorithm>
#include <cmath>

void ObjectSurface::movingFrameAt(double time, Frame& out) const
{
    Vec4f q, t;
    Matrix3f stretch;
    transform_path.interpolate(time, q, t, stretch);
    const Matrix3f rotation = TransformPath::rotationMatrix(q);
    out.linear = rotation * stretch;
    Matrix3f stretch_inverse;
    // A singular stretch has no inverse; the zero matrix then maps normals to zero vectors.
    if (!stretch.inverse(stretch_inverse))
        for (float& x : stretch_inverse.e)
            x = 0.f;
    // R orthonormal: (R S)^-T = R S^-T.
    out.normal_matrix = rotation * stretch_inverse.transpose();
    out.translation = Vec4f(t.x[0], t.x[1], t.x[2], 0.f);
    // Rotation leaves the scales alone: a stretch of diag(1, 2, 3) gives 6 here and max_scale 3.
    out.area_scale = std::fabs(stretch.determinant());
    float longest2 = 0.f;
    for (unsigned int c = 0; c < 3; ++c)
    {
        const float x = out.linear.elem(0, c), y = out.linear.elem(1, c), z = out.linear.elem(2, c);
        longest2 = std::max(longest2, x * x + y * y + z * z);
    }
    out.max_scale = std::sqrt(longest2);
}
