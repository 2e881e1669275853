#pragma once

#include "sorrel/ast/ASTNode.h"
#include "sorrel/lexer/TokenBase.h"

namespace Sorrel
{

// One comparison a < b, a > b, a <= b, a >= b, a == b or a != b; its value is a bool. The
// operator is the kind of the token, which the node holds (a token of its own from the parser).
class ComparisonExpression final : public ASTNode
{
public:
    // location: the operator's.
    ComparisonExpression(const SourceLocation& location_, const RefPtr<TokenBase>& token_,
                         const ASTNodeRef& a_, const ASTNodeRef& b_)
        : ASTNode(NodeType::ComparisonExpression, location_), token(token_), a(a_), b(b_)
    {
    }

    RefPtr<Value> exec(VMState& vmstate) override;
    TypeRef type() const override;
    void traverse(TraversalPayload& payload, NodeStack& stack) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* ret_space) override;
    ASTNodeRef clone(CloneMapType& clone_map) override;
    void print(int depth, std::ostream& s) const override;
    std::string sourceString() const override;
    std::string emitOpenCLC(EmitOpenCLCodeParams& params) override;
    bool isConstant() const override;

    // The operator as written, with its blanks (" < ", " == ", ...); empty for another kind.
    static const char* operatorText(int32_t token_kind);

    const RefPtr<TokenBase> token;
    ASTNodeRef a;
    ASTNodeRef b;
};

} // namespace Sorrel
