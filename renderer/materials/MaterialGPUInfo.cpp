/*
 * Derives from a material's parameters the name of its GPU function, the kinds and constant values
 * recorded for specialisation, and the bytes of its data block. A parameter's kind code drives the
 * first two: it decides whether the parameter's hash data enters the name and whether a constant
 * value is recorded. The block has no field tags or offsets of its own here, so the order of the
 * writer calls is its layout.
 */
#include "renderer/materials/MaterialGPUInfo.h"

#include "renderer/materials/Material.h"
#include "renderer/spectra/AnalyticSpectra.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/MatParameter.h"
#include "foundation/OutStream.h"

namespace
{
// Appends the parameter's hash data when it is of the kind whose code is its own.
template <class Parameter>
bool appendShaderHashData(const Parameter* param, int32_t shader_kind, XXH64Hasher& hasher)
{
    // The null test must come first because kind is read through the pointer. The kind that means
    // shader code differs between parameter types, so the caller supplies it.
    if (!param || param->kind != shader_kind)
        return false;
    param->appendHashData(hasher);
    return true;
}

template <class Parameter>
void addKindIfPresent(MaterialParameterInfo& info, const std::string& key, const Parameter* param)
{
    // An absent parameter leaves the key untouched, which keeps it distinct from a present one of
    // kind 0.
    if (param)
        info.kinds[key].insert(param->kind);
}
} // namespace

GPUNameBuilder& GPUNameBuilder::add(const SpectrumMatParameter* param)
{
    // The compound assignment runs the call even when the flag is already set. A short-circuiting
    // || would leave later shader parameters out of the hash, and different materials could then
    // share a name.
    shader_driven |= appendShaderHashData(param, 2, hasher);
    return *this;
}

GPUNameBuilder& GPUNameBuilder::add(const ScalarMatParameter* param)
{
    shader_driven |= appendShaderHashData(param, 3, hasher);
    return *this;
}

GPUNameBuilder& GPUNameBuilder::add(const DisplaceMatParameter* param)
{
    shader_driven |= appendShaderHashData(param, 2, hasher);
    return *this;
}

GPUNameBuilder& GPUNameBuilder::add(const Vec3MatParameter* param)
{
    shader_driven |= appendShaderHashData(param, 1, hasher);
    return *this;
}

std::string GPUNameBuilder::name(const std::string& stem) const
{
    if (!shader_driven)
        return stem;
    // The stem "matte" with a digest of 42 gives "matte_nonbasic_42".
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
    addKindIfPresent(info, key, param);
}

void addOptionalInfo(MaterialParameterInfo& info, const std::string& key,
                     const DisplaceMatParameter* param)
{
    addKindIfPresent(info, key, param);
}

void addOptionalInfo(MaterialParameterInfo& info, const std::string& key,
                     const Vec3MatParameter* param)
{
    addKindIfPresent(info, key, param);
}

void addScalarInfo(MaterialParameterInfo& info, const std::string& key,
                   const ScalarMatParameter& param)
{
    info.kinds[key].insert(param.kind);
    // The constant value is asked for only when the kind says there is one.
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
    // Flags share the kinds table with parameters, so here 0 and 1 mean false and true, not
    // parameter kinds.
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
    // The bump record fills bytes 0 to 11 and the normal map bytes 12 to 27, so the class's own
    // fields start at kGPUMapRecordsSize. Swapping the calls would shift both records.
    writeDisplaceParamBasicData(context, bump);
    writeVec3ParamBasicData(context, normal_map);
}

void MaterialBlockWriter::spectrumOr(const SpectrumMatParameter* param, float absent_value)
{
    if (param)
        writeSpectrumParamBasicData(context, param);
    else
        writeSpectrumParamBasicData(context, uniformSpectrumParameter(absent_value).getPointer());
}

RefPtr<SpectrumMatParameter> uniformSpectrumParameter(float value)
{
    return new ConstantSpectrumMatParameter(RefPtr<Spectrum>(new UniformSpectrum(value)));
}

RefPtr<SpectrumMatParameter> spectrumOrUniform(const RefPtr<SpectrumMatParameter>& param,
                                               float absent_value)
{
    return param.nonNull() ? param : uniformSpectrumParameter(absent_value);
}

void MaterialBlockWriter::flag(bool value)
{
    out.writeInt32(value ? 1 : 0);
}

void MaterialBlockWriter::value(float value)
{
    out.writeFloat(value);
}
