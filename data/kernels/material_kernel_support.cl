// The material kernel support block: the texture and object-transform functions the material
// code calls, the hit record of a path, the light sampling of next-event estimation and the
// path updates that every material kernel shares. It follows the common block and the
// material's generated code; the kernel template comes after it.
//
// The material code calls the texture functions by their hashed name followed by the argument
// types in clear, which PT_MANGLED pastes together.

#define PT_MANGLED(hashed_base, suffix) hashed_base##suffix

// ---- Textures ----

// Texture unit (16 words): UV matrix (column-major m00, m10, m01, m11), translation, width,
// height, bytes per pixel, data offset, UV set, gamma, a, b, c.
inline $TEXDESCRIP_MEM_SPACE const float* ptTextureUnit(const FullHitInfo* const h, const int i)
{
	return (($TEXDESCRIP_MEM_SPACE const float*)h->$texture_descriptors) + (size_t)i * 16;
}

// Channel ch of the 8-bit texel (x, y) in [0, 1].
inline float ptTexel(const FullHitInfo* const h, $TEXDESCRIP_MEM_SPACE const float* u, uint x, uint y, uint ch)
{
	const uint w = as_uint(u[6]), bpp = as_uint(u[8]);
	const uint c = min(ch, bpp - 1u);
	__global const uchar* data = (__global const uchar*)h->$texture_data;
	return (float)data[(size_t)as_uint(u[9]) + ((size_t)y * w + x) * bpp + c] * (1.0f / 255.0f);
}

inline float ptWrap01(const float x)
{
	const float f = x - floor(x);
	return f < 1.0f ? f : 0.0f;
}

// Bilinear over pixel corners with wrapping: pixel (i, j) at u = i / width and at the v whose
// wrapped -v is j / height (rows run down the image, v up).
inline float ptTexBilinear(const FullHitInfo* const h, $TEXDESCRIP_MEM_SPACE const float* u, float s, float t, uint ch)
{
	const uint w = as_uint(u[6]), hh = as_uint(u[7]);
	if (w == 0 || hh == 0 || h->$texture_data == 0)
		return 0.0f;
	const float x = ptWrap01(s) * (float)w, y = ptWrap01(-t) * (float)hh;
	const uint x0 = min((uint)x, w - 1u), y0 = min((uint)y, hh - 1u);
	const uint x1 = x0 + 1u == w ? 0u : x0 + 1u, y1 = y0 + 1u == hh ? 0u : y0 + 1u;
	const float tx = x - (float)x0, ty = y - (float)y0;
	const float a = mix(ptTexel(h, u, x0, y0, ch), ptTexel(h, u, x1, y0, ch), tx);
	const float b = mix(ptTexel(h, u, x0, y1, ch), ptTexel(h, u, x1, y1, ch), tx);
	return mix(a, b, ty);
}

// The unit's texture coordinates of a UV pair.
inline float2 ptTexCoords($TEXDESCRIP_MEM_SPACE const float* u, const float2 uv)
{
	return (float2)(u[0] * uv.x + u[2] * uv.y + u[4], u[1] * uv.x + u[3] * uv.y + u[5]);
}

// Gamma, then a g^2 + b g + c.
inline float ptTexMapped($TEXDESCRIP_MEM_SPACE const float* u, const float v)
{
	const float g = u[11] == 1.0f ? v : pow(fmax(v, 0.0f), u[11]);
	return (u[12] * g + u[13]) * g + u[14];
}

inline vec3 ptTexColour(const FullHitInfo* const h, const int i, const float2 st, const bool mapped)
{
	vec3 r;
	r.v = (float4)(0.0f);
	if (i < 0 || h->$texture_descriptors == 0)
		return r;
	$TEXDESCRIP_MEM_SPACE const float* u = ptTextureUnit(h, i);
	float c[3];
	for (uint k = 0; k < 3; ++k)
	{
		const float v = ptTexBilinear(h, u, st.x, st.y, k);
		c[k] = mapped ? ptTexMapped(u, v) : v;
	}
	r.v = (float4)(c[0], c[1], c[2], 0.0f);
	return r;
}

