#pragma once

#include "sorrel/base/SourceBuffer.h"
#include "sorrel/functions/ExternalFunction.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/FunctionSignature.h"
#include "sorrel/vm/FunctionRewriter.h"

#include <vector>

namespace Sorrel
{

// What a VirtualMachine is made from: the host's functions, the source texts, the functions the
// host will ask for, and the options. A plain value: copies share the counted objects.
struct VMConstructionArgs
{
    // Host functions the source may call, in order.
    std::vector<RefPtr<ExternalFunction>> host_functions;
    // Source texts, parsed in this order; a structure of one buffer is known to the later ones.
    std::vector<RefPtr<SourceBuffer>> sources;
    // The functions the host will fetch: the roots from which unreachable definitions are pruned,
    // and the only functions left external in the native code.
    std::vector<FunctionSignature> entry_points;
    // Definitions built in code, registered before anything else.
    std::vector<RefPtr<FunctionDefinition>> prebuilt_definitions;
    // No proofs that divisors and element indices are in range (for code that does not run in
    // this process, such as OpenCL C).
    bool skip_bounds_proofs = false;
    // The native code reports every float let's value through tracePrintFloat.
    bool trace_float_lets = false;
    // Run over the definitions of every parsed buffer, in order.
    std::vector<RefPtr<FunctionRewriter>> rewriters;
    // When false no LLVM object is made and no native code exists.
    bool compile_native = true;
    // A real literal without suffix is a double.
    bool unsuffixed_reals_are_double = false;
    // An integer literal argument of a call without an exact match is tried as double before
    // float.
    bool int_args_try_double_first = false;
    // The type name "real" means double.
    bool real_means_double = false;
    // The OpenCL C output: doubles are supported, comments are written, element accesses are
    // asserted in range, the print functions call printf.
    bool opencl_doubles = true;
    bool opencl_comments = true;
    bool opencl_bounds_asserts = false;
    bool emit_opencl_printf_calls = true;
};

} // namespace Sorrel
