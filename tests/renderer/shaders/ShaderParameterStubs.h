#pragma once

// Material parameters whose GPU code is their own (the shader members: displacement kind 2,
// vec3 kind 1), as far as the emitters and writers see them: each records the emit calls it gets
// and appends one buffer of the functions it is asked for, renamed by the caller's renamer.

#include "renderer/shaders/IdentifierRenamer.h"
#include "renderer/shaders/ParamEmitters.h"
#include "renderer/textures/MatParameter.h"
#include "tests/renderer/textures/MatParameterTestSupport.h"

#include <string>
#include <vector>

class StubShaderDisplace final : public StubDisplaceParameter
{
public:
    StubShaderDisplace() : StubDisplaceParameter(2) {}
    GPUDisplaceParamData getGPUData(GPUDataContext&) const override
    {
        GPUDisplaceParamData d;
        d.channel = 5;
        d.value = 1.5f;
        return d;
    }
    void emitOpenCLCode(const ParamCodeArgs& args, const std::string& name, const std::string& id,
                        SourceBufferList& out) const override
    {
        calls.push_back(args.key_prefix + "|" + name + "|" + id);
        const std::string params = "(FullHitInfo hitinfo, __global BasicMaterialData basic_data, "
                                   "int basic_data_offset)";
        const std::string text = "def evalDisplaceMatParam_" + name + "_" + id + params +
                                 " float : 0.125\n" + "def getPartialDerivs_" + name + "_" + id +
                                 params + " vec2 : vec2(0.5, 0.25)\n";
        out.push_back(
            new Sorrel::SourceBuffer("shader bump", renameShaderFunctions(*args.renamer, text)));
    }
    mutable std::vector<std::string> calls;
};

class StubShaderVec3 final : public StubVec3Parameter
{
public:
    StubShaderVec3() : StubVec3Parameter(1) {}
    void emitOpenCLCode(const ParamCodeArgs& args, const std::string& name, const std::string& id,
                        SourceBufferList& out) const override
    {
        calls.push_back(args.key_prefix + "|" + name + "|" + id);
        const std::string text = "def evalVec3MatParam_" + name + "_" + id +
                                 "(FullHitInfo hitinfo, __global BasicMaterialData basic_data, "
                                 "int basic_data_offset) vec3 : vec3([0.0, 0.0, 1.0, 0.0]v)\n";
        out.push_back(new Sorrel::SourceBuffer("shader normal map",
                                               renameShaderFunctions(*args.renamer, text)));
    }
    mutable std::vector<std::string> calls;
};
