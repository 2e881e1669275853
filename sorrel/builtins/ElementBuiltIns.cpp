/*
 * Replaces one element in a copy of an array, and reads tuple fields and vector lanes whose
 * position is stored in the built-in object rather than passed as an argument. Interpretation
 * takes its arguments from the VM state and returns a value; emission takes LLVM values from the
 * parameters. When a result is passed by pointer, argument 0 is the slot to fill, the real
 * arguments move up by one and the method returns null.
 */
#include "sorrel/builtins/ElementBuiltIns.h"

#include "sorrel/builtins/BuiltInSupport.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/types/TypeSequences.h"

#include "foundation/StringUtils.h"

#include <llvm/IR/IRBuilder.h>

namespace Sorrel
{

using BuiltInSupport::arg;

// The index is checked first, so a float index gives "Type error." whatever the collection.
ValueRef UpdateElementBuiltInFunc::invoke(VMState& vmstate)
{
    const IntValue& index_value = BuiltInSupport::argAs<IntValue>(vmstate, 1);
    if (collection_type->type_code != TypeCode::Array)
        throw BaseException("invalid type");
    ArrayValue& array = BuiltInSupport::argAs<ArrayValue>(vmstate, 0);
    const int64_t i = index_type.nonNull() ? BuiltInSupport::indexValue(index_value, *index_type)
                                           : index_value.value;
    // The upper bound is exclusive: with 4 elements index 3 passes, while 4 and -1 throw.
    if (i < 0 || uint64_t(i) >= array.elements.size())
        throw BaseException("Index out of bounds");
    // The write goes to the clone, so the argument array keeps its old element.
    const ValueRef copy = array.clone();
    static_cast<ArrayValue&>(*copy).elements[size_t(i)] = BuiltInSupport::argValue(vmstate, 2);
    return copy;
}

// Arguments: 0 the result, 1 the array, 2 the index, 3 the new element. The result holds a
// reference to every heap object its elements hold, as any new array does: the copy counts them
// all, then the replaced element is released and the new one counted.
llvm::Value* UpdateElementBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    if (collection_type->type_code != TypeCode::Array)
        throw BaseException("update() of a value of type " + collection_type->toString() +
                            " cannot be compiled.");
    const ArrayType& array_type = static_cast<const ArrayType&>(*collection_type);
    const Type& elem_type = *array_type.elem_type;
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Module& module = *params.module;
    llvm::Type* array_llvm = LLVMUtils::requireLLVMType(array_type, module);
    llvm::Value* result = arg(params, 0);

    // The whole array is copied first, so that the slot at the index holds the old element when it
    // is released below.
    LLVMUtils::emitCopyOfValue(collection_type, result, arg(params, 1), params);
    llvm::Value* index = arg(params, 2);
    if (index_type.nonNull() && index_type->type_code == TypeCode::Int)
        index = BuiltInSupport::checkedIndex(params, index, *index_type,
                                             builder.getInt64(uint64_t(array_type.num_elems)));
    // Widening follows the check, which works at the index's own type. A GEP reads its index as
    // signed, so an unsigned 32-bit 3000000000 would otherwise step back by 1294967296 elements.
    if (index_type.nonNull() && BuiltInSupport::isUnsignedInt(*index_type))
        index = builder.CreateZExt(index, builder.getInt64Ty());
    llvm::Value* elem_ptr =
        builder.CreateInBoundsGEP(array_llvm, result, {builder.getInt32(0), index}, "new elem ptr");
    const bool counted = TypeSequences::holdsHeapObjects(elem_type);
    if (counted)
    {
        array_type.emitIncrRefCount(params, result, "update() copy of the array");
        // This has to come before the store: afterwards the slot no longer holds the old element
        // and its reference could not be dropped.
        BuiltInSupport::emitReleaseAt(params, elem_type, elem_ptr,
                                      "update() release of the replaced element");
    }
    if (elem_type.passByValue())
        builder.CreateStore(arg(params, 3), elem_ptr);
    else
        LLVMUtils::emitCopyOfValue(array_type.elem_type, elem_ptr, arg(params, 3), params);
    // The count is raised through the slot, so the new element must already be in it.
    if (counted)
        TypeSequences::emitIncrementOfMember(params, elem_type, elem_ptr, "update() new element");
    return nullptr;
}

ValueRef GetTupleElementBuiltInFunc::invoke(VMState& vmstate)
{
    TupleValue& tuple = BuiltInSupport::argAs<TupleValue>(vmstate, 0);
    // An index still at unset_index (0xFFFFFFFF) lies past the end of any tuple of ordinary size,
    // so it fails here too.
    if (index >= tuple.elements.size())
        throw BaseException("Index out of bounds");
    return tuple.elements[index];
}

llvm::Value* GetTupleElementBuiltInFunc::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    if (index >= tuple_type->component_types.size())
        throw BaseException("Tuple element index not set.");
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Module& module = *params.module;
    llvm::Type* tuple_llvm = LLVMUtils::requireLLVMType(*tuple_type, module);
    const TypeRef& elem_type = tuple_type->component_types[index];
    const std::string n = StringUtils::toString(index);
    // A field passed by value needs no result slot: the tuple is argument 0 and the field is
    // loaded and returned.
    if (elem_type->passByValue())
    {
        llvm::Value* ptr = builder.CreateConstInBoundsGEP2_32(tuple_llvm, arg(params, 0), 0, index,
                                                              "field " + n + " ptr");
        return builder.CreateLoad(LLVMUtils::requireLLVMType(*elem_type, module), ptr,
                                  "field " + n);
    }
    llvm::Value* ptr = builder.CreateConstInBoundsGEP2_32(tuple_llvm, arg(params, 1), 0, index,
                                                          "field " + n + " ptr");
    LLVMUtils::emitCopyOfValue(elem_type, arg(params, 0), ptr, params);
    return nullptr;
}

ValueRef GetVectorElement::invoke(VMState& vmstate)
{
    VectorValue& v = BuiltInSupport::argAs<VectorValue>(vmstate, 0);
    if (index >= v.elements.size())
        throw BaseException("Index out of bounds");
    return v.elements[index];
}

llvm::Value* GetVectorElement::emitLLVMCode(EmitLLVMCodeParams& params) const
{
    // The lane number must be below the vector's lane count, because extractelement gives poison
    // past the end.
    return params.ir_builder->CreateExtractElement(arg(params, 0),
                                                   params.ir_builder->getInt32(index));
}

bool GetVectorElement::laneOfName(const std::string& name, uint64_t& lane)
{
    if (name.size() < 2 || name[0] != 'e')
        return false;
    // From here the output is written even when the answer is false: "e1x" leaves 1 in it, so the
    // lane means something only after true.
    lane = 0;
    for (size_t i = 1; i < name.size(); ++i)
    {
        const char c = name[i];
        if (c < '0' || c > '9')
            return false;
        // The limit leaves room for the largest digit, so the multiplication and addition cannot
        // wrap. Once saturated, the value stays so for all further digits. "e12" goes 0, 1, 12,
        // and "e01" gives lane 1.
        lane = lane > (UINT64_MAX - 9) / 10 ? UINT64_MAX : lane * 10 + uint64_t(c - '0');
    }
    return true;
}

} // namespace Sorrel
