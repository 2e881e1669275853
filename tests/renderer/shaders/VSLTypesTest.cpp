// The VSL types as Sorrel types, their interpreter values, and the world each thread's built-ins
// read.
#include "renderer/shaders/VSLTypes.h"

#include "renderer/world/CurrentWorld.h"
#include "renderer/world/World.h"

#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/StructureType.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

// Checks three things the built-ins rest on: the shape and identity of the VSL structure types,
// the values made for the interpreter, and the per-thread current world. The first two tests walk
// tables of cases, check a type code or value kind before each downcast, and use reference counts
// to show that a new object has a single holder. The last test sets worlds on two threads and
// compares what each reads back.
bool orderEqual(const Sorrel::TypeRef& a, const Sorrel::TypeRef& b)
{
    // Two types are the same in this ordering when neither comes before the other.
    return !a->lessThan(*b) && !b->lessThan(*a);
}

bool matches(const Sorrel::TypeRef& a, const Sorrel::TypeRef& b)
{
    // matchTypes needs somewhere to put type bindings; these tests look only at whether the match
    // succeeds.
    std::vector<Sorrel::TypeRef> bindings;
    return a->matchTypes(b, bindings);
}

} // namespace

TEST(VSLTypesTest, StructureTypesHaveOneVectorFieldOfTheirLanes)
{
    struct Case
    {
        // A function rather than a finished type, so that each call in the loop can show whether a
        // new object is made.
        Sorrel::TypeRef (*make)();
        const char* name;
        // The width of the storage, not the number of components: a vec3 takes 4 lanes and a
        // mat3x3 takes 16.
        uint32_t lanes;
    };
    const Case cases[] = {{makeVec2Type, "vec2", 2},
                          {makeVec3Type, "vec3", 4},
                          {makeVec4Type, "vec4", 4},
                          {makeMat2x2Type, "mat2x2", 4},
                          {makeMat3x3Type, "mat3x3", 16}};
    for (const Case& c : cases)
    {
        const Sorrel::TypeRef t = c.make();
        ASSERT_EQ(t->type_code, Sorrel::TypeCode::Structure) << c.name;
        const Sorrel::StructureType& s = static_cast<const Sorrel::StructureType&>(*t);
        EXPECT_EQ(s.name, c.name);
        ASSERT_EQ(s.component_names, std::vector<std::string>{"v"});
        ASSERT_EQ(s.component_types[0]->type_code, Sorrel::TypeCode::Vector);
        const Sorrel::VectorType& v = static_cast<const Sorrel::VectorType&>(*s.component_types[0]);
        EXPECT_EQ(v.num, c.lanes) << c.name;
        EXPECT_EQ(v.elem_type->type_code, Sorrel::TypeCode::Float);
        // The structure is the only holder of its field's type.
        EXPECT_EQ(s.component_types[0]->getRefCount(), 1);
        // A maker that kept its type in a cache would be a second holder and give 2 here.
        EXPECT_EQ(t->getRefCount(), 1);

        // Two made separately are two objects and one type.
        const Sorrel::TypeRef again = c.make();
        EXPECT_NE(t.getPointer(), again.getPointer());
        EXPECT_TRUE(orderEqual(t, again));
        EXPECT_TRUE(matches(t, again));
    }
    const Sorrel::TypeRef a = new Sorrel::OpaqueType();
    const Sorrel::TypeRef b = new Sorrel::OpaqueType();
    EXPECT_TRUE(orderEqual(a, b));
    EXPECT_TRUE(matches(a, b));
    // Both have one field v of 4 floats, so the structure's name is what tells them apart.
    EXPECT_FALSE(orderEqual(makeVec3Type(), makeVec4Type()));
    EXPECT_EQ(makeIntType()->toString(), "int");
    EXPECT_EQ(makeFloatType()->toString(), "float");
    EXPECT_EQ(makeBoolType()->toString(), "bool");
}

TEST(VSLTypesTest, ValuesHoldOneFloatPerLane)
{
    // The -1 sits in lane 15, so a 16-lane value that stopped early would be noticed. A vec3 value
    // takes four of these, so its last lane holds 4 and is not cleared.
    const float lanes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, -1};
    struct Case
    {
        Sorrel::ValueRef value;
        size_t count;
    };
    const Case cases[] = {{makeVec2Value(lanes), 2},
                          {makeVec3Value(lanes), 4},
                          {makeVec4Value(lanes), 4},
                          {makeMat3x3Value(lanes), 16}};
    // By reference, because copying a case would add a holder to its value and break the count of
    // 1.
    for (const Case& c : cases)
    {
        ASSERT_EQ(c.value->kind, Sorrel::StructureValue::KIND);
        EXPECT_EQ(c.value->getRefCount(), 1);
        const Sorrel::StructureValue& s = static_cast<const Sorrel::StructureValue&>(*c.value);
        ASSERT_EQ(s.fields.size(), 1u);
        ASSERT_EQ(s.fields[0]->kind, Sorrel::VectorValue::KIND);
        EXPECT_EQ(s.fields[0]->getRefCount(), 1);
        const Sorrel::VectorValue& v = static_cast<const Sorrel::VectorValue&>(*s.fields[0]);
        ASSERT_EQ(v.elements.size(), c.count);
        for (size_t i = 0; i < c.count; ++i)
        {
            ASSERT_EQ(v.elements[i]->kind, Sorrel::FloatValue::KIND);
            EXPECT_EQ(static_cast<const Sorrel::FloatValue&>(*v.elements[i]).value, lanes[i]);
        }
    }
}

TEST(VSLTypesTest, EachThreadReadsTheWorldOfItsOwnLatestPass)
{
    World a, b;
    setCurrentWorld(&a);
    // Starts as something other than null, so the null expected later must have been read on the
    // new thread.
    const World* seen_on_new_thread = &a;
    const World* seen_after_passes = nullptr;
    std::thread t(
        [&]
        {
            seen_on_new_thread = getCurrentWorld();
            setCurrentWorld(&a);
            setCurrentWorld(&b);
            seen_after_passes = getCurrentWorld();
            setCurrentWorld(nullptr);
        });
    // The join makes the thread's writes to both variables visible here.
    t.join();
    EXPECT_EQ(seen_on_new_thread, nullptr);
    EXPECT_EQ(seen_after_passes, &b);
    // The other thread has set a, b and null since, and this thread's world is unchanged.
    EXPECT_EQ(getCurrentWorld(), &a);
    // The worlds are locals, so the pointer is cleared before they are destroyed.
    setCurrentWorld(nullptr);
}
