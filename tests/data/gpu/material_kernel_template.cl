// A stand-in of the material kernel template for the program-build tests: trivial kernels that
// call the material's four functions through every placeholder of the template (the hashed
// names of "..._MICRO_KERNEL_MATERIAL_INDEX..."), with "$name" marks for the hashed names.

#if $MAT_KERNEL_MICRO_KERNEL_MATERIAL_INDEX_EMISSION + $MAT_KERNEL_MICRO_KERNEL_MATERIAL_INDEX_EDGE_TRANSMITTANCE + $MAT_KERNEL_MICRO_KERNEL_MATERIAL_INDEX_BSDF_HAS_NON_DELTA_COMPONENT + $MAT_KERNEL_MICRO_KERNEL_MATERIAL_INDEX_DO_RR + $MAT_KERNEL_MICRO_KERNEL_MATERIAL_INDEX_BUMP_OR_NORMAL_MAP_SUPPORT + $MAT_KERNEL_MICRO_KERNEL_MATERIAL_INDEX_DISPERSION_SUPPORT + $MAT_KERNEL_MICRO_KERNEL_MATERIAL_INDEX_INTERNAL_MEDIUM_SUPPORT < 0
#error "feature defines out of range"
#endif

__kernel void $materialScatterKernel_MICRO_KERNEL_MATERIAL_INDEX(__global const BasicMaterialData* data,
	__global const float* in, __global const float* samples, __global float* out)
{
	const FullHitInfo hit = *(__global const FullHitInfo*)in;
	const EvaluateBSDFArgs ea = *(__global const EvaluateBSDFArgs*)(in + 128);
	const ScatterArgs sa = *(__global const ScatterArgs*)(in + 160);
	const SpectralVector wl = *(__global const SpectralVector*)(in + 192);
	const vec4 a = *(__global const vec4*)(in + 200);
	const vec4 b = *(__global const vec4*)(in + 204);
	const EvalBSDFResults r = $evaluateBSDF_MICRO_KERNEL_MATERIAL_INDEX_EvaluateBSDFArgs__FullHitInfo__vec4__vec4__SpectralVector____global_BasicMaterialData_(&ea, &hit, &a, &b, &wl, data);
	const ScatterResults s = $scatter_MICRO_KERNEL_MATERIAL_INDEX_ScatterArgs__FullHitInfo__SpectralVector__vec4__bool____global_array_float__28___int____global_BasicMaterialData_(&sa, &hit, &wl, &a, false, samples, 0, data);
	const vec4 n = $computeShadingNormal_MICRO_KERNEL_MATERIAL_INDEX_FullHitInfo__vec4____global_BasicMaterialData_(&hit, &b, data);
	out[0] = r.$p_a_given_b + s.$p_out_given_in + n.v.x + (float)$MICRO_KERNEL_MATERIAL_INDEX;
}

#if $MAT_KERNEL_MICRO_KERNEL_MATERIAL_INDEX_EDGE_TRANSMITTANCE
__kernel void $evalMaterialTransmittanceKernel_MICRO_KERNEL_MATERIAL_INDEX(__global const BasicMaterialData* data,
	__global const float* in, __global float* out)
{
	const FullHitInfo hit = *(__global const FullHitInfo*)in;
	const SpectralVector wl = *(__global const SpectralVector*)(in + 192);
	const vec4 d = *(__global const vec4*)(in + 200);
	const SpectralVector t = $evalTransmittance_MICRO_KERNEL_MATERIAL_INDEX_FullHitInfo__SpectralVector__vec4__float____global_BasicMaterialData_(&hit, &wl, &d, 0.0f, data);
	out[0] = t.v.s0;
}
#endif
