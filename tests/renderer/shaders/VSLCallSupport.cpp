/*
 * Calls one built-in in two ways and brings both results back as Arg, so that a test can compare
 * them bit for bit. callTwin boxes the arguments as host values, runs the row's interpreted
 * function and unboxes its result. WrapperProgram generates a VSL function per row, compiles them
 * all in one machine, and callNative places the arguments in integer and float slots before
 * jumping to the compiled address. Wrappers and addresses are indexed like vslBuiltInRows(), and
 * the addresses are used only while the machine is held. Arguments must match the row's types and
 * order, which callNative does not check.
 */
#include "tests/renderer/shaders/VSLCallSupport.h"

#include "foundation/StringUtils.h"

namespace VSLTest
{

namespace
{

Sorrel::ValueRef valueOf(const Arg& a)
{
    switch (a.type)
    {
    case VSLType::Float:
        return new Sorrel::FloatValue(a.lanes[0]);
    case VSLType::Int:
    case VSLType::Int64:
        // Only the value and its signedness are passed on, so Int and Int64 arguments are boxed
        // alike.
        return new Sorrel::IntValue(a.i, true);
    case VSLType::Bool:
        return new Sorrel::BoolValue(a.i != 0);
    case VSLType::Vec2:
        return makeVec2Value(a.lanes);
    case VSLType::Vec3:
        return makeVec3Value(a.lanes);
    case VSLType::Vec4:
    case VSLType::Mat2x2:
        return makeVec4Value(a.lanes);
    case VSLType::Mat3x3:
        return makeMat3x3Value(a.lanes);
    case VSLType::Env:
        break;
    }
    // Only the env arrives here. The const_cast is needed because the host value is built from a
    // non-const pointer.
    return new Sorrel::VoidPtrValue(const_cast<void*>(a.ptr));
}

// The result value as an Arg; a value of another shape fails the comparison (type Env).
Arg argOfValue(VSLType t, const Sorrel::ValueRef& v)
{
    // argOf zeroes everything, so lanes the type does not have stay 0.
    Arg r = argOf(t);
    if (v.isNull())
        return argOf(VSLType::Env);
    switch (t)
    {
    case VSLType::Float:
        if (v->kind != Sorrel::FloatValue::KIND)
            return argOf(VSLType::Env);
        r.lanes[0] = static_cast<Sorrel::FloatValue&>(*v).value;
        return r;
    case VSLType::Int:
        // An unsigned value is refused even when its number is right, because the signedness is
        // part of the expected shape.
        if (v->kind != Sorrel::IntValue::KIND || !static_cast<Sorrel::IntValue&>(*v).is_signed)
            return argOf(VSLType::Env);
        r.i = static_cast<Sorrel::IntValue&>(*v).value;
        return r;
    case VSLType::Bool:
        if (v->kind != Sorrel::BoolValue::KIND)
            return argOf(VSLType::Env);
        r.i = static_cast<Sorrel::BoolValue&>(*v).value ? 1 : 0;
        return r;
    default:
        break;
    }
    if (v->kind != Sorrel::StructureValue::KIND)
        return argOf(VSLType::Env);
    const Sorrel::StructureValue& s = static_cast<Sorrel::StructureValue&>(*v);
    // Vectors and matrices are structures around exactly one vector field.
    if (s.fields.size() != 1 || s.fields[0].isNull() ||
        s.fields[0]->kind != Sorrel::VectorValue::KIND)
        return argOf(VSLType::Env);
    const Sorrel::VectorValue& vec = static_cast<Sorrel::VectorValue&>(*s.fields[0]);
    // A vec3 must have four elements, its padding lane included, and a Mat3x3 sixteen.
    if (int(vec.elements.size()) != laneCount(t))
        return argOf(VSLType::Env);
    for (int k = 0; k < laneCount(t); ++k)
    {
        if (vec.elements[k]->kind != Sorrel::FloatValue::KIND)
            return argOf(VSLType::Env);
        r.lanes[k] = static_cast<Sorrel::FloatValue&>(*vec.elements[k]).value;
    }
    return r;
}

// Every native and wrapper takes at most six integer-class and eight float arguments. In the
// x86-64 System V convention each class fills its own registers in argument order, so one
// pointer type with six integers and eight floats calls any of them.
typedef float (*FloatCall)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, float, float,
                           float, float, float, float, float, float);
// Also used for structure results, where the returned register is ignored and the lanes are read
// from memory.
typedef uint64_t (*IntCall)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, float,
                            float, float, float, float, float, float, float);

} // namespace

std::string argText(const Arg& a)
{
    switch (a.type)
    {
    case VSLType::Int:
    case VSLType::Int64:
    case VSLType::Bool:
        return StringUtils::toString(a.i);
    case VSLType::Env:
        return a.ptr == nullptr ? "env(null)" : "env";
    default:
        break;
    }
    std::string s = "(";
    // All stored lanes are printed, so a vec3 shows four numbers and a float one number in
    // parentheses.
    for (int k = 0; k < laneCount(a.type); ++k)
        s += (k ? ", " : "") + StringUtils::floatToString(a.lanes[k]);
    return s + ")";
}

