/*
 * Converts between surface or direction coordinates and texture coordinates, in both directions
 * where an inverse is needed. Constructors prepare the inverse matrices once, so the mapping
 * methods only read stored state. A matrix that cannot be inverted is paired with a zero matrix
 * instead of undefined values. The planar mapping can also be written out as source text for
 * OpenCL and shaders, while the spherical ones throw when asked for it.
 */
#include "renderer/textures/TexCoordGenerators.h"

#include "api/scene/Rotation.h"
#include "foundation/Exception.h"
#include "foundation/StringUtils.h"

#include <cmath>

namespace
{

std::string L(float x)
{
    return StringUtils::floatLiteralString(x);
}

Matrix3f zeroMatrix3()
{
    Matrix3f m;
    for (float& x : m.e)
        x = 0.f;
    return m;
}

// The zero fill must come first, since it is what callers get when the inversion is refused.
Matrix3f invertedOrZero(const Matrix3f& m)
{
    Matrix3f inv = zeroMatrix3();
    m.inverse(inv); // a refusal leaves the zero matrix in place
    return inv;
}

// Multiplies a row-major matrix by a column vector; x and y are returned and z goes through out_z.
Vec2f mul3(const Matrix3f& m, float x, float y, float z, float& out_z)
{
    const float* e = m.e;
    out_z = e[6] * x + e[7] * y + e[8] * z;
    return Vec2f(e[0] * x + e[1] * y + e[2] * z, e[3] * x + e[4] * y + e[5] * z);
}

const float kInv2Pi = 0.15915494f;
const float kInvPi = 0.31830987f;
const float k2Pi = 6.2831855f;
const float kPi = 3.1415927f;

} // namespace

UVTexCoordGenerator::UVTexCoordGenerator(const Matrix2f& matrix_, const Vec2f& translation_)
    : matrix(matrix_), translation(translation_)
{
    const float* m = matrix.e;
    // A NaN or infinite element also ends in the zero branch unless the determinant still comes
    // out finite.
    const float det = m[0] * m[3] - m[1] * m[2];
    // A singular map has no inverse; zeros keep every later value finite and defined.
    if (det == 0.f || !std::isfinite(det))
        inverse_matrix = Matrix2f(0.f, 0.f, 0.f, 0.f);
    else
    {
        const float k = 1.f / det;
        // The adjugate over the determinant, in row-major order: (2, 0, 0, 4) has determinant 8
        // and the inverse (0.5, 0, 0, 0.25).
        inverse_matrix = Matrix2f(m[3] * k, -m[1] * k, -m[2] * k, m[0] * k);
    }
}

// Undoes the translation before the matrix, the reverse of the forward order. With matrix (2, 0,
// 0, 4) and translation (1, 0), the point (3, 2) goes back to (1, 0.5).
Vec2f UVTexCoordGenerator::getInverseTexCoords(const Vec2f& st) const
{
    const float s = st.x - translation.x;
    const float t = st.y - translation.y;
    const float* i = inverse_matrix.e;
    return Vec2f(i[0] * s + i[1] * t, i[2] * s + i[3] * t);
}

// Returns an expression over a variable named uv, which the surrounding OpenCL code must define.
// An exact identity without translation shortens to that name.
std::string UVTexCoordGenerator::emitOpenCLCode() const
{
    const float* m = matrix.e;
    if (m[0] == 1.f && m[1] == 0.f && m[2] == 0.f && m[3] == 1.f && translation.x == 0.f &&
        translation.y == 0.f)
        return "uv";
    return "vec2(uv.x * " + L(m[0]) + " + uv.y * " + L(m[1]) + " + " + L(translation.x) +
           ", uv.x * " + L(m[2]) + " + uv.y * " + L(m[3]) + " + " + L(translation.y) + ")";
}

// Emits the four matrix elements in storage order; the translation is not part of the string.
std::string UVTexCoordGenerator::emitShaderCode() const
{
    const float* m = matrix.e;
    return "mat2x2(" + L(m[0]) + ", " + L(m[1]) + ", " + L(m[2]) + ", " + L(m[3]) + ")";
}

