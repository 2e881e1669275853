#pragma once

#include "sorrel/types/Type.h"

#include <string>
#include <vector>

namespace Sorrel
{

// function<A1, ..., An, R>, the type of function values (closures): a pointer to a
// reference-counted heap object, the LLVM structure named by the identifier-safe text of the
// type + "closure": count, flags, the closure variant of the function, the destructor of the
// captured variables, then the captured variables (base_captured_var_struct). The return type
// orders first, then fewer arguments, then the arguments.
class Function final : public Type
{
public:
    Function(const std::vector<TypeRef>& arg_types_, const TypeRef& return_type_)
        : Type(TypeCode::Function), return_type(return_type_), arg_types(arg_types_)
    {
    }

    // "function<" + the argument types, then the return type, joined with ", " + ">".
    std::string toString() const override;
    bool lessThan(const Type& other) const override;
    // As many arguments, each matching in order, and the return type matching: an instance of
    // a generic function accepts only closures of the return type it was made for.
    bool matchTypes(const TypeRef& other, std::vector<TypeRef>& bindings) const override;
    llvm::Type* LLVMType(llvm::Module& module) const override;
    // The closure structure a value points to.
    llvm::StructType* heapStructType(llvm::Module& module) const;
    // Throws "Function (closure) types not supported for OpenCL C emission".
    std::string OpenCLCType() const override;
    // A call of the record's incrClosureRefCount with the value cast to the base closure type.
    void emitIncrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                          const std::string& comment) const override;
    // A call of the "decr_" function; the type joins the destructor types (what the captured
    // variables hold is released by the closure's own destructor).
    void emitDecrRefCount(EmitLLVMCodeParams& params, llvm::Value* value,
                          const std::string& comment) const override;
    bool hasDestructor() const override { return true; }
    bool isHeapAllocated() const override { return true; }

    const TypeRef return_type;
    const std::vector<TypeRef> arg_types;
};

// function<int>: no arguments, a signed 32-bit result. Every closure is cast to it for the
// shared increment function and for freeClosure.
TypeRef makeBaseClosureType();

} // namespace Sorrel
