#pragma once

#include "sorrel/types/FunctionSignature.h"
#include "sorrel/types/RuntimeFunctionSet.h"

#include <vector>

namespace Sorrel
{

class Linker;

// The exact signatures of the six allocation and free functions of the run time, which code
// generation calls whether or not the source does: allocateString(opaque), freeString(string),
// allocateVArray(int64, int64), freeVArray(varray<int>), allocateClosure(int64),
// freeClosure(function<int>).
std::vector<FunctionSignature> allocationAndFreeSignatures();

// Sets the record's six definitions to the Linker's of those signatures (null where absent);
// the increment functions are left as they are, to the build.
void findRuntimeFunctions(const Linker& linker, RuntimeFunctionSet& set);

} // namespace Sorrel
