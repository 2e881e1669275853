#include "sorrel/values/Value.h"

#include "foundation/StringUtils.h"

namespace Sorrel
{

namespace
{

// Element i of the copy is the clone of element i, made in index order. A missing element (an
// interpreted call that gives no value, such as allocateVArray) stays missing.
std::vector<ValueRef> cloneAll(const std::vector<ValueRef>& elements)
{
    std::vector<ValueRef> copies;
    copies.reserve(elements.size());
    for (const ValueRef& e : elements)
        copies.push_back(e.nonNull() ? e->clone() : ValueRef());
    return copies;
}

std::string listText(const char* open, const std::vector<ValueRef>& elements, const char* close)
{
    std::string text = open;
    for (size_t i = 0; i < elements.size(); ++i)
    {
        text += elements[i].nonNull() ? elements[i]->toString() : "null";
        if (i + 1 < elements.size())
            text += ", ";
    }
    return text + close;
}

// Aggregates drop their elements last to first.
void releaseBackwards(std::vector<ValueRef>& elements)
{
    while (!elements.empty())
        elements.pop_back();
}

} // namespace

ValueRef IntValue::clone() const
{
    return new IntValue(value, is_signed);
}
std::string IntValue::toString() const
{
    return "Value";
}

ValueRef FloatValue::clone() const
{
    return new FloatValue(value);
}
std::string FloatValue::toString() const
{
    return StringUtils::floatLiteralString(value);
}

ValueRef DoubleValue::clone() const
{
    return new DoubleValue(value);
}
std::string DoubleValue::toString() const
{
    return StringUtils::doubleLiteralString(value);
}

ValueRef BoolValue::clone() const
{
    return new BoolValue(value);
}
std::string BoolValue::toString() const
{
    return "Value";
}

ValueRef StringValue::clone() const
{
    return new StringValue(value);
}
std::string StringValue::toString() const
{
    return "Value";
}

ValueRef CharValue::clone() const
{
    return new CharValue(value);
}
std::string CharValue::toString() const
{
    return "Value";
}

ValueRef VoidPtrValue::clone() const
{
    return new VoidPtrValue(value);
}
std::string VoidPtrValue::toString() const
{
    return "Value";
}

StructureValue::~StructureValue()
{
    releaseBackwards(fields);
}
ValueRef StructureValue::clone() const
{
    return new StructureValue(cloneAll(fields));
}
std::string StructureValue::toString() const
{
    return listText("{", fields, "}");
}

ArrayValue::~ArrayValue()
{
    releaseBackwards(elements);
}
ValueRef ArrayValue::clone() const
{
    return new ArrayValue(cloneAll(elements));
}
std::string ArrayValue::toString() const
{
    return listText("array[", elements, "]");
}

VArrayValue::~VArrayValue()
{
    releaseBackwards(elements);
}
ValueRef VArrayValue::clone() const
{
    return new VArrayValue(cloneAll(elements));
}
std::string VArrayValue::toString() const
{
    return listText("varray[", elements, "]");
}

VectorValue::~VectorValue()
{
    releaseBackwards(elements);
}
ValueRef VectorValue::clone() const
{
    return new VectorValue(cloneAll(elements));
}
std::string VectorValue::toString() const
{
    return listText("vector[", elements, "]");
}

TupleValue::~TupleValue()
{
    releaseBackwards(elements);
}
ValueRef TupleValue::clone() const
{
    return new TupleValue(cloneAll(elements));
}
std::string TupleValue::toString() const
{
    return listText("tuple[", elements, "]");
}

} // namespace Sorrel
