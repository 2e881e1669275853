#pragma once

#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/values/Value.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace llvm
{
class Argument;
class Module;
class StructType;
class Value;
} // namespace llvm

namespace Sorrel
{

struct EmitLLVMCodeParams;

// What the built-in functions share: reading the current call's argument values with their
// classes checked, integers at their type's width, and the LLVM arguments of the function being
// built.
namespace BuiltInSupport
{

// Argument value i of the current call. A call with fewer arguments than the built-in reads is
// a value of the wrong class: "Type error.".
const ValueRef& argValue(const VMState& vmstate, size_t i);

// The value as its class V (V::KIND), else null.
template <class V> V* valueAs(const ValueRef& value)
{
    return value.nonNull() && value->kind == V::KIND ? static_cast<V*>(value.getPointer())
                                                     : nullptr;
}

// Argument value i as its class V; "Type error." when it is of another class.
template <class V> V& argAs(const VMState& vmstate, size_t i)
{
    V* v = valueAs<V>(argValue(vmstate, i));
    if (v == nullptr)
        throw BaseException("Type error.");
    return *v;
}

// The value as its class V; "Type error." when it is of another class.
template <class V> V& checkedAs(const ValueRef& value)
{
    V* v = valueAs<V>(value);
    if (v == nullptr)
        throw BaseException("Type error.");
    return *v;
}

// The 64-bit value wrapped to the type's width, sign-extended for a signed type and
// zero-extended for an unsigned one: the number that compiled code holds at that width.
int64_t valueAtWidth(int64_t value, const Int& type);

// The integer an index value denotes under its type: a stored unsigned value is read as the
// non-negative number of its width; a type that is not an Int leaves the stored value.
int64_t indexValue(const IntValue& value, const Type& index_type);

// LLVM argument n of the function being built.
llvm::Argument* arg(const EmitLLVMCodeParams& params, int32_t n);

// The position text of the function definition being built (errorContextOfFunction), empty when
// the record names none.
std::string buildingFunctionPositionText(const EmitLLVMCodeParams& params);

// The heap record a varray value of the type points to: count, length, flags, elements.
llvm::StructType* varrayRecordType(const Type& varray_type, llvm::Module& module);

// The release of what the value at address holds: a heap object is loaded and its count
// lowered, an aggregate releases what it holds inline; nothing for other types.
void emitReleaseAt(EmitLLVMCodeParams& params, const Type& type, llvm::Value* address,
                   const std::string& comment);

// Test builds with emit_range_traps: where in_range (an i1) is false, a call of the range trap
// function with the kind; then in_range answers whether the checked value may be used.
// Without range traps nothing is emitted.
enum class RangeTrapKind : int32_t
{
    Subscript = 1,
    Divisor = 2,
    ToInt32 = 3
};
void emitRangeTrap(EmitLLVMCodeParams& params, llvm::Value* in_range, RangeTrapKind kind);
// With range traps: the subscript index (of the Int type) checked against the element count (an
// i64 value), read as a subscript reads it, and replaced by 0 when out of range. Without range
// traps the index as it is.
llvm::Value* checkedIndex(EmitLLVMCodeParams& params, llvm::Value* index, const Type& index_type,
                          llvm::Value* count);

// Whether the type is an Int, and an unsigned one.
bool isUnsignedInt(const Type& type);

} // namespace BuiltInSupport
} // namespace Sorrel
