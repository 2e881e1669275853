/*
 * Copies, prints and empties the values that the interpreter computes with. Each scalar kind puts
 * its payload into a new object; the aggregates hand their lists to the ValueLists helpers, which
 * call clone or toString on each present element. An element may itself be an aggregate, so both
 * operations recurse through the nesting.
 */
#include "sorrel/values/Value.h"

#include "foundation/StringUtils.h"

namespace Sorrel
{

namespace ValueLists
{

std::vector<ValueRef> cloneAll(const std::vector<ValueRef>& elements)
{
    std::vector<ValueRef> copies;
    copies.reserve(elements.size());
    // A null reference is copied as null, because calling clone through it would dereference null;
    // positions therefore stay the same.
    for (const ValueRef& e : elements)
        copies.push_back(e.nonNull() ? e->clone() : ValueRef());
    return copies;
}

std::string text(const char* open, const std::vector<ValueRef>& elements, const char* close)
{
    std::string text = open;
    for (size_t i = 0; i < elements.size(); ++i)
    {
        // An ArrayValue holding an IntValue and a missing element prints as "array[Value, null]";
        // an empty one as "array[]".
        text += elements[i].nonNull() ? elements[i]->toString() : "null";
        if (i + 1 < elements.size())
            text += ", ";
    }
    return text + close;
}

void releaseBackwards(std::vector<ValueRef>& elements)
{
    // Popping fixes the order, which the vector's own destructor leaves unspecified.
    while (!elements.empty())
        elements.pop_back();
}

} // namespace ValueLists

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
    // Only the address is copied: both values point at the same memory, and neither frees it.
    return new VoidPtrValue(value);
}
std::string VoidPtrValue::toString() const
{
    return "Value";
}

} // namespace Sorrel
