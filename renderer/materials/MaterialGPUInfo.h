#pragma once

#include "renderer/textures/GPUParamWriters.h"
#include "renderer/textures/MatParameter.h"
#include "foundation/OutStream.h"
#include "foundation/XXH64Hasher.h"

#include <string>
#include <vector>

class MaterialParameterInfo;
class MaterialTexture;

// The GPU name of a material. Materials whose parameters are all constants or textures share one
// compiled function per class, named by the class's stem; a parameter given by shader code
// (spectrum or displacement kind 2, scalar kind 3, normal map kind 1) brings its own code, so
// the name becomes stem + "_nonbasic_" + the decimal XXH64 (seed 1) of the shader-driven
// parameters' hash data, fed in the order the class adds them. Null parameters are skipped.
class GPUNameBuilder
{
public:
    GPUNameBuilder() : hasher(1) {}

    GPUNameBuilder& add(const SpectrumMatParameter* param);
    GPUNameBuilder& add(const ScalarMatParameter* param);
    GPUNameBuilder& add(const DisplaceMatParameter* param);
    GPUNameBuilder& add(const Vec3MatParameter* param);

    std::string name(const std::string& stem) const;

private:
    XXH64Hasher hasher;
    bool shader_driven = false;
};

// A constant parameter over a uniform spectrum (the stand-in of an absent absorption), and the
// parameter itself or that stand-in.
RefPtr<SpectrumMatParameter> uniformSpectrumParameter(float value);
RefPtr<SpectrumMatParameter> spectrumOrUniform(const RefPtr<SpectrumMatParameter>& param,
                                               float absent_value);

// The rules by which a material records its parameters for the GPU build's specialisation,
// under key = prefix + "::" + parameter name.

// A spectrum parameter that is always present: its kind code.
void addAlwaysPresentInfo(MaterialParameterInfo& info, const std::string& key,
                          const SpectrumMatParameter& param);
// An optional parameter: its kind code, only when present.
void addOptionalInfo(MaterialParameterInfo& info, const std::string& key,
                     const SpectrumMatParameter* param);
void addOptionalInfo(MaterialParameterInfo& info, const std::string& key,
                     const DisplaceMatParameter* param);
void addOptionalInfo(MaterialParameterInfo& info, const std::string& key,
                     const Vec3MatParameter* param);
// A scalar parameter (or a displacement parameter used as one): its kind code, and for a
// constant (kind 0) also its value.
void addScalarInfo(MaterialParameterInfo& info, const std::string& key,
                   const ScalarMatParameter& param);
void addScalarInfo(MaterialParameterInfo& info, const std::string& key,
                   const DisplaceMatParameter& param);
// A boolean setting: 0 or 1 into the key's kinds.
void addFlagInfo(MaterialParameterInfo& info, const std::string& key, bool value);
// A float setting: its value into the key's constant values.
void addValueInfo(MaterialParameterInfo& info, const std::string& key, float value);
// The bump and normal-map parameters of every class with a GPU form: "::bump" and
// "::normal_map" by the optional rule.
void addMapInfo(MaterialParameterInfo& info, const std::string& prefix,
                const DisplaceMatParameter* bump, const Vec3MatParameter* normal_map);

// What a material's writeGPUData writes its block through: the parameters' records go through
// the context (texture members append their bindings to textures), plain fields straight to out.
class MaterialBlockWriter
{
public:
    MaterialBlockWriter(OutStream& out_, std::vector<MaterialTexture>& textures)
        : writer(out_), context{&writer, &textures}, out(out_)
    {
    }
    MaterialBlockWriter(const MaterialBlockWriter&) = delete;
    MaterialBlockWriter& operator=(const MaterialBlockWriter&) = delete;

    // The 28 bytes every block starts with: the bump record (12 bytes) and the normal-map record
    // (16 bytes), -1 and zeros for an absent one.
    void maps(const DisplaceMatParameter* bump, const Vec3MatParameter* normal_map);
    void scalar(const ScalarMatParameter* param) { writeScalarParamBasicData(context, param); }
    void spectrum(const SpectrumMatParameter* param)
    {
        writeSpectrumParamBasicData(context, param);
    }
    void displace(const DisplaceMatParameter* param)
    {
        writeDisplaceParamBasicData(context, param);
    }
    // The parameter's record, or for an absent one that of a constant parameter over a uniform
    // spectrum of absent_value (the stand-in of an absent absorption).
    void spectrumOr(const SpectrumMatParameter* param, float absent_value);
    // A bool as a 32-bit 0 or 1; a float as its 4 bytes.
    void flag(bool value);
    void value(float value);

    GPUMaterialDataWriter writer;
    GPUDataContext context;
    OutStream& out;
};

// The size of the common prefix of every block.
const int32_t kGPUMapRecordsSize = 28;
