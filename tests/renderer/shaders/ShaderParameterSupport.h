#pragma once

// Inputs of shader parameters for the tests: the shader texts as the scene's shader infos, the
// installed resources directory, no textures and no parameter texts.

#include "renderer/shaders/ShaderMatParameters.h"

#include "api/host/Reference.h"
#include "api/materials/ShaderInfo.h"
#include "foundation/PlatformUtils.h"

#include <string>
#include <vector>

namespace VSLTest
{

// A shader info of the text, kept alive until the program ends (inputs hold plain pointers).
inline const Vestra::ShaderInfo* keptShaderInfo(const std::string& text)
{
    static std::vector<Vestra::Reference<Vestra::ShaderInfo>> kept;
    kept.push_back(new Vestra::ShaderInfo(Vestra::Vector<Vestra::Reference<Vestra::ShaderParam>>(),
                                          Vestra::Vector<Vestra::String>(),
                                          Vestra::Vector<Vestra::Texture>(), Vestra::String(text)));
    return kept.back().getPointer();
}

// A shared shader info only for a non-empty shared text.
inline ParameterShaderInputs parameterInputs(const std::string& shader,
                                             const std::string& shared_shader = std::string())
{
    ParameterShaderInputs inputs;
    inputs.shader_info = keptShaderInfo(shader);
    if (!shared_shader.empty())
        inputs.shared_shader_info = keptShaderInfo(shared_shader);
    inputs.resources_dir = PlatformUtils::getResourceDirectoryPath();
    return inputs;
}

} // namespace VSLTest
