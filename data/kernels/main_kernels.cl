// The main program of the wavefront path tracer: sample generation, camera rays, ray traversal
// over the object and mesh hierarchies, the environment, splatting, the pixel filter and the
// queue bookkeeping. Each pass of a tile runs: initQueueNumItemsKernel, sampleCameraKernel, then
// per bounce compactToRayTraceQueueKernel, rayTracingKernel, clearRayToTraceQueueKernel, the
// material kernels, clearRayHitMaterialQueueKernel; then envEmissionKernel, splatKernel and
// filtering_kernel. It follows the common block (constants, path state, queues).

// ---- Sample values ----

// Point pass * 256 + s of the Sobol sequence (Gray-code order), dimension d, for s < 256 and
// every dimension (one work-item per value), XOR-scrambled by the dimension's value and by a hash
// of the pass and dimension. The points of one pass are a digitally shifted net, so the sets
// 0 .. spp - 1 a pixel takes are stratified; the shift changes from pass to pass, because the
// points of one set over the passes (indices s mod 256) would otherwise stay in one stratum of
// width 1/256 in every dimension.
__kernel void $QMC_kernel(const int pass_index, __global const uint* restrict directions,
	__global const uint* restrict scrambles, __global float* restrict samples)
{
	const uint gid = get_global_id(0);
	const uint set = gid / PT_QMC_DIMS, dim = gid - set * PT_QMC_DIMS;
	if (set >= PT_QMC_MAX_SETS)
		return;
	const uint index = (uint)pass_index * PT_QMC_MAX_SETS + set;
	const uint gray = index ^ (index >> 1);
	uint v = 0;
	__global const uint* dir = directions + (size_t)dim * 32;
	for (int b = 0; b < 32; ++b)
		if (gray & (1u << b))
			v ^= dir[b];
	v ^= scrambles[dim] ^ ptHash(ptHash((uint)pass_index * 0x9e3779b9u + 0x68bc21ebu) ^ (dim * 0x2c1b3c6du) ^ scrambles[dim]);
	samples[(size_t)set * PT_QMC_DIMS + dim] = (float)(v >> 8) * (1.0f / 16777216.0f);
}

// ---- Camera ----

// The concentric map of [0, 1)^2 onto the disc of radius rho about (0.5, 0.5).
inline float2 ptConcentricDisc(float sx, float sy, float rho)
{
	const float a = 2.0f * sx - 1.0f, b = 2.0f * sy - 1.0f;
	if (fabs(a) > fabs(b))
	{
		const float phi = 0.785398163f * (b / a);
		return (float2)(0.5f + rho * a * cos(phi), 0.5f + rho * a * sin(phi));
	}
	if (b != 0.0f)
	{
		const float psi = 0.785398163f * (a / b);
		return (float2)(0.5f + rho * b * sin(psi), 0.5f + rho * b * cos(psi));
	}
	return (float2)(0.5f, 0.5f);
}

// Bilinear look-up of the 256 x 256 aperture image at (u, v) in [0, 1]^2.
inline float ptApertureWeight(__global const float* image, float u, float v)
{
	const float x = clamp(u * 256.0f - 0.5f, 0.0f, 255.0f), y = clamp(v * 256.0f - 0.5f, 0.0f, 255.0f);
	const int x0 = (int)x, y0 = (int)y;
	const int x1 = min(x0 + 1, 255), y1 = min(y0 + 1, 255);
	const float fx = x - (float)x0, fy = y - (float)y0;
	const float a = mix(image[y0 * 256 + x0], image[y0 * 256 + x1], fx);
	const float b = mix(image[y1 * 256 + x0], image[y1 * 256 + x1], fx);
	return mix(a, b, fy);
}

// Whether image pixel (x, y) lies in one of the rectangles (x0, y0, x1, y1), ends exclusive.
inline bool ptInRegions(__global const int* rects, int count, int x, int y)
{
	if (count <= 0 || rects == 0)
		return true;
	for (int k = 0; k < count; ++k)
		if (x >= rects[4 * k] && y >= rects[4 * k + 1] && x < rects[4 * k + 2] && y < rects[4 * k + 3])
			return true;
	return false;
}

