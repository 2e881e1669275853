#pragma once

#include <string>

namespace Sorrel
{

// The text with every byte that is not an ASCII letter, an ASCII digit or "_" replaced by "_",
// same length: the names of functions in LLVM and OpenCL C (f(float, int) gives f_float__int_),
// of the LLVM structures of varrays and closures and of the OpenCL C tuples. Distinct texts may
// give one name: a(b_) and a_b() both give a_b__.
std::string makeIdentifierSafe(const std::string& text);

} // namespace Sorrel
