// The material kernel template: the scatter kernel of the paths that hit a material of this
// type, and, for a material that lets shadow rays through, its transmittance kernel. The
// program assembly replaces the MICRO_KERNEL_MATERIAL_INDEX names by the material's own. The
// feature defines (MAT_KERNEL_..._EMISSION and the others) come in front of it.

// The scene's buffers, the first 18 arguments of both kernels.
#define PT_MATERIAL_KERNEL_SCENE_ARGS \
	__global const float* restrict mesh_objects, __global const float* restrict key_frames, \
	__global const float* restrict tris, __global const uint* restrict shading_tris, \
	__global const float* restrict uvs, __global const float* restrict vertex_normals, \
	__global const void* restrict texture_units, __global const void* restrict texture_data, \
	__global const int* restrict material_refs, __global const float* restrict qmc, \
	__global const float* restrict material_data, __global const float* restrict media, \
	__global const float* restrict ies_data, __constant PtConstants* restrict c, \
	__global const float* restrict env_data, __global const uint* restrict light_refs, \
	__global const uint* restrict light_cdf, __global const uint* restrict tri_cdf

// The paths of queue 1 + material_index: the light the surface sends back along the ray
// (weighted against light sampling), a shadow ray towards a point on a light, then the
// material's scatter, Russian roulette and the next ray.
__kernel void $materialScatterKernel_MICRO_KERNEL_MATERIAL_INDEX(
	PT_MATERIAL_KERNEL_SCENE_ARGS,
	__global PtPathState* restrict paths, __global float* restrict radiance,
	__global uint* restrict queues, __global uint* restrict counts, const int material_index,
	const int tile_x0, const int tile_y0, const int spp, const int tile_size, const int sample_offset,
	const int launch_samples)
{
	const int pi = ptQueueItem(queues, counts, 1 + material_index, get_global_id(0));
	if (pi < 0)
		return;
	const uint p = (uint)pi;
	__global PtPathState* s = paths + p;
	float wl[8], thr[8];
	for (int k = 0; k < 8; ++k)
	{
		wl[k] = s->wavelengths[k];
		thr[k] = s->throughput[k];
	}
	const float3 o = (float3)(s->origin[0], s->origin[1], s->origin[2]);
	const float3 d = (float3)(s->dir[0], s->dir[1], s->dir[2]);
	const float time = s->time;
	const uint flags = s->flags;
	const int bounce = s->bounce;
	const uint seed = (uint)c->rng_seed, set = s->sample_set, pixel = s->pixel;
	const int num_lights = c->num_light_refs;
	const int num_layers = c->num_layers;

	FullHitInfo hit;
	PtHitFrame f;
	ptBuildHit(mesh_objects, key_frames, tris, shading_tris, uvs, vertex_normals, texture_units,
		texture_data, material_refs, material_data, s->hit_object, s->hit_slot, s->hit_u, s->hit_v,
		s->hit_t, o, d, time, &hit, &f);
	SpectralVector wavelengths;
	wavelengths.v = (float8)(wl[0], wl[1], wl[2], wl[3], wl[4], wl[5], wl[6], wl[7]);

#if $MAT_KERNEL_MICRO_KERNEL_MATERIAL_INDEX_EMISSION
	// Light the surface sends back along the ray: in full after the camera or a delta scatter,
	// else weighted against light sampling's chance of having found the same point.
	if (as_uint(f.header[PT_MH_HAS_EMISSION]) != 0 && f.front)
	{
		float le[8];
		ptEmission(&f, wl, le);
		float w = 1.0f;
		if (!(flags & PT_FLAG_DELTA) && num_lights > 0)
		{
			const float pa = ptLightAreaDensity(mesh_objects, light_refs, light_cdf, tri_cdf, num_lights,
				s->hit_object, s->hit_slot, f.area);
			const float cos_l = fabs(dot(f.n_geo, d));
			const float pl = cos_l > 0.0f ? pa * s->hit_t * s->hit_t / cos_l : 0.0f;
			w = ptPowerHeuristic(s->last_pdf, pl);
		}
		ptAddRadiance(radiance, p, (int)as_uint(f.header[PT_MH_LAYER]), num_layers, thr, le, w);
	}
#endif

	const int next_bounce = bounce + 1;
	if (next_bounce >= PT_MAX_BOUNCES)
	{
		s->state = PT_STATE_IDLE;
		return;
	}
	const uint dim0 = PT_DIM_BOUNCE_START + (uint)bounce * PT_DIMS_PER_BOUNCE;
	const vec4 to_viewer = ptVec4(-d);

#if $MAT_KERNEL_MICRO_KERNEL_MATERIAL_INDEX_BSDF_HAS_NON_DELTA_COMPONENT
	// Next-event estimation: a point on a light, weighted against the scatter's density.
	float shadow_value[8];
	float3 shadow_dir = (float3)(0.0f);
	float shadow_dist = 0.0f;
	int shadow_layer = -1;
	if (num_lights > 0)
	{
		const PtLightSample ls = ptSampleLight(mesh_objects, key_frames, tris, material_refs, material_data,
			light_refs, light_cdf, tri_cdf, num_lights, time, wl,
			ptSample(qmc, set, pixel, dim0 + PT_BOUNCE_LIGHT, seed),
			ptSample(qmc, set, pixel, dim0 + PT_BOUNCE_LIGHT + 1, seed),
			ptSample(qmc, set, pixel, dim0 + PT_BOUNCE_LIGHT + 2, seed),
			ptSample(qmc, set, pixel, dim0 + PT_BOUNCE_LIGHT + 3, seed));
		if (ls.valid)
		{
			const float3 to_light = ls.pos - f.pos;
			const float dist2 = dot(to_light, to_light);
			const float dist = sqrt(dist2);
			const float3 wi = to_light / dist;
			const float cos_l = -dot(ls.normal, wi); // the light's front side faces the point
			if (cos_l > 0.0f && dist > 0.0f)
			{
				EvaluateBSDFArgs ea;
				ea.$time = time;
				ea.$a_is_in_external_medium = true;
				const vec4 a = ptVec4(wi);
				const EvalBSDFResults r = $evaluateBSDF_MICRO_KERNEL_MATERIAL_INDEX_EvaluateBSDFArgs__FullHitInfo__vec4__vec4__SpectralVector____global_BasicMaterialData_(&ea, &hit, &a, &to_viewer, &wavelengths, f.data);
				const float pl = ls.area_density * dist2 / cos_l;
				const float w = ptPowerHeuristic(pl, r.$p_a_given_b);
				const float g = fabs(dot(f.n_faced, wi)) / pl * w;
				const float* fv = (const float*)&r.$bsdfs.v;
				for (int k = 0; k < 8; ++k)
					shadow_value[k] = thr[k] * fv[k] * ls.emission[k] * g;
				if (ptMax8(shadow_value) > 0.0f)
				{
					shadow_dir = wi;
					shadow_dist = dist * (1.0f - 1.0e-4f);
					shadow_layer = ls.layer;
				}
			}
		}
	}
#endif

	// The scatter reads its 28 sample values from the path's scratch words.
	for (int k = 0; k < 28; ++k)
		s->scratch[k] = ptSample(qmc, set, pixel, dim0 + PT_BOUNCE_MATERIAL + (uint)k, seed);
	ScatterArgs sa;
	sa.$geometric_normal = ptVec4(f.n_faced);
	sa.$time = time;
	sa.$entering_medium = f.front;
	const vec4 in_dir = ptVec4(d);
	const ScatterResults sr = $scatter_MICRO_KERNEL_MATERIAL_INDEX_ScatterArgs__FullHitInfo__SpectralVector__vec4__bool____global_array_float__28___int____global_BasicMaterialData_(&sa, &hit, &wavelengths, &in_dir, false, s->scratch, 0, f.data);

	// The shadow ray takes the scratch words over.
	s->scratch[PT_SHADOW_PENDING] = 0.0f;
#if $MAT_KERNEL_MICRO_KERNEL_MATERIAL_INDEX_BSDF_HAS_NON_DELTA_COMPONENT
	if (shadow_layer >= 0)
	{
		const float3 so = ptOffsetOrigin(&f, shadow_dir);
		s->scratch[14] = so.x; s->scratch[15] = so.y; s->scratch[16] = so.z;
		s->scratch[PT_SHADOW_DIR] = shadow_dir.x;
		s->scratch[PT_SHADOW_DIR + 1] = shadow_dir.y;
		s->scratch[PT_SHADOW_DIR + 2] = shadow_dir.z;
		s->scratch[PT_SHADOW_DIST] = shadow_dist;
		for (int k = 0; k < 8; ++k)
			s->scratch[PT_SHADOW_VALUE + k] = shadow_value[k];
		s->scratch[PT_SHADOW_LAYER] = (float)shadow_layer;
		s->scratch[PT_SHADOW_PENDING] = 1.0f;
	}
#endif

	const float* bsdf = (const float*)&sr.$bsdf.v;
	float weight_max = 0.0f;
	for (int k = 0; k < 8; ++k)
	{
		const float b = isfinite(bsdf[k]) ? fmax(bsdf[k], 0.0f) : 0.0f;
		thr[k] *= b;
		weight_max = fmax(weight_max, b);
	}
	const float3 nd = sr.$dir.v.xyz;
	const float nd_len = length(nd);
	if (!(weight_max > 0.0f) || !(nd_len > 0.0f) || !(sr.$p_out_given_in > 0.0f))
	{
		s->state = PT_STATE_IDLE;
		return;
	}
#if $MAT_KERNEL_MICRO_KERNEL_MATERIAL_INDEX_DO_RR
	// Russian roulette on the scatter's weight from the third bounce on.
	if (bounce >= 2 && weight_max < 1.0f)
	{
		if (ptSample(qmc, set, pixel, dim0 + PT_BOUNCE_RR, seed) >= weight_max)
		{
			s->state = PT_STATE_IDLE;
			return;
		}
		for (int k = 0; k < 8; ++k)
			thr[k] /= weight_max;
	}
#endif
	const float3 ndir = nd / nd_len;
	const float3 no = ptOffsetOrigin(&f, ndir);
	s->origin[0] = no.x; s->origin[1] = no.y; s->origin[2] = no.z;
	s->dir[0] = ndir.x; s->dir[1] = ndir.y; s->dir[2] = ndir.z;
	for (int k = 0; k < 8; ++k)
		s->throughput[k] = thr[k];
	s->last_pdf = sr.$p_out_given_in;
	s->flags = (flags & ~(PT_FLAG_FROM_CAMERA | PT_FLAG_DELTA)) | (sr.$sampled_delta ? PT_FLAG_DELTA : 0u);
	s->bounce = next_bounce;
	s->state = PT_STATE_TRACE;
}

