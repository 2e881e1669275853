#pragma once

#include "sorrel/functions/BuiltInFunctionImpl.h"
#include "sorrel/types/AggregateTypes.h"

#include <cstdint>
#include <vector>

namespace Sorrel
{

// The built-ins over whole vectors: "dot", the lane-wise "min" and "max", and "shuffle" by a
// constant mask. Floating-point work rounds each operation in lane order, interpreted and
// compiled alike (no contraction, no fast-math flags).

// dot(a, b) of two vectors of floats or doubles: the products of lanes 0, 1, ... summed from
// the left, starting with the product of lane 0. Four floats compile to one SSE4.1 dpps where the
// processor-feature record says the target has it; that sum may differ in its last bits.
class DotProductBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    explicit DotProductBuiltInFunc(const RefPtr<VectorType>& vector_type_)
        : BuiltInFunctionImpl(BuiltInKind::DotProduct), vector_type(vector_type_)
    {
    }
    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;

    const RefPtr<VectorType> vector_type;
};

// min(a, b) and max(a, b) lane by lane: a where a < b (a > b for max), else b; so a NaN or zeros
// of opposite signs give b's lane. Int lanes compare at their width and signedness.
class VectorMinBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    explicit VectorMinBuiltInFunc(const RefPtr<VectorType>& vector_type_)
        : BuiltInFunctionImpl(BuiltInKind::VectorMin), vector_type(vector_type_)
    {
    }
    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;

    const RefPtr<VectorType> vector_type;
};

class VectorMaxBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    explicit VectorMaxBuiltInFunc(const RefPtr<VectorType>& vector_type_)
        : BuiltInFunctionImpl(BuiltInKind::VectorMax), vector_type(vector_type_)
    {
    }
    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;

    const RefPtr<VectorType> vector_type;
};

// shuffle(v, mask): lane i of the result is lane mask[i] of v. Each call site has its own
// instance, whose mask the call's binding sets from the constant second argument; the
// interpretation reads the argument itself.
class ShuffleBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    ShuffleBuiltInFunc(const RefPtr<VectorType>& vector_type_,
                       const RefPtr<VectorType>& index_type_)
        : BuiltInFunctionImpl(BuiltInKind::Shuffle), vector_type(vector_type_),
          index_type(index_type_)
    {
    }
    ValueRef invoke(VMState& vmstate) override;
    // An unset mask broadcasts lane 0. Throws "Shuffle mask index " + m + " out of bounds: " +
    // the position text of the definition being built for an entry outside the vector.
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;

    void setShuffleMask(const std::vector<int32_t>& mask) { shuffle_mask = mask; }

    const RefPtr<VectorType> vector_type;
    const RefPtr<VectorType> index_type;
    std::vector<int32_t> shuffle_mask;
};

} // namespace Sorrel
