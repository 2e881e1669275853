#pragma once

#include "sorrel/base/BaseException.h"
#include "sorrel/values/Value.h"

#include <cstddef>
#include <cstdint>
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
    // The interpretation steps (calls, loop rounds) still allowed; negative for no limit.
    // Constant folding sets a budget so that a computation that does not end in reasonable
    // time stays unfolded instead of stalling the compiler.
    int64_t steps_left = -1;

    // Takes one step; throws BaseException when the budget is spent.
    void countStep()
    {
        if (steps_left == 0)
            throw BaseException("Interpretation step budget exhausted.");
        if (steps_left > 0)
            --steps_left;
    }
};

} // namespace Sorrel
