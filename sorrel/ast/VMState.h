#pragma once

#include "sorrel/base/BaseException.h"
#include "sorrel/values/Value.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <unordered_map>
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

    // The values of the lets read so far, per active call frame (index: the frame's position in
    // func_args_start). A let is evaluated once per frame however often its variables are read:
    // without this, a chain of lets each reading the one before twice takes exponential time.
    // A call's frame and the ones above it are dropped when it returns.
    std::vector<std::unordered_map<const void*, ValueRef>> let_value_cache;

    // The current frame's value of the let, or null.
    ValueRef cachedLetValue(const void* let) const
    {
        const size_t frame = func_args_start.empty() ? 0 : func_args_start.size() - 1;
        if (frame >= let_value_cache.size())
            return ValueRef();
        const auto found = let_value_cache[frame].find(let);
        return found == let_value_cache[frame].end() ? ValueRef() : found->second;
    }
    void cacheLetValue(const void* let, const ValueRef& value)
    {
        const size_t frame = func_args_start.empty() ? 0 : func_args_start.size() - 1;
        if (frame >= let_value_cache.size())
            let_value_cache.resize(frame + 1);
        let_value_cache[frame][let] = value;
    }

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
