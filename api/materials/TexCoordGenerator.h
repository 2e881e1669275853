#pragma once

#include "api/host/Reference.h"
#include "api/scene/Rotation.h"
#include "api/host/ThreadSafeRefCounted.h"

#include <cstdint>

class XXH64Hasher;

namespace Vestra
{

class OStream;

// How the texture coordinates of a lookup are made. Told apart by getType: UV 0, spherical 1,
// spherical environment 2.
class TexCoordGenerator : public ThreadSafeRefCounted
{
public:
    ~TexCoordGenerator() override {}
    virtual void writeXML(OStream& stream, uint32_t depth) const = 0;
    virtual int32_t getType() const = 0;
    // An independent copy: nothing is shared with the source.
    virtual Reference<TexCoordGenerator> clone() const = 0;
    // Feeds the fields only; no type code.
    virtual void addToHash(XXH64Hasher& state) const = 0;
};

// The mesh's UV set through a 2x2 matrix (stored order) and a translation.
class UVTexCoordGenerator : public TexCoordGenerator
{
public:
    // The neutral mapping: identity matrix, no translation.
    UVTexCoordGenerator();
    UVTexCoordGenerator(const double matrix[4], const double translation[2]);
    ~UVTexCoordGenerator() override {}

    void writeXML(OStream& stream, uint32_t depth) const override;
    int32_t getType() const override { return 0; }
    Reference<TexCoordGenerator> clone() const override;
    void addToHash(XXH64Hasher& state) const override;

    double matrix[4];
    double translation[2];
};

// Spherical mapping of object-space positions. The rotation may be null.
class SphericalTexCoordGenerator : public TexCoordGenerator
{
public:
    explicit SphericalTexCoordGenerator(const Reference<Rotation>& rotation);
    ~SphericalTexCoordGenerator() override {}

    void writeXML(OStream& stream, uint32_t depth) const override;
    int32_t getType() const override { return 1; }
    // Holds a clone of the rotation.
    Reference<TexCoordGenerator> clone() const override;
    void addToHash(XXH64Hasher& state) const override;

    Reference<Rotation> rotation;
};

// Spherical mapping of lookup directions, for environment maps. The rotation may be null.
class SphericalEnvTexCoordGenerator : public TexCoordGenerator
{
public:
    explicit SphericalEnvTexCoordGenerator(const Reference<Rotation>& rotation);
    ~SphericalEnvTexCoordGenerator() override {}

    void writeXML(OStream& stream, uint32_t depth) const override;
    int32_t getType() const override { return 2; }
    // Holds a clone of the rotation.
    Reference<TexCoordGenerator> clone() const override;
    // The same bytes as a spherical generator with an equal rotation.
    void addToHash(XXH64Hasher& state) const override;

    Reference<Rotation> rotation;
};

} // namespace Vestra
