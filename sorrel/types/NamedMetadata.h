#pragma once

#include <string>

namespace llvm
{
class Instruction;
} // namespace llvm

namespace Sorrel
{

class ASTNode;
struct EmitLLVMCodeParams;

// Reference-counting and heap-initialisation instructions carry a short English description of
// why they are there ("Let block for let var x decrement/destructor"), so that the IR reads.

// The metadata kind under which a text is attached: the text with a first byte that is not an
// ASCII letter replaced by "z" and every later byte other than a letter, a digit or "_" by "_".
std::string metadataKindName(const std::string& text);

// Attaches the text, unchanged, as a one-string metadata node of the kind metadataKindName(text)
// in the record's context, replacing what the instruction had of that kind. An empty text
// attaches nothing: it would say nothing, and an empty kind name cannot be written as IR text.
void addNamedMetadata(EmitLLVMCodeParams& params, llvm::Instruction* instruction,
                      const std::string& text);

// Whether a call argument's value gets its cleanup after the call: always.
bool isArgCleanupNeeded(EmitLLVMCodeParams& params, const ASTNode& arg);

// Whether a value read through the node takes part in reference counting: always.
bool isRefCountingNeeded(EmitLLVMCodeParams& params, const ASTNode& node);

} // namespace Sorrel
