// Declarations of the GPU material environment, placed between the structure definitions that
// the Sorrel machine writes for the material code (vec2, vec3, vec4, mat2x2, mat3x3, HitInfo,
// SpectralVector, Colour3 and the tuple of three vec4) and the material code itself.
//
// A name written "$name" stands for its hashed form: the resource tool replaces it by
// hashedName(name), the form in which generated code and the host refer to it. The support
// functions are written with the hashed form of their whole mangled Sorrel name; the program
// assembly turns it into the hashed function name followed by the argument-type suffix, the form
// in which the machine's OpenCL C calls them. Their bodies are in the support code.

// The hit record of the material functions; fields in the order of the Sorrel type FullHitInfo.
typedef struct FullHitInfo
{
	vec4 $geometric_normal;
	vec4 $shading_normal;
	vec4 $pre_bump_shading_normal;
	vec4 $pre_bump_Ns_os_unnormed;
	vec4 $hitpos;
	vec4 $dp_dalpha;
	vec4 $dp_dbeta;
	vec2 $uv_0;
	vec2 $uv_1;
	mat2x2 $duv_dalphabeta_0;
	$HitInfo $hitinfo;
	__global const void* $texture_descriptors;
	__global const void* $texture_data;
	__global const void* $to_ob_T_matrix;
	float $external_medium_IOR;
} FullHitInfo;

// The constructor of FullHitInfo that generated code calls (a displacement shader's derivative
// moves the hit's coordinates), under the machine's mangled name, which holds the hashed name of
// HitInfo.
#define FULL_HIT_INFO_CONSTRUCTOR(hitinfo_type) \
	FullHitInfo_vec4__vec4__vec4__vec4__vec4__vec4__vec4__vec2__vec2__mat2x2__##hitinfo_type##__opaque__opaque__opaque__float_
inline FullHitInfo FULL_HIT_INFO_CONSTRUCTOR($HitInfo)(const vec4* const geometric_normal,
	const vec4* const shading_normal, const vec4* const pre_bump_shading_normal,
	const vec4* const pre_bump_Ns_os_unnormed, const vec4* const hitpos, const vec4* const dp_dalpha,
	const vec4* const dp_dbeta, const vec2* const uv_0, const vec2* const uv_1,
	const mat2x2* const duv_dalphabeta_0, const $HitInfo* const hitinfo,
	__global const void* texture_descriptors, __global const void* texture_data,
	__global const void* to_ob_T_matrix, const float external_medium_IOR)
{
	FullHitInfo h;
	h.$geometric_normal = *geometric_normal;
	h.$shading_normal = *shading_normal;
	h.$pre_bump_shading_normal = *pre_bump_shading_normal;
	h.$pre_bump_Ns_os_unnormed = *pre_bump_Ns_os_unnormed;
	h.$hitpos = *hitpos;
	h.$dp_dalpha = *dp_dalpha;
	h.$dp_dbeta = *dp_dbeta;
	h.$uv_0 = *uv_0;
	h.$uv_1 = *uv_1;
	h.$duv_dalphabeta_0 = *duv_dalphabeta_0;
	h.$hitinfo = *hitinfo;
	h.$texture_descriptors = texture_descriptors;
	h.$texture_data = texture_data;
	h.$to_ob_T_matrix = to_ob_T_matrix;
	h.$external_medium_IOR = external_medium_IOR;
	return h;
}
#undef FULL_HIT_INFO_CONSTRUCTOR

// The block of a material's data in the material data buffer: eight float, nine int, six float
// and six int fields, in the order of the Sorrel type BasicMaterialData.
typedef struct BasicMaterialData
{
	float $float_0;
	float $float_1;
	float $float_2;
	float $float_3;
	float $float_4;
	float $float_5;
	float $float_6;
	float $float_7;
	int $int_0;
	int $int_1;
	int $int_2;
	int $int_3;
	int $int_4;
	int $int_5;
	int $int_6;
	int $int_7;
	int $int_8;
	float $float_8;
	float $float_9;
	float $float_10;
	float $float_11;
	float $float_12;
	float $float_13;
	int $int_9;
	int $int_10;
	int $int_11;
	int $int_12;
	int $int_13;
	int $int_14;
} BasicMaterialData;

// Textures: a colour, a raw texel, the dummy lookup by texture coordinates, one channel, and the
// derivatives of a scalar texture with respect to s and t.
vec3 $sampleTexDummy_int__vec2__FullHitInfo_(const int texture_index, const vec2* const st, const FullHitInfo* const hitinfo);
vec3 $sampleTexRaw_int__vec2__FullHitInfo_(const int texture_index, const vec2* const st, const FullHitInfo* const hitinfo);
vec3 $sampleTexDummyForUV_int__vec2__FullHitInfo_(const int texture_index, const vec2* const uv, const FullHitInfo* const hitinfo);
float $sampleTexScalarDummy_int__vec2__int__FullHitInfo_(const int texture_index, const vec2* const st, const int channel, const FullHitInfo* const hitinfo);
vec2 $evalTexDerivsForST_int__vec2__FullHitInfo_(const int texture_index, const vec2* const st, const FullHitInfo* const hitinfo);
vec2 $getTexCoords_int__FullHitInfo_(const int uv_set_index, const FullHitInfo* const hitinfo);