#if $MAT_KERNEL_MICRO_KERNEL_MATERIAL_INDEX_EDGE_TRANSMITTANCE
// The shadow rays waiting at a surface of this material: their value is scaled by what the
// material lets through, and they go on from just beyond it.
__kernel void $evalMaterialTransmittanceKernel_MICRO_KERNEL_MATERIAL_INDEX(
	PT_MATERIAL_KERNEL_SCENE_ARGS,
	__global PtPathState* restrict paths, __global uint* restrict queues,
	__global uint* restrict counts, const int queue_index, const int tile_x0, const int tile_y0,
	const int spp, const int tile_size, const int sample_offset, const int launch_samples)
{
	const int pi = ptQueueItem(queues, counts, 1 + queue_index, get_global_id(0));
	if (pi < 0)
		return;
	__global PtPathState* s = paths + pi;
	__global float* sh = s->scratch;
	if (sh[PT_SHADOW_PENDING] != 2.0f)
		return;
	const float3 o = (float3)(sh[14], sh[15], sh[16]);
	const float3 d = (float3)(sh[PT_SHADOW_DIR], sh[PT_SHADOW_DIR + 1], sh[PT_SHADOW_DIR + 2]);
	const float t = sh[17];
	FullHitInfo hit;
	PtHitFrame f;
	ptBuildHit(mesh_objects, key_frames, tris, shading_tris, uvs, vertex_normals, texture_units,
		texture_data, material_refs, material_data, as_uint(sh[18]), as_uint(sh[19]), sh[20], sh[21],
		t, o, d, s->time, &hit, &f);
	SpectralVector wavelengths;
	wavelengths.v = (float8)(s->wavelengths[0], s->wavelengths[1], s->wavelengths[2], s->wavelengths[3],
		s->wavelengths[4], s->wavelengths[5], s->wavelengths[6], s->wavelengths[7]);
	const vec4 dir = ptVec4(d);
	const SpectralVector tr = $evalTransmittance_MICRO_KERNEL_MATERIAL_INDEX_FullHitInfo__SpectralVector__vec4__float____global_BasicMaterialData_(&hit, &wavelengths, &dir, s->time, f.data);
	const float* tv = (const float*)&tr.v;
	float m = 0.0f;
	for (int k = 0; k < 8; ++k)
	{
		const float v = sh[PT_SHADOW_VALUE + k] * (isfinite(tv[k]) ? fmax(tv[k], 0.0f) : 0.0f);
		sh[PT_SHADOW_VALUE + k] = v;
		m = fmax(m, v);
	}
	if (!(m > 0.0f))
	{
		sh[PT_SHADOW_PENDING] = 0.0f;
		return;
	}
	const float3 no = ptOffsetOrigin(&f, d);
	sh[14] = no.x; sh[15] = no.y; sh[16] = no.z;
	sh[PT_SHADOW_DIST] = fmax(sh[PT_SHADOW_DIST] - t, 0.0f);
	sh[PT_SHADOW_PENDING] = 1.0f;
}
#endif
