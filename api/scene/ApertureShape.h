#pragma once

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"

#include <cstdint>

class XXH64Hasher;

namespace Vestra
{

class OStream;
struct XMLWriteOptions;

// The outline of a camera's lens aperture. Told apart by getType; the scene loader reads the
// fields directly and builds a new engine aperture only when getHash changes.
class ApertureShape : public ThreadSafeRefCounted
{
public:
    ~ApertureShape() override {}
    virtual int32_t getType() const = 0;
    // The "aperture_shape" element at depth, the kind's element one level deeper.
    virtual void writeXML(OStream& stream, uint32_t depth,
                          const XMLWriteOptions& options) const = 0;
    virtual Reference<ApertureShape> clone() const = 0;
    // The kind's own fields only; getHash adds the type code before them.
    virtual void appendHashData(XXH64Hasher& state) const = 0;

    // XXH64, seed 1, over the type code as 8 bytes and then the kind's fields.
    static uint64_t getHash(const ApertureShape& shape);
};

class ApertureCircular : public ApertureShape
{
public:
    ~ApertureCircular() override {}
    int32_t getType() const override { return 0; }
    void writeXML(OStream& stream, uint32_t depth, const XMLWriteOptions& options) const override;
    Reference<ApertureShape> clone() const override;
    void appendHashData(XXH64Hasher& state) const override;
};

// A polygonal diaphragm of num_blades curved blades.
class ApertureGenerated : public ApertureShape
{
public:
    ApertureGenerated(int32_t num_blades = 0, double blade_offset = 0,
                      double blade_curvature_radius = 0, double start_angle = 0);
    ~ApertureGenerated() override {}
    int32_t getType() const override { return 1; }
    void writeXML(OStream& stream, uint32_t depth, const XMLWriteOptions& options) const override;
    Reference<ApertureShape> clone() const override;
    void appendHashData(XXH64Hasher& state) const override;

    int32_t num_blades;
    double blade_offset;
    double blade_curvature_radius;
    double start_angle;
};

// The aperture taken from an image file.
class ApertureImage : public ApertureShape
{
public:
    explicit ApertureImage(const String& path = String());
    ~ApertureImage() override {}
    int32_t getType() const override { return 2; }
    void writeXML(OStream& stream, uint32_t depth, const XMLWriteOptions& options) const override;
    Reference<ApertureShape> clone() const override;
    void appendHashData(XXH64Hasher& state) const override;

    String path;
};

} // namespace Vestra
