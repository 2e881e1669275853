#pragma once

#include "sorrel/values/Value.h"

namespace Sorrel
{

class FunctionDefinition;

// The interpreter's value of a function (closure) type: the definition to invoke and the values
// of the variables it captured, one per entry of its captured_variables, in that order. The
// definition is not owned: definitions live as long as the compiled program.
class FunctionValue final : public Value
{
public:
    static constexpr int32_t KIND = 8;
    FunctionValue(FunctionDefinition* definition_, const RefPtr<StructureValue>& captured_values_)
        : Value(KIND), definition(definition_), captured_values(captured_values_)
    {
    }

    // The same definition and the same captured values: the captures are shared, not copied.
    ValueRef clone() const override { return new FunctionValue(definition, captured_values); }
    std::string toString() const override { return "Function"; }

    FunctionDefinition* definition;
    RefPtr<StructureValue> captured_values;
};

} // namespace Sorrel
