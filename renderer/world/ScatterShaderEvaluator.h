#pragma once

#include "foundation/RefCounted.h"
#include "foundation/Vec4f.h"

#include <cstdint>

// The two native functions of a scatter's shader, called by the placement loop for each
// candidate that passed the spacing, view and material tests: evalScale(index), a factor on the
// instance's overall scale, and evalCreate(index, pos), false to discard the candidate. index
// is the candidate's index on its target object (0, 1, ... per target, rejected candidates
// included); pos is the world-space surface point before the scatter's z offset, passed by
// address as four floats.
//
// The entries stay valid as long as the evaluator lives; they keep no state between calls and
// are called from one thread at a time. Scatter shaders are not compiled yet, so the entries
// are given to the constructor directly.
class ScatterShaderEvaluator : public RefCounted
{
public:
    typedef float (*EvalScaleFn)(int32_t index);
    typedef bool (*EvalCreateFn)(int32_t index, const Vec4f* pos);

    ScatterShaderEvaluator(EvalScaleFn eval_scale, EvalCreateFn eval_create)
        : eval_scale_fn(eval_scale), eval_create_fn(eval_create)
    {
    }

    float evalScale(int32_t index) const { return eval_scale_fn(index); }
    bool evalCreate(int32_t index, const Vec4f& pos) const { return eval_create_fn(index, &pos); }

private:
    EvalScaleFn eval_scale_fn;
    EvalCreateFn eval_create_fn;
};
