#pragma once

#include "sorrel/functions/BuiltInFunctionImpl.h"
#include "sorrel/types/AggregateTypes.h"

#include <cstdint>
#include <string>

namespace Sorrel
{

// The built-ins that take one element out of an aggregate, or replace one: "update" of an
// array element, "elem" of a tuple at a constant position and the vector lane functions "e0",
// "e1", ....

// update(a, i, v): a copy of the array a whose element i is v.
class UpdateElementBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    // collection_type: the type of the first argument; only arrays are handled. index_type:
    // the type of the second, which decides how an unsigned index widens; null reads it as
    // signed.
    explicit UpdateElementBuiltInFunc(const TypeRef& collection_type_,
                                      const TypeRef& index_type_ = TypeRef())
        : BuiltInFunctionImpl(BuiltInKind::UpdateElement), collection_type(collection_type_),
          index_type(index_type_)
    {
    }

    ValueRef invoke(VMState& vmstate) override;
    // Throws "update() of a value of type " + type + " cannot be compiled." for a collection
    // that is not an array.
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;

    const TypeRef collection_type;
    const TypeRef index_type;
};

// elem(t, i) of a tuple, i a constant that the call's binding hands to setIndex.
class GetTupleElementBuiltInFunc final : public BuiltInFunctionImpl
{
public:
    static constexpr uint32_t unset_index = 0xFFFFFFFF;

    GetTupleElementBuiltInFunc(const RefPtr<TupleType>& tuple_type_, uint32_t index_)
        : BuiltInFunctionImpl(BuiltInKind::GetTupleElement), tuple_type(tuple_type_), index(index_)
    {
    }

    ValueRef invoke(VMState& vmstate) override;
    // Throws "Tuple element index not set." while the index is unset or outside the tuple.
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;
    bool isExpensive() const override { return false; }

    void setIndex(uint32_t i) { index = i; }

    const RefPtr<TupleType> tuple_type;
    uint32_t index;
};

// eN(v): lane N of a vector, N below the vector type's lane count.
class GetVectorElement final : public BuiltInFunctionImpl
{
public:
    GetVectorElement(const RefPtr<VectorType>& vector_type_, uint32_t index_)
        : BuiltInFunctionImpl(BuiltInKind::GetVectorElement), vector_type(vector_type_),
          index(index_)
    {
    }

    ValueRef invoke(VMState& vmstate) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override;
    bool isExpensive() const override { return false; }

    // Whether the name is "e" followed by one or more decimal digits, and the lane number they
    // give (saturated at the largest uint64: a number that does not fit is past every vector).
    static bool laneOfName(const std::string& name, uint64_t& lane);

    const RefPtr<VectorType> vector_type;
    const uint32_t index;
};

} // namespace Sorrel
