#pragma once

#include "sorrel/types/FunctionSignature.h"
#include "sorrel/values/RuntimeFunctions.h"

#include "foundation/RefCounted.h"

namespace Sorrel
{

// A function of the host program that Sorrel code may call: the run-time functions and the
// shader built-ins. Compiled code calls native_pointer, which the virtual machine makes known to
// the JIT under the signature's mangled name; interpreted calls and constant folding call
// interpreter_entry with the evaluated arguments. The Linker wraps each one in a bodyless
// FunctionDefinition whose external_func points here.
class ExternalFunction : public RefCounted
{
public:
    ExternalFunction(void* native_pointer_, Runtime::InterpretedFunction interpreter_entry_,
                     const FunctionSignature& signature_, const TypeRef& return_type_,
                     bool returns_new_allocation_ = false)
        : native_pointer(native_pointer_), interpreter_entry(interpreter_entry_),
          signature(signature_), return_type(return_type_),
          returns_new_allocation(returns_new_allocation_)
    {
    }
    ~ExternalFunction() override {}

    void* native_pointer;
    // Null for a function that cannot be interpreted (the free functions of the run time); an
    // interpreted call of it throws.
    Runtime::InterpretedFunction interpreter_entry;
    FunctionSignature signature;
    TypeRef return_type;
    // The result is fresh memory that aliases nothing: the declaration's return is noalias.
    bool returns_new_allocation;
};

} // namespace Sorrel
