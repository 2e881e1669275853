/*
 * Runs built-in functions in two ways and compares the results: through the interpreter's argument
 * stack, and as compiled code through the JIT oracle. CompiledBuiltIns builds functions into one
 * LLVM module and gives those added with add a wrapper that takes its result and arguments by
 * address. Values are laid out in memory by writeValue, the wrapper is called by runWrapper, and
 * readValue turns the result's bytes into a value again. Functions must be added before compile,
 * which gives the module away, and run only after it. Results are compared by sameValue and shown
 * by describe.
 */
#include "tests/sorrel/builtins/BuiltInTestSupport.h"

#include "sorrel/ast/VMState.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/LLVMUtils.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/StructureType.h"
#include "tests/sorrel/JITOracle.h"

#include "foundation/StringUtils.h"

#include <llvm/IR/IRBuilder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

using namespace Sorrel;

namespace BuiltInTest
{

// Builds a call frame by hand. With two arguments the foreign value is at index 0, the frame
// starts at 1 and the stack is 3 high. The implementation must leave its arguments in place, as
// both stack heights are compared after the call; when it throws, those checks are skipped.
ValueRef invoke(BuiltInFunctionImpl& impl, const std::vector<ValueRef>& args)
{
    VMState state;
    // Something below the call's arguments, as in a nested call.
    state.argument_stack.push_back(new IntValue(-7, true));
    // Pushed before the arguments, so that the start is the index of the first of them.
    state.func_args_start.push_back(state.argument_stack.size());
    for (const ValueRef& a : args)
        state.argument_stack.push_back(a);
    const size_t height = state.argument_stack.size();
    const size_t starts = state.func_args_start.size();
    ValueRef result = impl.invoke(state);
    EXPECT_EQ(state.argument_stack.size(), height);
    EXPECT_EQ(state.func_args_start.size(), starts);
    return result;
}

// Only a BaseException counts as a failure to report; other exceptions reach the test. The marker
// lets a test compare the text without a separate check that something was thrown.
std::string failureOf(BuiltInFunctionImpl& impl, const std::vector<ValueRef>& args)
{
    try
    {
        invoke(impl, args);
    }
    catch (const BaseException& e)
    {
        return e.what();
    }
    return "(no exception)";
}

// Folds a result and an error message into one string, so a table can expect either in the same
// column.
std::string outcomeOf(BuiltInFunctionImpl& impl, const std::vector<ValueRef>& args)
{
    try
    {
        return describe(*invoke(impl, args));
    }
    catch (const BaseException& e)
    {
        return e.what();
    }
}

ValueRef f32(float x)
{
    return new FloatValue(x);
}
ValueRef f64(double x)
{
    return new DoubleValue(x);
}
// The value is given only a number and a signedness, no width, so this and i64 build the same
// thing. The width comes in with the type when writeScalar stores it.
ValueRef i32(int64_t x)
{
    return new IntValue(x, true);
}
// Give the number zero-extended, as readScalar returns it: the largest is 4294967295, not -1.
ValueRef u32(int64_t x)
{
    return new IntValue(x, false);
}
ValueRef i64(int64_t x)
{
    return new IntValue(x, true);
}
ValueRef boolean(bool b)
{
    return new BoolValue(b);
}
ValueRef vec(const std::vector<ValueRef>& lanes)
{
    return new VectorValue(lanes);
}
ValueRef fvec(const std::vector<float>& lanes)
{
    std::vector<ValueRef> v;
    for (float x : lanes)
        v.push_back(f32(x));
    return vec(v);
}
ValueRef dvec(const std::vector<double>& lanes)
{
    std::vector<ValueRef> v;
    for (double x : lanes)
        v.push_back(f64(x));
    return vec(v);
}
ValueRef ivec(const std::vector<int64_t>& lanes)
{
    std::vector<ValueRef> v;
    for (int64_t x : lanes)
        v.push_back(i32(x));
    return vec(v);
}
ValueRef arr(const std::vector<ValueRef>& elements)
{
    return new ArrayValue(elements);
}
ValueRef tup(const std::vector<ValueRef>& elements)
{
    return new TupleValue(elements);
}

namespace
{

// Gives a pointer into the value itself, valid only as long as the value lives and keeps its
// elements. Null means a scalar or a kind without a plain element list.
const std::vector<ValueRef>* elementsOf(const Value& v)
{
    switch (v.kind)
    {
    case ArrayValue::KIND:
        return &static_cast<const ArrayValue&>(v).elements;
    case VArrayValue::KIND:
        return &static_cast<const VArrayValue&>(v).elements;
    case VectorValue::KIND:
        return &static_cast<const VectorValue&>(v).elements;
    case TupleValue::KIND:
        return &static_cast<const TupleValue&>(v).elements;
    case StructureValue::KIND:
        return &static_cast<const StructureValue&>(v).fields;
    default:
        return nullptr;
    }
}

} // namespace

// Strict equality for comparing compiled with interpreted results: the kinds must match, so an
// array differs from a vector of the same elements, and an int 1 from a float 1.
bool sameValue(const Value& a, const Value& b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind)
    {
    case IntValue::KIND:
        // Compares the numbers only; a difference in signedness alone is not seen.
        return static_cast<const IntValue&>(a).value == static_cast<const IntValue&>(b).value;
    case BoolValue::KIND:
        return static_cast<const BoolValue&>(a).value == static_cast<const BoolValue&>(b).value;
    case FloatValue::KIND:
    {
        const float x = static_cast<const FloatValue&>(a).value;
        const float y = static_cast<const FloatValue&>(b).value;
        // Comparing bits keeps 0.0 and -0.0 apart, which == would call equal. NaNs are matched
        // first, because their bits may differ between two correct computations.
        return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, 4) == 0;
    }
    case DoubleValue::KIND:
    {
        const double x = static_cast<const DoubleValue&>(a).value;
        const double y = static_cast<const DoubleValue&>(b).value;
        return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, 8) == 0;
    }
    default:
        break;
    }
    const std::vector<ValueRef>* x = elementsOf(a);
    const std::vector<ValueRef>* y = elementsOf(b);
    // A kind that elementsOf does not know ends here as different, even when a value is compared
    // with itself.
    if (x == nullptr || y == nullptr || x->size() != y->size())
        return false;
    for (size_t i = 0; i < x->size(); ++i)
        if (!sameValue(*(*x)[i], *(*y)[i]))
            return false;
    return true;
}

