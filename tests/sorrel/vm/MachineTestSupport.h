#pragma once

// What the tests of the virtual machine share: arguments made from source texts and entry-point
// signatures, and a node that records the passes that reach it.

#include "sorrel/ast/ASTNode.h"
#include "sorrel/ast/TraversalPayload.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/FunctionSignature.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/values/Value.h"
#include "sorrel/vm/VMConstructionArgs.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Type.h>

#include <ostream>
#include <string>
#include <vector>

namespace MachineTest
{

inline Sorrel::FunctionSignature sig(const std::string& name,
                                     const std::vector<Sorrel::TypeRef>& types = {})
{
    return Sorrel::FunctionSignature(name, types);
}

// The buffers "buf", "buf2", "buf3", ... and the entry points.
inline Sorrel::VMConstructionArgs programArgs(const std::vector<std::string>& sources,
                                              const std::vector<Sorrel::FunctionSignature>& entries)
{
    Sorrel::VMConstructionArgs args;
    for (size_t i = 0; i < sources.size(); ++i)
        args.sources.push_back(new Sorrel::SourceBuffer(
            i == 0 ? std::string("buf") : "buf" + std::to_string(i + 1), sources[i]));
    args.entry_points = entries;
    return args;
}

// A float-valued leaf that appends the operation of every pass that reaches it, and marks the
// tree changed in each pass of the operation change_in (none for -1). It never folds (its
// can_maybe_constant_fold stays false) and compiles to the constant 0.25.
class RecordingNode final : public Sorrel::ASTNode
{
public:
    // A node type code no class of the language has.
    static constexpr int32_t node_type_code = 24;

    RecordingNode(std::vector<int32_t>* operations_, int32_t change_in_ = -1)
        : ASTNode(node_type_code, Sorrel::SourceLocation()), operations(operations_),
          change_in(change_in_)
    {
    }

    Sorrel::ValueRef exec(Sorrel::VMState&) override { return new Sorrel::FloatValue(0.25f); }
    Sorrel::TypeRef type() const override { return new Sorrel::Float(); }
    void traverse(Sorrel::TraversalPayload& payload, Sorrel::NodeStack&) override
    {
        operations->push_back(payload.operation);
        if (payload.operation == change_in)
            payload.tree_changed = true;
    }
    llvm::Value* emitLLVMCode(Sorrel::EmitLLVMCodeParams& params, llvm::Value*) override
    {
        return llvm::ConstantFP::get(llvm::Type::getFloatTy(*params.context), 0.25);
    }
    Sorrel::ASTNodeRef clone(Sorrel::CloneMapType& clone_map) override
    {
        const Sorrel::ASTNodeRef copy = new RecordingNode(operations, change_in);
        clone_map.emplace(this, copy.getPointer());
        return copy;
    }
    void print(int depth, std::ostream& s) const override
    {
        Sorrel::printMargin(depth, s);
        s << "Recording\n";
    }
    std::string sourceString() const override { return "0.25f"; }
    std::string emitOpenCLC(Sorrel::EmitOpenCLCodeParams&) override { return "0.25f"; }
    bool isConstant() const override { return false; }

    std::vector<int32_t>* operations;
    int32_t change_in;
};

} // namespace MachineTest
