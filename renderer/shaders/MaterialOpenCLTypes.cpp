/*
 * Builds the Sorrel type objects that describe the GPU material structures, and derives function
 * definitions from two of them. The constructor works upwards from the scalars to the vector
 * wrappers, then the records, then the two function signatures, each step holding references to
 * objects made before it. FullHitInfo and BasicMaterialData are built without field names;
 * makeKernelStructureDefinitions pairs their components by index with the two name tables. The
 * order of the components and the order of the tables must therefore change together.
 */
#include "renderer/shaders/MaterialOpenCLTypes.h"

#include "renderer/shaders/IdentifierRenamer.h"
#include "sorrel/builtins/Constructor.h"
#include "sorrel/builtins/GetField.h"
#include "sorrel/types/AggregateTypes.h"
#include "sorrel/types/ScalarTypes.h"
#include "sorrel/types/StructureType.h"

#include <string>
#include <vector>

using Sorrel::TypeRef;

namespace
{

// An empty names list is accepted, as for the two records whose field names are in the tables
// below.
TypeRef structure(const std::string& name, const std::vector<TypeRef>& types,
                  const std::vector<std::string>& names)
{
    return new Sorrel::StructureType(name, types, names);
}

// The n entries are references to one type object, not separate types.
std::vector<TypeRef> repeated(const TypeRef& type, size_t n)
{
    return std::vector<TypeRef>(n, type);
}

} // namespace

MaterialOpenCLTypes::MaterialOpenCLTypes()
{
    int_type = new Sorrel::Int(32, true);
    opaque_type = new Sorrel::OpaqueType();
    float_type = new Sorrel::Float();
    bool_type = new Sorrel::Bool();

    // Wraps a float vector in a structure with the single field v, the field that generated code
    // indexes, as in c.v[0]. It reads float_type when called, so that member must be set first.
    auto oneVectorField = [&](const char* name, uint32_t lanes)
    { return structure(name, {new Sorrel::VectorType(float_type, lanes)}, {"v"}); };
    colour3_type = oneVectorField("Colour3", 4);
    vec2_type = oneVectorField("vec2", 2);
    vec3_type = oneVectorField("vec3", 4);
    vec4_type = oneVectorField("vec4", 4);
    mat2x2_type = oneVectorField("mat2x2", 4);
    spectral_vector_type = oneVectorField("SpectralVector", 8);

    // Placeholders until each structure exists.
    hitinfo_type = full_hitinfo_type = eval_bsdf_results_type = evaluate_bsdf_args_type =
        scatter_results_type = scatter_args_type = basic_material_data_type = opaque_type;

    // Replaces the placeholder before the FullHitInfo list is made. That list copies the reference
    // it finds, so building it earlier would leave an opaque type in the hitinfo field.
    hitinfo_type =
        structure("HitInfo", {vec2_type, int_type}, {"sub_elem_coords", "sub_elem_index"});
    // Components 0 to 6, geometric_normal to dp_dbeta in the name table. The eight types added
    // next take indices 7 to 14, which gives the fifteen that the table names.
    std::vector<TypeRef> full = repeated(vec4_type, 7);
    for (const TypeRef& t : {vec2_type, vec2_type, mat2x2_type, hitinfo_type, opaque_type,
                             opaque_type, opaque_type, float_type})
        full.push_back(t);
    full_hitinfo_type = structure("FullHitInfo", full, {});
    eval_bsdf_results_type =
        structure("EvalBSDFResults", {spectral_vector_type, float_type}, {"bsdfs", "p_a_given_b"});
    evaluate_bsdf_args_type =
        structure("EvaluateBSDFArgs", {float_type, bool_type}, {"time", "a_is_in_external_medium"});
    scatter_results_type = structure(
        "ScatterResults", {spectral_vector_type, vec4_type, float_type, int_type, bool_type},
        {"bsdf", "dir", "p_out_given_in", "new_sample_index", "sampled_delta"});
    scatter_args_type = structure("ScatterArgs", {vec4_type, float_type, bool_type},
                                  {"geometric_normal", "time", "entering_medium"});
    // The runs follow the name table: 8 floats at indices 0 to 7, 9 ints at 8 to 16, 6 floats at
    // 17 to 22 and 6 ints at 23 to 28, so 8 + 9 + 6 + 6 = 29. Component 17 is float_8 and
    // component 23 is int_9.
    std::vector<TypeRef> basic = repeated(float_type, 8);
    for (const TypeRef& t : repeated(int_type, 9))
        basic.push_back(t);
    for (const TypeRef& t : repeated(float_type, 6))
        basic.push_back(t);
    for (const TypeRef& t : repeated(int_type, 6))
        basic.push_back(t);
    basic_material_data_type = structure("BasicMaterialData", basic, {});

    // Made last because the signatures copy references to the finished records; a placeholder
    // copied here would not be replaced later.
    evaluate_bsdf_signature = Sorrel::FunctionSignature(
        "evaluateBSDF", {opaque_type, opaque_type, opaque_type, evaluate_bsdf_args_type,
                         full_hitinfo_type, vec4_type, vec4_type, spectral_vector_type});
    scatter_signature = Sorrel::FunctionSignature(
        "scatter", {opaque_type, opaque_type, opaque_type, opaque_type, full_hitinfo_type,
                    spectral_vector_type, vec4_type, bool_type});
}

