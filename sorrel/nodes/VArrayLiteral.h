#pragma once

#include "sorrel/ast/ASTNode.h"

#include <cstdint>
#include <vector>

namespace Sorrel
{

// A variable-length array literal, [e0, e1, ...]va, or one element repeated: [e]va8. Never
// empty.
class VArrayLiteral final : public ASTNode
{
public:
    // The construction checks (checkLiteralElements) throw BaseException with the literal's
    // position text.
    VArrayLiteral(const std::vector<ASTNodeRef>& elements_, const SourceLocation& location_,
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
    // The element count.
    uint64_t numElementsInArray() const;

    std::vector<ASTNodeRef> elements;
    // With a repeat count, elements holds the one element and int_suffix (at least 1) is the
    // number of elements.
    const bool has_int_suffix;
    const int32_t int_suffix;
};

} // namespace Sorrel
