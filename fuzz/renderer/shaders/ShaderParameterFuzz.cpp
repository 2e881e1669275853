// Arbitrary bytes as the shader of a shader-driven material parameter, as a scene file hands it
// over: the first byte picks the member (scalar, spectral, vec3, volume, displacement), the rest
// up to the first 0 byte is the shader text and what follows it the parameter text. The
// construction compiles natively with the standard library, the built-ins and the env rewriter;
// it may refuse the text only with the member's own exception class and a message. Anything else
// thrown, a crash or a hang (the replay's time limit) is a finding.

#include "fuzz/renderer/shaders/ShaderFuzzInput.h"
#include "renderer/shaders/ShaderMatParameters.h"
#include "renderer/textures/Noise.h"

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
    const ShaderFuzzInput input(data, size);
    const int member = input.selector % 5;
    ParameterShaderInputs inputs;
    inputs.shader_info = input.info.getPointer();
    inputs.resources_dir = PlatformUtils::getResourceDirectoryPath();
    inputs.parameter_text = input.parameters;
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
