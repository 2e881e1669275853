#pragma once

#include "sorrel/ast/ASTNode.h"

#include <cstdint>
#include <vector>

namespace Sorrel
{

// An array literal, [e0, e1, ...]a, or one element repeated: [e]a8. Never empty.
class ArrayLiteral final : public ASTNode
{
public:
    // The construction checks (checkLiteralElements) throw BaseException with the literal's
    // position text.
    ArrayLiteral(const std::vector<ASTNodeRef>& elements_, const SourceLocation& location_,
                 bool has_int_suffix_, int32_t int_suffix_);

    RefPtr<Value> exec(VMState& vmstate) override;
    TypeRef type() const override;
    void traverse(TraversalPayload& payload, NodeStack& stack) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* ret_space) override;
    ASTNodeRef clone(CloneMapType& clone_map) override;
    void print(int depth, std::ostream& s) const override;
    std::string sourceString() const override;
    std::string emitOpenCLC(EmitOpenCLCodeParams& params) override;
    bool isConstant() const override;
    // The OpenCL C declaration of the literal under the given name, at file scope (what
    // emitOpenCLC appends, for a named constant's name); appends nothing, uid is not read.
    std::string getFileScopeOpenCLC(EmitOpenCLCodeParams& params, const std::string& name);

    std::vector<ASTNodeRef> elements;
    // With a repeat count, elements holds the one element and int_suffix (at least 1) is the
    // number of elements.
    const bool has_int_suffix;
    const int32_t int_suffix;
};

} // namespace Sorrel
