/*
 * Checks the kind codes, printed texts, deep cloning and release order of the value classes. The
 * helpers walk trees of values: elementsOf finds the children of an aggregate, sameValue uses it
 * to compare two trees, and collect uses it to gather the addresses in one tree, so that a source
 * and its clone can be shown to have no value in common. Probe logs its own destruction, which
 * makes the release order visible. Ownership is followed through the reference counts that the
 * values carry themselves.
 */
#include "sorrel/values/Value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

using namespace Sorrel;

namespace
{

ValueRef f(float x)
{
    return new FloatValue(x);
}

// Fixes the element type, so a braced list may mix pointers to different classes with existing and
// null references; each entry becomes a ValueRef.
std::vector<ValueRef> list(std::initializer_list<ValueRef> values)
{
    return values;
}

// The element lists of the aggregates, whatever their class; null for scalars.
const std::vector<ValueRef>* elementsOf(const Value& v)
{
    // The casts rely on kind alone, so kind must match the real class. The pointer returned leads
    // into v and is valid only as long as v lives. Probe's kind, 100, takes the default branch and
    // counts as a scalar.
    switch (v.kind)
    {
    case StructureValue::KIND:
        return &static_cast<const StructureValue&>(v).fields;
    case ArrayValue::KIND:
        return &static_cast<const ArrayValue&>(v).elements;
    case VArrayValue::KIND:
        return &static_cast<const VArrayValue&>(v).elements;
    case VectorValue::KIND:
        return &static_cast<const VectorValue&>(v).elements;
    case TupleValue::KIND:
        return &static_cast<const TupleValue&>(v).elements;
    default:
        return nullptr;
    }
}

// Same class, same fields, same elements at every depth.
bool sameValue(const Value& a, const Value& b)
{
    // The typeid test also tells apart two classes that carry the same kind, before the casts
    // below depend on it.
    if (a.kind != b.kind || typeid(a) != typeid(b))
        return false;
    // Scalars return from inside the switch; aggregates match no case and go on to the element
    // comparison. A kind unknown both here and to elementsOf, such as Probe's, must not be passed
    // in, because the null list would be dereferenced.
    switch (a.kind)
    {
    case IntValue::KIND:
    {
        const auto& x = static_cast<const IntValue&>(a);
        const auto& y = static_cast<const IntValue&>(b);
        return x.value == y.value && x.is_signed == y.is_signed;
    }
    case FloatValue::KIND:
        // Bits are compared, not numbers: 0.0 and -0.0 count as different, and a NaN equals its
        // exact copy, which == would deny.
        return std::memcmp(&static_cast<const FloatValue&>(a).value,
                           &static_cast<const FloatValue&>(b).value, sizeof(float)) == 0;
    case DoubleValue::KIND:
        return std::memcmp(&static_cast<const DoubleValue&>(a).value,
                           &static_cast<const DoubleValue&>(b).value, sizeof(double)) == 0;
    case BoolValue::KIND:
        return static_cast<const BoolValue&>(a).value == static_cast<const BoolValue&>(b).value;
    case StringValue::KIND:
        return static_cast<const StringValue&>(a).value == static_cast<const StringValue&>(b).value;
    case CharValue::KIND:
        return static_cast<const CharValue&>(a).value == static_cast<const CharValue&>(b).value;
    case VoidPtrValue::KIND:
        return static_cast<const VoidPtrValue&>(a).value ==
               static_cast<const VoidPtrValue&>(b).value;
    }
    const std::vector<ValueRef>& ea = *elementsOf(a);
    const std::vector<ValueRef>& eb = *elementsOf(b);
    // Equal sizes are established first, so that indexing eb with i below stays in range.
    if (ea.size() != eb.size())
        return false;
    // Holes must sit at the same positions: null against null is equal, null against a value is
    // not. The nonNull test keeps the recursion from dereferencing a null element.
    for (size_t i = 0; i < ea.size(); ++i)
        if (ea[i].isNull() != eb[i].isNull() || (ea[i].nonNull() && !sameValue(*ea[i], *eb[i])))
            return false;
    return true;
}

// Values are identified by address, so an element reached by several paths is stored once. Null
// elements are skipped. The recursion has no check for cycles and expects a tree or a graph
// without them.
void collect(const Value& v, std::set<const Value*>& out)
{
    out.insert(&v);
    if (const std::vector<ValueRef>* elements = elementsOf(v))
        for (const ValueRef& e : *elements)
            if (e.nonNull())
                collect(*e, out);
}

// A value that notes its destruction, to watch what aggregates release and in which order.
class Probe final : public Value
{
public:
    // The log is held by reference, so it must outlive each probe, clones included; a clone logs
    // the same id again.
    Probe(int id_, std::vector<int>& log_) : Value(100), id(id_), log(log_) {}
    ~Probe() override { log.push_back(id); }
    ValueRef clone() const override { return new Probe(id, log); }
    std::string toString() const override { return "probe"; }

