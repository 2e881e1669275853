/*
 * Turns each call of a program's entry functions into an expected value from the interpreter, then
 * checks native code and generated OpenCL C against it. Calls the interpreter refuses are dropped
 * first, and the lists of accepted calls, interpreted values and kernel results then share the
 * same indices down to the last comparison. Argument text is built recursively and has side
 * effects: it registers run-time inputs, collects tuple types and appends local declarations to
 * the current block. For that reason the kernels are written before the program's own OpenCL C is
 * requested, and the two are joined into one source for the device.
 */
#include "tests/sorrel/opencl/WholeProgramRuns.h"

#include "sorrel/base/BaseException.h"
#include "sorrel/base/Identifiers.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/FunctionSignature.h"
#include "sorrel/types/StructureType.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"
#include "tests/sorrel/opencl/KernelResults.h"
#include "tests/sorrel/opencl/OpenCLCRunner.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Sorrel;

namespace SorrelTest
{

namespace
{

// The value as a kernel's OpenCL C expression: scalars and vectors read at run time, tuples and
// structures built by their constructors from such components (those passed by address as
// locals of the kernel's block), arrays as literals.
std::string argumentText(KernelResults& results, EmitOpenCLCodeParams& params,
                         const ValueRef& value, const TypeRef& t)
{
    // Walks types and components in parallel, so a value needs at least as many components as its
    // type lists.
    auto constructed = [&](const std::string& constructor,
                           const std::vector<TypeRef>& component_types,
                           const std::vector<ValueRef>& components)
    {
        std::string text = constructor + "(";
        for (size_t i = 0; i < component_types.size(); ++i)
        {
            // The recursion comes before this component's own local is declared, so any locals it
            // needs itself are already in the block, above the declaration that uses them.
            std::string c = argumentText(results, params, components[i], component_types[i]);
            if (component_types[i]->OpenCLPassByPointer())
            {
                // The counter lives in params, which all kernels share, so names don't clash when
                // several calls of one entry put their locals in the same block.
                const std::string local = "component_" + std::to_string(params.uid++);
                params.blocks.back() +=
                    component_types[i]->OpenCLCType() + " " + local + " = " + c + ";\n";
                c = "&" + local;
            }
            text += (i > 0 ? ", " : "") + c;
        }
        return text + ")";
    };
    switch (t->type_code)
    {
    case TypeCode::Vector:
    case TypeCode::Float:
    case TypeCode::Double:
    case TypeCode::Int:
    case TypeCode::Bool:
        // Registers the value with this entry's results, whose inputs() later supply the kernel's
        // input buffer; the same KernelResults must therefore serve both the text and the run.
        return results.input(value, t);
    case TypeCode::Tuple:
    {
        const TupleType& tuple = static_cast<const TupleType&>(*t);
        // Noted here so that the type reaches buildOpenCLCode as an extra tuple; the constructor
        // named below depends on that definition.
        params.tuple_types.insert(t);
        return constructed(tuple.OpenCLCType() + "_cnstr", tuple.component_types,
                           static_cast<const TupleValue&>(*value).elements);
    }
    case TypeCode::Structure:
    {
        const StructureType& s = static_cast<const StructureType&>(*t);
        return constructed(
            makeIdentifierSafe(FunctionSignature(s.name, s.component_types).toString()),
            s.component_types, static_cast<const StructureValue&>(*value).fields);
    }
    default:
        return literalText(value, t, &params);
    }
}

} // namespace

WholeProgramRunCounts expectWholeProgramAgreement(ProgramRunner& program,
                                                  const std::vector<EntryRuns>& runs,
                                                  const std::string& file_name)
{
    WholeProgramRunCounts counts;
    // The calls the interpreter answers, with its values.
    ProgramRunner::Runs accepted;
    std::vector<std::vector<ValueRef>> interpreted;
    for (const EntryRuns& entry : runs)
    {
        // An entry gets its slot even if all its calls are refused, which keeps index i the same
        // in accepted, interpreted and results.
        accepted.push_back({entry.function, {}});
        interpreted.emplace_back();
        for (const std::vector<ValueRef>& args : entry.args)
        {
            try
            {
                // Must come before the two lines below: if it throws, neither list grows, and
                // interpreted[i][j] still belongs to accepted[i].second[j].
                interpreted.back().push_back(program.interpret(entry.function, args));
                accepted.back().second.push_back(args);
                ++counts.compared;
            }
            catch (const BaseException& e)
            {
                ++counts.refused;
                // The index is the position in the caller's list, found from the address of args,
                // which refers into entry.args. The native messages count accepted calls only: if
                // call 1 of 0, 1, 2 is refused, call 2 is reported there as call 1.
                counts.refusals.push_back(entry.function + " call " +
                                          std::to_string(&args - entry.args.data()) + ": " +
                                          e.what());
            }
        }
    }

    const std::vector<std::vector<ValueRef>> native = program.runNative(accepted);
    for (size_t i = 0; i < accepted.size(); ++i)
        for (size_t j = 0; j < accepted[i].second.size(); ++j)
            EXPECT_TRUE(BuiltInTest::sameValue(*native[i][j], *interpreted[i][j]))
                << accepted[i].first << " call " << j << ": native "
                << BuiltInTest::describe(*native[i][j]) << ", interpreted "
                << BuiltInTest::describe(*interpreted[i][j]);

    // One kernel per entry function. Arrays, tuples and structures are literals of the kernel
    // (written with the statements they need); the tuples they name are the extra tuples the
    // program's OpenCL C defines.
    EmitOpenCLCodeParams kernel_params;
    kernel_params.names_to_rename = openCLReservedWords();
    std::string kernels;
    std::vector<KernelResults> results(accepted.size());
    for (size_t i = 0; i < accepted.size(); ++i)
    {
        const FunctionDefinition& def = program.function(accepted[i].first);
        // Collects the local declarations for this kernel; argumentText and the loop below append
        // to the last block.
        kernel_params.blocks.push_back("");
        for (size_t j = 0; j < accepted[i].second.size(); ++j)
        {
            const std::vector<ValueRef>& args = accepted[i].second[j];
            std::string call =
                makeModifiedName(kernel_params.names_to_rename, def.signature.mangledName()) + "(";
            for (size_t k = 0; k < args.size(); ++k)
            {
                const TypeRef& t = def.parameters[k].type;
                std::string value = argumentText(results[i], kernel_params, args[k], t);
                if (t->OpenCLPassByPointer())
                {
                    // Passed by address: a named local of the value.
                    const std::string local = "arg_" + std::to_string(j) + "_" + std::to_string(k);
                    // All calls of an entry share one kernel body, so the name carries both
                    // indices: the first argument of the second call becomes arg_1_0.
                    kernel_params.blocks.back() +=
                        t->OpenCLCType() + " " + local + " = " + value + ";\n";
                    value = "&" + local;
                }
                call += (k > 0 ? ", " : "") + value;
            }
            // The expected value is the interpreter's, so the device is checked independently of
            // the native result.
            results[i].add(call + ")", def.returnType(), interpreted[i][j]);
        }
        // The block's locals go ahead of the statements, which refer to them. The number in the
        // name is the one used to run the kernel below.
        kernels += "__kernel void entry_" + std::to_string(i) +
                   "(__global uchar* out, __global const uchar* in)\n{\n" +
                   kernel_params.blocks.back() + results[i].statements() + "}\n";
        kernel_params.blocks.pop_back();
    }

    std::vector<RefPtr<TupleType>> extra_tuples;
    // The cast is unchecked, so tuple_types may hold nothing but tuple types.
    for (const TypeRef& t : kernel_params.tuple_types)
        extra_tuples.push_back(static_cast<TupleType*>(t.getPointer()));
    // Called only after every kernel is written, since writing them is what fills the set of extra
    // tuples.
    const OpenCLCodeOutput code = program.machine->buildOpenCLCode(extra_tuples);
    // Definitions precede their uses: types, then functions, then the file-scope code gathered for
    // the kernels, then the kernels.
    const std::string source =
        code.type_definitions_text + code.functions_text + kernel_params.file_scope_code + kernels;
    EXPECT_TRUE(OpenCLCRunner::clangAccepts(source, file_name)) << "clang-15 refuses " << file_name;

    // Contraction is off by the prelude's own pragma.
    OpenCLCRunner::Program device_program(source, false);
    for (size_t i = 0; i < accepted.size(); ++i)
    {
        // With every call refused there is nothing to read back; the empty kernel is still
        // compiled but not run.
        if (results[i].count() == 0)
            continue;
        SCOPED_TRACE(accepted[i].first + " on PoCL");
        std::vector<char> out = results[i].buffer();
        std::vector<char> in = results[i].inputs();
        // An empty vector has no data, which the runner takes for a scalar argument.
        in.resize(std::max<size_t>(in.size(), 16), 0);
        device_program.run("entry_" + std::to_string(i), 1,
                           {OpenCLCRunner::output(out), OpenCLCRunner::input(in)});
        results[i].expectEqual(out);
    }
    return counts;
}

} // namespace SorrelTest