MaterialOpenCLTypes::~MaterialOpenCLTypes()
{
    // Signatures go first, as they hold references to the types released below.
    scatter_signature = Sorrel::FunctionSignature();
    evaluate_bsdf_signature = Sorrel::FunctionSignature();
    // Listed in the order of declaration, which is what makes the backward loop release records
    // before the types they are built from. A new member belongs at its declared place.
    TypeRef* const members[] = {&int_type,
                                &opaque_type,
                                &float_type,
                                &bool_type,
                                &colour3_type,
                                &vec2_type,
                                &vec3_type,
                                &vec4_type,
                                &mat2x2_type,
                                &spectral_vector_type,
                                &hitinfo_type,
                                &full_hitinfo_type,
                                &eval_bsdf_results_type,
                                &evaluate_bsdf_args_type,
                                &scatter_results_type,
                                &scatter_args_type,
                                &basic_material_data_type};
    // The test compares before it decrements, so with 17 entries the body sees 16 down to 0 and
    // the unsigned index is not used after it wraps.
    for (size_t i = sizeof(members) / sizeof(members[0]); i-- > 0;)
        *members[i] = TypeRef();
}

// Entry i names component i of full_hitinfo_type. The getters are named from this table too, so a
// swapped pair would make a field access read the wrong component.
const char* const full_hitinfo_field_names[15] = {"geometric_normal",
                                                  "shading_normal",
                                                  "pre_bump_shading_normal",
                                                  "pre_bump_Ns_os_unnormed",
                                                  "hitpos",
                                                  "dp_dalpha",
                                                  "dp_dbeta",
                                                  "uv_0",
                                                  "uv_1",
                                                  "duv_dalphabeta_0",
                                                  "hitinfo",
                                                  "texture_descriptors",
                                                  "texture_data",
                                                  "to_ob_T_matrix",
                                                  "external_medium_IOR"};

// The numbers count floats and ints separately, so they do not match the index: entry 8 is int_0
// and entry 17 is float_8.
const char* const basic_material_data_field_names[29] = {
    "float_0", "float_1", "float_2", "float_3",  "float_4",  "float_5",  "float_6",  "float_7",
    "int_0",   "int_1",   "int_2",   "int_3",    "int_4",    "int_5",    "int_6",    "int_7",
    "int_8",   "float_8", "float_9", "float_10", "float_11", "float_12", "float_13", "int_9",
    "int_10",  "int_11",  "int_12",  "int_13",   "int_14"};

namespace
{

// The structure of the record's type under renamed names, with its constructor and, when
// with_getters, its getters.
void appendStructureDefinitions(const TypeRef& record_type, const char* const* field_names,
                                bool with_getters, const IdentifierRenamer& renamer,
                                std::vector<RefPtr<Sorrel::FunctionDefinition>>& out)
{
    using namespace Sorrel;
    // The cast is unchecked: the record must be a StructureType, and field_names must have at
    // least as many entries as it has components.
    const StructureType& record = static_cast<const StructureType&>(*record_type);
    std::vector<TypeRef> types;
    std::vector<std::string> names;
    for (size_t i = 0; i < record.component_types.size(); ++i)
    {
        // Structures held in fields are renamed as well, so that the parameter and return types
        // match the names used in renamed code.
        types.push_back(renameStructureTypes(renamer, record.component_types[i]));
        names.push_back(renamer.rename(field_names[i]));
    }
    // The record keeps its own name; only its field names and the types inside it go through the
    // renamer.
    const RefPtr<StructureType> named = new StructureType(record.name, types, names);
    std::vector<FunctionParameter> fields;
    for (size_t i = 0; i < types.size(); ++i)
        fields.push_back(FunctionParameter{types[i], names[i]});
    // The constructor function is named after the structure and takes one argument for each field,
    // in field order.
    out.push_back(new FunctionDefinition(SourceLocation(), -1, named->name, fields, nullptr, named,
                                         new Constructor(named)));
    // One function per field, named like the field, taking the structure and returning component
    // i. Their names come from the renamed list, since field access in renamed code looks for that
    // name.
    if (with_getters)
        for (size_t i = 0; i < types.size(); ++i)
            out.push_back(new FunctionDefinition(SourceLocation(), -1, names[i],
                                                 {FunctionParameter{named, "s"}}, nullptr, types[i],
                                                 new GetField(named, uint32_t(i))));
}

} // namespace

std::vector<RefPtr<Sorrel::FunctionDefinition>>
makeKernelStructureDefinitions(const MaterialOpenCLTypes& types, const IdentifierRenamer& renamer)
{
    std::vector<RefPtr<Sorrel::FunctionDefinition>> out;
    // Gives 16 definitions, a constructor and fifteen getters. The next call adds one constructor,
    // so the result has 17.
    appendStructureDefinitions(types.full_hitinfo_type, full_hitinfo_field_names, true, renamer,
                               out);
    appendStructureDefinitions(types.basic_material_data_type, basic_material_data_field_names,
                               false, renamer, out);
    return out;
}
