/*
 * Looks up elements of arrays, varrays and vectors by an index known when the program runs, and
 * answers whether an index is in bounds. Interpretation shares elementAt for one index, gather for
 * a vector of indices and inBounds for the test. Emission passes an index through checkedIndex at
 * its own width, then widens it if unsigned, then forms the address or extracts the lane. An
 * element passed by pointer is copied to a result slot in argument 0, which moves the collection
 * and the index to arguments 1 and 2.
 */
#include "sorrel/builtins/SubscriptBuiltIns.h"

#include "sorrel/builtins/BuiltInSupport.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/LLVMUtils.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>

namespace Sorrel
{

using BuiltInSupport::arg;

namespace
{

// The element of a sequence at the index value, or the failure message.
ValueRef elementAt(const std::vector<ValueRef>& elements, const IntValue& index,
                   const Type& index_type, const char* message)
{
    // indexValue reads the stored integer by the index type's signedness, so the bounds test below
    // sees the number the program means.
    const int64_t i = BuiltInSupport::indexValue(index, index_type);
    if (i < 0 || uint64_t(i) >= elements.size())
        throw BaseException(message);
    return elements[size_t(i)];
}

// The gather: lane j of the result is element (lane j of the index vector).
ValueRef gather(const std::vector<ValueRef>& elements, const VectorValue& indices,
                const Type& index_type)
{
    // The caller may pass the vector type or the type of one lane; either way each lane is read by
    // its integer type.
    const Type& lane_type = index_type.type_code == TypeCode::Vector
                                ? *static_cast<const VectorType&>(index_type).elem_type
                                : index_type;
    std::vector<ValueRef> lanes;
    lanes.reserve(indices.elements.size());
    // The result has as many lanes as the index vector, not as the collection, and indices may
    // repeat: elements 10, 20, 30 at indices 2, 0, 2 give 30, 10, 30. One lane out of bounds fails
    // the whole gather.
    for (const ValueRef& lane : indices.elements)
        lanes.push_back(elementAt(elements, BuiltInSupport::checkedAs<IntValue>(lane), lane_type,
                                  "Index out of bounds"));
    return new VectorValue(lanes);
}

// An index as the 64-bit GEP index it denotes: unsigned indices zero-extend (a GEP index is
// otherwise read as signed).
llvm::Value* gepIndex(llvm::IRBuilderBase& builder, llvm::Value* index, const Type& index_type)
{
    // Without this an unsigned 32-bit 4294967295 would be read as -1 and address the element
    // before the first. A 64-bit index is already wide enough and comes back unchanged.
    if (BuiltInSupport::isUnsignedInt(index_type))
        return builder.CreateZExt(index, builder.getInt64Ty());
    return index;
}

// The same for every lane of a gather's index vector.
llvm::Value* checkedIndexVector(EmitLLVMCodeParams& params, llvm::Value* indices,
                                const VectorType& index_type, uint64_t count)
{
    // With range traps off the vector is returned as it is, which spares an extract and an insert
    // per lane.
    if (!params.emit_range_traps)
        return indices;
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Value* result = indices;
    // Lane j is still the original index when it is extracted, as earlier rounds replaced only
    // lower lanes.
    for (uint32_t j = 0; j < index_type.num; ++j)
        result = builder.CreateInsertElement(
            result,
            BuiltInSupport::checkedIndex(params, builder.CreateExtractElement(result, builder.getInt32(j)),
                         *index_type.elem_type, builder.getInt64(count)),
            builder.getInt32(j));
    return result;
}

// 0 <= i < n at the index's width.
llvm::Value* emitInBounds(EmitLLVMCodeParams& params, const Type& index_type, uint64_t n)
{
    if (index_type.type_code != TypeCode::Int)
        throw BaseException("inBounds() by an index of type " + index_type.toString() +
                            " cannot be compiled.");
    const Int& t = static_cast<const Int&>(index_type);
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Value* i = arg(params, 1);
    // The bounds constants take the index's own type, because an integer comparison needs both
    // operands of one width.
    llvm::IntegerType* int_type =
        llvm::IntegerType::get(builder.getContext(), unsigned(t.num_bits));
    // A count beyond the index's range admits every index of the right sign.
    const uint64_t max_index =
        t.is_signed ? (uint64_t(1) << (t.num_bits - 1)) - 1
                    : (t.num_bits >= 64 ? UINT64_MAX : (uint64_t(1) << t.num_bits) - 1);
    if (t.is_signed)
    {
        llvm::Value* c1 = builder.CreateICmpSGE(i, llvm::ConstantInt::get(int_type, 0));
        // At 8 bits, for example, max_index is 127. A count of 200 would become the constant -56
        // and make the comparison wrong, yet no index can reach 200, so the sign test is enough. A
        // count of exactly 127 still needs the comparison, since index 127 is then one past the
        // end.
        if (n > max_index)
            return c1;
        llvm::Value* c2 = builder.CreateICmpSLT(i, llvm::ConstantInt::get(int_type, n));
        return builder.CreateAnd(c1, c2);
    }
    // Every value of the index type is below the count here: 8 unsigned bits reach 255, so a count
    // of 256 admits them all.
    if (n > max_index)
        return builder.getTrue();
    // An unsigned index has no negative values, so one comparison settles it.
    return builder.CreateICmpULT(i, llvm::ConstantInt::get(int_type, n));
}

} // namespace

ValueRef ArraySubscriptBuiltInFunc::invoke(VMState& vmstate)
{
    const ArrayValue& array = BuiltInSupport::argAs<ArrayValue>(vmstate, 0);
    // An integer index gives one element; any other index type must come with a vector value, and
    // the answer is then a vector.
    if (index_type->type_code == TypeCode::Int)
        return elementAt(array.elements, BuiltInSupport::argAs<IntValue>(vmstate, 1), *index_type,
                         "Array index out of bounds");
    return gather(array.elements, BuiltInSupport::argAs<VectorValue>(vmstate, 1), *index_type);
}

llvm::Value* ArraySubscriptBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Module& module = *params.module;
    const TypeRef& elem_type = static_cast<const ArrayType&>(*array_type).elem_type;
    llvm::Type* array_llvm = LLVMUtils::requireLLVMType(*array_type, module);
    llvm::Type* elem_llvm = LLVMUtils::requireLLVMType(*elem_type, module);
    const uint64_t count = uint64_t(static_cast<const ArrayType&>(*array_type).num_elems);
    // A single index takes one of two shapes, set by how the element is passed: loaded and
    // returned, or copied to the slot. A vector of indices falls through to the gather.
    if (index_type->type_code == TypeCode::Int)
    {
        if (elem_type->passByValue())
        {
            llvm::Value* index =
                BuiltInSupport::checkedIndex(params, arg(params, 1), *index_type, builder.getInt64(count));
            // The first index, 0, stays on the array that the pointer addresses; the second
            // selects the element inside it.
            llvm::Value* ptr = builder.CreateInBoundsGEP(
                array_llvm, arg(params, 0),
                {builder.getInt32(0), gepIndex(builder, index, *index_type)});
            return builder.CreateLoad(elem_llvm, ptr);
        }
        // Argument 0 is the result slot here, so the array is argument 1 and the index argument 2.
        llvm::Value* index =
            BuiltInSupport::checkedIndex(params, arg(params, 2), *index_type, builder.getInt64(count));
        llvm::Value* ptr = builder.CreateInBoundsGEP(
            array_llvm, arg(params, 1), {builder.getInt32(0), gepIndex(builder, index, *index_type)});
        LLVMUtils::emitCopyOfValue(elem_type, arg(params, 0), ptr, params);
        return nullptr;
    }
    if (index_type->type_code != TypeCode::Vector ||
        static_cast<const VectorType&>(*index_type).elem_type->type_code != TypeCode::Int)
        throw BaseException("elem() of an array by an index of type " + index_type->toString() +
                            " cannot be compiled.");

