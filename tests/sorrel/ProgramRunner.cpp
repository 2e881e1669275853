/*
 * Builds a program from source text and runs its functions in three ways: interpreted, as native
 * code of a second machine, and as code of a test module compiled here. The constructor makes a
 * VirtualMachine without native code, and the methods work on that machine's linker. Both compiled
 * ways call a function through a wrapper that takes the result and the arguments in memory, and
 * return the results by run and by argument tuple. Both also compare the count of live heap
 * objects before and after the calls.
 */
#include "tests/sorrel/ProgramRunner.h"

#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/functions/BuiltInFunctionImpl.h"
#include "sorrel/functions/ExternalFunction.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/NamedConstant.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/nodes/RuntimeFunctionLookup.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/StructureType.h"
#include "sorrel/values/HeapObjects.h"
#include "sorrel/values/RuntimeFunctions.h"
#include "tests/sorrel/DefinedSignatures.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"

#include <gtest/gtest.h>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Module.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>

using namespace Sorrel;

namespace SorrelTest
{

namespace
{

// The increments the test module declares, as the program's own do them: the count is the
// object's first word.
void increment(void* object)
{
    ++*static_cast<int64_t*>(object);
}
// Counts for the whole process and is not set back between runs, so a test has to compare readings
// from before and after. The trap function returns, so control goes back to the compiled code that
// called it.
std::atomic<int64_t> range_traps{0};
void rangeTrap(int32_t /*kind*/)
{
    ++range_traps;
}

// Only the difference between two readings tells something: objects that live across both, such as
// strings held by the arguments, are counted in each.
int64_t liveObjects()
{
    return Runtime::liveHeapObjectCount(Runtime::HeapObjectKind::String) +
           Runtime::liveHeapObjectCount(Runtime::HeapObjectKind::VArray) +
           Runtime::liveHeapObjectCount(Runtime::HeapObjectKind::Closure);
}

// A definition wrap_<name>(opaque result, opaque argument...) int that calls the function of the
// signature with its result and arguments in memory, for the native code of a machine.
class CallThroughMemory final : public BuiltInFunctionImpl
{
public:
    CallThroughMemory(const FunctionSignature& target_, const TypeRef& return_type_)
        : BuiltInFunctionImpl(-1), target(target_), return_type(return_type_)
    {
    }

    // The wrapper exists for compiled code alone; its opaque parameters are addresses, so
    // interpreting it is refused.
    ValueRef invoke(VMState&) override
    {
        throw BaseException("Internal error: a wrapper of native code is not interpreted.");
    }
    // Refers to the target by its mangled name: getOrInsertFunction finds the function if the
    // module already has it and otherwise declares it, so the order in which the two are emitted
    // does not matter. The real result goes through memory; the constant 0 is there because the
    // wrapper is defined to return a 32-bit int.
    llvm::Value* emitLLVMCode(EmitLLVMCodeParams& params) const override
    {
        llvm::Module& module = *params.module;
        llvm::FunctionCallee callee = module.getOrInsertFunction(
            target.mangledName(),
            LLVMUtils::llvmFunctionType(target.param_types, false, return_type, module));
        BuiltInTest::emitWrapperBody(*params.ir_builder, params.currently_building_func, callee,
                                     target.param_types, return_type, module);
        return llvm::ConstantInt::get(llvm::Type::getInt32Ty(module.getContext()), 0);
    }

