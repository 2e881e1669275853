#include "sorrel/nodes/StringLiteral.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/HeapPlacement.h"
#include "sorrel/nodes/NodeText.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/NamedMetadata.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/values/Value.h"

#include "foundation/StringUtils.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>

namespace Sorrel
{

ASTNodeRef StringLiteral::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this, new StringLiteral(value, location));
}

void StringLiteral::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "String literal: '" << value << "'\n";
}

// Escaped as the lexer reads escapes, so that the text parses back to the same bytes: a quote
// or a backslash written as it stands would end the literal or start an escape. Bytes of 128
// and more stand as they are (the lexer copies them).
std::string StringLiteral::sourceString() const
{
    std::string text = "\"";
    for (const char c : value)
    {
        switch (c)
        {
        case '"':
            text += "\\\"";
            break;
        case '\\':
            text += "\\\\";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                text += "\\u{" + StringUtils::toHexString(static_cast<unsigned char>(c)) + "}";
            else
                text += c;
        }
    }
    return text + "\"";
}

RefPtr<Value> StringLiteral::exec(VMState& /*vmstate*/)
{
    return new StringValue(value);
}

TypeRef StringLiteral::type() const
{
    return new String();
}

bool StringLiteral::isConstant() const
{
    return true;
}

// A string object made from the text: on the heap through "allocateString" when it may escape
// the function (or is too large for a stack frame), else in the function's frame; then the
// header (count 1, length, flags).
llvm::Value* StringLiteral::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* /*ret_space*/)
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::LLVMContext& context = *params.context;
    llvm::Module& module = *params.module;
    llvm::Type* i64 = llvm::Type::getInt64Ty(context);
    llvm::Type* i8 = llvm::Type::getInt8Ty(context);
    llvm::StructType* string_struct = String::heapStructType(module);
    const uint64_t n = value.size();

    llvm::Value* text = builder.CreateGlobalStringPtr(value, "", 0, &module);

    const TypeRef string_type = type();
    const bool heap = mustAllocateOnHeap(params, string_type) || 24 + n > max_stack_object_bytes;
    llvm::Value* string_value;
    uint64_t flags;
    if (heap)
    {
        if (params.common_functions == nullptr ||
            params.common_functions->allocate_string_def == nullptr)
            throw BaseException("Internal error: the function allocateString is not defined.");
        ++*params.num_heap_allocation_calls;
        FunctionDefinition& allocate = *params.common_functions->allocate_string_def;
        llvm::Function* allocate_func = allocate.getOrInsertFunction(module, false);
        llvm::Value* arg =
            builder.CreatePointerCast(text, allocate_func->getFunctionType()->getParamType(0));
        llvm::Value* allocated = builder.CreateCall(allocate_func, {arg}, "str");
        string_value = builder.CreatePointerCast(allocated, string_type->LLVMType(module));
        flags = 1;
    }
    else
    {
        llvm::BasicBlock& entry = params.currently_building_func->getEntryBlock();
        llvm::IRBuilder<> entry_builder(&entry, entry.getFirstInsertionPt());
        llvm::AllocaInst* space = entry_builder.CreateAlloca(
            i8, llvm::ConstantInt::get(i64, 24 + n), "string_stack_space");
        space->setAlignment(llvm::Align(8));
        string_value = builder.CreatePointerCast(space, string_type->LLVMType(module));
        llvm::Value* data = builder.CreateConstInBoundsGEP2_32(string_struct, string_value, 0, 3,
                                                               "string_literal_data_ptr");
        builder.CreateMemCpy(data, llvm::MaybeAlign(1), text, llvm::MaybeAlign(1), n);
        flags = 0;
    }

    emitHeaderWordStore(params, string_struct, string_value, 0, "string_ref_ptr", 1,
                        "string literal set intial ref count to 1");
    emitHeaderWordStore(params, string_struct, string_value, 1, "string_len_ptr", n,
                        "string literal set intial length to " + StringUtils::toString(n));
    emitHeaderWordStore(params, string_struct, string_value, 2, "string_literal_flags_ptr", flags,
                        "string literal set intial flags to " + StringUtils::toString(flags));
    return string_value;
}

// OpenCL C has no string values; an empty text would be reported as success and fail later in
// the OpenCL compiler.
std::string StringLiteral::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw BaseException("Error while emitting OpenCL C: the string literal " + sourceString() +
                        " has no OpenCL C form." + errorContext(*this));
}

} // namespace Sorrel
