#pragma once

#include "sorrel/ast/ASTNode.h"
#include "sorrel/functions/ExternalFunction.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/NamedConstant.h"
#include "sorrel/types/FunctionSignature.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace llvm
{
class DataLayout;
class Module;
} // namespace llvm

namespace Sorrel
{

class FunctionDefinition;
class NamedConstant;
struct RuntimeFunctionSet;

// The function table of one compilation: every definition by signature and by name, the named
// constants by name, and the top-level items the passes run over. It holds a reference to every
// definition and constant it was given; nodes refer to them by plain pointers, which stay valid
// as long as the Linker lives.
class Linker
{
public:
    explicit Linker(bool try_coerce_int_to_double_first_)
        : try_coerce_int_to_double_first(try_coerce_int_to_double_first_)
    {
    }

    // Registers the definition; a second definition of one signature throws BaseException
    // "Function " + signature + " already defined: " + its position + "\nalready defined here: "
    // + the first one's position, and changes nothing.
    void addFunction(const RefPtr<FunctionDefinition>& def);
    // The function definitions and named constants of a buffer, in order; a second named
    // constant of one name throws BaseException with both positions.
    void addTopLevelDefs(const std::vector<ASTNodeRef>& defs);
    // Each external function becomes a bodyless definition with arguments "arg_0", "arg_1", ...
    void addExternalFunctions(const std::vector<RefPtr<ExternalFunction>>& funcs);

    // The definition of exactly this signature, or null.
    RefPtr<FunctionDefinition> findMatchingFunctionSimple(const FunctionSignature& sig) const;
    // The target of a call of the signature made where call_location is, from a definition or
    // named constant of order number effective_order_num (-1: no order check), or null:
    // 1. the definition of this signature, which must come before the call ("Tried to refer to
    //    a function defined later: " + signature otherwise);
    // 2. to 4. a built-in of one, two or any number of arguments that fits the argument types,
    //    made now: registered under the signature, so that the next such call stops at 1;
    //    or, for the per-call-site built-ins (shuffle, map and fold, each with a name of its
    //    own, and elem of a tuple, emitted in place), listed once per lookup and found by no
    //    later lookup; or, for the vector lanes "e0", "e1", ..., added as a function;
    // 5. an instance of the first generic function of the name that comes before the call and
    //    whose parameter types match, added as a function.
    // A built-in whose argument types do not satisfy its checks throws BaseException with the
    // check's message and no position; nothing is registered then.
    RefPtr<FunctionDefinition> findMatchingFunction(const FunctionSignature& sig,
                                                    const SourceLocation& call_location,
                                                    int32_t effective_order_num);
    // A new definition of the generic function with its type parameters replaced by the
    // bindings (by parameter index), in the argument and return types and in the types its
    // body declares, and its body copied and bound in the instance's context.
    RefPtr<FunctionDefinition> instantiateGenericFunction(FunctionDefinition& generic,
                                                          const std::vector<TypeRef>& bindings);
    // Appends the definitions added under the name, in order; leaves the list alone when there
    // are none.
    void getFuncsWithName(const std::string& name,
                          std::vector<RefPtr<FunctionDefinition>>& funcs_out) const;
    RefPtr<FunctionDefinition> getFirstFuncWithName(const std::string& name) const;

    // Builds the LLVM functions in signature order: the plain variant of each definition that is
    // neither generic, external nor anonymous, and the closure variant too of those taken as
    // values; the closure variant of each anonymous definition; the plain variant of each unique
    // function; then the bodies of the decrementors and destructors the code calls. The record's
    // fields are handed to every function's emission; its free functions must be there when the
    // code releases heap objects.
    void buildLLVMCode(llvm::Module& module, const llvm::DataLayout& target_data,
                       const RuntimeFunctionSet& common_functions,
                       int64_t* num_heap_allocation_calls, bool emit_trace_code);

    std::vector<ASTNodeRef> top_level_defs;
    std::map<std::string, RefPtr<NamedConstant>> named_constant_map;
    std::map<std::string, std::vector<RefPtr<FunctionDefinition>>> name_to_functions_map;
    std::map<FunctionSignature, RefPtr<FunctionDefinition>> sig_to_function_map;
    // Made once per call site; built (shuffles, maps, folds) or only kept alive (tuple
    // elements).
    std::vector<RefPtr<FunctionDefinition>> unique_functions;
    std::vector<RefPtr<FunctionDefinition>> unique_functions_no_codegen;
    // The anonymous functions of the program, gathered by the CollectAnonFunctions pass; each is
    // built in its closure variant only.
    std::vector<RefPtr<FunctionDefinition>> anon_functions;
    // Read by the call binder: integer literal arguments are retried as double before float.
    const bool try_coerce_int_to_double_first;
    // Test builds only: the build checks subscripts, divisors and toInt32 arguments at run time
    // (EmitLLVMCodeParams::emit_range_traps).
    bool emit_range_traps = false;
    // Counted by the build: closures emitted.
    int64_t num_closures_emitted = 0;

private:
    // base + "_" + the number of unique functions so far + "_": the name of the next per-call-site
    // definition.
    std::string uniqueFunctionName(const char* base) const;
};

} // namespace Sorrel
