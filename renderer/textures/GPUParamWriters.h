#pragma once

#include <cstdint>

class DisplaceMatParameter;
class GPUDataContext;
class OutStream;
class ScalarMatParameter;
class SpectrumMatParameter;
class Vec3MatParameter;

// The holder of the stream that receives a material's data block: the writer of the
// GPUDataContext that a material's writeGPUData hands to its parameters.
class GPUMaterialDataWriter
{
public:
    explicit GPUMaterialDataWriter(OutStream& out_) : out(out_) {}

    OutStream& out;
};

// A parameter's GPU record written to the context's writer: the parameter's GPU data (a texture
// member appends its binding to the context's textures and records its position), or -1 and
// zeros for an absent parameter. Scalar and displacement records are 12 bytes, spectrum and
// vec3 records 16.
void writeScalarParamBasicData(GPUDataContext& context, const ScalarMatParameter* param);
void writeSpectrumParamBasicData(GPUDataContext& context, const SpectrumMatParameter* param);
// The material's bump parameter and its normal map: every block of a material with a GPU form
// starts with these two, one after the other.
void writeDisplaceParamBasicData(GPUDataContext& context, const DisplaceMatParameter* bump);
void writeVec3ParamBasicData(GPUDataContext& context, const Vec3MatParameter* normal_map);
