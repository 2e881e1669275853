#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/AdditionExpression.h"
#include "sorrel/nodes/ArrayLiteral.h"
#include "sorrel/nodes/BinaryBitwiseExpression.h"
#include "sorrel/nodes/BinaryBooleanExpr.h"
#include "sorrel/nodes/BoolLiteral.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/CharLiteral.h"
#include "sorrel/nodes/ComparisonExpression.h"
#include "sorrel/nodes/DivExpression.h"
#include "sorrel/nodes/DoubleLiteral.h"
#include "sorrel/nodes/FloatLiteral.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/FunctionExpression.h"
#include "sorrel/nodes/IfExpression.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/LetASTNode.h"
#include "sorrel/nodes/LetBlock.h"
#include "sorrel/nodes/LogicalNegationExpr.h"
#include "sorrel/nodes/MulExpression.h"
#include "sorrel/nodes/NamedConstant.h"
#include "sorrel/nodes/StringLiteral.h"
#include "sorrel/nodes/SubtractionExpression.h"
#include "sorrel/nodes/TupleLiteral.h"
#include "sorrel/nodes/UnaryMinusExpression.h"
#include "sorrel/nodes/VArrayLiteral.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/nodes/VectorLiteral.h"

// The operations of the node classes that come with the passes, the interpretation and the code
// emission of the nodes, which are not built yet: until each is, interpretation and emission
// throw BaseException naming the operation, a type is not known (null) and nothing is constant.
// Each operation leaves this file for its class's own file when it is built.

namespace Sorrel
{

namespace
{

BaseException notBuilt(const char* operation)
{
    return BaseException(std::string(operation) + " is not available yet.");
}

} // namespace

RefPtr<Value> FloatLiteral::exec(VMState& /*vmstate*/)
{
    throw notBuilt("FloatLiteral::exec");
}
TypeRef FloatLiteral::type() const
{
    return TypeRef();
}
llvm::Value* FloatLiteral::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    throw notBuilt("FloatLiteral::emitLLVMCode");
}
std::string FloatLiteral::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("FloatLiteral::emitOpenCLC");
}
bool FloatLiteral::isConstant() const
{
    return false;
}

RefPtr<Value> DoubleLiteral::exec(VMState& /*vmstate*/)
{
    throw notBuilt("DoubleLiteral::exec");
}
TypeRef DoubleLiteral::type() const
{
    return TypeRef();
}
llvm::Value* DoubleLiteral::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    throw notBuilt("DoubleLiteral::emitLLVMCode");
}
std::string DoubleLiteral::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("DoubleLiteral::emitOpenCLC");
}
bool DoubleLiteral::isConstant() const
{
    return false;
}

RefPtr<Value> IntLiteral::exec(VMState& /*vmstate*/)
{
    throw notBuilt("IntLiteral::exec");
}
TypeRef IntLiteral::type() const
{
    return TypeRef();
}
llvm::Value* IntLiteral::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    throw notBuilt("IntLiteral::emitLLVMCode");
}
std::string IntLiteral::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("IntLiteral::emitOpenCLC");
}
bool IntLiteral::isConstant() const
{
    return false;
}

RefPtr<Value> BoolLiteral::exec(VMState& /*vmstate*/)
{
    throw notBuilt("BoolLiteral::exec");
}
TypeRef BoolLiteral::type() const
{
    return TypeRef();
}
llvm::Value* BoolLiteral::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    throw notBuilt("BoolLiteral::emitLLVMCode");
}
std::string BoolLiteral::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("BoolLiteral::emitOpenCLC");
}
bool BoolLiteral::isConstant() const
{
    return false;
}

RefPtr<Value> StringLiteral::exec(VMState& /*vmstate*/)
{
    throw notBuilt("StringLiteral::exec");
}
TypeRef StringLiteral::type() const
{
    return TypeRef();
}
llvm::Value* StringLiteral::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    throw notBuilt("StringLiteral::emitLLVMCode");
}
std::string StringLiteral::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("StringLiteral::emitOpenCLC");
}
bool StringLiteral::isConstant() const
{
    return false;
}