// Adds the bits to floats and doubles, so that values whose decimal texts agree can still be told
// apart in a failure. Aggregates of different kinds share the same brackets, so the text alone
// does not tell a tuple from a vector.
std::string describe(const Value& v)
{
    switch (v.kind)
    {
    case IntValue::KIND:
        return StringUtils::toString(static_cast<const IntValue&>(v).value);
    case BoolValue::KIND:
        return static_cast<const BoolValue&>(v).value ? "true" : "false";
    case FloatValue::KIND:
    {
        uint32_t bits;
        std::memcpy(&bits, &static_cast<const FloatValue&>(v).value, 4);
        return v.toString() + "(0x" + StringUtils::toHexString(bits) + ")";
    }
    case DoubleValue::KIND:
    {
        uint64_t bits;
        std::memcpy(&bits, &static_cast<const DoubleValue&>(v).value, 8);
        return v.toString() + "(0x" + StringUtils::toHexString(bits) + ")";
    }
    default:
        break;
    }
    const std::vector<ValueRef>* e = elementsOf(v);
    if (e == nullptr)
        return v.toString();
    std::string text = "[";
    for (size_t i = 0; i < e->size(); ++i)
        text += (i ? ", " : "") + describe(*(*e)[i]);
    return text + "]";
}

// Names the parameters arg_0, arg_1 and so on, and passes a null body because the implementation
// takes its place. The result is a bare pointer to a new object, which the caller has to take into
// a RefPtr.
FunctionDefinition* definition(const std::string& name, const std::vector<TypeRef>& params,
                               const TypeRef& return_type, const RefPtr<BuiltInFunctionImpl>& impl)
{
    std::vector<FunctionParameter> parameters;
    for (size_t i = 0; i < params.size(); ++i)
        parameters.push_back({params[i], "arg_" + StringUtils::toString(uint64_t(i))});
    return new FunctionDefinition(SourceLocation(), -1, name, parameters, nullptr, return_type,
                                  impl);
}