// One path per work-item: tile pixel p / launch_samples, sample set sample_offset + p mod
// launch_samples (a tile of more paths than the path states runs as several launches). Its ray leaves the thin lens
// towards the focal plane through its film position, its throughput the camera's importance
// over the 8 wavelengths.
__kernel void $sampleCameraKernel(__global const float* restrict key_frames,
	__global const float* restrict qmc, __constant PtConstants* restrict c,
	__global const float* restrict env_data, __global PtPathState* restrict paths,
	__global float* restrict radiance, __global uint* restrict queues,
	__global uint* restrict counts, __global const int* restrict region_rects,
	const int num_region_rects, const int tile_x0, const int tile_y0, const int spp,
	const int tile_size, const int sample_offset, const int launch_samples)
{
	const uint p = get_global_id(0);
	if (p >= (uint)(tile_size * tile_size * launch_samples) || p >= PT_MAX_PATHS)
		return;
	const int pix = (int)p / launch_samples, set = sample_offset + (int)p - pix * launch_samples;
	const int x = tile_x0 + pix % tile_size, y = tile_y0 + pix / tile_size;
	__global PtPathState* s = paths + p;
	for (int l = 0; l < c->num_layers; ++l)
		for (int k = 0; k < 8; ++k)
			radiance[((size_t)l * PT_MAX_PATHS + p) * 8 + k] = 0.0f;
	s->state = PT_STATE_IDLE;
	s->scratch[PT_SHADOW_PENDING] = 0.0f;
	s->alpha = 0.0f;
	const int W = c->image_width, H = c->image_height;
	if (x >= W || y >= H || !ptInRegions(region_rects, num_region_rects, x, y))
		return;

	const uint pixel = (uint)(y * W + x), seed = (uint)c->rng_seed;
	const float time = ptSample(qmc, set, pixel, PT_DIM_TIME, seed);
	float wl[8];
	ptSampleWavelengths(ptSample(qmc, set, pixel, PT_DIM_WAVELENGTH, seed), wl);
	const float fx = (float)x + ptSample(qmc, set, pixel, PT_DIM_FILM, seed);
	const float fy = (float)y + ptSample(qmc, set, pixel, PT_DIM_FILM + 1, seed);
	const float img_x = fx / (float)W, img_y = fy / (float)H;

	// The lens point, by the aperture.
	const float2 a = ptConcentricDisc(ptSample(qmc, set, pixel, PT_DIM_LENS, seed),
		ptSample(qmc, set, pixel, PT_DIM_LENS + 1, seed), 0.5f);
	float weight = 1.0f;
	if (c->aperture_words[1])
		weight = ptApertureWeight(env_data, a.x, a.y);
	if (!(weight > 0.0f))
		return;
	const float sx = (0.5f - img_x) * c->sensor_width;
	const float sz = (img_y - 0.5f) * c->sensor_height;
	const float lx = (a.x - 0.5f) * c->lens_diameter + c->lens_shift_right_distance;
	const float lz = (a.y - 0.5f) * c->lens_diameter + c->lens_shift_up_distance;
	const float3 f = (float3)(c->lens_shift_right_distance + (c->lens_shift_right_distance - sx) * c->focus_sensor_ratio,
		c->focus_distance, c->lens_shift_up_distance + (c->lens_shift_up_distance - sz) * c->focus_sensor_ratio);
	const float3 d_cam = normalize(f - (float3)(lx, 0.0f, lz));
	const float3 l_cam = (float3)(lx, 0.0f, lz);

	PtMatrix m;
#ifdef $OPENCL_CAMERA_MOTION_BLUR
	if (c->num_camera_key_frames >= 2)
	{
		PtMatrix inv;
		ptKeyFrameTransform(key_frames, c->camera_key_frame_start, c->num_camera_key_frames, time, &m, &inv);
	}
	else
#endif
	{
		m.r0 = (float4)(c->camera_to_world[0], c->camera_to_world[1], c->camera_to_world[2], c->camera_to_world[3]);
		m.r1 = (float4)(c->camera_to_world[4], c->camera_to_world[5], c->camera_to_world[6], c->camera_to_world[7]);
		m.r2 = (float4)(c->camera_to_world[8], c->camera_to_world[9], c->camera_to_world[10], c->camera_to_world[11]);
	}
	const float3 origin = ptMulPoint(&m, l_cam);
	const float3 dir = normalize(ptMulDir(&m, d_cam));

	// The importance: lens area x exposure x aperture weight x sensor area / d^2 (without
	// vignetting), or with the cos^4 fall-off d^2 / rho^4.
	const float d2 = c->sensor_to_lens_dist * c->sensor_to_lens_dist;
	const float base = 0.7853982f * c->four_lens_radius_sq * c->exposure_duration * weight *
		(c->sensor_width * c->sensor_height);
	float importance;
	if (c->vignetting)
	{
		const float dx = lx - sx, dz = lz - sz;
		const float rho2 = dx * dx + d2 + dz * dz;
		importance = base * d2 / (rho2 * rho2);
	}
	else
		importance = base / d2;

	s->origin[0] = origin.x; s->origin[1] = origin.y; s->origin[2] = origin.z;
	s->dir[0] = dir.x; s->dir[1] = dir.y; s->dir[2] = dir.z;
	for (int k = 0; k < 8; ++k)
	{
		s->throughput[k] = 0.125f * importance;
		s->wavelengths[k] = wl[k];
	}
	s->time = time;
	s->film_x = fx;
	s->film_y = fy;
	s->last_pdf = 0.0f;
	s->bounce = 0;
	s->pixel = pixel;
	s->sample_set = (uint)set;
	s->flags = PT_FLAG_FROM_CAMERA | PT_FLAG_DELTA;
	s->state = PT_STATE_TRACE;
}

