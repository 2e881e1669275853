#pragma once

#include "sorrel/values/Value.h"

#include <cstddef>
#include <ostream>
#include <vector>

namespace Sorrel
{

// The interpreter's state that exec and invoke receive. A fresh state has no arguments and one
// frame starting at 0.
struct VMState
{
    VMState() : func_args_start{0} {}

    // Call arguments, and the running closure's captured variables.
    std::vector<ValueRef> argument_stack;
    // Where each active call's arguments begin in argument_stack; the last is the current call.
    std::vector<size_t> func_args_start;
    // Whether let blocks write their values to trace_stream.
    bool trace = false;
    std::ostream* trace_stream = nullptr;
    // Set by constant folding's states; no node reads it.
    bool capture_variables = false;
};

} // namespace Sorrel