// The object's transforms at the hit.
mat3x3 $getWorldToObMatrix_FullHitInfo_(const FullHitInfo* const hitinfo);
tuple_vec4__vec4__vec4_ $getObToWorldMatrixRows_FullHitInfo_(const FullHitInfo* const hitinfo);

// Sample values of the path's sample vector.
float $getSample_int__int__int____global_array_float__28__(const int a, const int b, const int c, __global const float* const samples);
vec2 $getSamplePair_int__int__int____global_array_float__28__(const int a, const int b, const int c, __global const float* const samples);

// Colour and microfacet helpers.
SpectralVector $spectralReflectanceForSorrel_Colour3__SpectralVector_(const Colour3* const colour, const SpectralVector* const wavelengths);
float $evalG_float__float_(const float a, const float b);
float $evalAvSpecAlbedo_float__float_(const float a, const float b);
float $evalSpecularAlbedo_float__float__float_(const float a, const float b, const float c);
float $evalCoatSampleScale_float__float_(const float a, const float b);
vec4 $sampleVisMicrofacetNormal_float__vec4__vec4__vec2__float_(const float alpha, const vec4* const a, const vec4* const b, const vec2* const samples, const float d);
vec2 $getNAndKForWavelength_BasicMaterialData__int__float_(__global const BasicMaterialData* const basic_data, const int basic_data_offset, const float wavelength);

// The readers of material parameters and values in the material's data block.
float $evalBasicScalarMatParameter_FullHitInfo__BasicMaterialData__int_(const FullHitInfo* const hitinfo, __global const BasicMaterialData* const basic_data, const int basic_data_offset);
float $evalBasicScalarMatParameterConstOnly_FullHitInfo__BasicMaterialData__int_(const FullHitInfo* const hitinfo, __global const BasicMaterialData* const basic_data, const int basic_data_offset);
SpectralVector $evalBasicSpectrumMatParameter_FullHitInfo__vec4__vec4__SpectralVector__BasicMaterialData__int_(const FullHitInfo* const hitinfo, const vec4* const invec, const vec4* const outvec, const SpectralVector* const wavelengths, __global const BasicMaterialData* const basic_data, const int basic_data_offset);
SpectralVector $evalBasicSpectrumMatParameterConstOnly_FullHitInfo__vec4__vec4__SpectralVector__BasicMaterialData__int_(const FullHitInfo* const hitinfo, const vec4* const invec, const vec4* const outvec, const SpectralVector* const wavelengths, __global const BasicMaterialData* const basic_data, const int basic_data_offset);
float $evalBasicDisplaceMatParameter_FullHitInfo__BasicMaterialData__int_(const FullHitInfo* const hitinfo, __global const BasicMaterialData* const basic_data, const int basic_data_offset);
float $evalBasicDisplaceMatParameterConstOnly_FullHitInfo__BasicMaterialData__int_(const FullHitInfo* const hitinfo, __global const BasicMaterialData* const basic_data, const int basic_data_offset);
vec2 $evalBasicPartialDerivs_FullHitInfo__BasicMaterialData__int_(const FullHitInfo* const hitinfo, __global const BasicMaterialData* const basic_data, const int basic_data_offset);
int $evalBasicIntData_BasicMaterialData__int_(__global const BasicMaterialData* const basic_data, const int basic_data_offset);
bool $evalBasicBoolData_BasicMaterialData__int_(__global const BasicMaterialData* const basic_data, const int basic_data_offset);
float $evalBasicFloatData_BasicMaterialData__int_(__global const BasicMaterialData* const basic_data, const int basic_data_offset);
vec4 $evalBasicNormalMappedNormal_FullHitInfo__vec4__BasicMaterialData__int_(const FullHitInfo* const hitinfo, const vec4* const N_s_os, __global const BasicMaterialData* const basic_data, const int basic_data_offset);

// The renderer's noise built-ins that the GPU form of the VSL standard library calls (their names
// are never renamed); bodies in the support code.
float noise_float__float_(const float x, const float y);
float noise_float__float__float_(const float x, const float y, const float z);
vec4 noise4Valued_float__float__float_(const float x, const float y, const float z);
float fbm_float__float__int_(const float x, const float y, const int octaves);
float fbm_float__float__float__int_(const float x, const float y, const float z, const int octaves);
vec4 fbm4Valued_float__float__float__int_(const float x, const float y, const float z, const int octaves);
float gridNoise_float__float__float__float_(const float x, const float y, const float z, const float w);
vec2 voronoi_vec2__float_(const vec2* const p, const float irregularity);
vec3 voronoi3d_vec3__float_(const vec3* const p, const float irregularity);
