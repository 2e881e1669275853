#pragma once

#include "sorrel/base/SourceBuffer.h"
#include "sorrel/types/Type.h"

#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace llvm
{
class Value;
} // namespace llvm

namespace Sorrel
{

class Value;
struct EmitLLVMCodeParams;
struct EmitOpenCLCodeParams;
struct TraversalPayload;
struct VMState;

// The node type codes (ASTNode::node_type), by which passes and helpers tell a node's class.
// 10, 24 and 26 are not used.
namespace NodeType
{
constexpr int32_t BufferRoot = 0;
constexpr int32_t FunctionDefinition = 1;
constexpr int32_t FunctionExpression = 2; // a call
constexpr int32_t Variable = 3;
constexpr int32_t FloatLiteral = 4;
constexpr int32_t DoubleLiteral = 5;
constexpr int32_t IntLiteral = 6;
constexpr int32_t BoolLiteral = 7;
constexpr int32_t StringLiteral = 8;
constexpr int32_t CharLiteral = 9;
constexpr int32_t ArrayLiteral = 11;
constexpr int32_t VArrayLiteral = 12;
constexpr int32_t VectorLiteral = 13;
constexpr int32_t TupleLiteral = 14;
constexpr int32_t AdditionExpression = 15;
constexpr int32_t SubtractionExpression = 16;
constexpr int32_t MulExpression = 17;
constexpr int32_t DivExpression = 18;
constexpr int32_t BinaryBitwiseExpression = 19;
constexpr int32_t BinaryBooleanExpr = 20;
constexpr int32_t UnaryMinusExpression = 21;
constexpr int32_t LetASTNode = 22;
constexpr int32_t ComparisonExpression = 23;
constexpr int32_t LetBlock = 25;
constexpr int32_t IfExpression = 27;
constexpr int32_t NamedConstant = 28;
constexpr int32_t LogicalNegationExpr = 29;
} // namespace NodeType

class ASTNode;
typedef RefPtr<ASTNode> ASTNodeRef;

// From each copied node to its copy, keyed by address. clone records (node, copy) after making
// the copy unless the node is a key already; UpdateClonedReferences reads it.
typedef std::map<const ASTNode*, ASTNode*> CloneMapType;

// The stack of the nodes enclosing the one being traversed, innermost last.
typedef std::vector<ASTNode*> NodeStack;

// A node of a Sorrel syntax tree. Parents own their children by counted references; a pass
// replaces a child by assigning its slot, which releases the old subtree when nobody else holds
// it. A tree belongs to the compiling thread (counts are not atomic).
class ASTNode : public RefCounted
{
public:
    ASTNode(int32_t node_type_, const SourceLocation& location_)
        : can_maybe_constant_fold(false), node_type(node_type_), location(location_)
    {
    }
    ~ASTNode() override {}

    // Interprets the node; throws BaseException when it cannot.
    virtual RefPtr<Value> exec(VMState& vmstate) = 0;

    // The node's type; null while it cannot be known (unbound names, erroneous operands).
    virtual TypeRef type() const = 0;

    // Performs the payload's pass on the node and its subtree: work that must come before the
    // children, then this node pushed on the stack, the children in order, this node popped,
    // then the node's own work on its child slots. Leaves the stack as it found it. The base
    // (for leaves) does nothing.
    virtual void traverse(TraversalPayload& payload, NodeStack& stack);

    // Emits IR at the builder's position and answers the node's value; for a type not passed by
    // value, a pointer to it. Given ret_space, the node may write its value there and answer it.
    virtual llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* ret_space) = 0;

    // A deep copy, recorded in the clone map.
    virtual ASTNodeRef clone(CloneMapType& clone_map) = 0;

    // Debug dump: printMargin(depth), the node's lines, children at depth + 1.
    virtual void print(int depth, std::ostream& s) const = 0;

    // Sorrel source that parses back to the same tree shape.
    virtual std::string sourceString() const = 0;

    // The node as an OpenCL C expression; the statements it needs go into the params' current
    // block, definitions into its file-scope text.
    virtual std::string emitOpenCLC(EmitOpenCLCodeParams& params) = 0;

    // Whether the value depends on no run-time input.
    virtual bool isConstant() const = 0;

    // Whether the value is proven defined (no division by zero, no out-of-bounds read).
    virtual bool provenDefined() const { return true; }

    // Set by ConstantFolding: the value can be computed at compile time.
    bool can_maybe_constant_fold;
    const int32_t node_type;
    SourceLocation location;
};

// The position text of a node, appended directly to error messages: errorContextString of its
// buffer and index (starting with a line feed), or "Invalid Location" for a node the system
// made (no buffer, or the index SourceLocation::invalid_char_index).
std::string errorContext(const ASTNode& node);
// The same for a function definition.
std::string errorContextOfFunction(const ASTNode& function_definition);
// The same; the payload is not read.
std::string errorContextInPass(const ASTNode& node, const TraversalPayload& payload);

// Two spaces per level of depth; nothing for a depth of 0 or less.
void printMargin(int depth, std::ostream& s);

} // namespace Sorrel
