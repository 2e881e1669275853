#pragma once

// Shaders for the shader editor's tests and benchmarks.

#include "qt/material_editor/UIValueRecords.h"

namespace shadereditortest
{

// A shader with `params` parameters, real, integer and colour in turn (named "p0", "p1", ...),
// and `textures` textures with empty paths and a UV generator each.
UIShaderRef shaderWithParameters(int params, int textures);

} // namespace shadereditortest
