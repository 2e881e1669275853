/*
 * Labels LLVM instructions with a readable reason that can be seen in printed IR. The text is
 * turned into a legal metadata kind name and also kept unchanged inside the node, so nothing is
 * lost where characters are replaced. The two predicates at the end answer true without looking at
 * their arguments.
 */
#include "sorrel/types/NamedMetadata.h"

#include <llvm/IR/Instruction.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Metadata.h>

namespace Sorrel
{

static bool isAsciiLetter(char c)
{
    // Compares the ranges directly, so the result does not depend on the locale as std::isalpha
    // would.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string metadataKindName(const std::string& text)
{
    std::string kind = text;
    for (size_t i = 0; i < kind.size(); ++i)
    {
        const char c = kind[i];
        if (i == 0)
        {
            // The first byte is replaced, not prefixed, so the length stays the same: "2nd a/b"
            // becomes "znd_a_b".
            if (!isAsciiLetter(c))
                kind[i] = 'z';
        }
        else if (!(isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_'))
            kind[i] = '_';
    }
    return kind;
}

void addNamedMetadata(EmitLLVMCodeParams& /*params*/, llvm::Instruction* instruction,
                      const std::string& text)
{
    if (text.empty())
        return;
    // The instruction's context is the record's: it was built with the record's builder.
    llvm::LLVMContext& context = instruction->getContext();
    llvm::MDNode* node = llvm::MDNode::get(context, llvm::MDString::get(context, text));
    instruction->setMetadata(metadataKindName(text), node);
}

bool isArgCleanupNeeded(EmitLLVMCodeParams& /*params*/, const ASTNode& /*arg*/)
{
    return true;
}

bool isRefCountingNeeded(EmitLLVMCodeParams& /*params*/, const ASTNode& /*node*/)
{
    return true;
}

} // namespace Sorrel
