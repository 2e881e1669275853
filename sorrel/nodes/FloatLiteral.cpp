#include "sorrel/nodes/FloatLiteral.h"

#include "sorrel/nodes/NodeText.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/values/Value.h"

#include "foundation/StringUtils.h"

#include <llvm/IR/Constants.h>

#include <cmath>

namespace Sorrel
{

ASTNodeRef FloatLiteral::clone(CloneMapType& clone_map)
{
    return recordClone(clone_map, this, new FloatLiteral(value, location));
}

void FloatLiteral::print(int depth, std::ostream& s) const
{
    printMargin(depth, s);
    s << "Float literal: " << StringUtils::floatLiteralString(value) << "\n";
}

// The shortest text writes both zeros "0.f": a negative zero keeps its sign with a minus, which
// the lexer reads as part of the number (and OpenCL C as a negation, which gives -0 too).
std::string FloatLiteral::sourceString() const
{
    const std::string text = StringUtils::floatLiteralString(value);
    return value == 0 && std::signbit(value) ? "-" + text : text;
}

RefPtr<Value> FloatLiteral::exec(VMState& /*vmstate*/)
{
    return new FloatValue(value);
}

TypeRef FloatLiteral::type() const
{
    return new Float();
}

bool FloatLiteral::isConstant() const
{
    return true;
}

llvm::Value* FloatLiteral::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* /*ret_space*/)
{
    return llvm::ConstantFP::get(llvm::Type::getFloatTy(*params.context), value);
}

// The language's "NaN" and "Inf" are not OpenCL C: the macros of OpenCL C stand for them.
std::string FloatLiteral::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value > 0 ? "INFINITY" : "-INFINITY";
    return sourceString();
}

} // namespace Sorrel
