/*
 * Supports the built-in functions on two sides. For the interpreter it finds argument values in
 * VMState and wraps integers to their type's width; for LLVM it fetches arguments, makes varray
 * record types and emits releases and range checks. Emission goes to the builder's current insert
 * point. emitRangeTrap moves that point to a new block, so what a caller emits next, as
 * checkedIndex does, lands after the check.
 */
#include "sorrel/builtins/BuiltInSupport.h"

#include "sorrel/base/Identifiers.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/LLVMUtils.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

namespace Sorrel
{
namespace BuiltInSupport
{

const ValueRef& argValue(const VMState& vmstate, size_t i)
{
    const size_t start = vmstate.func_args_start.empty() ? 0 : vmstate.func_args_start.back();
    if (start + i >= vmstate.argument_stack.size())
        throw BaseException("Type error.");
    return vmstate.argument_stack[start + i];
}

int64_t valueAtWidth(int64_t value, const Int& type)
{
    // Shifting a 64-bit one by 64 or more, or by a negative count, is undefined, so these widths
    // leave early with the value unchanged.
    if (type.num_bits >= 64 || type.num_bits <= 0)
        return value;
    const uint64_t mask = (uint64_t(1) << type.num_bits) - 1;
    const uint64_t bits = uint64_t(value) & mask;
    if (!type.is_signed)
        return int64_t(bits);
    // Flipping the sign bit and subtracting it extends the sign without a branch. For 8 bits, 200
    // becomes 200 ^ 128 = 72, then 72 - 128 = -56; 100 becomes 228, then 100 again.
    const uint64_t sign = uint64_t(1) << (type.num_bits - 1);
    return int64_t((bits ^ sign) - sign);
}

int64_t indexValue(const IntValue& value, const Type& index_type)
{
    if (index_type.type_code != TypeCode::Int)
        return value.value;
    const Int& t = static_cast<const Int&>(index_type);
    // An unsigned 64-bit index above the signed range lies outside every collection.
    if (!t.is_signed && t.num_bits >= 64 && value.value < 0)
        return INT64_MAX;
    return valueAtWidth(value.value, t);
}

llvm::Argument* arg(const EmitLLVMCodeParams& params, int32_t n)
{
    return LLVMUtils::getNthArg(params.currently_building_func, n);
}

llvm::StructType* varrayRecordType(const Type& varray_type, llvm::Module& module)
{
    // The cast is unchecked: the caller must pass a VArrayType.
    const Type& elem_type = *static_cast<const VArrayType&>(varray_type).elem_type;
    llvm::LLVMContext& context = module.getContext();
    llvm::Type* i64 = llvm::Type::getInt64Ty(context);
    return LLVMUtils::getOrCreateNamedStructType(
        context, makeIdentifierSafe(varray_type.toString()),
        {i64, i64, i64, llvm::ArrayType::get(LLVMUtils::requireLLVMType(elem_type, module), 0)});
}

void emitReleaseAt(EmitLLVMCodeParams& params, const Type& type, llvm::Value* address,
                   const std::string& comment)
{
    // For a heap type the address holds a pointer, which is loaded first; an aggregate lies at the
    // address itself, so its destructor gets the address.
    if (type.isHeapAllocated())
        type.emitDecrRefCount(params,
                              params.ir_builder->CreateLoad(
                                  LLVMUtils::requireLLVMType(type, *params.module), address),
                              comment);
    else if (type.hasDestructor())
        type.emitDestructorCall(params, address, comment);
}

void emitRangeTrap(EmitLLVMCodeParams& params, llvm::Value* in_range, RangeTrapKind kind)
{
    if (!params.emit_range_traps)
        return;
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::LLVMContext& context = builder.getContext();
    llvm::FunctionCallee trap = params.module->getOrInsertFunction(
        range_trap_function_name,
        llvm::FunctionType::get(llvm::Type::getVoidTy(context), {builder.getInt32Ty()}, false));
    llvm::Function* function = builder.GetInsertBlock()->getParent();
    llvm::BasicBlock* trap_block = llvm::BasicBlock::Create(context, "range_trap", function);
    llvm::BasicBlock* after = llvm::BasicBlock::Create(context, "after_range_check", function);
    builder.CreateCondBr(in_range, after, trap_block);
    builder.SetInsertPoint(trap_block);
    builder.CreateCall(trap, {builder.getInt32(uint32_t(kind))});
    // The trap block rejoins the normal path, so when the trap function returns, execution goes on
    // with the value that failed. Callers that use the value must still guard it.
    builder.CreateBr(after);
    builder.SetInsertPoint(after);
}

llvm::Value* checkedIndex(EmitLLVMCodeParams& params, llvm::Value* index, const Type& index_type,
                          llvm::Value* count)
{
    if (!params.emit_range_traps)
        return index;
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Value* wide = BuiltInSupport::isUnsignedInt(index_type)
                            ? builder.CreateZExt(index, builder.getInt64Ty())
                            : builder.CreateSExt(index, builder.getInt64Ty());
    // One unsigned comparison covers both ends: a signed index of -1 extends to 2^64 - 1, which is
    // below no count.
    llvm::Value* in_range = builder.CreateICmpULT(wide, count);
    BuiltInSupport::emitRangeTrap(params, in_range, BuiltInSupport::RangeTrapKind::Subscript);
    return builder.CreateSelect(in_range, index, llvm::ConstantInt::get(index->getType(), 0));
}

bool isUnsignedInt(const Type& type)
{
    return type.type_code == TypeCode::Int && !static_cast<const Int&>(type).is_signed;
}

} // namespace BuiltInSupport
} // namespace Sorrel
