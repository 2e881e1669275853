#pragma once

#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Sorrel
{

// A value of the interpreter: what constant folding and interpreted calls compute with. The kind
// code is fixed by each class (its KIND) and is what the interpreter tests before it reads a
// value's fields. Kind 6 has no class; kind 8 is the function value of the definitions.
//
// Counts are plain integers: a value and its elements belong to one interpretation or folding
// run on one thread. Aggregates own their elements through counted references.
class Value : public RefCounted
{
public:
    explicit Value(int32_t kind_) : kind(kind_) {}
    ~Value() override {}

    // A new value of the same class and kind, held only by the returned reference. Nothing is
    // shared with this value, at any depth (the function value alone shares its captures).
    virtual RefPtr<Value> clone() const = 0;

    // The integer, bool, string, character and pointer values all print as "Value"; floats and
    // doubles as source literals; aggregates as their elements' texts in brackets.
    virtual std::string toString() const = 0;

    const int32_t kind;
};

typedef RefPtr<Value> ValueRef;

class IntValue final : public Value
{
public:
    static constexpr int32_t KIND = 0;
    IntValue(int64_t value_, bool is_signed_) : Value(KIND), value(value_), is_signed(is_signed_) {}

    ValueRef clone() const override;
    std::string toString() const override;

    int64_t value;
    bool is_signed;
};

class FloatValue final : public Value
{
public:
    static constexpr int32_t KIND = 1;
    explicit FloatValue(float value_) : Value(KIND), value(value_) {}

    ValueRef clone() const override;
    std::string toString() const override;

    float value;
};

class DoubleValue final : public Value
{
public:
    static constexpr int32_t KIND = 2;
    explicit DoubleValue(double value_) : Value(KIND), value(value_) {}

    ValueRef clone() const override;
    std::string toString() const override;

    double value;
};

class BoolValue final : public Value
{
public:
    static constexpr int32_t KIND = 3;
    explicit BoolValue(bool value_) : Value(KIND), value(value_) {}

    ValueRef clone() const override;
    std::string toString() const override;

    bool value;
};

// The bytes of the text, UTF-8 as the source gave it; not checked.
class StringValue final : public Value
{
public:
    static constexpr int32_t KIND = 4;
    explicit StringValue(std::string value_) : Value(KIND), value(std::move(value_)) {}

    ValueRef clone() const override;
    std::string toString() const override;

    std::string value;
};

// The bytes of one character (1 to 4 for UTF-8).
class CharValue final : public Value
{
public:
    static constexpr int32_t KIND = 5;
    explicit CharValue(std::string value_) : Value(KIND), value(std::move(value_)) {}

    ValueRef clone() const override;
    std::string toString() const override;

    std::string value;
};

// A raw host pointer: the value of the opaque type. The language itself never makes one; a host
// that interprets a call with an opaque argument does (the run-time function allocateString takes
// its text this way).
class VoidPtrValue final : public Value
{
public:
    static constexpr int32_t KIND = 13;
    explicit VoidPtrValue(void* value_) : Value(KIND), value(value_) {}

    ValueRef clone() const override;
    std::string toString() const override;

    void* value;
};

// What the aggregates share: cloning their lists element by element and printing them.
namespace ValueLists
{
// Element i of the copy is the clone of element i, made in index order. A missing element (an
// interpreted call that gives no value, such as allocateVArray) stays missing.
std::vector<ValueRef> cloneAll(const std::vector<ValueRef>& elements);
// open, the elements' texts separated by ", ", close.
std::string text(const char* open, const std::vector<ValueRef>& elements, const char* close);
// Aggregates drop their elements last to first.
void releaseBackwards(std::vector<ValueRef>& elements);
} // namespace ValueLists

// One value per field, in field order; prints as "{a, b}".
class StructureValue final : public Value
{
public:
    static constexpr int32_t KIND = 7;
    explicit StructureValue(const std::vector<ValueRef>& fields_) : Value(KIND), fields(fields_) {}
    ~StructureValue() override { ValueLists::releaseBackwards(fields); }

    ValueRef clone() const override { return new StructureValue(ValueLists::cloneAll(fields)); }
    std::string toString() const override { return ValueLists::text("{", fields, "}"); }

    std::vector<ValueRef> fields;
};

// The sequence values: the same list of elements, told apart by kind and printed as
// "array[a, b]", "varray[...]", "vector[...]" and "tuple[...]".
template <class Sequence, int32_t Kind> class SequenceValue : public Value
{
public:
    static constexpr int32_t KIND = Kind;
    explicit SequenceValue(const std::vector<ValueRef>& elements_)
        : Value(KIND), elements(elements_)
    {
    }
    ~SequenceValue() override { ValueLists::releaseBackwards(elements); }

    ValueRef clone() const override { return new Sequence(ValueLists::cloneAll(elements)); }
    std::string toString() const override
    {
        return ValueLists::text(Sequence::open_text, elements, "]");
    }

    std::vector<ValueRef> elements;
};

class ArrayValue final : public SequenceValue<ArrayValue, 9>
{
public:
    static constexpr const char* open_text = "array[";
    explicit ArrayValue(const std::vector<ValueRef>& elements_) : SequenceValue(elements_) {}
};

class VArrayValue final : public SequenceValue<VArrayValue, 10>
{
public:
    static constexpr const char* open_text = "varray[";
    explicit VArrayValue(const std::vector<ValueRef>& elements_) : SequenceValue(elements_) {}
};

class VectorValue final : public SequenceValue<VectorValue, 11>
{
public:
    static constexpr const char* open_text = "vector[";
    explicit VectorValue(const std::vector<ValueRef>& elements_) : SequenceValue(elements_) {}
};

class TupleValue final : public SequenceValue<TupleValue, 12>
{
public:
    static constexpr const char* open_text = "tuple[";
    explicit TupleValue(const std::vector<ValueRef>& elements_) : SequenceValue(elements_) {}
};

} // namespace Sorrel
