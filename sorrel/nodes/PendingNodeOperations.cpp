#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/DivExpression.h"
#include "sorrel/nodes/FunctionExpression.h"

// The operations of the node classes that come with the passes, the interpretation and the code
// emission of the nodes, which are not built yet: until each is, interpretation and emission
// throw BaseException naming the operation, a type is not known (null) and nothing is constant.
// Each class leaves this file for its own file when its operations are built.

namespace Sorrel
{

namespace
{

BaseException notBuilt(const char* operation)
{
    return BaseException(std::string(operation) + " is not available yet.");
}

} // namespace

// The emission of a class.
#define SORREL_PENDING_EMISSION(Class)                                                             \
    llvm::Value* Class::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)   \
    {                                                                                              \
        throw notBuilt(#Class "::emitLLVMCode");                                                   \
    }                                                                                              \
    std::string Class::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)                               \
    {                                                                                              \
        throw notBuilt(#Class "::emitOpenCLC");                                                    \
    }

// The interpretation, type, constancy and emission of a class.
#define SORREL_PENDING_OPERATIONS(Class)                                                           \
    RefPtr<Value> Class::exec(VMState& /*vmstate*/)                                                \
    {                                                                                              \
        throw notBuilt(#Class "::exec");                                                           \
    }                                                                                              \
    TypeRef Class::type() const                                                                    \
    {                                                                                              \
        return TypeRef();                                                                          \
    }                                                                                              \
    bool Class::isConstant() const                                                                 \
    {                                                                                              \
        return false;                                                                              \
    }                                                                                              \
    SORREL_PENDING_EMISSION(Class)

SORREL_PENDING_OPERATIONS(DivExpression)
SORREL_PENDING_EMISSION(FunctionExpression)

#undef SORREL_PENDING_OPERATIONS
#undef SORREL_PENDING_EMISSION

} // namespace Sorrel
