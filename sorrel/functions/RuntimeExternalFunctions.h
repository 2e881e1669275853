#pragma once

#include "sorrel/functions/ExternalFunction.h"

#include <vector>

namespace Sorrel
{

// The eleven run-time functions of compiled code (sorrel/values/RuntimeFunctions.h) as external
// functions, new records each call, in the order every machine registers them: allocateString,
// freeString, length, concatStrings, toString, codePoint, elem, allocateVArray, freeVArray,
// allocateClosure, freeClosure. int is 32-bit signed, varray<int> a varray of it, and the
// closures are of the base closure type function<int>.
std::vector<RefPtr<ExternalFunction>> makeRuntimeExternalFunctions();

} // namespace Sorrel