RefPtr<Value> CharLiteral::exec(VMState& /*vmstate*/)
{
    throw notBuilt("CharLiteral::exec");
}
TypeRef CharLiteral::type() const
{
    return TypeRef();
}
llvm::Value* CharLiteral::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    throw notBuilt("CharLiteral::emitLLVMCode");
}
std::string CharLiteral::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("CharLiteral::emitOpenCLC");
}
bool CharLiteral::isConstant() const
{
    return false;
}

RefPtr<Value> ArrayLiteral::exec(VMState& /*vmstate*/)
{
    throw notBuilt("ArrayLiteral::exec");
}
TypeRef ArrayLiteral::type() const
{
    return TypeRef();
}
llvm::Value* ArrayLiteral::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    throw notBuilt("ArrayLiteral::emitLLVMCode");
}
std::string ArrayLiteral::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("ArrayLiteral::emitOpenCLC");
}
bool ArrayLiteral::isConstant() const
{
    return false;
}

RefPtr<Value> VArrayLiteral::exec(VMState& /*vmstate*/)
{
    throw notBuilt("VArrayLiteral::exec");
}
TypeRef VArrayLiteral::type() const
{
    return TypeRef();
}
llvm::Value* VArrayLiteral::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    throw notBuilt("VArrayLiteral::emitLLVMCode");
}
std::string VArrayLiteral::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("VArrayLiteral::emitOpenCLC");
}
bool VArrayLiteral::isConstant() const
{
    return false;
}

RefPtr<Value> VectorLiteral::exec(VMState& /*vmstate*/)
{
    throw notBuilt("VectorLiteral::exec");
}
TypeRef VectorLiteral::type() const
{
    return TypeRef();
}
llvm::Value* VectorLiteral::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    throw notBuilt("VectorLiteral::emitLLVMCode");
}
std::string VectorLiteral::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("VectorLiteral::emitOpenCLC");
}
bool VectorLiteral::isConstant() const
{
    return false;
}

RefPtr<Value> TupleLiteral::exec(VMState& /*vmstate*/)
{
    throw notBuilt("TupleLiteral::exec");
}
TypeRef TupleLiteral::type() const
{
    return TypeRef();
}
llvm::Value* TupleLiteral::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    throw notBuilt("TupleLiteral::emitLLVMCode");
}
std::string TupleLiteral::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("TupleLiteral::emitOpenCLC");
}
bool TupleLiteral::isConstant() const
{
    return false;
}

RefPtr<Value> AdditionExpression::exec(VMState& /*vmstate*/)
{
    throw notBuilt("AdditionExpression::exec");
}
TypeRef AdditionExpression::type() const
{
    return TypeRef();
}
llvm::Value* AdditionExpression::emitLLVMCode(EmitLLVMCodeParams& /*params*/,
                                              llvm::Value* /*ret_space*/)
{
    throw notBuilt("AdditionExpression::emitLLVMCode");
}
std::string AdditionExpression::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("AdditionExpression::emitOpenCLC");
}
bool AdditionExpression::isConstant() const
{
    return false;
}

RefPtr<Value> SubtractionExpression::exec(VMState& /*vmstate*/)
{
    throw notBuilt("SubtractionExpression::exec");
}
TypeRef SubtractionExpression::type() const
{
    return TypeRef();
}
llvm::Value* SubtractionExpression::emitLLVMCode(EmitLLVMCodeParams& /*params*/,
                                                 llvm::Value* /*ret_space*/)
{
    throw notBuilt("SubtractionExpression::emitLLVMCode");
}
std::string SubtractionExpression::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("SubtractionExpression::emitOpenCLC");
}
bool SubtractionExpression::isConstant() const
{
    return false;
}

