#pragma once

#include "sorrel/nodes/FunctionDefinition.h"
#include "sorrel/types/FunctionSignature.h"
#include "sorrel/types/Type.h"

#include <vector>

class IdentifierRenamer;

// The Sorrel types of the GPU material environment and the signatures of the two functions every
// material provides on the GPU. Generated code and the rewriters refer to these structures by
// name (their names are reserved from renaming); a structure is compared by name alone, so each
// object stands for its structure wherever types are matched.
//
// Built once, in order, with later members referring to earlier ones (the vec2 of HitInfo is
// vec2_type, the HitInfo of FullHitInfo is hitinfo_type). The type objects use the language's
// plain reference counts: a record and its types stay on the thread that built them.
class MaterialOpenCLTypes
{
public:
    MaterialOpenCLTypes();
    // Releases the scatter signature, the evaluateBSDF signature, then the types, last first.
    ~MaterialOpenCLTypes();
    MaterialOpenCLTypes(const MaterialOpenCLTypes&) = delete;
    MaterialOpenCLTypes& operator=(const MaterialOpenCLTypes&) = delete;

    Sorrel::TypeRef int_type;    // 32 bits, signed
    Sorrel::TypeRef opaque_type; // host handles, the env argument
    Sorrel::TypeRef float_type;
    Sorrel::TypeRef bool_type;
    Sorrel::TypeRef colour3_type;         // Colour3 { vector<float, 4> v }
    Sorrel::TypeRef vec2_type;            // vec2 { vector<float, 2> v }
    Sorrel::TypeRef vec3_type;            // vec3 { vector<float, 4> v }: four lanes
    Sorrel::TypeRef vec4_type;            // vec4 { vector<float, 4> v }
    Sorrel::TypeRef mat2x2_type;          // mat2x2 { vector<float, 4> v }
    Sorrel::TypeRef spectral_vector_type; // SpectralVector { vector<float, 8> v }
    Sorrel::TypeRef hitinfo_type;         // HitInfo { vec2 sub_elem_coords, int sub_elem_index }
    // FullHitInfo: fifteen unnamed fields: seven vec4, two vec2, mat2x2, HitInfo, three opaque,
    // float. Its field names and OpenCL C definition are the kernel support code's.
    Sorrel::TypeRef full_hitinfo_type;
    Sorrel::TypeRef
        eval_bsdf_results_type; // EvalBSDFResults { SpectralVector bsdfs, float p_a_given_b }
    Sorrel::TypeRef
        evaluate_bsdf_args_type; // EvaluateBSDFArgs { float time, bool a_is_in_external_medium }
    // ScatterResults { SpectralVector bsdf, vec4 dir, float p_out_given_in, int new_sample_index,
    // bool sampled_delta }
    Sorrel::TypeRef scatter_results_type;
    // ScatterArgs { vec4 geometric_normal, float time, bool entering_medium }
    Sorrel::TypeRef scatter_args_type;
    // BasicMaterialData: twenty-nine unnamed fields: eight float, nine int, six float, six int.
    Sorrel::TypeRef basic_material_data_type;

    // evaluateBSDF(opaque, opaque, opaque, EvaluateBSDFArgs, FullHitInfo, vec4, vec4,
    // SpectralVector)
    Sorrel::FunctionSignature evaluate_bsdf_signature;
    // scatter(opaque, opaque, opaque, opaque, FullHitInfo, SpectralVector, vec4, bool)
    Sorrel::FunctionSignature scatter_signature;
};

// The field names of FullHitInfo and BasicMaterialData in the kernel support code's OpenCL C
// definitions ("sorrel_opencl_support_code_declarations.cl"), which name them by their hashed
// forms.
extern const char* const full_hitinfo_field_names[15];
extern const char* const basic_material_data_field_names[29];

// What a machine compiling GPU material code is given (its prebuilt definitions) so that its
// code knows FullHitInfo and BasicMaterialData, which the kernel support code defines in
// OpenCL C and the machine therefore does not: the constructors of the two structures and the
// field getters of FullHitInfo, with the field names and the names of the structures they hold
// as the renamer renames them (field access in renamed code calls the renamed getter).
std::vector<RefPtr<Sorrel::FunctionDefinition>>
makeKernelStructureDefinitions(const MaterialOpenCLTypes& types, const IdentifierRenamer& renamer);
