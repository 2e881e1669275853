/*
 * Writes the body of a kernel that stores the results of many calls in one byte buffer, and checks
 * that buffer against the interpreter's values. For each call the type is flattened into access
 * expressions and the expected value into scalars, both in the same order, so that the two lists
 * pair up by index. Each pair becomes one store and one record, tied together by the offset in
 * size. Arguments travel the other way, through input_bytes and a read at a fixed offset. The
 * kernel's text and both buffers have to be taken after the last call is added, since each call
 * makes them grow.
 */
#include "tests/sorrel/opencl/KernelResults.h"

#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/StructureType.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"

#include <gtest/gtest.h>

using namespace Sorrel;

namespace SorrelTest
{

namespace
{

const Type& laneOf(const Type& t)
{
    return t.type_code == TypeCode::Vector ? *static_cast<const VectorType&>(t).elem_type : t;
}

uint32_t lanesOf(const Type& t)
{
    return t.type_code == TypeCode::Vector ? static_cast<const VectorType&>(t).num : 1;
}

// The size of bool is not fixed in OpenCL C, so a bool is kept in memory as a uchar, which agrees
// with the one byte that scalarSize gives it.
std::string scalarType(const Type& t)
{
    return t.type_code == TypeCode::Bool ? "uchar" : t.OpenCLCType();
}

size_t scalarSize(const Type& t)
{
    switch (t.type_code)
    {
    case TypeCode::Float:
        return 4;
    case TypeCode::Double:
        return 8;
    case TypeCode::Int:
        return size_t(static_cast<const Int&>(t).num_bits / 8);
    default:
        // Bool ends here. A wider scalar type needs a case of its own, or the lanes written by
        // input would overlap.
        return 1;
    }
}

// The scalar leaves of a value of type t: scalars and the lanes of vectors, in the order of
// arrays' elements, tuples' and structures' fields; each with its OpenCL C access from expr.
void leavesOf(const Type& t, const std::string& expr,
              std::vector<std::pair<const Type*, std::string>>& out)
{
    switch (t.type_code)
    {
    case TypeCode::Vector:
        // Lanes are named by one hexadecimal digit, so lane 10 is ".sA". This holds for up to 16
        // lanes, the widest vector of OpenCL C.
        for (uint32_t k = 0; k < lanesOf(t); ++k)
            out.push_back({&laneOf(t), expr + ".s" + "0123456789ABCDEF"[k]});
        return;
    case TypeCode::Array:
    {
        const ArrayType& a = static_cast<const ArrayType&>(t);
        // An array of two (int, bool) tuples in r gives r[0].field_0, r[0].field_1, r[1].field_0,
        // r[1].field_1; an empty array gives no leaf.
        for (uint64_t i = 0; i < a.num_elems; ++i)
            leavesOf(*a.elem_type, expr + "[" + std::to_string(i) + "]", out);
        return;
    }
    case TypeCode::Tuple:
    {
        const TupleType& tuple = static_cast<const TupleType&>(t);
        for (size_t i = 0; i < tuple.component_types.size(); ++i)
            leavesOf(*tuple.component_types[i], expr + ".field_" + std::to_string(i), out);
        return;
    }
    case TypeCode::Structure:
    {
        const StructureType& s = static_cast<const StructureType&>(t);
        for (size_t i = 0; i < s.component_types.size(); ++i)
            leavesOf(*s.component_types[i], expr + "." + s.OpenCLCFieldName(i), out);
        return;
    }
    default:
        out.push_back({&t, expr});
    }
}

// Declared ahead because it and elementLeavesOf call each other.
void valueLeavesOf(const ValueRef& v, std::vector<ValueRef>& out);

// The cast is unchecked: Sequence has to be the class that v's kind names, as the switch below
// sees to.
template <class Sequence> void elementLeavesOf(const Value& v, std::vector<ValueRef>& out)
{
    for (const ValueRef& e : static_cast<const Sequence&>(v).elements)
        valueLeavesOf(e, out);
}

// The value's scalar leaves in the same order.
void valueLeavesOf(const ValueRef& v, std::vector<ValueRef>& out)
{
    switch (v->kind)
    {
    case VectorValue::KIND:
        return elementLeavesOf<VectorValue>(*v, out);
    case ArrayValue::KIND:
        return elementLeavesOf<ArrayValue>(*v, out);
    case TupleValue::KIND:
        return elementLeavesOf<TupleValue>(*v, out);
    case StructureValue::KIND:
        for (const ValueRef& e : static_cast<const StructureValue&>(*v).fields)
            valueLeavesOf(e, out);
        return;
    default:
        out.push_back(v);
    }
}

} // namespace

std::string KernelResults::input(const ValueRef& value, const TypeRef& t)
{
    const Type& lane = laneOf(*t);
    const uint32_t lanes = lanesOf(*t);
    const size_t offset = input_bytes.size();
    // The size is rounded up to a multiple of 16, so the next value starts aligned as well: three
    // floats take (12 + 15) / 16 * 16 = 16 bytes, four doubles 32. The padding is zero.
    input_bytes.resize(offset + (scalarSize(lane) * lanes + 15) / 16 * 16, 0);
    if (lanes == 1)
        BuiltInTest::writeScalar(*value, lane, &input_bytes[offset]);
    else
        for (uint32_t k = 0; k < lanes; ++k)
            BuiltInTest::writeScalar(*static_cast<const VectorValue&>(*value).elements[k], lane,
                                     &input_bytes[offset + k * scalarSize(lane)]);
    const std::string type = lanes == 1 ? scalarType(lane) : t->OpenCLCType();
    const std::string read = "*(__global const " + type + "*)(in + " + std::to_string(offset) + ")";
    // A bool was stored as a byte, so the comparison turns it back into a truth value.
    return t->type_code == TypeCode::Bool ? "(" + read + " != 0)" : read;
}

void KernelResults::add(const std::string& call, const TypeRef& t, const ValueRef& expected)
{
    std::vector<std::pair<const Type*, std::string>> leaves;
    leavesOf(*t, "r", leaves);
    std::vector<ValueRef> expected_leaves;
    valueLeavesOf(expected, expected_leaves);
    // Lists of different lengths cannot be paired. Returning before anything is changed keeps the
    // kernel, the records and size in step for the other calls.
    if (leaves.size() != expected_leaves.size())
    {
        ADD_FAILURE() << call << ": " << leaves.size() << " scalars of type " << t->toString()
                      << ", " << expected_leaves.size() << " in the interpreter's value";
        return;
    }
    // A block for each call lets every one of them use the name r, and the call is evaluated once
    // however many scalars it yields.
    kernel += "\t{\n\t\tconst " + t->OpenCLCType() + " r = " + call + ";\n";
    for (size_t i = 0; i < leaves.size(); ++i)
    {
        const Type& leaf = *leaves[i].first;
        const std::string type = scalarType(leaf);
        kernel += "\t\t*(__global " + type + "*)(out + " + std::to_string(size) + ") = (" + type +
                  ")(" + leaves[i].second + ");\n";
        // The access is left out of the message only where the value is itself the one scalar; an
        // array of one element still shows " r[0]".
        results.push_back(
            {call + (leaves.size() > 1 || leaves[i].second != "r" ? " " + leaves[i].second
                                                                  : std::string()),
             TypeRef(const_cast<Type*>(&leaf)), size, expected_leaves[i]});
        // Advanced only after the store and the record have used the old offset. An int takes (4 +
        // 15) / 16 * 16 = 16 bytes, so a tuple of int and bool that starts at 32 is stored at 32
        // and 48.
        size += (scalarSize(leaf) + 15) / 16 * 16;
    }
    kernel += "\t}\n";
}

// The buffer has to reach past the last recorded offset, as the one from buffer() does. A mismatch
// does not end the loop, so one run reports them all.
void KernelResults::expectEqual(const std::vector<char>& out) const
{
    for (const Result& r : results)
    {
        const ValueRef got = BuiltInTest::readScalar(*r.type, &out[r.offset]);
        EXPECT_TRUE(BuiltInTest::sameValue(*got, *r.expected))
            << r.call << ": PoCL " << BuiltInTest::describe(*got) << ", interpreted "
            << BuiltInTest::describe(*r.expected);
    }
}

} // namespace SorrelTest