RefPtr<Value> MulExpression::exec(VMState& /*vmstate*/)
{
    throw notBuilt("MulExpression::exec");
}
TypeRef MulExpression::type() const
{
    return TypeRef();
}
llvm::Value* MulExpression::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    throw notBuilt("MulExpression::emitLLVMCode");
}
std::string MulExpression::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("MulExpression::emitOpenCLC");
}
bool MulExpression::isConstant() const
{
    return false;
}

RefPtr<Value> DivExpression::exec(VMState& /*vmstate*/)
{
    throw notBuilt("DivExpression::exec");
}
TypeRef DivExpression::type() const
{
    return TypeRef();
}
llvm::Value* DivExpression::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    throw notBuilt("DivExpression::emitLLVMCode");
}
std::string DivExpression::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("DivExpression::emitOpenCLC");
}
bool DivExpression::isConstant() const
{
    return false;
}

RefPtr<Value> BinaryBitwiseExpression::exec(VMState& /*vmstate*/)
{
    throw notBuilt("BinaryBitwiseExpression::exec");
}
TypeRef BinaryBitwiseExpression::type() const
{
    return TypeRef();
}
llvm::Value* BinaryBitwiseExpression::emitLLVMCode(EmitLLVMCodeParams& /*params*/,
                                                   llvm::Value* /*ret_space*/)
{
    throw notBuilt("BinaryBitwiseExpression::emitLLVMCode");
}
std::string BinaryBitwiseExpression::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("BinaryBitwiseExpression::emitOpenCLC");
}
bool BinaryBitwiseExpression::isConstant() const
{
    return false;
}

RefPtr<Value> BinaryBooleanExpr::exec(VMState& /*vmstate*/)
{
    throw notBuilt("BinaryBooleanExpr::exec");
}
TypeRef BinaryBooleanExpr::type() const
{
    return TypeRef();
}
llvm::Value* BinaryBooleanExpr::emitLLVMCode(EmitLLVMCodeParams& /*params*/,
                                             llvm::Value* /*ret_space*/)
{
    throw notBuilt("BinaryBooleanExpr::emitLLVMCode");
}
std::string BinaryBooleanExpr::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("BinaryBooleanExpr::emitOpenCLC");
}
bool BinaryBooleanExpr::isConstant() const
{
    return false;
}

RefPtr<Value> UnaryMinusExpression::exec(VMState& /*vmstate*/)
{
    throw notBuilt("UnaryMinusExpression::exec");
}
TypeRef UnaryMinusExpression::type() const
{
    return TypeRef();
}
llvm::Value* UnaryMinusExpression::emitLLVMCode(EmitLLVMCodeParams& /*params*/,
                                                llvm::Value* /*ret_space*/)
{
    throw notBuilt("UnaryMinusExpression::emitLLVMCode");
}
std::string UnaryMinusExpression::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("UnaryMinusExpression::emitOpenCLC");
}
bool UnaryMinusExpression::isConstant() const
{
    return false;
}

RefPtr<Value> LogicalNegationExpr::exec(VMState& /*vmstate*/)
{
    throw notBuilt("LogicalNegationExpr::exec");
}
TypeRef LogicalNegationExpr::type() const
{
    return TypeRef();
}
llvm::Value* LogicalNegationExpr::emitLLVMCode(EmitLLVMCodeParams& /*params*/,
                                               llvm::Value* /*ret_space*/)
{
    throw notBuilt("LogicalNegationExpr::emitLLVMCode");
}
std::string LogicalNegationExpr::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("LogicalNegationExpr::emitOpenCLC");
}
bool LogicalNegationExpr::isConstant() const
{
    return false;
}

