#include "tests/sorrel/ProgramRunner.h"

#include "sorrel/ast/VMState.h"
#include "sorrel/base/BaseException.h"
#include "sorrel/functions/ExternalFunction.h"
#include "sorrel/nodes/BufferRoot.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/RuntimeFunctionSet.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/StructureType.h"
#include "sorrel/values/HeapObjects.h"
#include "sorrel/values/RuntimeFunctions.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"

#include <gtest/gtest.h>

#include <llvm/IR/Module.h>

#include <stdexcept>

using namespace Sorrel;

namespace SorrelTest
{

namespace
{

TypeRef typeOf(Runtime::RuntimeType t)
{
    switch (t)
    {
    case Runtime::RuntimeType::Opaque:
        return new OpaqueType();
    case Runtime::RuntimeType::Int:
        return new Int(32, true);
    case Runtime::RuntimeType::Int64:
        return new Int(64, true);
    case Runtime::RuntimeType::String:
        return new String();
    case Runtime::RuntimeType::Char:
        return new CharType();
    case Runtime::RuntimeType::VArrayOfInt:
        return new VArrayType(new Int(32, true));
    default:
        return makeBaseClosureType();
    }
}

// The run time's reference counting, as the program's own functions do it: the count of the
// object's first word, the flags after it (closures) or after the length (strings, varrays);
// the last release of a heap object frees it (a closure releases its captured values first).
void increment(void* object)
{
    ++*static_cast<int64_t*>(object);
}
void releaseString(StringObject* s)
{
    if (--s->refcount == 0 && s->flags == heap_object_flags)
        Runtime::freeString(s);
}
void releaseVArray(VArrayObject* v)
{
    if (--v->refcount == 0 && v->flags == heap_object_flags)
        Runtime::freeVArray(v);
}
void releaseClosure(ClosureObject* c)
{
    if (--c->refcount == 0 && c->flags == heap_object_flags)
    {
        c->destructor(reinterpret_cast<char*>(c) + 32);
        Runtime::freeClosure(c);
    }
}
// The aggregates of these programs hold no heap objects.
void releaseNothing(void*) {}

int64_t liveObjects()
{
    return Runtime::liveHeapObjectCount(Runtime::HeapObjectKind::String) +
           Runtime::liveHeapObjectCount(Runtime::HeapObjectKind::VArray) +
           Runtime::liveHeapObjectCount(Runtime::HeapObjectKind::Closure);
}

} // namespace

ProgramRunner::ProgramRunner(const std::string& source, const ProgramOptions& options)
    : linker(options.int_args_try_double_first)
{
    std::vector<RefPtr<ExternalFunction>> runtime;
    for (const Runtime::RuntimeFunctionInfo& f : Runtime::runtimeFunctions())
    {
        std::vector<TypeRef> params;
        for (Runtime::RuntimeType t : f.arg_types)
            params.push_back(typeOf(t));
        runtime.push_back(new ExternalFunction(f.native, f.interpreted,
                                               FunctionSignature(f.name, params),
                                               typeOf(f.result_type), f.noalias_result));
    }
    linker.addExternalFunctions(runtime);
    linker.addTopLevelDefs(compilation.parse(source).root->top_level_defs);
    PassDriver::Options pass_options;
    pass_options.allow_unsafe_operations = options.allow_unsafe_operations;
    PassDriver::runPasses(linker, pass_options);
}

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

ValueRef ProgramRunner::interpret(const std::string& name, const std::vector<ValueRef>& args)
{
    VMState state;
    state.argument_stack = args;
    return function(name).invoke(state);
}

void ProgramRunner::buildInto(BuiltInTest::CompiledBuiltIns& compiled)
{
    RuntimeFunctionSet& runtime = compiled.runtimeFunctions();
    auto runtimeDef = [&](const char* f, const std::vector<TypeRef>& params)
    { return linker.findMatchingFunctionSimple(FunctionSignature(f, params)).getPointer(); };
    const TypeRef i64 = new Int(64, true);
    runtime.allocate_string_def = runtimeDef("allocateString", {new OpaqueType()});
    runtime.free_string_def = runtimeDef("freeString", {new String()});
    runtime.allocate_varray_def = runtimeDef("allocateVArray", {i64, i64});
    runtime.free_varray_def = runtimeDef("freeVArray", {new VArrayType(new Int(32, true))});
    runtime.allocate_closure_def = runtimeDef("allocateClosure", {i64});
    runtime.free_closure_def = runtimeDef("freeClosure", {makeBaseClosureType()});
    int64_t heap_allocations = 0;
    linker.buildLLVMCode(compiled.module(), compiled.module().getDataLayout(), runtime,
                         &heap_allocations, false);
}

std::vector<ValueRef> ProgramRunner::runCompiled(LLVMTestSupport::PointerMode mode,
                                                 const std::string& name,
                                                 const std::vector<std::vector<ValueRef>>& args)
{
    return runCompiled(mode, Runs{{name, args}})[0];
}

std::vector<std::vector<ValueRef>> ProgramRunner::runCompiled(LLVMTestSupport::PointerMode mode,
                                                              const Runs& runs)
{
    BuiltInTest::CompiledBuiltIns compiled(mode);
    buildInto(compiled);
    std::vector<int> wrappers;
    for (const auto& run : runs)
        wrappers.push_back(compiled.add(&function(run.first)));
    const std::string errors = compiled.verifierErrors();
    EXPECT_EQ(errors, "");
    if (!errors.empty())
        throw std::runtime_error("the module does not verify");

    std::map<std::string, void*> symbols{
        {"incrStringRefCount", reinterpret_cast<void*>(&increment)},
        {"incrVArrayRefCount", reinterpret_cast<void*>(&increment)},
        {"incrClosureRefCount", reinterpret_cast<void*>(&increment)}};
    for (const llvm::Function& f : compiled.module())
    {
        if (!f.isDeclaration())
            continue;
        const std::string n = f.getName().str();
        if (n == "decr_string")
            symbols[n] = reinterpret_cast<void*>(&releaseString);
        else if (n.rfind("decr_varray", 0) == 0)
            symbols[n] = reinterpret_cast<void*>(&releaseVArray);
        else if (n.rfind("decr_function", 0) == 0)
            symbols[n] = reinterpret_cast<void*>(&releaseClosure);
        else if (n.rfind("destructor_", 0) == 0)
            symbols[n] = reinterpret_cast<void*>(&releaseNothing);
    }
    for (const auto& entry : linker.sig_to_function_map)
        if (entry.second->external_func.nonNull())
            symbols[entry.first.mangledName()] = entry.second->external_func->native_pointer;
    compiled.compile(symbols);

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

std::string ProgramRunner::openCLFunctions(EmitOpenCLCodeParams& params)
{
    std::string constants;
    std::string functions;
    const size_t start = params.file_scope_code.size();
    for (const ASTNodeRef& def : linker.top_level_defs)
    {
        if (def->node_type == NodeType::NamedConstant)
            constants += def->emitOpenCLC(params) + "\n";
        else if (def->node_type == NodeType::FunctionDefinition)
        {
            FunctionDefinition& f = static_cast<FunctionDefinition&>(*def);
            // Built-ins, host functions and generic functions have no OpenCL C of their own.
            if (f.body.isNull() || f.isGenericFunction())
                continue;
            functions += f.emitOpenCLC(params) + "\n";
        }
    }
    const std::string file_scope = params.file_scope_code.substr(start);
    params.file_scope_code.resize(start);
    return file_scope + "\n" + constants + "\n" + functions;
}

std::string openCLDeclarations(const std::vector<const Compilation*>& compilations,
                               EmitOpenCLCodeParams& params)
{
    std::string text;
    for (const TypeRef& t : params.tuple_types)
    {
        const TupleType& tuple = static_cast<const TupleType&>(*t);
        text += tuple.OpenCLCDefinition(false) + tuple.OpenCLCConstructor(false);
    }
    for (const Compilation* c : compilations)
        for (const RefPtr<StructureType>& s : c->structure_types)
            text += s->OpenCLCDefinition(params) + s->OpenCLCConstructor(params, false);
    return text;
}

const char* const opencl_prelude =
    "float toFloat_int_(int x) { return (float)x; }\n"
    "int truncateToInt_float_(float x) { return (int)x; }\n"
    "int8 truncateToInt_vector_float__8__(float8 v) { return convert_int8(v); }\n"
    "int toInt32_int64_(long x) { return (int)x; }\n"
    "long toInt64_int_(int x) { return (long)x; }\n"
    "double toDouble_int_(int x) { return (double)x; }\n"
    "int truncateToInt_double_(double x) { return (int)x; }\n";

std::string literalText(const ValueRef& value, const TypeRef& type, EmitOpenCLCodeParams* params)
{
    const ASTNodeRef literal = makeLiteralASTNodeFromValue(value, SourceLocation(), type);
    return params != nullptr ? literal->emitOpenCLC(*params) : literal->sourceString();
}

} // namespace SorrelTest
