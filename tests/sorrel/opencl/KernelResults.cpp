#include "tests/sorrel/opencl/KernelResults.h"

#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/ScalarTypes.h"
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
        return 1;
    }
}

} // namespace

std::string KernelResults::input(const ValueRef& value, const TypeRef& t)
{
    const Type& lane = laneOf(*t);
    const uint32_t lanes = lanesOf(*t);
    const size_t offset = input_bytes.size();
    input_bytes.resize(offset + (scalarSize(lane) * lanes + 15) / 16 * 16, 0);
    if (lanes == 1)
        BuiltInTest::writeScalar(*value, lane, &input_bytes[offset]);
    else
        for (uint32_t k = 0; k < lanes; ++k)
            BuiltInTest::writeScalar(
                *static_cast<const VectorValue&>(*value).elements[k], lane,
                &input_bytes[offset + k * scalarSize(lane)]);
    const std::string type = lanes == 1 ? scalarType(lane) : t->OpenCLCType();
    const std::string read = "*(__global const " + type + "*)(in + " + std::to_string(offset) + ")";
    return t->type_code == TypeCode::Bool ? "(" + read + " != 0)" : read;
}

void KernelResults::add(const std::string& call, const TypeRef& t, const ValueRef& expected)
{
    const Type& lane = laneOf(*t);
    const uint32_t lanes = lanesOf(*t);
    const std::string at =
        "(__global " + scalarType(lane) + "*)(out + " + std::to_string(size) + ")";
    if (lanes == 1)
        kernel += "\t*" + at + " = (" + scalarType(lane) + ")(" + call + ");\n";
    else
    {
        kernel += "\t{\n\t\tconst " + t->OpenCLCType() + " r = " + call + ";\n";
        for (uint32_t k = 0; k < lanes; ++k)
            kernel += "\t\t(" + at + ")[" + std::to_string(k) + "] = r.s" +
                      "0123456789ABCDEF"[k] + ";\n";
        kernel += "\t}\n";
    }
    results.push_back({call, t, size, expected});
    size += (scalarSize(lane) * lanes + 15) / 16 * 16;
}

void KernelResults::expectEqual(const std::vector<char>& out) const
{
    for (const Result& r : results)
    {
        const Type& lane = laneOf(*r.type);
        const uint32_t lanes = lanesOf(*r.type);
        ValueRef got;
        if (r.type->type_code == TypeCode::Vector)
        {
            std::vector<ValueRef> values;
            for (uint32_t k = 0; k < lanes; ++k)
                values.push_back(BuiltInTest::readScalar(lane, &out[r.offset + k * scalarSize(lane)]));
            got = new VectorValue(values);
        }
        else
            got = BuiltInTest::readScalar(lane, &out[r.offset]);
        EXPECT_TRUE(BuiltInTest::sameValue(*got, *r.expected))
            << r.call << ": PoCL " << BuiltInTest::describe(*got) << ", interpreted "
            << BuiltInTest::describe(*r.expected);
    }
}

} // namespace SorrelTest
