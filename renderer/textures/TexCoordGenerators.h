#pragma once

#include "api/host/Reference.h"
#include "foundation/Matrix2f.h"
#include "foundation/Matrix3f.h"
#include "foundation/RefCounted.h"
#include "foundation/Vec2f.h"

#include <cstdint>
#include <string>

namespace Vestra
{
class Rotation;
}

// Turns the coordinates a surface provides into the coordinates a texture is sampled at, and
// back. Built by the scene loader, immutable afterwards.
class TexCoordGenerator : public RefCounted
{
public:
    ~TexCoordGenerator() override {}

    virtual Vec2f getTexCoords(const Vec2f& coords) const = 0;
    virtual Vec2f getInverseTexCoords(const Vec2f& tex_coords) const = 0;
    // A shading-language vec2 expression in terms of a variable named uv.
    virtual std::string emitOpenCLCode() const = 0;
    // The linear part of the map as a mat2x2 literal.
    virtual std::string emitShaderCode() const = 0;
};

// st = M uv + t.
class UVTexCoordGenerator final : public TexCoordGenerator
{
public:
    UVTexCoordGenerator(const Matrix2f& matrix, const Vec2f& translation);

    // Inlined into the texture parameters' evaluation.
    Vec2f getTexCoords(const Vec2f& uv) const override
    {
        const float* m = matrix.e;
        return Vec2f(m[0] * uv.x + m[1] * uv.y + translation.x,
                     m[2] * uv.x + m[3] * uv.y + translation.y);
    }
    Vec2f getInverseTexCoords(const Vec2f& st) const override;
    std::string emitOpenCLCode() const override;
    std::string emitShaderCode() const override;

    Matrix2f matrix;
    // All zero for a singular matrix, whose inverse does not exist.
    Matrix2f inverse_matrix;
    Vec2f translation;
};

// Maps an angle pair (phi about +z, theta from +z), in radians, through a rotation into the
// (u, v) of a latitude-longitude map. Results are not wrapped: maps wrap on sampling.
class SphericalTexCoordGenerator final : public TexCoordGenerator
{
public:
    // A Vestra::MatrixRotation or Vestra::AxisRotation; any other kind throws Vestra::Exception.
    explicit SphericalTexCoordGenerator(const Vestra::Reference<Vestra::Rotation>& rotation);

    Vec2f getTexCoords(const Vec2f& phi_theta) const override;
    Vec2f getInverseTexCoords(const Vec2f& uv) const override;
    std::string emitOpenCLCode() const override;
    std::string emitShaderCode() const override;

    Matrix3f rotation;
    // All zero when the rotation is singular; unused when z_axis_only.
    Matrix3f inverse_rotation;
    uint32_t z_axis_only;
    float z_angle; // radians

private:
    void setGeneralRotation();
};

// The environment form: coordinates pass unchanged; the matrices are only carried.
class SphericalEnvTexCoordGenerator final : public TexCoordGenerator
{
public:
    explicit SphericalEnvTexCoordGenerator(const Matrix3f& world_to_texture_matrix);

    Vec2f getTexCoords(const Vec2f& coords) const override { return coords; }
    Vec2f getInverseTexCoords(const Vec2f& tex_coords) const override { return tex_coords; }
    std::string emitOpenCLCode() const override;
    std::string emitShaderCode() const override;

    Matrix3f world_to_texture_matrix;
    Matrix3f texture_to_world_matrix; // all zero when the matrix is singular
};
