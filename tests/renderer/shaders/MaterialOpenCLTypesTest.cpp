/*
 * Builds a MaterialOpenCLTypes record and holds its types against lists written out here. The
 * first two tests check the field order of the structures and the parameter order of the two
 * function signatures, mostly by comparing pointers, so a separate type object of equal shape
 * would not pass. The last test destroys a record while keeping its types alive and compares
 * reference counts from before and after. Two small helpers do the downcasts from the generic type
 * handle that the field checks rely on.
 */
#include "renderer/shaders/MaterialOpenCLTypes.h"

#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/StructureType.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace TypeCode = Sorrel::TypeCode;
using Sorrel::TypeRef;

namespace
{

// The static_cast checks nothing at run time, so t must really be a structure; EXPECT_EQ reports a
// mismatch but does not leave the function. The result refers to the object t holds and lives no
// longer than that object.
const Sorrel::StructureType& asStructure(const TypeRef& t)
{
    EXPECT_EQ(TypeCode::Structure, t->type_code);
    return static_cast<const Sorrel::StructureType&>(*t);
}

// The lane count of a one-field vector structure.
uint32_t lanes(const TypeRef& t)
{
    const Sorrel::StructureType& s = asStructure(t);
    EXPECT_EQ(1u, s.component_types.size());
    EXPECT_EQ(std::vector<std::string>{"v"}, s.component_names);
    const TypeRef& v = s.component_types[0];
    EXPECT_EQ(TypeCode::Vector, v->type_code);
    return static_cast<const Sorrel::VectorType&>(*v).num;
}

TEST(MaterialOpenCLTypesTest, StructuresHaveTheirFieldsInOrder)
{
    const MaterialOpenCLTypes types;
    // The lane count does not always follow the name: colour3 and vec3 are expected to take four
    // lanes, and mat2x2 keeps its four scalars in a single four-lane vector.
    EXPECT_EQ(4u, lanes(types.colour3_type));
    EXPECT_EQ(2u, lanes(types.vec2_type));
    EXPECT_EQ(4u, lanes(types.vec3_type));
    EXPECT_EQ(4u, lanes(types.vec4_type));
    EXPECT_EQ(4u, lanes(types.mat2x2_type));
    EXPECT_EQ(8u, lanes(types.spectral_vector_type));
    EXPECT_EQ("vec3", asStructure(types.vec3_type).name);
    EXPECT_EQ("SpectralVector", asStructure(types.spectral_vector_type).name);

    const Sorrel::StructureType& hit = asStructure(types.hitinfo_type);
    // ASSERT stops the test here on a wrong count, because the lines below index the fields and
    // would otherwise read past the end.
    ASSERT_EQ(2u, hit.component_types.size());
    // Comparing pointers shows that the field shares the record's own vec2 type, which equal lane
    // counts alone would not prove.
    EXPECT_EQ(types.vec2_type.getPointer(), hit.component_types[0].getPointer());
    EXPECT_EQ(types.int_type.getPointer(), hit.component_types[1].getPointer());
    EXPECT_EQ((std::vector<std::string>{"sub_elem_coords", "sub_elem_index"}), hit.component_names);

    const Sorrel::StructureType& full = asStructure(types.full_hitinfo_type);
    ASSERT_EQ(15u, full.component_types.size());
    // The fields of this structure carry no names, so their position is all that identifies them
    // and a change of order has to be made in this list too.
    EXPECT_TRUE(full.component_names.empty());
    // The order is seven vec4, two vec2, the mat2x2, the hit info, three opaque and one float: 7 +
    // 2 + 1 + 1 + 3 + 1 = 15.
    const TypeRef expected_full[15] = {types.vec4_type,   types.vec4_type,    types.vec4_type,
                                       types.vec4_type,   types.vec4_type,    types.vec4_type,
                                       types.vec4_type,   types.vec2_type,    types.vec2_type,
                                       types.mat2x2_type, types.hitinfo_type, types.opaque_type,
                                       types.opaque_type, types.opaque_type,  types.float_type};
    for (size_t i = 0; i < 15; ++i)
        EXPECT_EQ(expected_full[i].getPointer(), full.component_types[i].getPointer()) << i;
    // The HitInfo field is the record's own HitInfo, not the placeholder.
    EXPECT_EQ(TypeCode::Structure, full.component_types[10]->type_code);

    const Sorrel::StructureType& basic = asStructure(types.basic_material_data_type);
    ASSERT_EQ(29u, basic.component_types.size());
    EXPECT_TRUE(basic.component_names.empty());
    for (size_t i = 0; i < 29; ++i)
    {
        // The 29 unnamed fields fall into four runs: 0 to 7 float, 8 to 16 int, 17 to 22 float and
        // 23 to 28 int, that is 8 + 9 + 6 + 6. Index 16 is thus the last int of its run and 17 is
        // a float again.
        const bool is_float = i < 8 || (i >= 17 && i < 23);
        EXPECT_EQ((is_float ? types.float_type : types.int_type).getPointer(),
                  basic.component_types[i].getPointer())
            << i;
    }

    const Sorrel::StructureType& results = asStructure(types.scatter_results_type);
    EXPECT_EQ((std::vector<std::string>{"bsdf", "dir", "p_out_given_in", "new_sample_index",
                                        "sampled_delta"}),
              results.component_names);
    EXPECT_EQ(types.spectral_vector_type.getPointer(), results.component_types[0].getPointer());
    EXPECT_EQ((std::vector<std::string>{"bsdfs", "p_a_given_b"}),
              asStructure(types.eval_bsdf_results_type).component_names);
    EXPECT_EQ((std::vector<std::string>{"time", "a_is_in_external_medium"}),
              asStructure(types.evaluate_bsdf_args_type).component_names);
    EXPECT_EQ((std::vector<std::string>{"geometric_normal", "time", "entering_medium"}),
              asStructure(types.scatter_args_type).component_names);
}

TEST(MaterialOpenCLTypesTest, SignaturesHaveEightArgumentsWithLeadingOpaques)
{
    const MaterialOpenCLTypes t;
    EXPECT_EQ("evaluateBSDF", t.evaluate_bsdf_signature.name);
    EXPECT_EQ("scatter", t.scatter_signature.name);
    // The two lists differ early on: the fourth parameter is the argument structure for
    // evaluateBSDF but a further opaque for scatter, so scatter_args_type does not appear in the
    // scatter signature.
    const std::vector<TypeRef> eval = {
        t.opaque_type,       t.opaque_type, t.opaque_type, t.evaluate_bsdf_args_type,
        t.full_hitinfo_type, t.vec4_type,   t.vec4_type,   t.spectral_vector_type};
    const std::vector<TypeRef> scatter = {
        t.opaque_type,       t.opaque_type,          t.opaque_type, t.opaque_type,
        t.full_hitinfo_type, t.spectral_vector_type, t.vec4_type,   t.bool_type};
    // Both sizes are settled before the loop, which indexes the two parameter lists up to 7.
    ASSERT_EQ(8u, t.evaluate_bsdf_signature.param_types.size());
    ASSERT_EQ(8u, t.scatter_signature.param_types.size());
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(eval[i].getPointer(), t.evaluate_bsdf_signature.param_types[i].getPointer()) << i;
        EXPECT_EQ(scatter[i].getPointer(), t.scatter_signature.param_types[i].getPointer()) << i;
    }
    EXPECT_EQ("evaluateBSDF(opaque, opaque, opaque, EvaluateBSDFArgs, FullHitInfo, vec4, vec4, "
              "SpectralVector)",
              t.evaluate_bsdf_signature.toString());
}