// False means that the type is not a scalar and nothing was written, which writeValue takes as the
// sign to go through elements. The value must be of the type's kind, since the casts are not
// checked.
bool writeScalar(const Value& v, const Type& type, char* p)
{
    switch (type.type_code)
    {
    case TypeCode::Float:
        std::memcpy(p, &static_cast<const FloatValue&>(v).value, 4);
        return true;
    case TypeCode::Double:
        std::memcpy(p, &static_cast<const DoubleValue&>(v).value, 8);
        return true;
    case TypeCode::Int:
    {
        const int64_t x = static_cast<const IntValue&>(v).value;
        // Copies the first num_bits / 8 bytes of the 64-bit number, the low ones on a
        // little-endian host: -3 as a 16-bit type becomes FD FF.
        std::memcpy(p, &x, size_t(static_cast<const Int&>(type).num_bits / 8));
        return true;
    }
    case TypeCode::Bool:
        *p = static_cast<const BoolValue&>(v).value ? 1 : 0;
        return true;
    default:
        return false;
    }
}

// The counterpart of writeScalar; a null reference means that the type is not a scalar.
ValueRef readScalar(const Type& type, const char* p)
{
    switch (type.type_code)
    {
    case TypeCode::Float:
    {
        float x;
        std::memcpy(&x, p, 4);
        return new FloatValue(x);
    }
    case TypeCode::Double:
    {
        double x;
        std::memcpy(&x, p, 8);
        return new DoubleValue(x);
    }
    case TypeCode::Int:
    {
        const Int& t = static_cast<const Int&>(type);
        // Cleared first, because a narrow type fills only some of the bytes and the rest must read
        // as zero.
        uint64_t bits = 0;
        std::memcpy(&bits, p, size_t(t.num_bits / 8));
        int64_t x = int64_t(bits);
        if (t.is_signed && t.num_bits < 64)
        {
            // Sign extension without a branch. For 8 bits the byte FD is 253; flipping the sign
            // bit gives 125, and subtracting 128 gives -3. The byte 05 becomes 133 and then 5
            // again. A 64-bit number already has its sign.
            const uint64_t sign = uint64_t(1) << (t.num_bits - 1);
            x = int64_t((bits ^ sign) - sign);
        }
        return new IntValue(x, t.is_signed);
    }
    case TypeCode::Bool:
        // Only the lowest bit counts, so a byte of 2 would read as false.
        return new BoolValue((*p & 1) != 0);
    default:
        return ValueRef();
    }
}

// A value of the type at p, as compiled code lays it out.
void writeValue(const Value& v, const Type& type, char* p, llvm::Module& module,
                const llvm::DataLayout& layout)
{
    if (writeScalar(v, type, p))
        return;
    // From here on the type must be a vector, array, tuple or structure and the value of the
    // matching kind, since the answer of elementsOf is dereferenced.
    const std::vector<ValueRef>& elements = *elementsOf(v);
    llvm::Type* llvm_type = LLVMUtils::requireLLVMType(type, module);
    if (type.type_code == TypeCode::Vector || type.type_code == TypeCode::Array)
    {
        const TypeRef& elem = type.type_code == TypeCode::Vector
                                  ? static_cast<const VectorType&>(type).elem_type
                                  : static_cast<const ArrayType&>(type).elem_type;
        // Vector lanes are packed at their store size, while array elements are spaced by the
        // allocation size, which includes padding. A vector of 3 floats stores 12 bytes but is
        // usually allocated 16, so an array of them steps by 16 and the lanes inside by 4.
        const uint64_t stride =
            type.type_code == TypeCode::Vector
                ? layout.getTypeStoreSize(LLVMUtils::requireLLVMType(*elem, module))
                : layout.getTypeAllocSize(LLVMUtils::requireLLVMType(*elem, module));
        for (size_t i = 0; i < elements.size(); ++i)
            writeValue(*elements[i], *elem, p + i * stride, module, layout);
        return;
    }
    const std::vector<TypeRef>& components =
        type.type_code == TypeCode::Tuple ? static_cast<const TupleType&>(type).component_types
                                          : static_cast<const StructureType&>(type).component_types;
    // The offsets come from LLVM's layout rather than from adding up sizes, because fields may
    // have padding between them: with 8-byte alignment for doubles, an unpacked float and double
    // lie at 0 and 8.
    const llvm::StructLayout* sl = layout.getStructLayout(llvm::cast<llvm::StructType>(llvm_type));
    for (size_t i = 0; i < elements.size(); ++i)
        writeValue(*elements[i], *components[i], p + sl->getElementOffset(unsigned(i)), module,
                   layout);
}

