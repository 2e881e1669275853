#pragma once

// A whole program for the tests of nodes: one buffer through a machine without native code, its
// functions found by name and interpreted.

#include "tests/sorrel/ProgramRunner.h"

namespace SorrelTest
{

using CompiledProgram = ProgramRunner;

} // namespace SorrelTest
