/*
 * Appends one fixed-size record per parameter to the material's data stream. An absent parameter
 * gets a default-constructed record of the same size, so the fields after it keep their offsets.
 * The records are copied as raw bytes, which relies on their padding-free layout.
 */
#include "renderer/textures/GPUParamWriters.h"

#include "renderer/textures/MatParameter.h"
#include "foundation/OutStream.h"

void writeScalarParamBasicData(GPUDataContext& context, const ScalarMatParameter* param)
{
    // getGPUData runs before the write because a texture member may add to the context's texture
    // list to learn its index.
    const GPUScalarParamData data = param ? param->getGPUData(context) : GPUScalarParamData();
    context.writer->out.writeData(&data, sizeof(data));
}

void writeSpectrumParamBasicData(GPUDataContext& context, const SpectrumMatParameter* param)
{
    const GPUSpectrumParamData data = param ? param->getGPUData(context) : GPUSpectrumParamData();
    context.writer->out.writeData(&data, sizeof(data));
}

void writeDisplaceParamBasicData(GPUDataContext& context, const DisplaceMatParameter* bump)
{
    const GPUDisplaceParamData data = bump ? bump->getGPUData(context) : GPUDisplaceParamData();
    context.writer->out.writeData(&data, sizeof(data));
}

void writeVec3ParamBasicData(GPUDataContext& context, const Vec3MatParameter* normal_map)
{
    const GPUVec3ParamData data = normal_map ? normal_map->getGPUData(context) : GPUVec3ParamData();
    context.writer->out.writeData(&data, sizeof(data));
}