// Reads back what writeValue lays out, with the same strides and offsets; a change to one needs
// the same change in the other.
ValueRef readValue(const Type& type, const char* p, llvm::Module& module,
                   const llvm::DataLayout& layout)
{
    const ValueRef scalar = readScalar(type, p);
    if (scalar.nonNull())
        return scalar;
    llvm::Type* llvm_type = LLVMUtils::requireLLVMType(type, module);
    std::vector<ValueRef> elements;
    if (type.type_code == TypeCode::Vector || type.type_code == TypeCode::Array)
    {
        const bool is_vector = type.type_code == TypeCode::Vector;
        const TypeRef& elem = is_vector ? static_cast<const VectorType&>(type).elem_type
                                        : static_cast<const ArrayType&>(type).elem_type;
        const uint64_t n = is_vector ? static_cast<const VectorType&>(type).num
                                     : static_cast<const ArrayType&>(type).num_elems;
        llvm::Type* elem_llvm = LLVMUtils::requireLLVMType(*elem, module);
        const uint64_t stride =
            is_vector ? layout.getTypeStoreSize(elem_llvm) : layout.getTypeAllocSize(elem_llvm);
        for (uint64_t i = 0; i < n; ++i)
            elements.push_back(readValue(*elem, p + i * stride, module, layout));
        if (is_vector)
            return new VectorValue(elements);
        return new ArrayValue(elements);
    }
    const bool is_tuple = type.type_code == TypeCode::Tuple;
    const std::vector<TypeRef>& components =
        is_tuple ? static_cast<const TupleType&>(type).component_types
                 : static_cast<const StructureType&>(type).component_types;
    const llvm::StructLayout* sl = layout.getStructLayout(llvm::cast<llvm::StructType>(llvm_type));
    // Counts by the type's components, as there is no value yet to take the number from.
    for (size_t i = 0; i < components.size(); ++i)
        elements.push_back(
            readValue(*components[i], p + sl->getElementOffset(unsigned(i)), module, layout));
    if (is_tuple)
        return new TupleValue(elements);
    return new StructureValue(elements);
}

// Two modules are kept because compile moves the first into the oracle, while run still needs a
// module to look up the LLVM types of arguments and results.
CompiledBuiltIns::CompiledBuiltIns(LLVMTestSupport::PointerMode mode, bool sse4_1)
    : test_module(mode), layout_module(mode, "layout")
{
    // Features other than sse4_1 stay off whatever the host has, so the same code is built on
    // different machines.
    std::memset(&cpu_info, 0, sizeof(cpu_info));
    cpu_info.sse4_1 = sse4_1;
    LLVMTestSupport::declareCommonFunctions(*test_module.module, common_functions);
    // A copy, so that it outlives the move of the module in compile.
    layout.reset(new llvm::DataLayout(test_module.module->getDataLayout()));
}

CompiledBuiltIns::~CompiledBuiltIns() = default;

// Builds the function without a wrapper or a number, so run cannot reach it; its address is found
// by name through functionAddress.
void CompiledBuiltIns::addFunction(const RefPtr<FunctionDefinition>& def, bool closure_variant)
{
    FunctionBuildContext context;
    // The context points to members of this record, so destructor types and counts gather over the
    // functions built into the module.
    context.cpu_info = &cpu_info;
    context.target_data = layout.get();
    context.common_functions = &common_functions;
    context.destructor_types = &destructor_types;
    context.num_heap_allocation_calls = &num_heap_allocation_calls;
    context.num_closures_emitted = &num_closures_emitted;
    def->buildFunctionIR(*test_module.module, context, closure_variant);
    defs_kept.push_back(def);
}