// Accepts a matrix or an axis and angle, and throws for a null or unknown rotation. Rotations
// found to be about +z take a short path that needs only z_angle; their inverse_rotation stays
// zero because that path does not read it.
SphericalTexCoordGenerator::SphericalTexCoordGenerator(
    const Vestra::Reference<Vestra::Rotation>& rot)
    : inverse_rotation(zeroMatrix3()), z_axis_only(0), z_angle(0.f)
{
    if (rot.isNull())
        throw Vestra::Exception("Spherical texture coordinate generation needs a rotation.");
    if (const Vestra::MatrixRotation* mr = dynamic_cast<const Vestra::MatrixRotation*>(rot.getPointer()))
    {
        for (int i = 0; i < 9; ++i)
            rotation.e[i] = (float)mr->matrix[i];
        bool identity = true;
        // Indices 0, 4 and 8 are the diagonal. The comparison is exact, so a nearly identical
        // matrix takes the general path.
        for (int i = 0; i < 9; ++i)
            identity = identity && rotation.e[i] == ((i % 4 == 0) ? 1.f : 0.f);
        if (identity)
            z_axis_only = 1;
        else
            setGeneralRotation();
    }
    else if (const Vestra::AxisRotation* ar =
                 dynamic_cast<const Vestra::AxisRotation*>(rot.getPointer()))
    {
        const float ax = (float)ar->axis[0], ay = (float)ar->axis[1], az = (float)ar->axis[2];
        const float len = std::sqrt(ax * ax + ay * ay + az * az);
        // The axis must have non-zero length. It is normalised a second time below to reduce the
        // rounding error left by the first division.
        const float n1x = ax / len, n1y = ay / len, n1z = az / len;
        const float len1 = std::sqrt(n1x * n1x + n1y * n1y + n1z * n1z);
        const float nx = n1x / len1, ny = n1y / len1, nz = n1z / len1;
        const float alpha = (float)ar->angle;
        const float c = std::cos(alpha), s = std::sin(alpha), C = 1.f - c;
        // Rodrigues' rotation formula in row-major order, for an angle in radians.
        const float r[9] = {c + nx * nx * C,      nx * ny * C - nz * s, nx * nz * C + ny * s,
                            nx * ny * C + nz * s, c + ny * ny * C,      ny * nz * C - nx * s,
                            nx * nz * C - ny * s, ny * nz * C + nx * s, c + nz * nz * C};
        rotation = Matrix3f(r);
        // Only +z qualifies; an axis along -z uses the general path.
        if (std::fabs(n1x) <= 1e-5f && std::fabs(n1y) <= 1e-5f && std::fabs(n1z - 1.f) <= 1e-5f)
        {
            z_axis_only = 1;
            z_angle = alpha;
        }
        else
            setGeneralRotation();
    }
    else
        throw Vestra::Exception("Failed to convert rotation. Unknown rotation type.");
}

// Call only after rotation has been filled, because the inverse is computed from it.
void SphericalTexCoordGenerator::setGeneralRotation()
{
    z_axis_only = 0;
    z_angle = 0.f;
    inverse_rotation = invertedOrZero(rotation);
}

Vec2f SphericalTexCoordGenerator::getTexCoords(const Vec2f& phi_theta) const
{
    const float phi = phi_theta.x, theta = phi_theta.y;
    // A turn about z only adds to phi and leaves theta alone, so no trigonometry is needed. With
    // z_angle 0, phi = pi and theta = pi / 2 give (0.5, 0.5).
    if (z_axis_only)
        return Vec2f(1.f - (phi + z_angle) * kInv2Pi, 1.f - theta * kInvPi);

    const float sin_theta = std::sin(theta);
    float dz;
    const Vec2f dxy =
        mul3(rotation, std::cos(phi) * sin_theta, std::sin(phi) * sin_theta, std::cos(theta), dz);
    // The matrix may scale, so the length is divided out before acos; the zero test prevents 0 / 0
    // when the matrix collapses the direction.
    const float len = std::sqrt(dxy.x * dxy.x + dxy.y * dxy.y + dz * dz);
    if (len == 0.f)
        return Vec2f(0.f, 0.f);
    // atan2 returns [-pi, pi], so u runs from about 0.5 to 1.5 here and is not wrapped into [0,
    // 1].
    const float phi_r = std::atan2(dxy.y, dxy.x);
    const float theta_r = std::acos(dz / len);
    return Vec2f(1.f - phi_r * kInv2Pi, 1.f - theta_r * kInvPi);
}

Vec2f SphericalTexCoordGenerator::getInverseTexCoords(const Vec2f& uv) const
{
    // Reverses the scaling and flip of getTexCoords: u = 0.25 gives phi = 1.5 pi, and v = 1 gives
    // theta = 0.
    const float phi = k2Pi * (1.f - uv.x);
    const float theta = kPi * (1.f - uv.y);
    if (z_axis_only)
        return Vec2f(phi - z_angle, theta);

    const float sin_theta = std::sin(theta);
    float dz;
    const Vec2f dxy = mul3(inverse_rotation, std::cos(phi) * sin_theta, std::sin(phi) * sin_theta,
                           std::cos(theta), dz);
    // Rounding or a scaling matrix can push dz past 1 in magnitude, where acos would return NaN. A
    // zero inverse gives the finite result (0, pi / 2).
    const float cz = dz < -1.f ? -1.f : (dz > 1.f ? 1.f : dz);
    return Vec2f(std::atan2(dxy.y, dxy.x), std::acos(cz));
}

std::string SphericalTexCoordGenerator::emitOpenCLCode() const
{
    throw Vestra::Exception("spherical tex coord generation not supported.");
}

std::string SphericalTexCoordGenerator::emitShaderCode() const
{
    throw Vestra::Exception("spherical tex coord generation not supported.");
}

// Both matrices are computed from the argument, so the order in which the members are declared
// does not matter.
SphericalEnvTexCoordGenerator::SphericalEnvTexCoordGenerator(const Matrix3f& m)
    : world_to_texture_matrix(m), texture_to_world_matrix(invertedOrZero(m))
{
}

std::string SphericalEnvTexCoordGenerator::emitOpenCLCode() const
{
    throw Vestra::Exception("spherical env tex coord generation not supported.");
}

std::string SphericalEnvTexCoordGenerator::emitShaderCode() const
{
    throw Vestra::Exception("spherical env tex coord generation not supported.");
}
