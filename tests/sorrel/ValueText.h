#pragma once

// Interpreted values as the tests write them: integers in decimal, bools as true and false,
// floats and doubles as their literals ("1.f", "2.5d"), aggregates as their literals' source
// ("[1, 2]a", "[1.f, 2.f]v", "(1.f, 2)").

#include "sorrel/values/Value.h"

#include <string>
#include <vector>

namespace SorrelTest
{

inline std::string valueText(const Sorrel::ValueRef& v)
{
    using namespace Sorrel;
    auto elements = [](const std::vector<ValueRef>& e, const char* open, const char* close)
    {
        std::string t = open;
        for (size_t i = 0; i < e.size(); ++i)
            t += (i > 0 ? ", " : "") + valueText(e[i]);
        return t + close;
    };
    switch (v->kind)
    {
    case IntValue::KIND:
        return std::to_string(static_cast<const IntValue&>(*v).value);
    case BoolValue::KIND:
        return static_cast<const BoolValue&>(*v).value ? "true" : "false";
    case DoubleValue::KIND:
        return v->toString() + "d";
    case ArrayValue::KIND:
        return elements(static_cast<const ArrayValue&>(*v).elements, "[", "]a");
    case VArrayValue::KIND:
        return elements(static_cast<const VArrayValue&>(*v).elements, "[", "]va");
    case VectorValue::KIND:
        return elements(static_cast<const VectorValue&>(*v).elements, "[", "]v");
    case TupleValue::KIND:
        return elements(static_cast<const TupleValue&>(*v).elements, "(", ")");
    default:
        return v->toString();
    }
}

} // namespace SorrelTest