// ---- Ray traversal ----

typedef struct PtRay
{
	float3 o, d, inv_d;
} PtRay;

inline bool ptHitsBox(__global const float* b, const PtRay* r, float min_t, float max_t)
{
	const float3 lo = (float3)(b[0], b[2], b[4]), hi = (float3)(b[1], b[3], b[5]);
	const float3 ta = (lo - r->o) * r->inv_d, tb = (hi - r->o) * r->inv_d;
	const float3 t0 = fmin(ta, tb), t1 = fmax(ta, tb);
	const float near = fmax(fmax(t0.x, t0.y), fmax(t0.z, min_t));
	const float far = fmin(fmin(t1.x, t1.y), fmin(t1.z, max_t));
	return near <= far;
}

// Moller-Trumbore over a triangle record; t in (min_t, max_t).
inline bool ptHitsTriangle(__global const float* tri, const PtRay* r, float min_t, float max_t,
	float* t_out, float* u_out, float* v_out)
{
	const float3 v0 = (float3)(tri[0], tri[1], tri[2]);
	const float3 e1 = (float3)(tri[4], tri[5], tri[6]);
	const float3 e2 = (float3)(tri[8], tri[9], tri[10]);
	const float3 p = cross(r->d, e2);
	const float det = dot(e1, p);
	if (det == 0.0f)
		return false;
	const float inv = 1.0f / det;
	const float3 s = r->o - v0;
	const float u = dot(s, p) * inv;
	if (u < 0.0f || u > 1.0f)
		return false;
	const float3 q = cross(s, e1);
	const float v = dot(r->d, q) * inv;
	if (v < 0.0f || u + v > 1.0f)
		return false;
	const float t = dot(e2, q) * inv;
	if (!(t > min_t && t < max_t))
		return false;
	*t_out = t;
	*u_out = u;
	*v_out = v;
	return true;
}

// One step below the inner node ref: the child to visit next (the nearer-listed one when both
// boxes are hit, the other pushed); false when the ray misses both.
inline bool ptVisitInner(__global const float* nodes, uint* ref, const PtRay* r, float min_t,
	float max_t, uint* stack, int* sp, int capacity)
{
	__global const float* n = nodes + (size_t)(*ref) * 16;
	const bool left = ptHitsBox(n, r, min_t, max_t);
	const bool right = ptHitsBox(n + 6, r, min_t, max_t);
	const uint lref = as_uint(n[12]), rref = as_uint(n[13]);
	if (left && right)
	{
		if (*sp < capacity)
			stack[(*sp)++] = rref;
		*ref = lref;
		return true;
	}
	if (left || right)
	{
		*ref = left ? lref : rref;
		return true;
	}
	return false;
}

typedef struct PtHit
{
	float t, u, v;
	uint object, slot;
	int found;
} PtHit;