vec3 PT_MANGLED($sampleTexDummy, _int__vec2__FullHitInfo_)(const int texture_index, const vec2* const st, const FullHitInfo* const hitinfo)
{
	if (texture_index < 0)
		return ptTexColour(hitinfo, -1, st->v, true);
	return ptTexColour(hitinfo, texture_index, ptTexCoords(ptTextureUnit(hitinfo, texture_index), st->v), true);
}

vec3 PT_MANGLED($sampleTexRaw, _int__vec2__FullHitInfo_)(const int texture_index, const vec2* const st, const FullHitInfo* const hitinfo)
{
	return ptTexColour(hitinfo, texture_index, st->v, false);
}

vec3 PT_MANGLED($sampleTexDummyForUV, _int__vec2__FullHitInfo_)(const int texture_index, const vec2* const uv, const FullHitInfo* const hitinfo)
{
	return PT_MANGLED($sampleTexDummy, _int__vec2__FullHitInfo_)(texture_index, uv, hitinfo);
}

float PT_MANGLED($sampleTexScalarDummy, _int__vec2__int__FullHitInfo_)(const int texture_index, const vec2* const st, const int channel, const FullHitInfo* const hitinfo)
{
	if (texture_index < 0 || hitinfo->$texture_descriptors == 0)
		return 0.0f;
	$TEXDESCRIP_MEM_SPACE const float* u = ptTextureUnit(hitinfo, texture_index);
	const float2 c = ptTexCoords(u, st->v);
	return ptTexMapped(u, ptTexBilinear(hitinfo, u, c.x, c.y, (uint)max(channel, 0)));
}

// Central differences of channel 0 over one texel, with respect to s and t.
vec2 PT_MANGLED($evalTexDerivsForST, _int__vec2__FullHitInfo_)(const int texture_index, const vec2* const st, const FullHitInfo* const hitinfo)
{
	vec2 r;
	r.v = (float2)(0.0f);
	if (texture_index < 0 || hitinfo->$texture_descriptors == 0)
		return r;
	$TEXDESCRIP_MEM_SPACE const float* u = ptTextureUnit(hitinfo, texture_index);
	const float w = (float)max(as_uint(u[6]), 1u), hh = (float)max(as_uint(u[7]), 1u);
	const float2 c = ptTexCoords(u, st->v);
	const float ds = 1.0f / w, dt = 1.0f / hh;
	const float fs = ptTexMapped(u, ptTexBilinear(hitinfo, u, c.x + ds, c.y, 0)) - ptTexMapped(u, ptTexBilinear(hitinfo, u, c.x - ds, c.y, 0));
	const float ft = ptTexMapped(u, ptTexBilinear(hitinfo, u, c.x, c.y + dt, 0)) - ptTexMapped(u, ptTexBilinear(hitinfo, u, c.x, c.y - dt, 0));
	r.v = (float2)(fs / (2.0f * ds), ft / (2.0f * dt));
	return r;
}

vec2 PT_MANGLED($getTexCoords, _int__FullHitInfo_)(const int uv_set_index, const FullHitInfo* const hitinfo)
{
	return uv_set_index == 1 ? hitinfo->$uv_1 : hitinfo->$uv_0;
}

// ---- Object transforms at the hit ----

