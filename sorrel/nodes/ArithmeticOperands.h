#pragma once

#include "sorrel/ast/ASTNode.h"
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/builtins/BuiltInSupport.h"
#include "sorrel/values/Value.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace llvm
{
class Value;
} // namespace llvm

namespace Sorrel
{

class Int;
class Type;
struct EmitLLVMCodeParams;
struct EmitOpenCLCodeParams;
struct VMState;

// What the operator nodes share: the int/float mix tests that decide an arithmetic node's type,
// the coercion of integer literals beside float or double operands, the checked cast of
// interpreted values, and the integer semantics that interpretation, LLVM IR and OpenCL C share.
//
// Integers are computed at their declared width and signedness everywhere: an interpreted
// result is wrapped to the width (sign-extended for a signed type, zero-extended for an unsigned
// one), as the emitted instructions hold it.

// Whether one operand is an integer (any width or signedness) and the other a float (double);
// false while either has no type.
bool mixesIntAndFloat(const ASTNode& a, const ASTNode& b);
bool mixesIntAndDouble(const ASTNode& a, const ASTNode& b);

// TypeCoercion on an operand pair: an integer literal beside a float (double) operand becomes
// the float (double) literal of its value when that is exact. Both types are taken before
// either slot changes.
void coerceIntLiteralOperandsToFloat(ASTNodeRef& a, ASTNodeRef& b, TraversalPayload& payload);
void coerceIntLiteralOperandsToDouble(ASTNodeRef& a, ASTNodeRef& b, TraversalPayload& payload);

// The value as its class V; "Type error." when it is of another class (or null).
template <class V> V& checkedValueCast(const ValueRef& value)
{
    return BuiltInSupport::checkedAs<V>(value);
}

// The node's type when it is an Int; null for any other type (or none).
RefPtr<Int> nodeIntType(const ASTNode& node);

// The + - * of interpretation, on the operands' values: scalars of one class, a vector lane by
// lane with a vector or with a scalar of its element type (in either order). Integer results
// are wrapped to the width of the left operand's type (of its element type for vectors) and
// carry the left value's signedness flag.
enum class ArithmeticOp
{
    Add,
    Sub,
    Mul
};
ValueRef interpretArithmetic(ArithmeticOp op, ASTNode& a, ASTNode& b, VMState& vmstate);

// "'" + a's type + "' and '" + b's type + "'": the end of the operators' type messages (the
// types known, as TypeCheck has made sure).
std::string operandTypesText(const ASTNode& a, const ASTNode& b);

// The OpenCL C of an integer operation's result: C promotes 16-bit operands to int, so a 16-bit
// scalar result is cast back to its type ("((short)(" + text + "))"); others as they are.
std::string openCLAtWidth(const ASTNode& node, const std::string& text);

// The passes an operator node performs on its operand slots: the node pushed, the operands
// traversed in order, then by the pass: BindVariables rewrites operators on structures into
// calls, ConstantFolding folds the operands and makes the node foldable when all of them are,
// InlineFunctionCalls and SubstituteVariables offer each slot, RemoveUnusedLets (when
// remove_empty_lets) replaces a let block without lets by its value; then the node popped.
// TypeCoercion and TypeCheck are each node's own, done after this.
void traverseOperands(ASTNode& node, std::initializer_list<ASTNodeRef*> operands,
                      TraversalPayload& payload, NodeStack& stack, bool remove_empty_lets = true);

// class_name + ": Binary operator '" + op + "' not defined for types " + operandTypesText,
// then "." when full_stop, then the node's position text.
std::string binaryOperatorMessage(const char* class_name, const char* op, const ASTNode& node,
                                  const ASTNode& a, const ASTNode& b, bool full_stop);

// TypeCheck of + and -: known operand types, equal, and for vectors of floats, doubles or
// integers; else the message of binaryOperatorMessage.
void typeCheckAddOrSub(const ASTNode& node, const ASTNode& a, const ASTNode& b,
                       const char* class_name, const char* op);
// "Unknown operand type." and the node's position text, unless the node's and both operands'
// types are known.
void checkOperandTypesKnown(const ASTNode& node, std::initializer_list<const ASTNode*> operands);

// The result type of + and - (and of * on scalars): float for an integer beside a float, double
// for an integer beside a double, else the left operand's; kept in cached. While either operand
// has no type it is unknown (null), so that no node, nor any node above it, keeps a type
// computed before an operand was bound (the left operand's type then would give integer code
// for a float sum).
TypeRef arithmeticType(const ASTNode& a, const ASTNode& b, TypeRef& cached);

// + and - in LLVM IR by the node's type: the floating-point instruction for floats, doubles and
// vectors of them, the integer one (no wrap flags) for integers and vectors of them; any other
// type throws "Unknown type for " + class_name + " code emission".
llvm::Value* emitArithmetic(EmitLLVMCodeParams& params, const ASTNode& node, ASTNode& a, ASTNode& b,
                            bool subtract, const char* class_name);

// Shift amounts in emitted code: the amount masked to the width of the shifted type less one
// (OpenCL C's rule), so that no amount gives a poison value.
llvm::Value* emitMaskedShiftAmount(EmitLLVMCodeParams& params, llvm::Value* amount,
                                   const Int& type);

} // namespace Sorrel