RefPtr<Value> ComparisonExpression::exec(VMState& /*vmstate*/)
{
    throw notBuilt("ComparisonExpression::exec");
}
TypeRef ComparisonExpression::type() const
{
    return TypeRef();
}
llvm::Value* ComparisonExpression::emitLLVMCode(EmitLLVMCodeParams& /*params*/,
                                                llvm::Value* /*ret_space*/)
{
    throw notBuilt("ComparisonExpression::emitLLVMCode");
}
std::string ComparisonExpression::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("ComparisonExpression::emitOpenCLC");
}
bool ComparisonExpression::isConstant() const
{
    return false;
}

RefPtr<Value> IfExpression::exec(VMState& /*vmstate*/)
{
    throw notBuilt("IfExpression::exec");
}
TypeRef IfExpression::type() const
{
    return TypeRef();
}
llvm::Value* IfExpression::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    throw notBuilt("IfExpression::emitLLVMCode");
}
std::string IfExpression::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("IfExpression::emitOpenCLC");
}
bool IfExpression::isConstant() const
{
    return false;
}

RefPtr<Value> LetASTNode::exec(VMState& /*vmstate*/)
{
    throw notBuilt("LetASTNode::exec");
}
TypeRef LetASTNode::type() const
{
    return TypeRef();
}
llvm::Value* LetASTNode::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    throw notBuilt("LetASTNode::emitLLVMCode");
}
std::string LetASTNode::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("LetASTNode::emitOpenCLC");
}
bool LetASTNode::isConstant() const
{
    return false;
}

RefPtr<Value> LetBlock::exec(VMState& /*vmstate*/)
{
    throw notBuilt("LetBlock::exec");
}
TypeRef LetBlock::type() const
{
    return TypeRef();
}
llvm::Value* LetBlock::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    throw notBuilt("LetBlock::emitLLVMCode");
}
std::string LetBlock::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("LetBlock::emitOpenCLC");
}
bool LetBlock::isConstant() const
{
    return false;
}

RefPtr<Value> NamedConstant::exec(VMState& /*vmstate*/)
{
    throw notBuilt("NamedConstant::exec");
}
TypeRef NamedConstant::type() const
{
    return TypeRef();
}
llvm::Value* NamedConstant::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    throw notBuilt("NamedConstant::emitLLVMCode");
}
std::string NamedConstant::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("NamedConstant::emitOpenCLC");
}
bool NamedConstant::isConstant() const
{
    return false;
}

RefPtr<Value> Variable::exec(VMState& /*vmstate*/)
{
    throw notBuilt("Variable::exec");
}
TypeRef Variable::type() const
{
    return TypeRef();
}
llvm::Value* Variable::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    throw notBuilt("Variable::emitLLVMCode");
}
std::string Variable::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("Variable::emitOpenCLC");
}
bool Variable::isConstant() const
{
    return false;
}

RefPtr<Value> BufferRoot::exec(VMState& /*vmstate*/)
{
    throw notBuilt("BufferRoot::exec");
}
TypeRef BufferRoot::type() const
{
    return TypeRef();
}
llvm::Value* BufferRoot::emitLLVMCode(EmitLLVMCodeParams& /*params*/, llvm::Value* /*ret_space*/)
{
    throw notBuilt("BufferRoot::emitLLVMCode");
}
std::string BufferRoot::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("BufferRoot::emitOpenCLC");
}
bool BufferRoot::isConstant() const
{
    return false;
}

llvm::Value* FunctionDefinition::emitLLVMCode(EmitLLVMCodeParams& /*params*/,
                                              llvm::Value* /*ret_space*/)
{
    throw notBuilt("FunctionDefinition::emitLLVMCode");
}
std::string FunctionDefinition::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("FunctionDefinition::emitOpenCLC");
}

llvm::Value* FunctionExpression::emitLLVMCode(EmitLLVMCodeParams& /*params*/,
                                              llvm::Value* /*ret_space*/)
{
    throw notBuilt("FunctionExpression::emitLLVMCode");
}
std::string FunctionExpression::emitOpenCLC(EmitOpenCLCodeParams& /*params*/)
{
    throw notBuilt("FunctionExpression::emitOpenCLC");
}

} // namespace Sorrel
