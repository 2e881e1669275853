/*
 * Collects the functions and named constants of a compilation, answers lookups by signature or
 * name, and finally emits LLVM functions for them. Source definitions and external functions both
 * go through addFunction, which keeps the signature map, the name map and the top-level list in
 * step. Lookups read those maps without changing them. Registration and the gathering of anonymous
 * functions must be complete before buildLLVMCode, because it builds just what the tables hold
 * when it runs.
 */
#include "sorrel/nodes/Linker.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/NamedConstant.h"
#include "sorrel/nodes/RefCountingCode.h"

#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"

#include <llvm/ADT/StringMap.h>
#include <llvm/Support/Host.h>

namespace Sorrel
{

void Linker::addFunction(const RefPtr<FunctionDefinition>& def)
{
    // The lookup comes before the three insertions, so a duplicate signature throws while the
    // containers still agree with each other. Overloads are fine: f(int) and f(float) differ in
    // signature and share one entry in the name map.
    const auto existing = sig_to_function_map.find(def->signature);
    if (existing != sig_to_function_map.end())
        throw BaseException("Function " + def->signature.toString() +
                            " already defined: " + errorContextOfFunction(*def) +
                            "\nalready defined here: " + errorContextOfFunction(*existing->second));
    name_to_functions_map[def->signature.name].push_back(def);
    sig_to_function_map.emplace(def->signature, def);
    top_level_defs.push_back(def.getPointer());
}

void Linker::addTopLevelDefs(const std::vector<ASTNodeRef>& defs)
{
    for (const ASTNodeRef& def : defs)
    {
        // Node types other than the two tested here are passed over without an error. The test
        // also has to precede the static_cast, which checks nothing itself. If a later item
        // throws, the items before it stay registered.
        if (def->node_type == NodeType::NamedConstant)
        {
            const RefPtr<NamedConstant> constant(static_cast<NamedConstant*>(def.getPointer()));
            const auto existing = named_constant_map.find(constant->name);
            if (existing != named_constant_map.end())
                throw BaseException("Named constant with name '" + constant->name +
                                    "' already defined." + errorContext(*constant) +
                                    "\nalready defined here: " + errorContext(*existing->second));
            named_constant_map.emplace(constant->name, constant);
            top_level_defs.push_back(def);
        }
        else if (def->node_type == NodeType::FunctionDefinition)
            addFunction(
                RefPtr<FunctionDefinition>(static_cast<FunctionDefinition*>(def.getPointer())));
    }
}

void Linker::addExternalFunctions(const std::vector<RefPtr<ExternalFunction>>& funcs)
{
    for (const RefPtr<ExternalFunction>& f : funcs)
    {
        // The signature carries types but no argument names, so names are made from positions: two
        // parameter types give "arg_0" and "arg_1".
        std::vector<FunctionParameter> params;
        for (size_t j = 0; j < f->signature.param_types.size(); ++j)
            params.push_back(FunctionParameter{f->signature.param_types[j],
                                               "arg_" + StringUtils::toString(uint64_t(j))});
        const RefPtr<FunctionDefinition> def = new FunctionDefinition(
            SourceLocation(), -1, f->signature.name, params, nullptr, f->return_type, nullptr);
        // Set before registration, because buildLLVMCode recognises an external function by this
        // field and skips it; without it, a definition that has no body would be built.
        def->external_func = f;
        addFunction(def);
    }
}

RefPtr<FunctionDefinition> Linker::findMatchingFunctionSimple(const FunctionSignature& sig) const
{
    const auto found = sig_to_function_map.find(sig);
    return found == sig_to_function_map.end() ? RefPtr<FunctionDefinition>() : found->second;
}

void Linker::getFuncsWithName(const std::string& name,
                              std::vector<RefPtr<FunctionDefinition>>& funcs_out) const
{
    // The whole list is assigned, so whatever funcs_out held is replaced when the name is found.
    const auto found = name_to_functions_map.find(name);
    if (found != name_to_functions_map.end())
        funcs_out = found->second;
}

RefPtr<FunctionDefinition> Linker::getFirstFuncWithName(const std::string& name) const
{
    const auto found = name_to_functions_map.find(name);
    // "First" means first registered. The emptiness test guards front(), since the map is public
    // and indexing it with an unknown name would leave an empty list behind.
    return found == name_to_functions_map.end() || found->second.empty()
               ? RefPtr<FunctionDefinition>()
               : found->second.front();
}

void Linker::buildLLVMCode(llvm::Module& module, const llvm::DataLayout& target_data,
                           const RuntimeFunctionSet& common_functions,
                           int64_t* num_heap_allocation_calls, bool emit_trace_code)
{
    PlatformUtils::CPUInfo cpu_info;
    PlatformUtils::getCPUInfo(cpu_info);
    // The built-ins choose instructions by this record, and the JIT compiles for the features
    // LLVM maps for the host: a processor whose CPUID says SSE4.1 but that LLVM does not know
    // gets none of it, and dpps would fail instruction selection.
    llvm::StringMap<bool> host_features;
    // The flag is only ever cleared here, never set. A failed query and a feature absent from the
    // map, for which lookup gives false, both count as no SSE4.1.
    if (!llvm::sys::getHostCPUFeatures(host_features) || !host_features.lookup("sse4.1"))
        cpu_info.sse4_1 = false;
    // Starts empty and reaches each build by address through the context, so the release bodies
    // can be emitted only after the last build. The context points at locals of this call and must
    // not outlive it.
    TypeSet destructor_types;
    FunctionBuildContext context{&cpu_info,
                                 &target_data,
                                 &common_functions,
                                 &destructor_types,
                                 num_heap_allocation_calls,
                                 &num_closures_emitted,
                                 emit_trace_code,
                                 emit_range_traps};

    for (const auto& entry : sig_to_function_map)
    {
        FunctionDefinition& def = *entry.second;
        // A generic function is built through its instances, which are registered as functions of
        // their own.
        if (def.isGenericFunction() || def.external_func.nonNull())
            continue;
        if (def.anonymous)
            def.buildFunctionIR(module, context, true);
        else
        {
            def.buildFunctionIR(module, context, false);
            // A function both called directly and used as a value therefore gets two LLVM
            // functions, the plain one first.
            if (def.taken_as_value)
                def.buildFunctionIR(module, context, true);
        }
    }
    // Anonymous definitions are never registered by signature.
    for (const RefPtr<FunctionDefinition>& def : anon_functions)
        def->buildFunctionIR(module, context, true);
    // The definitions in unique_functions_no_codegen are deliberately not visited.
    for (const RefPtr<FunctionDefinition>& def : unique_functions)
        def->buildFunctionIR(module, context, false);
    // Every release function the code calls gets its body; the set holds what those bodies
    // release in turn.
    RefCounting::emitReleaseFunctionBodies(module, target_data, common_functions,
                                           destructor_types);
}

} // namespace Sorrel
