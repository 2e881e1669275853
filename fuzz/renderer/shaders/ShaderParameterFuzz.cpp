// Arbitrary bytes as the shader of a shader-driven material parameter, as a scene file hands it
// over: the first byte picks the member (scalar, spectral, vec3, volume, displacement), the rest
// up to the first 0 byte is the shader text and what follows it the parameter text. The
// construction compiles natively with the standard library, the built-ins and the env rewriter;
// it may refuse the text only with the member's own exception class and a message. Anything else
// thrown, a crash or a hang (the replay's time limit) is a finding.

#include "renderer/shaders/ShaderMatParameters.h"
#include "renderer/textures/Noise.h"

#include "api/host/Reference.h"
#include "api/materials/ShaderInfo.h"
#include "foundation/Exception.h"
#include "foundation/PlatformUtils.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

void refusedProperly(const std::string& message)
{
    if (message.empty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool noise_ready = (NoiseTables::init(), true);
    (void)noise_ready;
    if (size == 0)
        return 0;
    const int member = data[0] % 5;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = rest.find('\0');
    const std::string shader = rest.substr(0, split);
    const std::string parameters = split == std::string::npos ? std::string() : rest.substr(split + 1);

    const Vestra::Reference<Vestra::ShaderInfo> info = new Vestra::ShaderInfo(
        Vestra::Vector<Vestra::Reference<Vestra::ShaderParam>>(), Vestra::Vector<Vestra::String>(),
        Vestra::Vector<Vestra::Texture>(), Vestra::String(shader));
    ParameterShaderInputs inputs;
    inputs.shader_info = info.getPointer();
    inputs.resources_dir = PlatformUtils::getResourceDirectoryPath();
    inputs.parameter_text = parameters;
    try
    {
        switch (member)
        {
        case 0:
            ShaderScalarMatParameter{inputs};
            break;
        case 1:
            ShaderSpectrumMatParameter{inputs};
            break;
        case 2:
            ShaderVec3MatParameter{inputs};
            break;
        case 3:
            ShaderVolumeParameter(inputs, true);
            break;
        default:
            ShaderDisplaceMatParameter{inputs};
            break;
        }
    }
    catch (const SpectrumMatParameterExcep& e)
    {
        if (member != 0 && member != 1)
            std::abort();
        refusedProperly(e.what());
    }
    catch (const DisplaceMatParameterExcep& e)
    {
        if (member != 4)
            std::abort();
        refusedProperly(e.what());
    }
    catch (const Vestra::Exception& e)
    {
        if (member != 2 && member != 3)
            std::abort();
        refusedProperly(e.what());
    }
    return 0;
}
