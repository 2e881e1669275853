#pragma once

#include "sorrel/ast/ASTNode.h"
#include "sorrel/functions/BuiltInFunctionImpl.h"
#include "sorrel/functions/ExternalFunction.h"
#include "sorrel/types/FunctionSignature.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace llvm
{
class DataLayout;
class Function;
class Module;
} // namespace llvm

namespace PlatformUtils
{
struct CPUInfo;
}

namespace Sorrel
{

class FunctionDefinition;
class LetASTNode;
class StructureType;
struct RuntimeFunctionSet;

// What the build of a module hands to the emission of every function: the records that each
// function's EmitLLVMCodeParams points to. Nothing is owned.
struct FunctionBuildContext
{
    const PlatformUtils::CPUInfo* cpu_info = nullptr;
    const llvm::DataLayout* target_data = nullptr;
    const RuntimeFunctionSet* common_functions = nullptr;
    TypeSet* destructor_types = nullptr;
    int64_t* num_heap_allocation_calls = nullptr;
    int64_t* num_closures_emitted = nullptr;
    bool emit_trace_code = false;
    bool emit_range_traps = false;
};

struct FunctionParameter
{
    TypeRef type;
    std::string name;
};

// One variable of an enclosing function that an anonymous function uses. Its position in the
// definition's captured_variables is the variable's index in the closure: the field of the
// captured-variable structure in compiled code, the element of the captured values in the
// interpreter, and the free_index by which inner closures refer to it. The binder fills it; the
// pointers are not counted.
class CapturedVariable
{
public:
    enum VarType : int32_t
    {
        Let = 0,     // the value of a let of an enclosing function
        Arg = 1,     // an argument of an enclosing function
        Captured = 2 // a variable the next enclosing anonymous function captured itself
    };

    int32_t vartype = -1;
    int32_t arg_index = -1;     // Arg: the argument's index in bound_function
    int32_t free_index = -1;    // Captured: the index in outer_closure's captured_variables
    int32_t let_var_index = -1; // Let: which of the let's names
    FunctionDefinition* bound_function = nullptr;
    LetASTNode* bound_let_node = nullptr;
    FunctionDefinition* outer_closure = nullptr;
};

// The node of one function: a named top-level "def", an anonymous function (a closure, written
// with a backslash), the wrapper of an external function, a built-in (no body, a
// BuiltInFunctionImpl) or an instance of a generic function. As an expression its value is the
// function itself, a value of function type.
class FunctionDefinition final : public ASTNode
{
public:
    // location: the name's token, the backslash, or the invalid location for what has no source.
    // body, declared_return_type and impl may be null.
    FunctionDefinition(const SourceLocation& location_, int32_t order_number_,
                       const std::string& name_, const std::vector<FunctionParameter>& parameters_,
                       const ASTNodeRef& body_, const TypeRef& explicit_return_type_,
                       const RefPtr<BuiltInFunctionImpl>& builtin_impl_);

    // The function value of the definition; with the state's capture_variables set it holds the
    // current values of the captured variables. Throws "Type error." (a destructured let whose
    // value is not a tuple, or a closure's captured values that are not a structure value),
    // "out of bounds" (an index outside the values) and "internal error 136" (a captured
    // variable of no known kind).
    RefPtr<Value> exec(VMState& vmstate) override;
    // The function type (parameter types, returnType()); null while the return type is unknown.
    TypeRef type() const override;
    void traverse(TraversalPayload& payload, NodeStack& stack) override;
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* ret_space) override;
    ASTNodeRef clone(CloneMapType& clone_map) override;
    void print(int depth, std::ostream& s) const override;
    std::string sourceString() const override;
    std::string emitOpenCLC(EmitOpenCLCodeParams& params) override;
    bool isConstant() const override { return true; }

    // Runs the current call, whose arguments the caller has pushed (the call node): the built-in
    // when there is one, else the body, whose type must equal the declared return type ("Returned
    // object has invalid type." otherwise).
    RefPtr<Value> invoke(VMState& vmstate);

    // explicit_return_type, else the body's type (null when unknown).
    TypeRef returnType() const;
    bool isGenericFunction() const { return !type_param_names.empty(); }
    // The type of a captured variable; null where it cannot be known.
    TypeRef capturedVariableType(const CapturedVariable& var) const;

    // The module's function of the definition, declared when absent: the plain variant named by
    // the mangled signature, or the closure variant (the same name + "_with_cap_var_struct_arg")
    // that takes the captured variables last. Its arguments are named and marked: "ret" (sret,
    // noalias) for a result not passed by value, aggregate parameters readonly and noalias,
    // "hidden" (readonly, noalias) for the captured variables; the function is nounwind. Throws
    // BaseException when the return type is unknown, or when the module holds the name with
    // another type.
    llvm::Function* getOrInsertFunction(llvm::Module& module, bool use_cap_var_struct_ptr);
    // Gives the variant's function its body: the built-in's code, or the body's value returned
    // (or written through the hidden result pointer). A function that has a body already is
    // left as it is.
    llvm::Function* buildFunctionIR(llvm::Module& module, const FunctionBuildContext& context,
                                    bool use_cap_var_struct_ptr);
    // In the closure variant being built for this definition, the value of captured variable i,
    // loaded through the captured-variable structure pointer cast under cast_name; for a type
    // not passed by value, its address in the structure.
    llvm::Value* emitCapturedVariableLoad(EmitLLVMCodeParams& params, int32_t i,
                                          const char* cast_name);
    // The LLVM argument index of parameter i: i, plus 1 behind a hidden result pointer.
    int32_t llvmArgIndex(int32_t i) const;
    // The LLVM argument index of the captured-variable structure pointer of the closure variant.
    int32_t capturedVarStructArgIndex() const;
    // The structure of the captured variables: "captured_var_" + i of each one's type, named by
    // the mangled signature + "_captured_var_struct". Throws BaseException when a type is not
    // known.
    RefPtr<StructureType> capturedVarStructType() const;

    std::vector<CapturedVariable> captured_variables;
    // The types captured by the closures written inside this top-level definition, by identity.
    std::set<TypeRef> closure_captured_types;
    std::vector<FunctionParameter> parameters;
    ASTNodeRef body;
    TypeRef explicit_return_type;
    std::vector<std::string> type_param_names;
    FunctionSignature signature;
    RefPtr<BuiltInFunctionImpl> builtin_impl;
    RefPtr<ExternalFunction> external_func;
    // A variable names the function as a value, so the closure variant is built too.
    bool taken_as_value = false;
    // The function last built for the definition; owned by its module.
    llvm::Function* llvm_function = nullptr;
    bool anonymous = false;
    int32_t bound_call_count = 0;
    // The position of the enclosing top-level item in source order; -1 for what the Linker makes.
    // A call or variable binds only to definitions of lower numbers (or -1).
    int32_t order_number;
    bool no_inline = false;
    // The size of source text the body may reach through inlining, fixed when the first call is
    // inlined into it (0 before), and the size it has reached: its size then plus the inlined
    // bodies' sizes.
    size_t inline_size_limit = 0;
    size_t inline_size_estimate = 0;
};

} // namespace Sorrel
