#pragma once

#include "foundation/RefCounted.h"
#include "foundation/Vec4f.h"

#include <cstdint>
#include <memory>

// The two native functions of a scatter's shader, called by the placement loop for each
// candidate that passed the spacing, view and material tests: evalScale(index), a factor on the
// instance's overall scale, and evalCreate(index, pos), false to discard the candidate. index
// is the candidate's index on its target object (0, 1, ... per target, rejected candidates
// included); pos is the world-space surface point before the scatter's z offset, passed by
// address as four floats.
//
// The shader integration compiles a scatter's VSL into these entries (compileScatterShader in
// renderer/shaders) and hands the evaluator the compiled code as `vm`, which keeps the entries
// valid as long as the evaluator lives; tests may give plain functions and no code. The entries
// keep no state between calls and are called from one thread at a time.
class ScatterShaderEvaluator : public RefCounted
{
public:
    typedef float (*EvalScaleFn)(int32_t index);
    typedef bool (*EvalCreateFn)(int32_t index, const Vec4f* pos);

    // The owner of the code the entries point into; the shader integration derives it to hold
    // its virtual machine.
    class Code
    {
    public:
        virtual ~Code() = default;
    };

    ScatterShaderEvaluator(EvalScaleFn eval_scale, EvalCreateFn eval_create,
                           std::unique_ptr<Code> code = nullptr)
        : eval_scale_fn(eval_scale), eval_create_fn(eval_create), vm(std::move(code))
    {
    }

    float evalScale(int32_t index) const { return eval_scale_fn(index); }
    bool evalCreate(int32_t index, const Vec4f& pos) const { return eval_create_fn(index, &pos); }

private:
    EvalScaleFn eval_scale_fn;
    EvalCreateFn eval_create_fn;
    std::unique_ptr<Code> vm;
};
