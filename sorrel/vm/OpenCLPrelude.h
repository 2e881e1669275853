#pragma once

#include <string>

namespace Sorrel
{

// The OpenCL C functions under whose names translated Sorrel code calls its conversions, tests
// and prints, one definition per line between "// Sorrel built-in functions" and
// "// End Sorrel built-in functions", headed by "#pragma OPENCL FP_CONTRACT OFF" so that no
// product and sum after it is fused into one rounding. printf_calls: the print functions print
// (else they only return their argument); doubles: the double conversions and print_double_ are
// defined (else the text names no double); bounds_asserts: the macro sorrelAssert and its
// function doSorrelAssert, which prints "!!! sorrel assert failed: " with the failed
// expression, file and line (nothing without printf_calls).
std::string openCLPrelude(bool printf_calls, bool doubles, bool bounds_asserts);

} // namespace Sorrel