    // The gather: a vector of element pointers, then one load per lane.
    const VectorType& indices = static_cast<const VectorType&>(*index_type);
    // The gathered vector is returned as a value, so there is no slot and the array and index are
    // arguments 0 and 1.
    llvm::Value* index_vector = checkedIndexVector(params, arg(params, 1), indices, count);
    // The lanes are widened together after their checks, for the same reason as a single index in
    // gepIndex.
    if (BuiltInSupport::isUnsignedInt(*indices.elem_type))
        index_vector = builder.CreateZExt(
            index_vector, llvm::FixedVectorType::get(builder.getInt64Ty(), indices.num));
    // This is the address of element 0. Stepping from it by the element type, rather than the
    // array type, lets one index per lane suffice.
    llvm::Value* p0 = builder.CreateConstInBoundsGEP2_32(array_llvm, arg(params, 0), 0, 0);
    llvm::Value* pointers = builder.CreateVectorSplat(indices.num, p0);
    // A GEP on two vectors works lane by lane: with 4-byte elements, indices 3, 0, 1 give the byte
    // offsets 12, 0, 4.
    llvm::Value* elem_pointers = builder.CreateInBoundsGEP(elem_llvm, pointers, index_vector);
    // The vector starts undefined, and the loop fills each lane, so no undefined lane is left. The
    // element type must be one that an LLVM vector can hold.
    llvm::Value* result = llvm::UndefValue::get(llvm::FixedVectorType::get(elem_llvm, indices.num));
    for (uint32_t j = 0; j < indices.num; ++j)
    {
        llvm::Value* p = builder.CreateExtractElement(elem_pointers, builder.getInt32(j));
        result = builder.CreateInsertElement(result, builder.CreateLoad(elem_llvm, p),
                                             builder.getInt32(j));
    }
    return result;
}