// Builds the function and a wrapper for it, and returns the number that run takes. It writes into
// the module, so it has to come before compile.
int CompiledBuiltIns::add(const RefPtr<FunctionDefinition>& def)
{
    llvm::Module& m = *test_module.module;
    FunctionBuildContext context;
    context.cpu_info = &cpu_info;
    context.target_data = layout.get();
    context.common_functions = &common_functions;
    context.destructor_types = &destructor_types;
    context.num_heap_allocation_calls = &num_heap_allocation_calls;
    context.num_closures_emitted = &num_closures_emitted;
    llvm::Function* f = def->buildFunctionIR(m, context, false);

    // wrap_n(result*, arg0*, arg1*, ...): loads the arguments passed by value, calls, stores a
    // result passed by value.
    const int n = int(defs.size());
    // The number was taken before this push, so it is also the index in defs: the first function
    // is wrap_0 at defs[0].
    defs.push_back(def);
    const TypeRef return_type = def->returnType();
    // The result's address comes first even when the result is returned by value, so that
    // runWrapper can choose the call by the number of arguments alone.
    std::vector<llvm::Type*> params{
        LLVMUtils::pointerType(LLVMUtils::requireLLVMType(*return_type, m))};
    for (const FunctionParameter& p : def->parameters)
        params.push_back(LLVMUtils::pointerType(LLVMUtils::requireLLVMType(*p.type, m)));
    llvm::Function* wrapper = llvm::Function::Create(
        llvm::FunctionType::get(llvm::Type::getVoidTy(m.getContext()), params, false),
        llvm::GlobalValue::ExternalLinkage, "wrap_" + StringUtils::toString(int64_t(n)), m);
    llvm::IRBuilder<> builder(llvm::BasicBlock::Create(m.getContext(), "entry", wrapper));
    emitWrapperBody(builder, wrapper, f, def->signature.param_types, return_type, m);
    builder.CreateRetVoid();
    return n;
}

std::string CompiledBuiltIns::verifierErrors() const
{
    return LLVMTestSupport::verifierErrors(*test_module.module);
}

// Hands the context and the module over to the oracle, so neither add nor verifierErrors may be
// called afterwards. The symbols are passed on to the oracle along with them.
void CompiledBuiltIns::compile(const std::map<std::string, void*>& symbols)
{
    oracle.reset(
        new JITOracle(std::move(test_module.context), std::move(test_module.module), symbols));
}

// The null oracle shows that compile has not run yet; throwing here gives a clear message instead
// of a crash.
void* CompiledBuiltIns::functionAddress(const std::string& name)
{
    if (oracle == nullptr)
        throw std::runtime_error("run before compile");
    return oracle->lookup<void*>(name);
}

void* CompiledBuiltIns::wrapperAddress(int n)
{
    if (oracle == nullptr)
        throw std::runtime_error("run before compile");
    return oracle->lookup<void*>("wrap_" + StringUtils::toString(int64_t(n)));
}

ValueRef CompiledBuiltIns::run(int n, const std::vector<ValueRef>& args)
{
    if (oracle == nullptr)
        throw std::runtime_error("run before compile");
    // Checked access, so a number that add did not return throws.
    const FunctionDefinition& def = *defs.at(size_t(n));
    return runWrapper(wrapperAddress(n), def.signature.param_types, def.returnType(), args,
                      *layout_module.module, *layout);
}

// Translates between the wrapper's convention, addresses only, and the target's, where passByValue
// decides for each type. The caller must have placed the builder in the wrapper's block and adds
// the return itself.
void emitWrapperBody(llvm::IRBuilderBase& builder, llvm::Function* wrapper,
                     llvm::FunctionCallee target, const std::vector<TypeRef>& param_types,
                     const TypeRef& return_type, llvm::Module& m)
{
    auto pointerTo = [&](const Type& t, unsigned i)
    {
        return builder.CreatePointerCast(
            wrapper->getArg(i), LLVMUtils::pointerType(LLVMUtils::requireLLVMType(t, m)));
    };
    std::vector<llvm::Value*> args;
    // A result not passed by value has its address as the target's first argument, ahead of the
    // real ones. The target then writes straight into the caller's buffer.
    if (!return_type->passByValue())
        args.push_back(pointerTo(*return_type, 0));
    for (size_t i = 0; i < param_types.size(); ++i)
    {
        const Type& t = *param_types[i];
        // Wrapper argument 0 is the result, so parameter i is argument i + 1.
        llvm::Value* a = pointerTo(t, unsigned(i + 1));
        args.push_back(t.passByValue() ? builder.CreateLoad(LLVMUtils::requireLLVMType(t, m), a)
                                       : a);
    }
    llvm::Value* r = builder.CreateCall(target, args);
    // Otherwise the result is already in the buffer, and r is not used.
    if (return_type->passByValue())
        builder.CreateStore(r, pointerTo(*return_type, 0));
}

