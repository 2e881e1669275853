#include "sorrel/base/BaseException.h"
#include "sorrel/builtins/Constructor.h"
#include "sorrel/builtins/GetField.h"

// The interpretation and LLVM emission of the structure built-ins, which come with the other
// built-in functions: until then each throws BaseException naming the operation. Each operation
// leaves this file for its class's own file when it is built.

namespace Sorrel
{

namespace
{

BaseException notBuilt(const char* operation)
{
    return BaseException(std::string(operation) + " is not available yet.");
}

} // namespace

ValueRef Constructor::invoke(VMState& /*vmstate*/)
{
    throw notBuilt("Constructor::invoke");
}
llvm::Value* Constructor::emitLLVMCode(EmitLLVMCodeParams& /*params*/) const
{
    throw notBuilt("Constructor::emitLLVMCode");
}

ValueRef GetField::invoke(VMState& /*vmstate*/)
{
    throw notBuilt("GetField::invoke");
}
llvm::Value* GetField::emitLLVMCode(EmitLLVMCodeParams& /*params*/) const
{
    throw notBuilt("GetField::emitLLVMCode");
}

} // namespace Sorrel
