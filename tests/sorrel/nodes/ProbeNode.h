#pragma once

// A node for the interpreter tests: its exec is the given function, its type the given type.

#include "sorrel/ast/ASTNode.h"
#include "sorrel/ast/VMState.h"
#include "sorrel/values/Value.h"

#include <functional>
#include <ostream>
#include <string>

namespace SorrelTest
{

class ProbeNode final : public Sorrel::ASTNode
{
public:
    typedef std::function<Sorrel::ValueRef(Sorrel::VMState&)> ExecFunction;

    // node_type_code: the class the probe passes for; an int literal unless the test says.
    ProbeNode(ExecFunction exec_, const Sorrel::TypeRef& type_,
              int32_t node_type_code = Sorrel::NodeType::IntLiteral)
        : ASTNode(node_type_code, Sorrel::SourceLocation()), exec_function(exec_), node_type_(type_)
    {
    }

    Sorrel::ValueRef exec(Sorrel::VMState& vmstate) override { return exec_function(vmstate); }
    Sorrel::TypeRef type() const override { return node_type_; }
    llvm::Value* emitLLVMCode(Sorrel::EmitLLVMCodeParams&, llvm::Value*) override
    {
        return nullptr;
    }
    Sorrel::ASTNodeRef clone(Sorrel::CloneMapType& clone_map) override
    {
        const Sorrel::ASTNodeRef copy = new ProbeNode(exec_function, node_type_, node_type);
        clone_map.emplace(this, copy.getPointer());
        return copy;
    }
    void print(int depth, std::ostream& s) const override
    {
        Sorrel::printMargin(depth, s);
        s << "Probe\n";
    }
    std::string sourceString() const override { return "probe"; }
    std::string emitOpenCLC(Sorrel::EmitOpenCLCodeParams&) override { return "probe"; }
    bool isConstant() const override { return constant; }

    ExecFunction exec_function;
    Sorrel::TypeRef node_type_;
    bool constant = true;
};

// Argument i of the current call.
inline Sorrel::ValueRef argument(Sorrel::VMState& vmstate, size_t i)
{
    return vmstate.argument_stack.at(vmstate.func_args_start.back() + i);
}

inline int64_t intOf(const Sorrel::ValueRef& v)
{
    return static_cast<const Sorrel::IntValue&>(*v).value;
}

} // namespace SorrelTest