// Writes the arguments into buffers, calls the wrapper with their addresses and reads the result
// back. The layout must be the one the code was compiled with, or the offsets will not agree.
ValueRef runWrapper(void* wrapper, const std::vector<TypeRef>& param_types,
                    const TypeRef& return_type, const std::vector<ValueRef>& args,
                    llvm::Module& layout_module, const llvm::DataLayout& layout)
{
    llvm::Module& m = layout_module;
    std::vector<std::vector<uint64_t>> buffers;
    auto space = [&](const Type& t)
    {
        // The 10 extra words cover the alignment: rounding up skips at most 7 words of 8 bytes,
        // and the division drops less than one. A size of 12 gives 11 words, 88 bytes, of which at
        // least 32 remain.
        const uint64_t size = layout.getTypeAllocSize(LLVMUtils::requireLLVMType(t, m));
        // Aligned for the widest vector: compiled code loads vectors with aligned moves.
        buffers.emplace_back(size_t(size / 8 + 10), 0);
        const uintptr_t start = reinterpret_cast<uintptr_t>(buffers.back().data());
        // Rounds up to a multiple of 64: 0x1008 becomes 0x1040, and an address already aligned
        // stays.
        return reinterpret_cast<char*>((start + 63) & ~uintptr_t(63));
    };
    // One buffer for the result and one per argument, reserved so that the outer list does not
    // reallocate while pointers into the buffers are in use.
    buffers.reserve(args.size() + 1);
    std::vector<char*> pointers{space(*return_type)};
    for (size_t i = 0; i < args.size(); ++i)
    {
        // There must be one argument per parameter, because the number of pointers selects the
        // signature of the call below.
        pointers.push_back(space(*param_types.at(i)));
        writeValue(*args[i], *param_types[i], pointers.back(), m, layout);
    }
    // A C++ call needs its parameter count fixed at compile time, hence a case per count. One
    // pointer is the result alone, six are the result and five arguments; a larger number throws
    // before anything is called.
    switch (pointers.size())
    {
    case 1:
        reinterpret_cast<void (*)(char*)>(wrapper)(pointers[0]);
        break;
    case 2:
        reinterpret_cast<void (*)(char*, char*)>(wrapper)(pointers[0], pointers[1]);
        break;
    case 3:
        reinterpret_cast<void (*)(char*, char*, char*)>(wrapper)(pointers[0], pointers[1],
                                                                 pointers[2]);
        break;
    case 4:
        reinterpret_cast<void (*)(char*, char*, char*, char*)>(wrapper)(pointers[0], pointers[1],
                                                                        pointers[2], pointers[3]);
        break;
    case 5:
        reinterpret_cast<void (*)(char*, char*, char*, char*, char*)>(wrapper)(
            pointers[0], pointers[1], pointers[2], pointers[3], pointers[4]);
        break;
    case 6:
        reinterpret_cast<void (*)(char*, char*, char*, char*, char*, char*)>(wrapper)(
            pointers[0], pointers[1], pointers[2], pointers[3], pointers[4], pointers[5]);
        break;
    default:
        throw std::runtime_error("too many arguments");
    }
    // Copies the result into values while the buffers still exist; they are freed on return.
    return readValue(*return_type, pointers[0], m, layout);
}

// Builds the cases into one module, compiles it once and then runs the argument sets through both
// paths, comparing with sameValue.
void expectCompiledEqualsInterpreted(LLVMTestSupport::PointerMode mode,
                                     const std::vector<OracleCase>& cases, bool sse4_1)
{
    CompiledBuiltIns compiled(mode, sse4_1);
    std::vector<int> numbers;
    for (const OracleCase& c : cases)
        numbers.push_back(compiled.add(c.def));
    // Fatal, so that a module with verifier errors is not handed to the JIT; the function returns
    // here and no case is run.
    ASSERT_EQ(compiled.verifierErrors(), "");
    compiled.compile();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const OracleCase& c = cases[i];
        for (const std::vector<ValueRef>& args : c.arg_sets)
        {
            std::string text = c.def->signature.toString() + " of";
            for (const ValueRef& a : args)
                text += " " + describe(*a);
            // Names the signature and the arguments in a failure, since many cases share the
            // checks below.
            SCOPED_TRACE(text);
            // The compiled code runs first, also for arguments that the interpreter refuses. For
            // those there is nothing to compare, so the test only asks that the compiled call
            // returns.
            const ValueRef got = compiled.run(numbers[i], args);
            ValueRef expected;
            try
            {
                expected = invoke(*c.def->builtin_impl, args);
            }
            catch (const BaseException&)
            {
                continue;
            }
            EXPECT_TRUE(sameValue(*got, *expected))
                << "compiled " << describe(*got) << ", interpreted " << describe(*expected);
        }
    }
}

} // namespace BuiltInTest