Arg callTwin(const VSLBuiltInRow& row, const std::vector<Arg>& args)
{
    std::vector<Sorrel::ValueRef> values;
    for (const Arg& a : args)
        values.push_back(valueOf(a));
    return argOfValue(row.result_type, row.interpreted(values));
}

// The parameters have exactly the row's types, so overload resolution leads each wrapper to its
// own row. The int form of mod at index 51, for instance, gives "def w51(int a0, int a1) int :
// mod(a0, a1)".
WrapperProgram::WrapperProgram()
{
    const std::vector<VSLBuiltInRow>& rows = vslBuiltInRows();
    std::string text;
    std::vector<Sorrel::FunctionSignature> sigs;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const VSLBuiltInRow& r = rows[i];
        std::string params, call_args;
        std::vector<Sorrel::TypeRef> types;
        for (size_t j = 0; j < r.arg_types.size(); ++j)
        {
            const std::string name = "a" + std::to_string(j);
            params += (j ? ", " : "") + std::string(sourceName(r.arg_types[j])) + " " + name;
            call_args += (j ? ", " : "") + name;
            types.push_back(typeOf(r.arg_types[j]));
        }
        const std::string wrapper = "w" + std::to_string(i);
        text += "def " + wrapper + "(" + params + ") " + sourceName(r.result_type) + " : " +
                r.name + "(" + call_args + ")\n";
        // The signature makes the wrapper an entry point of the machine and is later the key to
        // its compiled address.
        sigs.push_back(Sorrel::FunctionSignature(wrapper, types));
    }
    vm.reset(new Sorrel::VirtualMachine(shaderArgs(text, sigs)));
    // Pushed in row order, so entries[i] belongs to rows[i].
    for (const Sorrel::FunctionSignature& s : sigs)
        entries.push_back(vm->getJittedFunction(s));
}

WrapperProgram::~WrapperProgram() = default;

Arg WrapperProgram::callNative(size_t row, const std::vector<Arg>& args) const
{
    const VSLBuiltInRow& r = vslBuiltInRows()[row];
    // One aligned block per argument, large enough for the 16 lanes of a Mat3x3. The blocks must
    // outlive the call, since only their addresses are passed.
    alignas(64) float arg_storage[8][16] = {};
    alignas(64) float result_storage[16];
    // A pattern the native must overwrite in every lane it writes.
    for (float& x : result_storage)
        x = -12345.f;
    uint64_t ints[6] = {};
    float floats[8] = {};
    int n_int = 0, n_float = 0;
    // The address of a structure result is a hidden first argument, so it has to take ints[0]
    // before the loop assigns any slot.
    if (isStructure(r.result_type))
        ints[n_int++] = reinterpret_cast<uintptr_t>(result_storage);
    for (size_t j = 0; j < args.size(); ++j)
    {
        const Arg& a = args[j];
        switch (a.type)
        {
        case VSLType::Float:
            // Floats are counted apart from integers and pointers: for fbm(x, y, 3), x and y go to
            // floats[0] and floats[1], and 3 goes to ints[0].
            floats[n_float++] = a.lanes[0];
            break;
        case VSLType::Int:
        case VSLType::Int64:
        case VSLType::Bool:
            ints[n_int++] = static_cast<uint64_t>(a.i);
            break;
        case VSLType::Env:
            ints[n_int++] = reinterpret_cast<uintptr_t>(a.ptr);
            break;
        default:
            for (int k = 0; k < laneCount(a.type); ++k)
                arg_storage[j][k] = a.lanes[k];
            ints[n_int++] = reinterpret_cast<uintptr_t>(arg_storage[j]);
            break;
        }
    }
    Arg result = argOf(r.result_type);
    void* f = entries[row];
    // A float comes back in a vector register and an integer in a general one, so the result type
    // decides which pointer type is used.
    if (r.result_type == VSLType::Float)
        result.lanes[0] = reinterpret_cast<FloatCall>(f)(
            ints[0], ints[1], ints[2], ints[3], ints[4], ints[5], floats[0], floats[1], floats[2],
            floats[3], floats[4], floats[5], floats[6], floats[7]);
    else
    {
        const uint64_t x = reinterpret_cast<IntCall>(f)(
            ints[0], ints[1], ints[2], ints[3], ints[4], ints[5], floats[0], floats[1], floats[2],
            floats[3], floats[4], floats[5], floats[6], floats[7]);
        // Only the low 32 bits of the register belong to an int result. They are cut out and then
        // sign-extended, so 0x00000000FFFFFFFF becomes -1. For a bool only the lowest bit is kept.
        if (r.result_type == VSLType::Int)
            result.i = static_cast<int32_t>(static_cast<uint32_t>(x));
        else if (r.result_type == VSLType::Bool)
            result.i = static_cast<int64_t>(x & 1u);
    }
    // A lane the native left unwritten still holds the fill pattern here and so shows up as a
    // difference from the twin.
    if (isStructure(r.result_type))
        for (int k = 0; k < laneCount(r.result_type); ++k)
            result.lanes[k] = result_storage[k];
    return result;
}

} // namespace VSLTest
