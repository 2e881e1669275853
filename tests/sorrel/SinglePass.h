#pragma once

#include "sorrel/nodes/Linker.h"

#include <cstdint>

namespace SorrelTest
{

// One pass over every top-level item of the Linker, each with a new payload of the linker and an
// empty stack, for the tests of single passes (the machine runs them all in their order); answers
// whether any set tree_changed.
bool runPass(Sorrel::Linker& linker, int32_t operation, bool check_bindings = false);

} // namespace SorrelTest