// The nearest hit in one mesh hierarchy (object-space ray); with any_opaque, stops at the first
// opaque triangle instead (shadow rays), and records the nearest non-opaque one in best.
inline bool ptTraverseMesh(__global const float* nodes, __global const float* tris, uint root,
	const PtRay* r, float min_t, float* max_t, uint object, PtHit* best, bool shadow)
{
	uint stack[$MESH_STACK_SIZE + 1];
	int sp = 0;
	uint ref = root;
	for (;;)
	{
		if (ref & 0x80000000u)
		{
			const uint first = (ref & 0x7fffffffu) >> 5, count = ref & 31u;
			for (uint k = first; k < first + count; ++k)
			{
				__global const float* tri = tris + (size_t)k * PT_TRI_WORDS;
				float t, u, v;
				if (!ptHitsTriangle(tri, r, min_t, *max_t, &t, &u, &v))
					continue;
				if (shadow && as_uint(tri[7]) != 0)
					return true; // an opaque blocker
				*max_t = t;
				best->t = t; best->u = u; best->v = v;
				best->object = object; best->slot = k; best->found = 1;
			}
		}
		else if (ptVisitInner(nodes, &ref, r, min_t, *max_t, stack, &sp, $MESH_STACK_SIZE))
			continue;
		if (sp == 0)
			return false;
		ref = stack[--sp];
	}
}

inline PtRay ptObjectRay(__global const float* mo, __global const float* key_frames, float3 o,
	float3 d, float time)
{
	PtMatrix to_world, to_object;
#ifdef $OPENCL_MOTION_BLUR
	ptObjectTransforms(mo, key_frames, time, &to_world, &to_object);
#else
	ptObjectTransforms(mo, 0, time, &to_world, &to_object);
#endif
	PtRay r;
	r.o = ptMulPoint(&to_object, o);
	r.d = ptMulDir(&to_object, d);
	r.inv_d = 1.0f / r.d;
	return r;
}

inline bool ptSkipObject(__global const float* mo, bool camera_ray)
{
#ifdef $INVISIBLE_TO_CAMERA_SUPPORT
	return camera_ray && as_uint(mo[PT_MO_INVISIBLE]) != 0;
#else
	return false;
#endif
}

// The nearest hit of the world-space ray o + t d, t in (min_t, max_t), over the scene; with
// shadow, true as soon as an opaque triangle blocks it (best then holds the nearest
// non-opaque hit before it, if any).
inline bool ptTraceScene(__global const float* nodes, __global const float* mesh_objects,
	__global const float* key_frames, __global const float* tris, float3 o, float3 d,
	float min_t, float max_t, float time, bool camera_ray, bool shadow, PtHit* best)
{
	best->found = 0;
	if (mesh_objects == 0 || tris == 0)
		return false;
	float nearest = max_t;
#if $TWO_LEVEL_BVH
	PtRay wr;
	wr.o = o; wr.d = d; wr.inv_d = 1.0f / d;
	uint stack[$OBJECTS_STACK_SIZE + 1];
	int sp = 0;
	uint ref = (uint)($OBJECT_ROOT_NODE_INDEX);
	for (;;)
	{
		if (ref & 0x80000000u)
		{
			const uint first = (ref & 0x7fffffffu) >> 5, count = ref & 31u;
			for (uint m = first; m < first + count; ++m)
			{
				__global const float* mo = mesh_objects + (size_t)m * PT_MO_WORDS;
				if (ptSkipObject(mo, camera_ray))
					continue;
				const PtRay r = ptObjectRay(mo, key_frames, o, d, time);
				if (ptTraverseMesh(nodes, tris, as_uint(mo[PT_MO_ROOT]), &r, min_t, &nearest, m, best, shadow))
					return true;
			}
		}
		else if (ptVisitInner(nodes, &ref, &wr, min_t, nearest, stack, &sp, $OBJECTS_STACK_SIZE))
			continue;
		if (sp == 0)
			return false;
		ref = stack[--sp];
	}
#else
	__global const float* mo = mesh_objects;
	if (ptSkipObject(mo, camera_ray))
		return false;
	const PtRay r = ptObjectRay(mo, key_frames, o, d, time);
	return ptTraverseMesh(nodes, tris, as_uint(mo[PT_MO_ROOT]), &r, min_t, &nearest, 0, best, shadow);
#endif
}

