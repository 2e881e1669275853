#pragma once

#include "api/host/Reference.h"
#include "api/materials/ShaderInfo.h"
#include "api/materials/Spectrum.h"
#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"

#include <cstdint>

class XXH64Hasher;

namespace Vestra
{

class OStream;
struct XMLWriteOptions;

// A coefficient of a medium (absorption, scattering). Told apart by getType: constant 0,
// shader 1, voxel 2. Media are shared by content hash, so these feed a hash instead of
// taking part in node operations.
class VolumeParam : public ThreadSafeRefCounted
{
public:
    ~VolumeParam() override {}
    virtual void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const = 0;
    virtual int32_t getType() const = 0;
    virtual void addToHash(XXH64Hasher& state) const = 0;
};

class ConstantVolumeParam : public VolumeParam
{
public:
    explicit ConstantVolumeParam(const Reference<Spectrum>& spectrum);
    ~ConstantVolumeParam() override {}
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    int32_t getType() const override { return 0; }
    void addToHash(XXH64Hasher& state) const override;

    Reference<Spectrum> spectrum; // may be null
};

class ShaderVolumeParam : public VolumeParam
{
public:
    ShaderVolumeParam(const Reference<ShaderInfo>& shader_info, bool wavelength_dependent);
    ~ShaderVolumeParam() override {}
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    int32_t getType() const override { return 1; }
    void addToHash(XXH64Hasher& state) const override;

    Reference<ShaderInfo> shader_info; // never null
    bool wavelength_dependent;
};

class VoxelVolumeParam : public VolumeParam
{
public:
    VoxelVolumeParam(const String& voxeldata_path, bool wavelength_dependent);
    ~VoxelVolumeParam() override {}
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    int32_t getType() const override { return 2; }
    void addToHash(XXH64Hasher& state) const override;

    String voxeldata_path;
    bool wavelength_dependent;
};

} // namespace Vestra