ValueRef VArraySubscriptBuiltInFunc::invoke(VMState& vmstate)
{
    const VArrayValue& varray = BuiltInSupport::argAs<VArrayValue>(vmstate, 0);
    // The bound is the number of elements the value holds now, as a varray's type does not fix it.
    if (index_type->type_code == TypeCode::Int)
        return elementAt(varray.elements, BuiltInSupport::argAs<IntValue>(vmstate, 1), *index_type,
                         "VArray index out of bounds");
    return gather(varray.elements, BuiltInSupport::argAs<VectorValue>(vmstate, 1), *index_type);
}

llvm::Value* VArraySubscriptBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    if (index_type->type_code == TypeCode::Vector)
        throw BaseException("not implemented 1553");
    if (index_type->type_code != TypeCode::Int)
        throw BaseException("internal error 1559");
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Module& module = *params.module;
    const TypeRef& elem_type = static_cast<const VArrayType&>(*varray_type).elem_type;
    llvm::Type* elem_llvm = LLVMUtils::requireLLVMType(*elem_type, module);
    llvm::Type* record = BuiltInSupport::varrayRecordType(*varray_type, module);
    // This one flag sets both argument positions and, at the end, the choice between a load and a
    // copy, so they must change together.
    const bool by_value = elem_type->passByValue();
    llvm::Value* varray = arg(params, by_value ? 0 : 1);
    llvm::Value* index = arg(params, by_value ? 1 : 2);
    // The length is not known from the type, so it is loaded from member 1 of the record. The test
    // here avoids emitting that load when no check is wanted.
    if (params.emit_range_traps)
        index = BuiltInSupport::checkedIndex(params, index, *index_type,
                             builder.CreateLoad(builder.getInt64Ty(),
                                                builder.CreateConstInBoundsGEP2_32(record, varray,
                                                                                   0, 1)));
    index = gepIndex(builder, index, *index_type);
    // Member 3 is the element storage inside the record itself, so its address is used directly
    // and no pointer is loaded.
    llvm::Value* data_ptr = builder.CreateConstInBoundsGEP2_32(record, varray, 0, 3, "data_ptr");
    // The array type of length 0 stands for storage of unknown length; its element type alone sets
    // the step.
    llvm::Value* ptr = builder.CreateInBoundsGEP(llvm::ArrayType::get(elem_llvm, 0), data_ptr,
                                                 {builder.getInt64(0), index});
    if (by_value)
        return builder.CreateLoad(elem_llvm, ptr);
    LLVMUtils::emitCopyOfValue(elem_type, arg(params, 0), ptr, params);
    return arg(params, 0);
}

ValueRef VectorSubscriptBuiltInFunc::invoke(VMState& vmstate)
{
    const VectorValue& v = BuiltInSupport::argAs<VectorValue>(vmstate, 0);
    // A vector is indexed by a single integer only; there is no gather here.
    return elementAt(v.elements, BuiltInSupport::argAs<IntValue>(vmstate, 1), *index_type,
                     "Vector index out of bounds");
}

llvm::Value* VectorSubscriptBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    // The lane count comes from the type. The check matters because extractelement gives poison
    // for a lane past the end.
    llvm::Value* index =
        BuiltInSupport::checkedIndex(params, arg(params, 1), *index_type,
                     builder.getInt64(static_cast<const VectorType&>(*vector_type).num));
    // The vector is a value and not an address, so the lane is extracted directly, without a GEP
    // or a load.
    return builder.CreateExtractElement(arg(params, 0), gepIndex(builder, index, *index_type));
}

namespace
{

// An index outside the range is an ordinary answer here and does not throw, unlike in elementAt:
// for 4 elements, 3 gives true, and 4 and -1 give false.
ValueRef inBounds(const std::vector<ValueRef>& elements, const IntValue& index,
                  const Type& index_type)
{
    const int64_t i = BuiltInSupport::indexValue(index, index_type);
    return new BoolValue(i >= 0 && uint64_t(i) < elements.size());
}

} // namespace

ValueRef ArrayInBoundsBuiltInFunc::invoke(VMState& vmstate)
{
    const ArrayValue& a = BuiltInSupport::argAs<ArrayValue>(vmstate, 0);
    return inBounds(a.elements, BuiltInSupport::argAs<IntValue>(vmstate, 1), *index_type);
}

llvm::Value* ArrayInBoundsBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    // The count is a constant from the array type, so the emitted test reads the index and not the
    // array.
    return emitInBounds(params, *index_type, static_cast<const ArrayType&>(*array_type).num_elems);
}

ValueRef VectorInBoundsBuiltInFunc::invoke(VMState& vmstate)
{
    const VectorValue& v = BuiltInSupport::argAs<VectorValue>(vmstate, 0);
    return inBounds(v.elements, BuiltInSupport::argAs<IntValue>(vmstate, 1), *index_type);
}

llvm::Value* VectorInBoundsBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    // The lane count plays the part of the array length, so both tests follow the same rules for
    // width and sign.
    return emitInBounds(params, *index_type, static_cast<const VectorType&>(*vector_type).num);
}

} // namespace Sorrel
