#include "renderer/materials/MaterialGPUInfo.h"

#include "renderer/materials/Material.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/MatParameter.h"
#include "foundation/OutStream.h"

GPUNameBuilder& GPUNameBuilder::add(const SpectrumMatParameter* param)
{
    if (param && param->kind == 2)
    {
        param->appendHashData(hasher);
        shader_driven = true;
    }
    return *this;
}

GPUNameBuilder& GPUNameBuilder::add(const ScalarMatParameter* param)
{
    if (param && param->kind == 3)
    {
        param->appendHashData(hasher);
        shader_driven = true;
    }
    return *this;
}

GPUNameBuilder& GPUNameBuilder::add(const DisplaceMatParameter* param)
{
    if (param && param->kind == 2)
    {
        param->appendHashData(hasher);
        shader_driven = true;
    }
    return *this;
}

GPUNameBuilder& GPUNameBuilder::add(const Vec3MatParameter* param)
{
    if (param && param->kind == 1)
    {
        param->appendHashData(hasher);
        shader_driven = true;
    }
    return *this;
}

std::string GPUNameBuilder::name(const std::string& stem) const
{
    if (!shader_driven)
        return stem;
    return stem + "_nonbasic_" + std::to_string(hasher.digest());
}

void addAlwaysPresentInfo(MaterialParameterInfo& info, const std::string& key,
                          const SpectrumMatParameter& param)
{
    info.kinds[key].insert(param.kind);
}

void addOptionalInfo(MaterialParameterInfo& info, const std::string& key,
                     const SpectrumMatParameter* param)
{
    if (param)
        info.kinds[key].insert(param->kind);
}

void addOptionalInfo(MaterialParameterInfo& info, const std::string& key,
                     const DisplaceMatParameter* param)
{
    if (param)
        info.kinds[key].insert(param->kind);
}

void addOptionalInfo(MaterialParameterInfo& info, const std::string& key,
                     const Vec3MatParameter* param)
{
    if (param)
        info.kinds[key].insert(param->kind);
}

void addScalarInfo(MaterialParameterInfo& info, const std::string& key,
                   const ScalarMatParameter& param)
{
    info.kinds[key].insert(param.kind);
    if (param.kind == 0)
        info.constantValues[key].insert(param.getConstantValue());
}

void addScalarInfo(MaterialParameterInfo& info, const std::string& key,
                   const DisplaceMatParameter& param)
{
    info.kinds[key].insert(param.kind);
    if (param.kind == 0)
        info.constantValues[key].insert(param.getConstantValue());
}

void addFlagInfo(MaterialParameterInfo& info, const std::string& key, bool value)
{
    info.kinds[key].insert(value ? 1 : 0);
}

void addValueInfo(MaterialParameterInfo& info, const std::string& key, float value)
{
    info.constantValues[key].insert(value);
}

void addMapInfo(MaterialParameterInfo& info, const std::string& prefix,
                const DisplaceMatParameter* bump, const Vec3MatParameter* normal_map)
{
    addOptionalInfo(info, prefix + "::bump", bump);
    addOptionalInfo(info, prefix + "::normal_map", normal_map);
}

void MaterialBlockWriter::maps(const DisplaceMatParameter* bump, const Vec3MatParameter* normal_map)
{
    writeDisplaceParamBasicData(context, bump);
    writeVec3ParamBasicData(context, normal_map);
}

void MaterialBlockWriter::uniformSpectrum(float value)
{
    const RefPtr<SpectrumMatParameter> param(
        new ConstantSpectrumMatParameter(RefPtr<Spectrum>(new UniformSpectrum(value))));
    writeSpectrumParamBasicData(context, param.getPointer());
}

void MaterialBlockWriter::flag(bool value)
{
    out.writeInt32(value ? 1 : 0);
}

void MaterialBlockWriter::value(float value)
{
    out.writeFloat(value);
}
