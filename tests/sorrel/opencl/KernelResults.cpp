#include "tests/sorrel/opencl/KernelResults.h"

#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/ScalarTypes.h"
#include "tests/sorrel/builtins/BuiltInTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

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

ValueRef readScalar(const Type& t, const unsigned char* p)
{
    switch (t.type_code)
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
        const Int& it = static_cast<const Int&>(t);
        uint64_t bits = 0;
        std::memcpy(&bits, p, size_t(it.num_bits / 8));
        int64_t x = int64_t(bits);
        if (it.is_signed && it.num_bits < 64)
        {
            const uint64_t sign = uint64_t(1) << (it.num_bits - 1);
            x = int64_t((bits ^ sign) - sign);
        }
        return new IntValue(x, it.is_signed);
    }
    default:
        return new BoolValue(*p != 0);
    }
}

void writeScalar(const Type& t, const Value& v, unsigned char* p)
{
    switch (t.type_code)
    {
    case TypeCode::Float:
        std::memcpy(p, &static_cast<const FloatValue&>(v).value, 4);
        break;
    case TypeCode::Double:
        std::memcpy(p, &static_cast<const DoubleValue&>(v).value, 8);
        break;
    case TypeCode::Int:
        std::memcpy(p, &static_cast<const IntValue&>(v).value,
                    size_t(static_cast<const Int&>(t).num_bits / 8));
        break;
    default:
        *p = static_cast<const BoolValue&>(v).value ? 1 : 0;
        break;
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
        writeScalar(lane, *value, &input_bytes[offset]);
    else
        for (uint32_t k = 0; k < lanes; ++k)
            writeScalar(lane, *static_cast<const VectorValue&>(*value).elements[k],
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

void KernelResults::expectEqual(const std::vector<unsigned char>& out) const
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
                values.push_back(readScalar(lane, &out[r.offset + k * scalarSize(lane)]));
            got = new VectorValue(values);
        }
        else
            got = readScalar(lane, &out[r.offset]);
        EXPECT_TRUE(BuiltInTest::sameValue(*got, *r.expected))
            << r.call << ": PoCL " << BuiltInTest::describe(*got) << ", interpreted "
            << BuiltInTest::describe(*r.expected);
    }
}

} // namespace SorrelTest