// The material reference of a hit triangle.
inline __global const int* ptMaterialRef(__global const float* mesh_objects,
	__global const float* tris, __global const int* refs, uint object, uint slot)
{
	const uint word = as_uint(tris[(size_t)slot * PT_TRI_WORDS + 11]) & 0x7fffffffu;
	const uint first = as_uint(mesh_objects[(size_t)object * PT_MO_WORDS + PT_MO_FIRST_MATERIAL_REF]);
	return refs + (size_t)(first + word) * PT_REF_WORDS;
}

// Traces the shadow ray and the ray of each path of the ray queue: the shadow ray adds its
// value when nothing opaque blocks it (or waits in a transmittance queue at a transmitting
// surface); the ray goes to its material's queue, or leaves the scene.
__kernel void $rayTracingKernel(__global const float* restrict nodes,
	__global const float* restrict mesh_objects, __global const float* restrict key_frames,
	__global const float* restrict tris, __global const int* restrict material_refs,
	__global const float* restrict material_data, __global PtPathState* restrict paths,
	__global float* restrict radiance, __constant PtConstants* restrict c,
	__global uint* restrict queues, __global uint* restrict counts)
{
	const int p = ptQueueItem(queues, counts, PT_RAY_QUEUE, get_global_id(0));
	if (p < 0)
		return;
	__global PtPathState* s = paths + p;
	const float time = s->time;

	if (s->scratch[PT_SHADOW_PENDING] == 1.0f)
	{
		__global float* sh = s->scratch;
		const float3 o = (float3)(sh[14], sh[15], sh[16]);
		const float3 d = (float3)(sh[PT_SHADOW_DIR], sh[PT_SHADOW_DIR + 1], sh[PT_SHADOW_DIR + 2]);
		const float dist = sh[PT_SHADOW_DIST];
		PtHit h;
		const bool blocked = ptTraceScene(nodes, mesh_objects, key_frames, tris, o, d, 0.0f,
			dist, time, false, true, &h);
		sh[PT_SHADOW_PENDING] = 0.0f;
		if (!blocked)
		{
			const int tq = h.found ? ptMaterialRef(mesh_objects, tris, material_refs, h.object, h.slot)[PT_REF_TRANSMITTANCE_KERNEL] : -1;
			if (h.found && tq >= 0)
			{
				// Through a transmitting surface: its kernel scales the value, then the ray goes on.
				sh[17] = h.t; sh[18] = as_float(h.object); sh[19] = as_float(h.slot);
				sh[20] = h.u; sh[21] = h.v;
				sh[PT_SHADOW_PENDING] = 2.0f;
				ptPush(queues, counts, 1 + tq, (uint)p);
			}
			else if (!h.found)
			{
				const int layer = (int)sh[PT_SHADOW_LAYER];
				if (layer >= 0 && layer < c->num_layers)
					for (int k = 0; k < 8; ++k)
						radiance[((size_t)layer * PT_MAX_PATHS + p) * 8 + k] += sh[PT_SHADOW_VALUE + k];
			}
			// A non-opaque surface without a transmittance kernel blocks the light.
		}
	}

	if (s->state != PT_STATE_TRACE)
		return;
	const float3 o = (float3)(s->origin[0], s->origin[1], s->origin[2]);
	const float3 d = (float3)(s->dir[0], s->dir[1], s->dir[2]);
	PtHit h;
	const bool camera_ray = (s->flags & PT_FLAG_FROM_CAMERA) != 0;
	ptTraceScene(nodes, mesh_objects, key_frames, tris, o, d, 0.0f, INFINITY, time, camera_ray, false, &h);
	if (!h.found)
	{
		s->state = PT_STATE_ESCAPED;
		return;
	}
	s->hit_t = h.t;
	s->hit_object = h.object;
	s->hit_slot = h.slot;
	s->hit_u = h.u;
	s->hit_v = h.v;
	if (camera_ray)
		s->alpha = 1.0f;
	const int material_kernel = ptMaterialRef(mesh_objects, tris, material_refs, h.object, h.slot)[PT_REF_KERNEL];
	if (material_kernel < 0 || material_kernel + 2 > $NUM_QUEUES)
	{
		s->state = PT_STATE_IDLE;
		return;
	}
	s->state = PT_STATE_HIT;
	ptPush(queues, counts, 1 + material_kernel, (uint)p);
}

// ---- Environment ----

