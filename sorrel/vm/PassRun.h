#pragma once

#include "sorrel/nodes/Linker.h"

#include <cstdint>

namespace Sorrel
{

// One pass of the operation over every top-level item of the Linker, each item with a fresh
// payload (the Linker, check_bindings) and an empty node stack; the number of items is read
// again after each, since binding registers generic instances and built-ins that the same pass
// then walks. A named constant walks as the constant being traversed. Answers whether any
// item's pass changed the tree. The machine's pipeline runs its passes so; the tests of single
// passes run them alone.
bool runPassOverAll(Linker& linker, int32_t operation, bool check_bindings = false);

} // namespace Sorrel