    const FunctionSignature target;
    const TypeRef return_type;
};

// The extra parameter, the first, is for the result: a function f of two arguments gives wrap_f
// with three opaque parameters. The types of the target are not part of the wrapper's signature.
FunctionSignature wrapperSignature(const FunctionSignature& target)
{
    return FunctionSignature("wrap_" + target.name,
                             std::vector<TypeRef>(target.param_types.size() + 1, new OpaqueType()));
}

} // namespace

int64_t rangeTrapCount()
{
    return range_traps;
}

// Names the buffers "buf", "buf2", "buf3" and so on. The entry points are read from the sources,
// so the buffers have to be filled first.
VMConstructionArgs programArgs(const std::vector<std::string>& sources,
                               const ProgramOptions& options)
{
    VMConstructionArgs args;
    for (size_t i = 0; i < sources.size(); ++i)
        args.sources.push_back(
            new SourceBuffer(i == 0 ? "buf" : "buf" + std::to_string(i + 1), sources[i]));
    args.entry_points = definedSignatures(args.sources);
    args.skip_bounds_proofs = options.allow_unsafe_operations;
    args.int_args_try_double_first = options.int_args_try_double_first;
    // Keeps construction to what interpretation and the passes need; runNative switches it on in a
    // copy of these arguments.
    args.compile_native = false;
    return args;
}

ProgramRunner::ProgramRunner(const std::string& source, const ProgramOptions& options)
    : ProgramRunner(std::vector<std::string>{source}, options)
{
}

// linker is bound to an object the machine provides, so machine must be initialized first and must
// live as long as the runner.
ProgramRunner::ProgramRunner(const std::vector<std::string>& sources, const ProgramOptions& options)
    : machine(new VirtualMachine(programArgs(sources, options))), linker(machine->getLinker())
{
}

// Prints the named structures, then the top-level items in the linker's order, leaving out
// functions that the sources did not define themselves.
std::string ProgramRunner::sourceAfterPasses() const
{
    // Signatures are compared by their text. Functions the linker holds beyond the entry points
    // are missing from this set and so are not printed.
    std::set<std::string> defined;
    for (const FunctionSignature& sig : machine->getArgs().entry_points)
        defined.insert(sig.toString());
    std::string text;
    for (const RefPtr<StructureType>& s : machine->getNamedStructTypes())
        text += s->definitionString();
    for (const ASTNodeRef& item : linker.top_level_defs)
    {
        // The cast below rests on a top-level item being either a named constant or a function
        // definition.
        const bool constant = item->node_type == NodeType::NamedConstant;
        const FunctionDefinition* def =
            constant ? nullptr : static_cast<const FunctionDefinition*>(item.getPointer());
        // The structures' constructors and getters come with their definitions.
        if (constant || (def->builtin_impl.isNull() && defined.count(def->signature.toString())))
            text += item->sourceString() + "\n";
    }
    return text;
}

std::vector<NamedConstant*> ProgramRunner::namedConstants() const
{
    std::vector<NamedConstant*> constants;
    for (const auto& entry : linker.named_constant_map)
        constants.push_back(entry.second.getPointer());
    // The map's order is that of its keys, so the constants are put in order of their
    // order_number.
    std::sort(constants.begin(), constants.end(),
              [](const NamedConstant* a, const NamedConstant* b)
              { return a->order_number < b->order_number; });
    return constants;
}

// Looks up by name alone, so of several overloads the first one is returned. A missing name is
// recorded as a test failure and then thrown, since there is no object to return a reference to.
FunctionDefinition& ProgramRunner::function(const std::string& name)
{
    const RefPtr<FunctionDefinition> f = linker.getFirstFuncWithName(name);
    if (f.isNull())
    {
        ADD_FAILURE() << "no function " << name;
        throw std::runtime_error("no function " + name);
    }
    return *f;
}

// Each call starts from a new state whose argument stack holds just these arguments, in order, so
// nothing carries over between calls. The number of arguments is not checked here.
ValueRef ProgramRunner::interpret(const std::string& name, const std::vector<ValueRef>& args)
{
    VMState state;
    state.argument_stack = args;
    return function(name).invoke(state);
}

// The run-time functions are looked up first because code generation takes the filled set. The
// number of heap allocations is required by the call but not used afterwards.
void ProgramRunner::buildInto(BuiltInTest::CompiledBuiltIns& compiled)
{
    RuntimeFunctionSet& runtime = compiled.runtimeFunctions();
    findRuntimeFunctions(linker, runtime);
    int64_t heap_allocations = 0;
    linker.buildLLVMCode(compiled.module(), compiled.module().getDataLayout(), runtime,
                         &heap_allocations, false);
}

// Builds a second machine from a copy of this one's arguments, with native code on and one wrapper
// per run added. The wrappers have to be in the arguments before the machine is constructed, since
// that is when it compiles.
std::vector<std::vector<ValueRef>> ProgramRunner::runNative(const Runs& runs)
{
    VMConstructionArgs args = machine->getArgs();
    args.compile_native = true;
    std::vector<FunctionSignature> wrappers;
    for (const auto& run : runs)
    {
        const FunctionDefinition& def = function(run.first);
        wrappers.push_back(wrapperSignature(def.signature));
        std::vector<FunctionParameter> params;
        for (size_t i = 0; i < wrappers.back().param_types.size(); ++i)
            params.push_back({wrappers.back().param_types[i], "p" + std::to_string(i)});
        // The wrapper has no body in the language, hence the null; CallThroughMemory supplies its
        // code, and the 32-bit int is the type of the constant that code returns.
        args.prebuilt_definitions.push_back(new FunctionDefinition(
            SourceLocation(), -1, wrappers.back().name, params, nullptr, new Int(32, true),
            new CallThroughMemory(def.signature, def.returnType())));
        args.entry_points.push_back(wrappers.back());
    }
    const VirtualMachine native(args);
    // Supplies a module for runWrapper to work with, while the layout comes from the machine's own
    // module, so that memory is laid out as the native code expects.
    LLVMTestSupport::TestModule layout_module(LLVMTestSupport::PointerMode::Opaque);
    const llvm::DataLayout& layout = native.getModule()->getDataLayout();

    const int64_t live_before = liveObjects();
    std::vector<std::vector<ValueRef>> results;
    for (size_t i = 0; i < runs.size(); ++i)
    {
        // Taken from this runner's linker, not the native machine's; it serves for the parameter
        // and return types, and the code itself comes from the wrapper.
        const FunctionDefinition& def = function(runs[i].first);
        void* wrapper = native.getJittedFunction(wrappers[i]);
        results.emplace_back();
        for (const std::vector<ValueRef>& a : runs[i].second)
            results.back().push_back(BuiltInTest::runWrapper(wrapper, def.signature.param_types,
                                                             def.returnType(), a,
                                                             *layout_module.module, layout));
    }
    EXPECT_EQ(liveObjects(), live_before) << "heap objects left by the native code";
    return results;
}

std::vector<ValueRef> ProgramRunner::runCompiled(LLVMTestSupport::PointerMode mode,
                                                 const std::string& name,
                                                 const std::vector<std::vector<ValueRef>>& args)
{
    // Runs a list of one and takes its single entry.
    return runCompiled(mode, Runs{{name, args}})[0];
}

// The program's code goes into the module first, then a wrapper per run; the module is verified as
// a whole before it is compiled, and the calls come last. wrappers[i] belongs to runs[i].
std::vector<std::vector<ValueRef>> ProgramRunner::runCompiled(LLVMTestSupport::PointerMode mode,
                                                              const Runs& runs)
{
    BuiltInTest::CompiledBuiltIns compiled(mode);
    buildInto(compiled);
    std::vector<int> wrappers;
    for (const auto& run : runs)
        wrappers.push_back(compiled.add(&function(run.first)));
    const std::string errors = compiled.verifierErrors();
    // The expectation puts the verifier's report into the test output; the throw then stops the
    // run, as an invalid module must not be compiled.
    EXPECT_EQ(errors, "");
    if (!errors.empty())
        throw std::runtime_error("the module does not verify");

    // Addresses for names the module calls without defining them. The three increment functions
    // share one native, because the count is the first word in strings, arrays and closures alike.
    std::map<std::string, void*> symbols{
        {"incrStringRefCount", reinterpret_cast<void*>(&increment)},
        {"incrVArrayRefCount", reinterpret_cast<void*>(&increment)},
        {"incrClosureRefCount", reinterpret_cast<void*>(&increment)},
        {range_trap_function_name, reinterpret_cast<void*>(&rangeTrap)}};
    // External functions are called by their mangled names, so each one's native pointer is
    // entered under that name.
    for (const auto& entry : linker.sig_to_function_map)
        if (entry.second->external_func.nonNull())
            symbols[entry.first.mangledName()] = entry.second->external_func->native_pointer;
    compiled.compile(symbols);

    // Read after compilation, so that the difference covers the calls alone. A mismatch fails the
    // test, but the results are still returned.
    const int64_t live_before = liveObjects();
    std::vector<std::vector<ValueRef>> results;
    for (size_t i = 0; i < runs.size(); ++i)
    {
        results.emplace_back();
        for (const std::vector<ValueRef>& a : runs[i].second)
            results.back().push_back(compiled.run(wrappers[i], a));
    }
    EXPECT_EQ(liveObjects(), live_before) << "heap objects left by the program";
    return results;
}

// Turns the value into a literal node of the given type and prints that node: as source text when
// params is null, otherwise as OpenCL C.
std::string literalText(const ValueRef& value, const TypeRef& type, EmitOpenCLCodeParams* params)
{
    const ASTNodeRef literal = makeLiteralASTNodeFromValue(value, SourceLocation(), type);
    return params != nullptr ? literal->emitOpenCLC(*params) : literal->sourceString();
}

} // namespace SorrelTest