// What the environment sends along the unit direction d at the 8 wavelengths, 0 where the kind
// is not known to this program.
inline void ptEnvRadiance(__constant PtConstants* c, __global const float* env_data, float3 d,
	const float* wl, float* out)
{
	for (int k = 0; k < 8; ++k)
		out[k] = 0.0f;
#if $ENV_EMITTER
#if $ISOTROPIC_ENV_EMITTER
	for (int k = 0; k < 8; ++k)
	{
		const int bin = clamp((int)((wl[k] - 400.0f) * (1.0f / 37.5f)), 0, 7);
		out[k] = c->env.radiance[bin];
	}
#endif
#endif
}

// Paths that left the scene receive what the environment sends along their last ray.
__kernel void $envEmissionKernel(__global const float* restrict qmc,
	__constant PtConstants* restrict c, __global const float* restrict env_data,
	__global PtPathState* restrict paths, __global float* restrict radiance,
	__global uint* restrict queues, __global uint* restrict counts, const int tile_x0,
	const int tile_y0, const int spp, const int tile_size, const int sample_offset,
	const int launch_samples)
{
	const uint p = get_global_id(0);
	if (p >= (uint)(tile_size * tile_size * launch_samples) || p >= PT_MAX_PATHS)
		return;
	__global PtPathState* s = paths + p;
	if (s->state != PT_STATE_ESCAPED)
		return;
	s->state = PT_STATE_IDLE;
	// With foreground alpha the background seen straight through the lens is left out.
	if (c->render_foreground_alpha && (s->flags & PT_FLAG_FROM_CAMERA))
		return;
	float wl[8], L[8];
	for (int k = 0; k < 8; ++k)
		wl[k] = s->wavelengths[k];
	ptEnvRadiance(c, env_data, (float3)(s->dir[0], s->dir[1], s->dir[2]), wl, L);
	const int layer = c->env_sky_layer;
	if (layer < 0 || layer >= c->num_layers)
		return;
	for (int k = 0; k < 8; ++k)
		radiance[((size_t)layer * PT_MAX_PATHS + p) * 8 + k] += s->throughput[k] * L[k];
}

// ---- Film ----

// The flat-spectrum balance of the colour-matching rows (X and Z scaled so that a flat spectrum
// over 400-700 nm gives X = Y = Z, Y kept), as the CPU film weights have it.
inline float3 ptCIEBalance(__constant PtConstants* c)
{
	const float a = 0.18529412f, b = 69.911766f;
	float3 mean = (float3)(0.0f);
	for (int k = 0; k < 64; ++k)
	{
		const float lo = fmax(400.0f, ((float)k + b) / a), hi = fmin(700.0f, ((float)k + 1.0f + b) / a);
		if (hi > lo)
			mean += (float3)(c->cie_xyz[3 * k], c->cie_xyz[3 * k + 1], c->cie_xyz[3 * k + 2]) * (hi - lo);
	}
	return (float3)(mean.y / mean.x, 1.0f, mean.y / mean.z);
}

// Each path's light per layer as X, Y, Z and its alpha, four floats per path and layer.
__kernel void $splatKernel(__global const float* restrict qmc, __constant PtConstants* restrict c,
	__global float4* restrict splats, __global PtPathState* restrict paths,
	__global const float* restrict radiance, __global uint* restrict queues,
	__global uint* restrict counts, const int tile_x0, const int tile_y0, const int spp,
	const int tile_size, const int sample_offset, const int launch_samples)
{
	const uint p = get_global_id(0);
	if (p >= (uint)(tile_size * tile_size * launch_samples) || p >= PT_MAX_PATHS)
		return;
	__global const PtPathState* s = paths + p;
	const float3 balance = ptCIEBalance(c);
	int rows[8];
	for (int k = 0; k < 8; ++k)
		rows[k] = ptCIERow(s->wavelengths[k]);
	const float alpha = s->alpha;
	for (int l = 0; l < c->num_layers; ++l)
	{
		__global const float* r = radiance + ((size_t)l * PT_MAX_PATHS + p) * 8;
		float3 xyz = (float3)(0.0f);
		for (int k = 0; k < 8; ++k)
			xyz += r[k] * (float3)(c->cie_xyz[3 * rows[k]], c->cie_xyz[3 * rows[k] + 1], c->cie_xyz[3 * rows[k] + 2]);
		xyz *= balance;
		// Lost paths (NaN or infinite sums) add nothing.
		if (!(isfinite(xyz.x) && isfinite(xyz.y) && isfinite(xyz.z)))
			xyz = (float3)(0.0f);
		splats[(size_t)l * PT_MAX_PATHS + p] = (float4)(xyz, alpha);
	}
}

