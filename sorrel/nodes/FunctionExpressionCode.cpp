// The code of a call: LLVM IR, and OpenCL C text.
#include "sorrel/base/BaseException.h"
#include "sorrel/builtins/ElementBuiltIns.h"
#include "sorrel/builtins/GetField.h"
#include "sorrel/builtins/HigherOrderBuiltIns.h"
#include "sorrel/nodes/ClosureCall.h"
#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/nodes/FunctionExpression.h"
#include "sorrel/nodes/IntLiteral.h"
#include "sorrel/nodes/PassOperations.h"
#include "sorrel/nodes/Variable.h"
#include "sorrel/nodes/VectorLiteral.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/EmitLLVMCodeParams.h"
#include "sorrel/types/EmitOpenCLCodeParams.h"
#include "sorrel/types/FunctionType.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/types/StructureType.h"

#include "foundation/StringUtils.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>

#include <algorithm>
#include <cstring>

namespace Sorrel
{

namespace
{

// Tells which arguments lend their value instead of making one: variables bound to a let or to an
// argument. Variables of another binding count as made values, like any other expression. The call
// code asks this twice for each argument, when emitting it and again when releasing it, and both
// answers must agree or a reference count goes out of balance.
bool isBorrowedVariable(const ASTNode& node)
{
    if (node.node_type != NodeType::Variable)
        return false;
    const int32_t b = static_cast<const Variable&>(node).binding_type;
    return b == Variable::bound_to_let || b == Variable::bound_to_arg;
}

// Decides pointer syntax in the OpenCL C text. An aggregate that is itself an argument of the
// enclosing function is already a pointer there, so its members take "->" and it is handed on
// without "&".
bool isArgumentVariable(const ASTNode& node)
{
    return node.node_type == NodeType::Variable &&
           static_cast<const Variable&>(node).binding_type == Variable::bound_to_arg;
}

// Folds "no target" and "target without a built-in" into -1, so callers can compare kinds before
// they have checked target for null.
int32_t builtInKind(const FunctionDefinition* target)
{
    return target != nullptr && target->builtin_impl.nonNull() ? target->builtin_impl->kind : -1;
}

// Emits the node with the increment of loaded references switched off, as a borrowed read.
llvm::Value* emitBorrowed(ASTNode& node, EmitLLVMCodeParams& params)
{
    // The destructor puts the flag back on leaving, also when emission throws, so code emitted
    // afterwards counts its references again. The old value has to be captured before the flag is
    // cleared below.
    struct Restore
    {
        EmitLLVMCodeParams& params;
        const bool saved;
        ~Restore() { params.emit_refcounting_code = saved; }
    } restore{params, params.emit_refcounting_code};
    params.emit_refcounting_code = false;
    return node.emitLLVMCode(params, nullptr);
}

} // namespace

// A field getter or tuple element is read in place: the element's address in the aggregate,
// loaded when it is passed by value; the result counted, the aggregate the argument made
// released.
llvm::Value* FunctionExpression::emitLLVMCode(EmitLLVMCodeParams& params, llvm::Value* ret_space)
{
    llvm::IRBuilderBase& builder = *params.ir_builder;
    llvm::Module& module = *params.module;
    // The type decides between a returned value and a result written through a pointer, so nothing
    // can be emitted before it is known.
    const TypeRef t = type();
    if (t.isNull())
        throw BaseException("Unknown type for function expression code emission.");

    const int32_t kind = builtInKind(target);
    // These two kinds need no call of a function. ret_space is not filled on this path: a result
    // that is not passed by value is returned as an address inside the aggregate, so the caller
    // has to use the returned pointer.
    if ((kind == BuiltInKind::GetField || kind == BuiltInKind::GetTupleElement) && !args.empty())
    {
        uint32_t k;
        llvm::Type* aggregate;
        std::string element;
        std::string result_comment;
        std::string arg_comment;
        if (kind == BuiltInKind::GetField)
        {
            const GetField& getter = static_cast<const GetField&>(*target->builtin_impl);
            const StructureType& s = *getter.struct_type;
            k = getter.index;
            aggregate = LLVMUtils::requireLLVMType(s, module);
            element = s.component_names[k];
            const std::string label = "GetField " + s.name + "." + element;
            result_comment = label + " result increment";
            arg_comment = label + " struct arg decrement/destructor";
            element = s.name + "." + element;
        }
        else
        {
            const GetTupleElementBuiltInFunc& getter =
                static_cast<const GetTupleElementBuiltInFunc&>(*target->builtin_impl);
            k = getter.index;
            // The index selects a member of the LLVM structure below, so it must lie within the
            // tuple: with two components only 0 and 1 pass.
            if (k >= getter.tuple_type->component_types.size())
                throw BaseException("Tuple element index not set.");
            aggregate = LLVMUtils::requireLLVMType(*getter.tuple_type, module);
            element = "field " + StringUtils::toString(uint64_t(k));
            const std::string tuple = getter.tuple_type->toString();
            result_comment = "GetTupleElement " + tuple + " " + element + " result increment";
            arg_comment =
                "GetTupleElement " + tuple + "." + element + " tuple arg decrement/destructor";
        }
        llvm::Value* p = args[0]->emitLLVMCode(params, nullptr);
        // The leading 0 steps through the pointer to the aggregate itself and k then picks the
        // member; only an address is computed, nothing is read yet.
        llvm::Value* q = builder.CreateConstInBoundsGEP2_32(aggregate, p, 0, k, element + " ptr");
        // A field's load is named by the field alone.
        const std::string load_name =
            kind == BuiltInKind::GetField ? element.substr(element.find('.') + 1) : element;
        // For a field x of a structure S the address is named "S.x ptr" and the load just "x".
        llvm::Value* result =
            t->passByValue()
                ? builder.CreateLoad(LLVMUtils::requireLLVMType(*t, module), q, load_name)
                : q;
        // The increment must come before the cleanup. Releasing the aggregate may drop the last
        // reference to it and with it the element, which by then needs a count of its own.
        t->emitIncrRefCount(params, result, result_comment);
        emitCleanupLLVM(params, *args[0], p, arg_comment);
        return result;
    }

    // The callee: the target's function, or the function in the closure the callee expression
    // yields, which takes the closure's captured variables last.
    llvm::FunctionType* callee_type;
    // The type is kept next to the pointer because a function pointer does not carry its signature
    // in LLVM IR, and CreateCall has to be given it.
    llvm::Value* callee;
    llvm::Value* closure = nullptr;
    llvm::Value* captured = nullptr;
    if (target)
    {
        llvm::Function* f = target->getOrInsertFunction(module, false);
        callee_type = f->getFunctionType();
        callee = f;
    }
    else if (get_func_expr.nonNull())
    {
        const TypeRef ft = get_func_expr->type();
        // The check guards the cast to Function below; a callee expression of another type stops
        // here, before any of its code is emitted.
        if (ft.isNull() || ft->type_code != TypeCode::Function)
            throw BaseException("expression does not have function type.");
        // The closure is emitted ahead of the arguments and its value is kept, since it supplies
        // both the function pointer and the captured variables and is released only after the
        // call.
        closure = get_func_expr->emitLLVMCode(params, nullptr);
        const ClosureParts parts = closureParts(params, static_cast<const Function&>(*ft), closure);
        callee_type = parts.variant_type;
        callee = parts.function_ptr;
        captured = parts.captured_var_struct_ptr;
    }
    else
        throw BaseException("Function is not bound.");

    std::vector<llvm::Value*> values;
    // Room for two extras around the arguments: the result pointer in front and the captured
    // variables at the end. This order is the callee's parameter order and must not change.
    values.reserve(args.size() + 2);
    llvm::Value* result_space = nullptr;
    // A result not passed by value is written by the callee through a pointer. The caller's space
    // is used if there is one, else a stack slot is made here.
    if (!t->passByValue())
    {
        result_space = ret_space;
        if (result_space == nullptr)
        {
            const std::string name = target ? target->signature.name
                                            : (functionName().empty() ? std::string("closure")
                                                                      : functionName());
            llvm::BasicBlock& entry = params.currently_building_func->getEntryBlock();
            // The slot goes into the function's entry block, through a builder of its own so that
            // the main insertion point stays put. An alloca emitted at the call would take new
            // stack on each pass when the call sits in a loop.
            llvm::IRBuilder<> entry_builder(&entry, entry.getFirstInsertionPt());
            result_space = entry_builder.CreateAlloca(LLVMUtils::requireLLVMType(*t, module),
                                                      entry_builder.getInt32(1), name + "() ret");
        }
        values.push_back(result_space);
    }

    // A variable lends its value: it is read without an increment and not released. Anything
    // else made its value for the call, which releases it afterwards.
    std::vector<llvm::Value*> arg_values;
    // Kept apart from values, where the result pointer may shift the positions: with one, argument
    // 0 is values[1] but still arg_values[0], which the release loop relies on.
    arg_values.reserve(args.size());
    for (const ASTNodeRef& arg : args)
    {
        arg_values.push_back(isBorrowedVariable(*arg) ? emitBorrowed(*arg, params)
                                                      : arg->emitLLVMCode(params, nullptr));
        values.push_back(arg_values.back());
    }
    if (captured != nullptr)
        values.push_back(captured);

    llvm::CallInst* call = builder.CreateCall(callee_type, callee, values);

    const std::string callee_text = target ? target->signature.toString() : "[runtime]";
    // Runs after the call, as the callee still uses these values. The test mirrors the one used on
    // emission, so borrowed variables, which were read without an increment, get no decrement.
    for (size_t j = 0; j < args.size(); ++j)
        if (!isBorrowedVariable(*args[j]))
            emitCleanupLLVM(params, *args[j], arg_values[j],
                            "function expression '" + callee_text + "' argument " +
                                StringUtils::toString(uint64_t(j)) + " decrement");
    // Released last: the callee reads its captured variables through a pointer obtained from this
    // closure, so the closure has to outlive the call.
    if (closure != nullptr)
        emitCleanupLLVM(params, *get_func_expr, closure,
                        "function expression " + functionName() + " get_func_expr result decrement");
    return t->passByValue() ? static_cast<llvm::Value*>(call) : result_space;
}

namespace
{

const char* const opencl_error = "Error while emitting OpenCL C: ";

// The 72 names of OpenCL C built-in functions that a call of a function of the same name and
// numeric parameters keeps.
bool isOpenCLBuiltInFunctionName(const std::string& name)
{
    // The binary search needs this list in byte order, where digits precede letters: "atan2" comes
    // before "atanh", and "log10" before "log1p" before "log2". A name inserted out of order can
    // make the search miss it or its neighbours.
    static const char* const names[] = {
        "acos", "acosh", "acospi", "asin", "asinh", "asinpi", "atan", "atan2", "atan2pi", "atanh",
        "atanpi", "cbrt", "ceil", "copysign", "cos", "cosh", "cospi", "cross", "distance", "dot",
        "erf", "erfc", "exp", "exp10", "exp2", "expm1", "fabs", "fast_distance", "fast_length",
        "fast_normalize", "fdim", "floor", "fma", "fmax", "fmin", "fmod", "frexp", "hypot",
        "ilogb", "ldexp", "length", "lgamma", "lgamma_r", "log", "log10", "log1p", "log2", "logb",
        "mad", "modf", "nan", "nextafter", "normalize", "pow", "pown", "powr", "remainder",
        "remquo", "rint", "rootn", "round", "rsqrt", "sign", "sin", "sincos", "sinh", "sinpi",
        "sqrt", "tan", "tanh", "tanpi", "tgamma"};
    // The search compares in both directions, an array entry with the name and the name with an
    // entry, hence the generic parameters. The string views make it compare characters and not
    // pointers.
    return std::binary_search(std::begin(names), std::end(names), name,
                              [](const auto& a, const auto& b)
                              { return std::string_view(a) < std::string_view(b); });
}

// The conversions that the OpenCL C prelude of a program defines, by their OpenCL C names.
bool isOpenCLPreludeConversion(const std::string& name)
{
    // Entries carry their parameter types, so a conversion is accepted per overload: toFloat of an
    // int is listed, toFloat of another type is not. Byte order is required here too; digits sort
    // before the underscore, which puts "toInt64_int_" ahead of "toInt_opaque_".
    static const char* const names[] = {"toDouble_int_",
                                        "toFloat_int_",
                                        "toInt32_int64_",
                                        "toInt64_int_",
                                        "toInt_opaque_",
                                        "truncateToInt_double_",
                                        "truncateToInt_float_",
                                        "truncateToInt_vector_double__8__",
                                        "truncateToInt_vector_float__8__"};
    return std::binary_search(std::begin(names), std::end(names), name,
                              [](const auto& a, const auto& b)
                              { return std::string_view(a) < std::string_view(b); });
}

// Looks through a vector to its element type. An unknown type answers false, which leaves abs, min
// and max to the ordinary call path, as integers are.
bool isRealOrRealVector(const TypeRef& t)
{
    if (t.isNull())
        return false;
    const Type* e = t->type_code == TypeCode::Vector
                        ? static_cast<const VectorType&>(*t).elem_type.getPointer()
                        : t.getPointer();
    return e->type_code == TypeCode::Float || e->type_code == TypeCode::Double;
}

// A vector passes whatever its elements are, while structures, arrays, tuples and other types do
// not.
bool isNumericOrVector(const Type& t)
{
    return t.type_code == TypeCode::Float || t.type_code == TypeCode::Double ||
           t.type_code == TypeCode::Int || t.type_code == TypeCode::Vector;
}

// The component digit of a lane: 0 to 9, then A to F.
std::string laneDigit(uint64_t lane)
{
    // Callers have already limited the lane to 15. The cap at 16 keeps a larger number from
    // wrapping to a valid digit in the cast to int: 2^32 + 3 would otherwise turn into 3.
    return std::string(1, StringUtils::intToHexChar(static_cast<int>(std::min<uint64_t>(lane, 16))));
}

// 1 in the type of sign's argument: a float, a double or a vector of either.
std::string oneOfType(const Type& t)
{
    // The recursion yields the scalar literal and the cast spreads it over all lanes: for a vector
    // type written float4 the text is "((float4)(1.0f))". The suffix matters because copysign
    // wants both arguments of one type.
    if (t.type_code == TypeCode::Vector)
    {
        const VectorType& v = static_cast<const VectorType&>(t);
        return "((" + v.OpenCLCType() + ")(" + oneOfType(*v.elem_type) + "))";
    }
    return t.type_code == TypeCode::Double ? "1.0" : "1.0f";
}

} // namespace

std::string FunctionExpression::emitOpenCLC(EmitOpenCLCodeParams& params)
{
    // From here on target may be dereferenced without a check.
    if (!target)
        throw BaseException(std::string(opencl_error) +
                            "a call of a function value has no OpenCL C form.");
    const std::string& n = static_function_name;
    const int32_t kind = builtInKind(target);
    // Each use emits the argument anew; nothing is cached. Emission can also append statements to
    // the current block and advance uid, so the order of these calls shapes the output.
    auto text = [&](size_t i) { return args[i]->emitOpenCLC(params); };
    // Never returns null, so the branches below can dereference the result directly.
    auto argType = [&](size_t i)
    {
        const TypeRef t = args[i]->type();
        if (t.isNull())
            throw BaseException(std::string(opencl_error) + "an argument of '" + n +
                                "' has an unknown type.");
        return t;
    };
    auto noForm = [&]()
    { return BaseException(std::string(opencl_error) + "'" + n + "' has no OpenCL C form."); };

    if (n == "elem")
    {
        if (args.size() != 2)
            throw BaseException(std::string(opencl_error) + "elem() function with != 2 args.");
        const TypeRef a = argType(0);
        if (a->type_code == TypeCode::Vector)
        {
            // A component selector such as ".s3" is part of the OpenCL C source text, so the index
            // has to be a literal and cannot be computed at run time.
            if (args[1]->node_type != NodeType::IntLiteral)
                throw BaseException(std::string(opencl_error) +
                                    "elem() function with 2nd arg that is not an Int literal.");
            const int64_t v = static_cast<const IntLiteral&>(*args[1]).value;
            // OpenCL C vectors have at most 16 lanes, selected by one hexadecimal digit: index 11
            // gives ".sB".
            if (v < 0 || v > 15)
                throw BaseException(std::string(opencl_error) +
                                    "elem() function has invalid index: " + StringUtils::toString(v));
            return text(0) + ".s" + laneDigit(uint64_t(v));
        }
        if (a->type_code == TypeCode::Array)
        {
            const TypeRef index_type = argType(1);
            if (index_type->type_code != TypeCode::Int)
                throw noForm(); // the gather by a vector of indices
            // Emitted before the assertion is appended, so that statements the index itself needs
            // stand ahead of it in the block.
            const std::string i = text(1);
            // The assertion is a statement of the current block and so runs before the expression
            // that subscripts. For index k and 10 elements it reads "sorrelAssert((k) >= 0 && (k)
            // < 10);". The block list must not be empty here.
            if (params.opencl_bounds_asserts)
                params.blocks.back() +=
                    "sorrelAssert((" + i + ") >= 0 && (" + i + ") < " +
                    StringUtils::toString(static_cast<const ArrayType&>(*a).num_elems) + ");\n";
            return text(0) + "[" + i + "]";
        }
        if (a->type_code == TypeCode::Tuple)
        {
            if (args[1]->node_type != NodeType::IntLiteral)
                throw BaseException(
                    std::string(opencl_error) +
                    "elem(tuple, i) function with 2nd arg that is not an Int literal.");
            const std::string v =
                StringUtils::toString(static_cast<const IntLiteral&>(*args[1]).value);
            return text(0) + (isArgumentVariable(*args[0]) ? "->field_" : ".field_") + v;
        }
        throw BaseException(std::string(opencl_error) +
                            "elem() function first arg has unsupported type " + a->toString());
    }

    if (n == "shuffle")
    {
        if (args.size() != 2)
            throw BaseException(std::string(opencl_error) + "shuffle() function with != 2 args.");
        if (args[1]->node_type != NodeType::VectorLiteral)
            throw BaseException(std::string(opencl_error) +
                                "shuffle() function with 2nd arg that is not a Vector literal.");
        // One digit per mask entry, in mask order: [3, 2, 1, 0] becomes ".s3210".
        std::string lanes;
        for (const ASTNodeRef& e : static_cast<const VectorLiteral&>(*args[1]).elements)
        {
            if (e->node_type != NodeType::IntLiteral)
                throw BaseException(std::string(opencl_error) +
                                    "shuffle() function with 2nd arg that does not have an int "
                                    "literal in the vector literal.");
            const int64_t v = static_cast<const IntLiteral&>(*e).value;
            try
            {
                // Values outside 0 to 15 are replaced by -1 before narrowing to int, so that a
                // large 64-bit value cannot wrap round to a valid digit.
                lanes += StringUtils::intToHexChar(v < 0 || v > 15 ? -1 : static_cast<int>(v));
            }
            catch (const StringUtilsExcep& x)
            {
                throw BaseException(std::string("Error while emitting shuffle function: ") +
                                    x.what());
            }
        }
        return text(0) + ".s" + lanes;
    }

    uint64_t lane = 0;
    // The lane is read out of the function's name; lane 10 gives ".sA" on a vector and "[10]" on
    // an array. Any other argument type falls through, which lets a structure field with such a
    // name reach the getter branch below.
    if (GetVectorElement::laneOfName(n, lane))
    {
        if (args.empty())
            throw BaseException(std::string(opencl_error) + n + "() function without argument.");
        const TypeRef a = argType(0);
        if (a->type_code == TypeCode::Vector)
        {
            if (lane > 15)
                throw BaseException(std::string(opencl_error) + "invalid eN() function '" + n +
                                    "'.");
            return text(0) + ".s" + laneDigit(lane);
        }
        if (a->type_code == TypeCode::Array)
            return text(0) + "[" + StringUtils::toString(lane) + "]";
    }

    // Recognised by kind, since a getter is called by the name of its field and no fixed name
    // could be tested.
    if (kind == BuiltInKind::GetField)
    {
        if (args.size() != 1)
            throw BaseException(std::string(opencl_error) + "get field function with != 1 args.");
        const GetField& getter = static_cast<const GetField&>(*target->builtin_impl);
        return text(0) + (isArgumentVariable(*args[0]) ? "->" : ".") +
               getter.struct_type->OpenCLCFieldName(getter.index);
    }

    if (n == "inBounds")
    {
        if (args.size() != 2)
            throw BaseException(std::string(opencl_error) + "inBounds function with != 2 args.");
        const TypeRef a = argType(0);
        // Only the type of the first argument matters, so its text is never emitted. With 4 lanes
        // or elements the upper test is "< 4".
        uint64_t count;
        if (a->type_code == TypeCode::Vector)
            count = static_cast<const VectorType&>(*a).num;
        else if (a->type_code == TypeCode::Array)
            count = static_cast<const ArrayType&>(*a).num_elems;
        else
            throw BaseException(std::string(opencl_error) +
                                "inBounds arg 1 type must be vector array.");
        return "((" + text(1) + " >= 0) && (" + text(1) + " < " + StringUtils::toString(count) +
               "))";
    }

    if (n == "abs" && args.size() == 1 && isRealOrRealVector(args[0]->type()))
        return "fabs(" + text(0) + ")";
    if ((n == "min" || n == "max") && args.size() == 2 && isRealOrRealVector(args[0]->type()))
    {
        // Held in a local so that the first argument is emitted before the second; within one +
        // expression C++ leaves that order open, and emission can append statements.
        const std::string a = text(0);
        return (n == "min" ? "fmin(" : "fmax(") + a + ", " + text(1) + ")";
    }

    if (n == "iterate")
    {
        if (args.empty())
            throw BaseException(std::string(opencl_error) + "iterate() function without arguments.");
        // The function has to be known while the text is written, because the loop is emitted for
        // that particular function; a let or an argument holding a function value is refused.
        const ASTNode& f = *args[0];
        if (f.node_type != NodeType::Variable ||
            static_cast<const Variable&>(f).binding_type != Variable::bound_to_function)
            throw BaseException(std::string(opencl_error) +
                                "First arg to iterate must be a constant reference to a globally "
                                "defined function.");
        // A function of the program named so is called as any other.
        if (kind == BuiltInKind::Iterate)
            return static_cast<const IterateBuiltInFunc&>(*target->builtin_impl)
                .emitOpenCLForFunctionArg(params, *static_cast<const Variable&>(f).bound_function,
                                          args);
    }

    // An ordinary call.
    std::string name;
    // Reached by whatever the branches above did not return for. A case either returns, throws,
    // sets the name, or leaves it empty to be chosen after the switch.
    switch (kind)
    {
    case BuiltInKind::Sign:
        // OpenCL C's sign answers 0 for zeros and NaNs; the language's is copysign(1, x).
        if (args.size() == 1)
            return "copysign(" + oneOfType(*argType(0)) + ", " + text(0) + ")";
        break;
    // Calls named min or max on real vectors have already left as fmin and fmax. Setting name here
    // skips the choice of name below, but the arguments are still passed in the usual way.
    case BuiltInKind::VectorMin:
    case BuiltInKind::VectorMax:
        // Integer lanes: OpenCL C's min and max answer as the built-ins do.
        name = kind == BuiltInKind::VectorMin ? "min" : "max";
        break;
    case BuiltInKind::ArrayMap:
    case BuiltInKind::ArrayFold:
    case BuiltInKind::UpdateElement:
    case BuiltInKind::MakeVArray:
    case BuiltInKind::ArraySubscript:
    case BuiltInKind::VArraySubscript:
    case BuiltInKind::Length:
    case BuiltInKind::Iterate:
        throw noForm();
    case BuiltInKind::TruncateToInt:
    case BuiltInKind::ToFloat:
    case BuiltInKind::ToDouble:
    case BuiltInKind::ToInt64:
    case BuiltInKind::ToInt32:
    case BuiltInKind::VoidPtrToInt64:
        // A conversion the prelude lacks would leave a call of an undefined function in the
        // program, so it is refused here. The listed ones continue and are called by their mangled
        // name.
        if (!isOpenCLPreludeConversion(target->signature.mangledName()))
            throw noForm();
        break;
    default:
        break;
    }
    if (name.empty())
    {
        // A function of the program keeps its own name even where OpenCL C has a built-in of
        // that name: only built-ins and host functions are OpenCL C's.
        bool keeps_name = target->body.isNull() && isOpenCLBuiltInFunctionName(target->signature.name);
        // One parameter of another type is enough to lose the plain name. A host function pow on
        // two floats stays "pow"; with a structure parameter it gets its mangled name.
        for (const TypeRef& p : target->signature.param_types)
            keeps_name = keeps_name && isNumericOrVector(*p);
        name = keeps_name ? target->signature.name
               : target->body.nonNull()
                   ? makeModifiedName(params.names_to_rename, target->signature.mangledName())
                   : target->signature.mangledName();
    }

    std::string call = name + "(";
    // Collects the temporaries of this call until all arguments are emitted. A nested call appends
    // its own temporaries to the block while its text is made, so they end up declared before the
    // ones here that use them.
    std::string pending;
    for (size_t j = 0; j < args.size(); ++j)
    {
        if (j > 0)
            call += ", ";
        const TypeRef t = argType(j);
        // Types passed by pointer need an address. An argument of the enclosing function already
        // is one, a let variable gives it with "&", and any other expression is first stored in a
        // temporary, because C cannot take the address of a plain result.
        if (!t->OpenCLPassByPointer())
        {
            call += text(j);
            continue;
        }
        const ASTNode& a = *args[j];
        if (isArgumentVariable(a))
            call += text(j);
        else if (a.node_type == NodeType::Variable &&
                 static_cast<const Variable&>(a).binding_type == Variable::bound_to_let)
            call += "&" + text(j);
        else
        {
            // The target may list fewer parameters than the call has arguments, in which case
            // "arg" stands in. A parameter p with uid 7 gives "p_arg_7"; advancing uid keeps names
            // apart when one function is called several times.
            const std::string param =
                j < target->parameters.size() ? target->parameters[j].name : "arg";
            const std::string temporary =
                param + "_arg_" + StringUtils::toString(int64_t(params.uid++));
            pending += t->OpenCLCType() + " " + temporary + " = " + text(j) + ";\n";
            call += "&" + temporary;
        }
    }
    // The declarations go into the current block, ahead of the statement that will contain the
    // returned call text.
    if (!pending.empty())
    {
        if (params.opencl_comments)
            params.blocks.back() += "// args for " + target->signature.toString() + ":\n";
        params.blocks.back() += pending;
    }
    return call + ")";
}

} // namespace Sorrel