// The hit record's matrix points at the hit's mesh-object record: world to object column by
// column in words 0-15, object to world row by row in words 16-31 (the cached time-0 matrices).
mat3x3 PT_MANGLED($getWorldToObMatrix, _FullHitInfo_)(const FullHitInfo* const hitinfo)
{
	__global const float* m = (__global const float*)hitinfo->$to_ob_T_matrix;
	mat3x3 r;
	r.v = (float16)(0.0f);
	if (m != 0)
		r.v = (float16)(m[0], m[4], m[8], m[1], m[5], m[9], m[2], m[6], m[10], 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
	return r;
}

tuple_vec4__vec4__vec4_ PT_MANGLED($getObToWorldMatrixRows, _FullHitInfo_)(const FullHitInfo* const hitinfo)
{
	__global const float* m = (__global const float*)hitinfo->$to_ob_T_matrix;
	tuple_vec4__vec4__vec4_ r;
	r.field_0.v = r.field_1.v = r.field_2.v = (float4)(0.0f);
	if (m != 0)
	{
		r.field_0.v = (float4)(m[16], m[17], m[18], m[19]);
		r.field_1.v = (float4)(m[20], m[21], m[22], m[23]);
		r.field_2.v = (float4)(m[24], m[25], m[26], m[27]);
	}
	return r;
}

// ---- The hit ----

// What a material kernel knows of a path's hit besides the material's hit record.
typedef struct PtHitFrame
{
	float3 pos;
	float3 n_geo;       // unit geometric normal of the triangle's winding, world space
	float3 n_faced;     // the geometric normal on the side the ray comes from
	float area;         // the triangle's world-space area
	__global const int* ref;
	__global const float* header;
	__global const BasicMaterialData* data;
	bool front;         // the ray arrives on the front (emitting) side
} PtHitFrame;

inline vec4 ptVec4(const float3 v)
{
	vec4 r;
	r.v = (float4)(v, 0.0f);
	return r;
}

// Fills the material's hit record of the hit (object, slot, u, v) of the ray o + t d at time.
inline void ptBuildHit(__global const float* mesh_objects, __global const float* key_frames,
	__global const float* tris, __global const uint* shading_tris, __global const float* uvs,
	__global const float* vertex_normals, __global const void* texture_units,
	__global const void* texture_data, __global const int* material_refs,
	__global const float* material_data, uint object, uint slot, float u, float v, float t,
	float3 o, float3 d, float time, FullHitInfo* hit, PtHitFrame* f)
{
	__global const float* mo = mesh_objects + (size_t)object * PT_MO_WORDS;
	PtMatrix to_world, to_object;
	ptObjectTransforms(mo, key_frames, time, &to_world, &to_object);
	__global const float* tri = tris + (size_t)slot * PT_TRI_WORDS;
	const float3 e1 = ptMulDir(&to_world, (float3)(tri[4], tri[5], tri[6]));
	const float3 e2 = ptMulDir(&to_world, (float3)(tri[8], tri[9], tri[10]));
	const float3 c = cross(e1, e2);
	const float len = length(c);
	f->area = 0.5f * len;
	f->n_geo = len > 0.0f ? c / len : (float3)(0.0f, 0.0f, 1.0f);
	f->front = dot(f->n_geo, d) < 0.0f;
	f->n_faced = f->front ? f->n_geo : -f->n_geo;
	f->pos = o + d * t;
	const uint word = as_uint(tri[11]);
	const uint canonical = as_uint(tri[3]);
	// The shading normal: the vertex normals blended (object space, through the inverse
	// transpose), else the geometric normal.
	float3 n_s = f->n_geo;
	__global const uint* st = shading_tris + (size_t)canonical * 6;
	if ((word & 0x80000000u) && vertex_normals != 0 && shading_tris != 0)
	{
		float3 n = (float3)(0.0f);
		const float w[3] = {1.0f - u - v, u, v};
		for (int k = 0; k < 3; ++k)
		{
			__global const float* vn = vertex_normals + (size_t)st[3 + k] * 3;
			n += w[k] * (float3)(vn[0], vn[1], vn[2]);
		}
		// Normals go to world space by the transpose of world to object.
		const float3 nw = (float3)(to_object.r0.x * n.x + to_object.r1.x * n.y + to_object.r2.x * n.z,
			to_object.r0.y * n.x + to_object.r1.y * n.y + to_object.r2.y * n.z,
			to_object.r0.z * n.x + to_object.r1.z * n.y + to_object.r2.z * n.z);
		const float nl = length(nw);
		if (nl > 0.0f)
			n_s = nw / nl;
	}
	// Both normals face the side the ray comes from.
	if (dot(n_s, d) > 0.0f)
		n_s = -n_s;

	// Texture coordinates of the two first UV sets.
	float2 uv0 = (float2)(u, v), uv1 = (float2)(u, v);
	const uint num_sets = as_uint(mo[PT_MO_NUM_UV_SETS]);
	if (num_sets > 0 && uvs != 0 && shading_tris != 0)
	{
		const uint off = as_uint(mo[PT_MO_UV_OFFSET]);
		const float w[3] = {1.0f - u - v, u, v};
		uv0 = (float2)(0.0f);
		uv1 = (float2)(0.0f);
		for (int k = 0; k < 3; ++k)
		{
			const size_t i = (size_t)off + (size_t)st[k] * num_sets;
			uv0 += w[k] * (float2)(uvs[2 * i], uvs[2 * i + 1]);
			const size_t j = num_sets > 1 ? i + 1 : i;
			uv1 += w[k] * (float2)(uvs[2 * j], uvs[2 * j + 1]);
		}
	}

	hit->$geometric_normal = ptVec4(f->n_faced);
	hit->$shading_normal = ptVec4(n_s);
	hit->$pre_bump_shading_normal = ptVec4(n_s);
	hit->$pre_bump_Ns_os_unnormed = ptVec4(n_s);
	hit->$hitpos.v = (float4)(f->pos, 1.0f);
	hit->$dp_dalpha = ptVec4(e1);
	hit->$dp_dbeta = ptVec4(e2);
	hit->$uv_0.v = uv0;
	hit->$uv_1.v = uv1;
	hit->$duv_dalphabeta_0.v = (float4)(1.0f, 0.0f, 0.0f, 1.0f);
	hit->$hitinfo.$sub_elem_coords.v = (float2)(u, v);
	hit->$hitinfo.$sub_elem_index = (int)(canonical - as_uint(mo[PT_MO_FIRST_TRIANGLE]));
	hit->$texture_descriptors = texture_units;
	hit->$texture_data = texture_data;
	hit->$to_ob_T_matrix = mo;
	hit->$external_medium_IOR = 1.0f;

	const uint first_ref = as_uint(mo[PT_MO_FIRST_MATERIAL_REF]);
	f->ref = material_refs + (size_t)(first_ref + (word & 0x7fffffffu)) * PT_REF_WORDS;
	const int offset = f->ref[PT_REF_DATA_OFFSET];
	f->header = (__global const float*)((__global const char*)material_data + offset);
	f->data = (__global const BasicMaterialData*)((__global const char*)material_data + offset + PT_MH_BYTES);
}

// The header's emission at the path's wavelengths, times the reference's scale.
inline void ptEmission(const PtHitFrame* f, const float* wl, float* out)
{
	const float scale = as_float(f->ref[PT_REF_EMISSION_SCALE]);
	for (int k = 0; k < 8; ++k)
		out[k] = ptBinValue(f->header + PT_MH_EMISSION, wl[k]) * scale;
}

// ---- Light sampling ----

// The first entry of the cumulative table cdf[0 .. n - 1] at or above x (32-bit fractions).
inline int ptFindCDF(__global const uint* cdf, int n, uint x)
{
	int lo = 0, hi = n - 1;
	while (lo < hi)
	{
		const int mid = (lo + hi) >> 1;
		if (cdf[mid] >= x)
			hi = mid;
		else
			lo = mid + 1;
	}
	return lo;
}

inline float ptCDFMass(__global const uint* cdf, int first, int i)
{
	const uint below = i > first ? cdf[i - 1] : 0u;
	return (float)(cdf[i] - below) * (1.0f / 4294967296.0f) + (i == first && below == 0u && cdf[i] == 0xffffffffu ? 2.3283064e-10f : 0.0f);
}

inline uint ptFraction32(float u)
{
	return (uint)fmin(u * 4294967296.0f, 4294967295.0f);
}

// The probability per unit area with which light sampling picks a point on the triangle slot of
// the mesh object: the object's light share times the triangle's share over its world area.
inline float ptLightAreaDensity(__global const float* mesh_objects, __global const uint* light_refs,
	__global const uint* light_cdf, __global const uint* tri_cdf, int num_lights, uint object,
	uint slot, float area)
{
	if (num_lights <= 0 || light_cdf == 0 || tri_cdf == 0 || !(area > 0.0f))
		return 0.0f;
	__global const float* mo = mesh_objects + (size_t)object * PT_MO_WORDS;
	const int start = (int)as_uint(mo[PT_MO_EMITTER_CDF_START]), end = (int)as_uint(mo[PT_MO_EMITTER_CDF_END]);
	if (end <= start)
		return 0.0f;
	int light = -1;
	for (int k = 0; k < num_lights; ++k)
		if (light_refs[k] == object)
		{
			light = k;
			break;
		}
	if (light < 0)
		return 0.0f;
	const int i = start + (int)(slot - as_uint(mo[PT_MO_FIRST_TRIANGLE]));
	if (i < start || i >= end)
		return 0.0f;
	return ptCDFMass(light_cdf, 0, light) * ptCDFMass(tri_cdf, start, i) / area;
}

typedef struct PtLightSample
{
	float3 pos;
	float3 normal;
	float area_density;
	float emission[8];
	int layer;
	bool valid;
} PtLightSample;

// A point on an emitting triangle: the light by power, the triangle by area, the point uniformly.
inline PtLightSample ptSampleLight(__global const float* mesh_objects, __global const float* key_frames,
	__global const float* tris, __global const int* material_refs, __global const float* material_data,
	__global const uint* light_refs, __global const uint* light_cdf, __global const uint* tri_cdf,
	int num_lights, float time, const float* wl, float u0, float u1, float u2, float u3)
{
	PtLightSample ls;
	ls.valid = false;
	ls.area_density = 0.0f;
	ls.layer = 0;
	if (num_lights <= 0 || light_refs == 0 || light_cdf == 0 || tri_cdf == 0)
		return ls;
	const int light = ptFindCDF(light_cdf, num_lights, ptFraction32(u0));
	const uint object = light_refs[light];
	__global const float* mo = mesh_objects + (size_t)object * PT_MO_WORDS;
	const int start = (int)as_uint(mo[PT_MO_EMITTER_CDF_START]), end = (int)as_uint(mo[PT_MO_EMITTER_CDF_END]);
	if (end <= start)
		return ls;
	const int i = start + ptFindCDF(tri_cdf + start, end - start, ptFraction32(u1));
	const uint slot = as_uint(mo[PT_MO_FIRST_TRIANGLE]) + (uint)(i - start);
	PtMatrix to_world, to_object;
	ptObjectTransforms(mo, key_frames, time, &to_world, &to_object);
	__global const float* tri = tris + (size_t)slot * PT_TRI_WORDS;
	const float3 v0 = ptMulPoint(&to_world, (float3)(tri[0], tri[1], tri[2]));
	const float3 e1 = ptMulDir(&to_world, (float3)(tri[4], tri[5], tri[6]));
	const float3 e2 = ptMulDir(&to_world, (float3)(tri[8], tri[9], tri[10]));
	const float3 c = cross(e1, e2);
	const float len = length(c);
	if (!(len > 0.0f))
		return ls;
	const float r = sqrt(u2);
	const float b1 = r * (1.0f - u3), b2 = r * u3;
	ls.pos = v0 + e1 * b1 + e2 * b2;
	ls.normal = c / len;
	ls.area_density = ptCDFMass(light_cdf, 0, light) * ptCDFMass(tri_cdf, start, i) / (0.5f * len);
	const uint word = as_uint(tri[11]);
	__global const int* ref = material_refs + (size_t)(as_uint(mo[PT_MO_FIRST_MATERIAL_REF]) + (word & 0x7fffffffu)) * PT_REF_WORDS;
	__global const float* header = (__global const float*)((__global const char*)material_data + ref[PT_REF_DATA_OFFSET]);
	const float scale = as_float(ref[PT_REF_EMISSION_SCALE]);
	for (int k = 0; k < 8; ++k)
		ls.emission[k] = ptBinValue(header + PT_MH_EMISSION, wl[k]) * scale;
	ls.layer = (int)as_uint(header[PT_MH_LAYER]);
	ls.valid = ls.area_density > 0.0f && as_uint(header[PT_MH_HAS_EMISSION]) != 0;
	return ls;
}

// The power heuristic of a over b.
inline float ptPowerHeuristic(float a, float b)
{
	const float a2 = a * a, b2 = b * b;
	return a2 + b2 > 0.0f ? a2 / (a2 + b2) : 0.0f;
}

// Adds v times the throughput to the path's layer.
inline void ptAddRadiance(__global float* radiance, uint p, int layer, int num_layers, const float* thr, const float* v, float w)
{
	if (layer < 0 || layer >= num_layers)
		return;
	__global float* r = radiance + ((size_t)layer * PT_MAX_PATHS + p) * 8;
	for (int k = 0; k < 8; ++k)
		r[k] += thr[k] * v[k] * w;
}

// A point just off the surface on the side of direction d.
inline float3 ptOffsetOrigin(const PtHitFrame* f, float3 d)
{
	const float scale = 1.0e-4f * fmax(1.0f, fmax(fabs(f->pos.x), fmax(fabs(f->pos.y), fabs(f->pos.z))));
	return f->pos + f->n_geo * (dot(f->n_geo, d) >= 0.0f ? scale : -scale);
}