    const int id;
    std::vector<int>& log;
};

} // namespace

TEST(ValueTest, KindsAreFixedPerClass)
{
    // The expected codes are written as numbers, so renumbering a KIND constant fails here, while
    // a comparison with the constant itself would still pass.
    const struct
    {
        ValueRef value;
        int32_t kind;
    } cases[] = {
        {new IntValue(1, true), 0},  {new FloatValue(1.f), 1},  {new DoubleValue(1.0), 2},
        {new BoolValue(true), 3},    {new StringValue("s"), 4}, {new CharValue("c"), 5},
        {new StructureValue({}), 7}, {new ArrayValue({}), 9},   {new VArrayValue({}), 10},
        {new VectorValue({}), 11},   {new TupleValue({}), 12},  {new VoidPtrValue(nullptr), 13},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.value->kind, c.kind) << c.value->toString();
        EXPECT_EQ(c.value->clone()->kind, c.kind);
    }
}

TEST(ValueTest, Texts)
{
    int dummy = 0;
    const struct
    {
        ValueRef value;
        std::string text;
    } cases[] = {
        // The integer, bool, string, character and pointer values print alike, not their content.
        {new IntValue(42, true), "Value"},
        {new IntValue(-7, false), "Value"},
        {new BoolValue(true), "Value"},
        {new StringValue("hello"), "Value"},
        {new CharValue("x"), "Value"},
        {new VoidPtrValue(&dummy), "Value"},
        // Floats and doubles as source literals.
        {f(1.5f), "1.5f"},
        {f(1.f), "1.f"},
        {f(-0.25f), "-0.25f"},
        {new DoubleValue(2.5), "2.5"},
        {new DoubleValue(3.0), "3."},
        {new DoubleValue(0.1), "0.1"},
        // Aggregates, nested, empty and with one element.
        {new StructureValue(list({f(1.f), new ArrayValue(list({f(2.f), f(3.5f)}))})),
         "{1.f, array[2.f, 3.5f]}"},
        {new StructureValue({}), "{}"},
        {new VArrayValue({}), "varray[]"},
        {new ArrayValue({}), "array[]"},
        {new VectorValue(list({f(4.f)})), "vector[4.f]"},
        {new TupleValue(list({new IntValue(1, true), new DoubleValue(0.5)})), "tuple[Value, 0.5]"},
        {new VArrayValue(list({new StructureValue({}), new TupleValue({})})),
         "varray[{}, tuple[]]"},
        // An interpreted call that gave no value leaves a hole.
        {new ArrayValue(list({f(1.f), ValueRef()})), "array[1.f, null]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value->toString(), c.text);
}

TEST(ValueTest, CloneOfAnArrayOfStructuresOutlivesTheSource)
{
    ValueRef source = new ArrayValue(list({
        new StructureValue(list({f(1.f), new StringValue("a")})),
        new StructureValue(list({f(2.f), new StringValue("b")})),
        new StructureValue(list({f(3.f), new StringValue("c")})),
    }));
    const ValueRef copy = source->clone();
    // This drops the only reference to the source, so whatever is read below has to be kept alive
    // by the copy.
    source.setNull();

    // A count of 1 means that clone left no extra reference behind, which would keep the copy from
    // ever being freed.
    EXPECT_EQ(copy->getRefCount(), 1);
    const auto& elements = static_cast<const ArrayValue&>(*copy).elements;
    ASSERT_EQ(elements.size(), 3u);
    for (const ValueRef& e : elements)
    {
        EXPECT_EQ(e->getRefCount(), 1);
        EXPECT_EQ(e->kind, StructureValue::KIND);
        for (const ValueRef& field : static_cast<const StructureValue&>(*e).fields)
            EXPECT_EQ(field->getRefCount(), 1);
    }
    EXPECT_EQ(copy->toString(), "array[{1.f, Value}, {2.f, Value}, {3.f, Value}]");
}

// Every class at several depths, with shared elements in the source: the copy is equal and holds
// no value of the source anywhere.
TEST(ValueTest, CloneIsDeepAtEveryDepth)
{
    // Four paths lead from source to this string: two through leaf_tuple, which the varray holds
    // twice, one directly from the varray, and one through the nested structures. A deep clone
    // therefore has four separate strings in its place.
    const ValueRef shared = new StringValue("shared");
    const ValueRef leaf_tuple = new TupleValue(list({
        new IntValue(-5, true),
        new IntValue(5, false),
        new BoolValue(true),
        new CharValue("\xE2\x82\xAC"),
        new DoubleValue(-0.0),
        new VoidPtrValue(nullptr),
        shared,
    }));
    const ValueRef source = new StructureValue(list({
        new ArrayValue(list({
            new VectorValue(list({f(1.f), f(2.f)})),
            new VectorValue(list({f(3.f), f(4.f)})),
        })),
        new VArrayValue(list({leaf_tuple, leaf_tuple, shared})),
        new StructureValue(list({new StructureValue(list({new StructureValue(list({shared}))}))})),
        ValueRef(),
    }));

    const ValueRef copy = source->clone();
    EXPECT_TRUE(sameValue(*source, *copy));
    EXPECT_EQ(copy->toString(), source->toString());

    // The source has 20 distinct values. The copy should have 30: a second tuple with its seven
    // elements adds 8, and the two other uses of the shared string add 2.
    std::set<const Value*> in_source, in_copy;
    collect(*source, in_source);
    collect(*copy, in_copy);
    // Both trees are still alive here, so an address found in both can only mean a shared value,
    // not memory used again.
    for (const Value* v : in_copy)
        EXPECT_EQ(in_source.count(v), 0u) << v->toString();
    // Each reference of the source became a value of its own: shared elements are not shared
    // in the copy either.
    const auto& copied_varray =
        static_cast<const VArrayValue&>(*static_cast<const StructureValue&>(*copy).fields[1]);
    EXPECT_NE(copied_varray.elements[0], copied_varray.elements[1]);
    // Each value is held by its parent alone, and the root by copy.
    for (const Value* v : in_copy)
        EXPECT_EQ(v->getRefCount(), 1) << v->toString();

    // Changing the copy leaves the source alone.
    static_cast<StringValue&>(*static_cast<const VArrayValue&>(copied_varray).elements[2]).value =
        "changed";
    // Element 2 of the source varray is shared itself, so a clone that had kept the reference
    // would show the changed text here.
    EXPECT_EQ(static_cast<const StringValue&>(*shared).value, "shared");
}

TEST(ValueTest, ScalarClonesCopyTheirFields)
{
    int target = 0;
    // The string is built with an explicit length of 3, since without it the constructor would
    // stop at the zero byte and keep only "a".
    const ValueRef values[] = {
        new IntValue(INT64_MIN, true),
        new IntValue(-1, false),
        new FloatValue(-1.25e-30f),
        new DoubleValue(1e300),
        new BoolValue(false),
        new StringValue(std::string("a\0b", 3)),
        new CharValue("\xF0\x9F\x98\x80"),
        new VoidPtrValue(&target),
    };
    for (const ValueRef& v : values)
    {
        const ValueRef copy = v->clone();
        EXPECT_NE(copy.getPointer(), v.getPointer());
        // The kind is printed on failure because toString gives the same text for several of these
        // classes.
        EXPECT_TRUE(sameValue(*v, *copy)) << v->kind;
        EXPECT_EQ(v->getRefCount(), 1);
        EXPECT_EQ(copy->getRefCount(), 1);
    }
}

// Each aggregate drops its references last to first, and only its own: an element held elsewhere
// too survives with one count less.
TEST(ValueTest, AggregatesReleaseTheirElementsBackwards)
{
    typedef std::function<ValueRef(const std::vector<ValueRef>&)> Maker;
    const Maker makers[] = {
        [](const std::vector<ValueRef>& e) { return ValueRef(new StructureValue(e)); },
        [](const std::vector<ValueRef>& e) { return ValueRef(new ArrayValue(e)); },
        [](const std::vector<ValueRef>& e) { return ValueRef(new VArrayValue(e)); },
        [](const std::vector<ValueRef>& e) { return ValueRef(new VectorValue(e)); },
        [](const std::vector<ValueRef>& e) { return ValueRef(new TupleValue(e)); },
    };
    for (const Maker& make : makers)
    {
        // Declared before the references, the log is destroyed after them; kept still writes its
        // 99 when the iteration ends.
        std::vector<int> log;
        const ValueRef kept = new Probe(99, log);
        ValueRef aggregate =
            make(list({new Probe(0, log), new Probe(1, log), kept, new Probe(3, log)}));
        // The temporary list is gone by now, which leaves two holders: kept itself and the
        // aggregate.
        EXPECT_EQ(kept->getRefCount(), 2);
        // Saved for the failure messages, since aggregate is null after the release.
        const int32_t kind = aggregate->kind;
        aggregate.setNull();
        // Going backwards, index 3 is destroyed first, index 2 is kept and only loses a count,
        // then 1 and 0 follow. An entry of 99 would mean that the aggregate had released a
        // reference it did not own.
        EXPECT_EQ(log, (std::vector<int>{3, 1, 0})) << kind;
        EXPECT_EQ(kept->getRefCount(), 1) << kind;
    }
}