// Destroying a record releases the references it took and no others: each type loses its
// member reference and its uses in the two signatures; references held by other structures
// (kept alive here) stay.
TEST(MaterialOpenCLTypesTest, DestructionReleasesExactlyTheReferencesTaken)
{
    // Held by pointer so that the record can be destroyed halfway through the test, with its types
    // still there to be examined.
    auto types = std::make_unique<MaterialOpenCLTypes>();
    // Each entry adds one reference of its own, which keeps the type alive and its count readable
    // once the record is gone.
    std::vector<TypeRef> held;
    for (const TypeRef* t :
         {&types->int_type, &types->opaque_type, &types->float_type, &types->bool_type,
          &types->colour3_type, &types->vec2_type, &types->vec3_type, &types->vec4_type,
          &types->mat2x2_type, &types->spectral_vector_type, &types->hitinfo_type,
          &types->full_hitinfo_type, &types->eval_bsdf_results_type,
          &types->evaluate_bsdf_args_type, &types->scatter_results_type, &types->scatter_args_type,
          &types->basic_material_data_type})
        held.push_back(*t);
    // Counts how often each type object occurs among the parameters of both signatures, keyed by
    // address because the handles themselves are separate copies.
    std::map<const Sorrel::Type*, int32_t> in_signatures;
    for (const Sorrel::FunctionSignature* sig :
         {&types->evaluate_bsdf_signature, &types->scatter_signature})
        for (const TypeRef& p : sig->param_types)
            ++in_signatures[p.getPointer()];
    // Three opaque parameters in evaluateBSDF and four in scatter.
    EXPECT_EQ(7, in_signatures[types->opaque_type.getPointer()]);
    // The counts are taken after held is filled, so its references are in both the earlier and the
    // later figures and cancel out.
    std::vector<int32_t> before;
    for (const TypeRef& t : held)
        before.push_back(t->getRefCount());
    types.reset();
    // Expected is the old count less one for the member and less the signature uses. The opaque
    // type loses 1 + 7 = 8, and vec4, used twice in one signature and once in the other, loses 1 +
    // 3 = 4. A type in neither signature gets zero from the map's operator[] and loses just one.
    for (size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(before[i] - 1 - in_signatures[held[i].getPointer()], held[i]->getRefCount()) << i;
    // The one-field structures hold a vector type each; the leaves are held by them only.
    EXPECT_EQ(1, held[4]->getRefCount()); // Colour3: nothing else refers to it
}

} // namespace
