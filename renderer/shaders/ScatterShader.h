#pragma once

#include "renderer/world/ScatterShaderEvaluator.h"

#include "foundation/RefPtr.h"

#include <string>

namespace Vestra
{
class ShaderInfo;
}

// The compile of a scatter's shader, once when the scene loader builds the scatter. Buffers in
// order: the standard library (resources_dir + "/VSL_stdlib.txt"), "parameters" holding
// parameters_text (the loader's VSL definitions of the shader info's parameters) only when it is
// not empty, and "buffer" holding the shader text. The entry points are evalScale(int),
// evalTransform(int) and evalCreate(int, vec3); the shader's functions take exactly these
// arguments (no environment argument). evalTransform may be defined but is neither required nor
// called. Throws Vestra::Exception: "Failed to find function 'evalScale(int)'" or
// "... 'evalCreate(int, vec3)'" for a missing function, "evalScale(int)  must return float." or
// "evalCreate(int, vec3)  must return bool." for a wrong return type, or the compiler's own
// message.
RefPtr<ScatterShaderEvaluator> compileScatterShader(const Vestra::ShaderInfo& shader,
                                                    const std::string& resources_dir,
                                                    const std::string& parameters_text);