// One bucket pixel per work-item (the tile with a margin of 1): the sum over the paths of the
// tile pixels around it of their splats times the tent filter of radius 1 at their film
// positions, each path's X, Y, Z first scaled down to the clamp value: the launch's share of
// the pixel (not normalised: the film divides by its sample count).
__kernel void $filtering_kernel(const int x0m, const int y0m, const int image_width,
	const int image_height, const int rng_seed, const float clamp_value, const int num_layers,
	__global const float* restrict qmc, __global const float4* restrict splats,
	__global float4* restrict bucket, const int spp, const int tile_size, const int sample_offset,
	const int launch_samples)
{
	const int bx = get_global_id(0), by = get_global_id(1);
	const int bw = tile_size + 2 * $SPLAT_RADIUS;
	if (bx >= bw || by >= bw)
		return;
	const int X = x0m + bx, Y = y0m + by;
	const int tile_x0 = x0m + $SPLAT_RADIUS, tile_y0 = y0m + $SPLAT_RADIUS;
	const float cx = (float)X + 0.5f, cy = (float)Y + 0.5f;
	for (int l = 0; l < num_layers; ++l)
	{
		float4 sum = (float4)(0.0f);
		for (int ty = max(Y - $SPLAT_RADIUS, tile_y0); ty <= min(Y + $SPLAT_RADIUS, tile_y0 + tile_size - 1); ++ty)
		{
			if (ty < 0 || ty >= image_height)
				continue;
			for (int tx = max(X - $SPLAT_RADIUS, tile_x0); tx <= min(X + $SPLAT_RADIUS, tile_x0 + tile_size - 1); ++tx)
			{
				if (tx < 0 || tx >= image_width)
					continue;
				const uint pixel = (uint)(ty * image_width + tx);
				const int pix = (ty - tile_y0) * tile_size + (tx - tile_x0);
				for (int k = 0; k < launch_samples; ++k)
				{
					const int set = sample_offset + k;
					const uint path = (uint)(pix * launch_samples + k);
					const float fx = (float)tx + ptSample(qmc, set, pixel, PT_DIM_FILM, (uint)rng_seed);
					const float fy = (float)ty + ptSample(qmc, set, pixel, PT_DIM_FILM + 1, (uint)rng_seed);
					const float w = fmax(0.0f, 1.0f - fabs(fx - cx)) * fmax(0.0f, 1.0f - fabs(fy - cy));
					if (w <= 0.0f)
						continue;
					float4 v = splats[(size_t)l * PT_MAX_PATHS + path];
					const float largest = fmax(v.x, fmax(v.y, v.z));
					if (largest > clamp_value)
					{
						const float k = clamp_value / largest;
						v.x *= k; v.y *= k; v.z *= k;
					}
					sum += w * v;
				}
			}
		}
		bucket[((size_t)by * bw + bx) * num_layers + l] = sum;
	}
}

// ---- Queues ----

__kernel void $initQueueNumItemsKernel(__global uint* restrict counts)
{
	for (int q = 0; q < $NUM_QUEUES; ++q)
		counts[q] = 0;
}

__kernel void $clearRayToTraceQueueKernel(__global uint* restrict counts)
{
	counts[PT_RAY_QUEUE] = 0;
}

__kernel void $clearRayHitMaterialQueueKernel(__global uint* restrict counts)
{
	for (int q = 1; q < $NUM_QUEUES; ++q)
		counts[q] = 0;
}

// Every path with a ray or a shadow ray to trace joins the ray queue.
__kernel void $compactToRayTraceQueueKernel(__global PtPathState* restrict paths,
	__global uint* restrict queues, __global uint* restrict counts)
{
	const uint p = get_global_id(0);
	if (p >= PT_MAX_PATHS)
		return;
	__global const PtPathState* s = paths + p;
	if (s->state == PT_STATE_TRACE || s->scratch[PT_SHADOW_PENDING] == 1.0f)
		ptPush(queues, counts, PT_RAY_QUEUE, p);
}
