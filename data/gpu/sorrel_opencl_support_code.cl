// The bodies of the GPU material environment's support functions, the last part of every
// material program: the readers of material parameters and values in a material's data block,
// the sampling of the path's sample vector, Smits' RGB to spectrum conversion, and the noise
// built-ins of the shading language. It follows the declarations text, the generated material
// code and the kernels, and so sees every structure they define.
//
// A name written "$name" stands for its hashed form (see the declarations text). Offsets into
// the material data buffer are in bytes; every record field is 4 bytes.
//
// The texture functions (sampleTex..., evalTexDerivsForST, getTexCoords) and the object
// transforms at the hit belong with the texture-unit and object records of the GPU scene, which
// define them.
//
// The build puts the glossy materials' look-up tables and the noise library's permutations and cell
// values where the markers stand, from the sources the CPU compiles
// (scripts/make_gpu_support_code.py).

// The noise functions must give the CPU's values: no contraction of products and sums.
#pragma OPENCL FP_CONTRACT OFF

// ---- The glossy materials' look-up tables ----

// @MATERIAL_TABLES@

// A coordinate c of a table with last index `last`, read as the CPU reads it: lower index
// trunc(c last) and the next, both held to 0 ... last, and the unclamped fraction (0 where both
// are one entry); NaN reads the first entry.
typedef struct VestraTableAxis
{
	int i0, i1;
	float f;
} VestraTableAxis;

inline VestraTableAxis vestra_table_axis(const float c, const int last)
{
	const float last_f = (float)last;
	const float scaled = c * last_f;
	const float ordered = isnan(scaled) ? -1.0f : scaled;
	const float s = fmin(fmax(ordered, -1.0f), last_f);
	const int t = (int)s;
	VestraTableAxis a;
	a.i0 = t > 0 ? t : 0;
	a.i1 = t + 1 < last ? t + 1 : last;
	a.f = (s - (float)a.i0) * (float)(a.i0 != a.i1);
	return a;
}

inline float vestra_table_bilinear(__constant const float* const t, const int width, const VestraTableAxis u, const VestraTableAxis v)
{
	__constant const float* const r0 = t + v.i0 * width;
	__constant const float* const r1 = t + v.i1 * width;
	const float fu = u.f, fv = v.f;
	return fu * fv * r1[u.i1] + (1 - fu) * fv * r1[u.i0] + (1 - fv) * fu * r0[u.i1] + (1 - fu) * (1 - fv) * r0[u.i0];
}

// P(mu, R), the GGX lobe's projected area seen at cosine mu for the roughness coordinate R.
float $evalG_float__float_(const float a, const float b)
{
	return vestra_table_bilinear(lookupGrid64A, 64, vestra_table_axis(a, 63), vestra_table_axis(b, 63));
}

// A(R, z), the coat's cosine-weighted average specular albedo for the index coordinate z.
float $evalAvSpecAlbedo_float__float_(const float a, const float b)
{
	return vestra_table_bilinear(lookupGrid32, 32, vestra_table_axis(a, 31), vestra_table_axis(b, 31));
}

// S(mu, R), the renormalisation of the coat's reflection sampling, which draws microfacet normals
// with density D cos and rejects the reflections below the surface, at view cosine mu.
float $evalCoatSampleScale_float__float_(const float a, const float b)
{
	return vestra_table_bilinear(lookupGrid64B, 64, vestra_table_axis(a, 63), vestra_table_axis(b, 63));
}

// E(u, R, z), the coat's directional specular albedo at cosine (1 - u)^2.
float $evalSpecularAlbedo_float__float__float_(const float a, const float b, const float c)
{
	const VestraTableAxis u = vestra_table_axis(a, 31), v = vestra_table_axis(b, 31), w = vestra_table_axis(c, 15);
	const float lo = vestra_table_bilinear(lookupGrid32x16 + w.i0 * 1024, 32, u, v);
	const float hi = vestra_table_bilinear(lookupGrid32x16 + w.i1 * 1024, 32, u, v);
	return (1 - w.f) * lo + w.f * hi;
}

// ---- Microfacets ----

inline float vestra_dot3(const float4 a, const float4 b)
{
	return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

inline float4 vestra_cross3(const float4 a, const float4 b)
{
	return (float4)(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f);
}

inline float vestra_unit_draw(const float u)
{
	return u >= 0.0f ? fmin(u, 0x1.fffffep-1f) : 0.0f;
}

// A GGX microfacet normal of width alpha (alpha2 its square) drawn from the distribution of the
// normals visible from the unit direction v about the unit shading normal n, from two sample
// values: the view stretched to width 1, slopes sampled there and unstretched, in the frame
// whose x axis is v's tangential part (a tangent of n's for a view along n).
vec4 $sampleVisMicrofacetNormal_float__vec4__vec4__vec2__float_(const float alpha, const vec4* const v_in, const vec4* const n_in, const vec2* const samples, const float alpha2)
{
	const float4 v = v_in->v, n = n_in->v;
	const float cos_v = vestra_dot3(v, n);
	float c;
	float4 x_axis, y_axis;
	if (cos_v > 0.9999f)
	{
		c = fmin(cos_v, 1.0f);
		float4 t;
		if (fabs(n.x) > fabs(n.y))
		{
			const float r = 1.0f / sqrt(n.x * n.x + n.z * n.z);
			t = (float4)(-n.z * r, 0.0f, n.x * r, 0.0f);
		}
		else
		{
			const float r = 1.0f / sqrt(n.y * n.y + n.z * n.z);
			t = (float4)(0.0f, n.z * r, -n.y * r, 0.0f);
		}
		x_axis = vestra_cross3(n, t);
		y_axis = t;
	}
	else
	{
		c = cos_v;
		const float4 tangential = v - cos_v * n;
		x_axis = tangential * (1.0f / sqrt(vestra_dot3(tangential, tangential)));
		x_axis.w = 0.0f;
		y_axis = vestra_cross3(n, x_axis);
	}
	const float u1 = vestra_unit_draw(samples->v.x), u2 = vestra_unit_draw(samples->v.y);
	const float vx = sqrt(fmax(0.0f, 1.0f - c * c)), vz = c;
	const float t = sqrt(alpha2 * vx * vx) / vz;
	const float U1 = fmax(2e-7f, u1);
	float slope_x, slope_y;
	if (!(t > 0.0f))
	{
		const float r = sqrt(U1 / (1.0f - U1));
		const float phi = 6.2831855f * u2;
		slope_x = r * cos(phi);
		slope_y = r * sin(phi);
	}
	else
	{
		const float t2 = t * t;
		const float A = U1 * (sqrt(t2 + 1.0f) + 1.0f) - 1.0f;
		const float tmp = fmin(1.0f / (A * A - 1.0f), 1e10f);
		const float D = sqrt(fmax(0.0f, t * t * tmp * tmp - (A * A - t * t) * tmp));
		const float s1 = t * tmp - D, s2 = t * tmp + D;
		slope_x = (A < 0.0f || 1.0f / t < s2) ? s1 : s2;
		const float S = u2 > 0.5f ? 1.0f : -1.0f;
		const float w = u2 > 0.5f ? 2.0f * (u2 - 0.5f) : 2.0f * (0.5f - u2);
		const float q = (w * (w * (w * 0.27385f - 0.73369f) + 0.46341f)) /
			(w * (w * (w * 0.093073f + 0.30942f) - 1.0f) + 0.597999f);
		slope_y = S * q * sqrt(1.0f + slope_x * slope_x);
	}
	const float sx = alpha * slope_x, sy = alpha * slope_y;
	const float inv = 1.0f / sqrt(sx * sx + sy * sy + 1.0f);
	const float hx = -sx * inv, hy = -sy * inv, hz = inv;
	vec4 h;
	h.v = (x_axis * hx + y_axis * hy) + n * hz;
	h.v.w = 0.0f;
	return h;
}

// ---- Complex indices of refraction ----

// (n, k) at a wavelength in nanometres from the 100 pairs of a material's block starting at the
// offset, sampled at 399 + i 302 / 99 nm and interpolated linearly as the CPU data set does (the
// index held to the pairs).
vec2 $getNAndKForWavelength_BasicMaterialData__int__float_(__global const BasicMaterialData* const basic_data, const int basic_data_offset, const float wavelength)
{
	const float e = (wavelength - 399.0f) * (99.0f / 302.0f);
	const int i = clamp(isnan(e) ? 0 : (int)e, 0, 98);
	const float f = e - (float)i;
	const float g = 1.0f - f;
	__global const float* const s = (__global const float*)((__global const char*)basic_data + basic_data_offset) + 2 * i;
	vec2 r;
	r.v = (float2)(s[2] * f + s[0] * g, s[3] * f + s[1] * g);
	return r;
}

// ---- Material data ----

inline int vestra_data_int(__global const BasicMaterialData* const basic_data, const int offset)
{
	return *(__global const int*)((__global const char*)basic_data + offset);
}

inline float vestra_data_float(__global const BasicMaterialData* const basic_data, const int offset)
{
	return *(__global const float*)((__global const char*)basic_data + offset);
}

// Smits' basis spectra over 380-720 nm in 10 bins of 34 nm, padded to 12.
__constant float vestra_smits_white[12] = {1.0f, 1.0f, 0.9999f, 0.9993f, 0.9992f, 0.9998f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
__constant float vestra_smits_cyan[12] = {0.9710f, 0.9426f, 1.0007f, 1.0007f, 1.0007f, 1.0007f, 0.1564f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
__constant float vestra_smits_magenta[12] = {1.0f, 1.0f, 0.9685f, 0.2229f, 0.0f, 0.0458f, 0.8369f, 1.0f, 1.0f, 0.9959f, 0.0f, 0.0f};
__constant float vestra_smits_yellow[12] = {0.0001f, 0.0f, 0.1088f, 0.6651f, 1.0f, 1.0f, 0.9996f, 0.9586f, 0.9685f, 0.9840f, 0.0f, 0.0f};
__constant float vestra_smits_red[12] = {0.1012f, 0.0515f, 0.0f, 0.0f, 0.0f, 0.0f, 0.8325f, 1.0149f, 1.0149f, 1.0149f, 0.0f, 0.0f};
__constant float vestra_smits_green[12] = {0.0f, 0.0f, 0.0273f, 0.7937f, 1.0f, 0.9418f, 0.1719f, 0.0f, 0.0f, 0.0025f, 0.0f, 0.0f};
__constant float vestra_smits_blue[12] = {1.0f, 1.0f, 0.8916f, 0.3323f, 0.0f, 0.0f, 0.0003f, 0.0369f, 0.0483f, 0.0496f, 0.0f, 0.0f};

// The colour's value in bin k: white times the smallest channel plus two of the other bases,
// chosen by the order of the channels.
float vestra_smits_bin(const float r, const float g, const float b, const int k)
{
	float w, ca, cb;
	__constant const float* a;
	__constant const float* bb;
	if (r <= g)
	{
		if (r <= b)
		{
			w = r;
			a = vestra_smits_cyan;
			if (g <= b) { ca = g - r; bb = vestra_smits_blue; cb = b - g; }
			else { ca = b - r; bb = vestra_smits_green; cb = g - b; }
		}
		else { w = b; a = vestra_smits_yellow; ca = r - b; bb = vestra_smits_green; cb = g - r; }
	}
	else if (g <= b)
	{
		w = g;
		a = vestra_smits_magenta;
		if (r <= b) { ca = r - g; bb = vestra_smits_blue; cb = b - r; }
		else { ca = b - g; bb = vestra_smits_red; cb = r - b; }
	}
	else { w = b; a = vestra_smits_yellow; ca = g - b; bb = vestra_smits_red; cb = r - g; }
	return (vestra_smits_white[k] * w + a[k] * ca) + bb[k] * cb;
}

SpectralVector vestra_smits_spectrum(const float4 rgb, const SpectralVector* const wavelengths)
{
	const float* const wl = (const float*)&wavelengths->v;
	float values[8];
	for (int i = 0; i < 8; ++i)
	{
		// Truncated bin index clamped to 0-9 as a float; NaN goes to bin 0.
		const float f = (wl[i] - 380.0f) * 0.029411765f;
		const int k = (int)fmin(fmax(f, 0.0f), 9.0f);
		values[i] = vestra_smits_bin(rgb.x, rgb.y, rgb.z, k);
	}
	SpectralVector s;
	s.v = (float8)(values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]);
	return s;
}

SpectralVector $spectralReflectanceForSorrel_Colour3__SpectralVector_(const Colour3* const colour, const SpectralVector* const wavelengths)
{
	return vestra_smits_spectrum(colour->v, wavelengths);
}

// A scalar record: texture index (-1 for none), exponent mode, value. An exponent texture's
// value e becomes the roughness (2 / (max(0, e) + 2))^(1/6).
float $evalBasicScalarMatParameter_FullHitInfo__BasicMaterialData__int_(const FullHitInfo* const hitinfo, __global const BasicMaterialData* const basic_data, const int basic_data_offset)
{
	const int texture_index = vestra_data_int(basic_data, basic_data_offset);
	if (texture_index < 0)
		return vestra_data_float(basic_data, basic_data_offset + 8);
	const float t = $sampleTexScalarDummy_int__vec2__int__FullHitInfo_(texture_index, &hitinfo->$uv_0, 0, hitinfo);
	if (vestra_data_int(basic_data, basic_data_offset + 4) != 0)
		return pow(2.0f / (fmax(0.0f, t) + 2.0f), 1.0f / 6.0f);
	return t;
}

float $evalBasicScalarMatParameterConstOnly_FullHitInfo__BasicMaterialData__int_(const FullHitInfo* const hitinfo, __global const BasicMaterialData* const basic_data, const int basic_data_offset)
{
	(void)hitinfo;
	return vestra_data_float(basic_data, basic_data_offset + 8);
}

// A spectrum record: texture index, then the constant's linear RGB.
SpectralVector $evalBasicSpectrumMatParameter_FullHitInfo__vec4__vec4__SpectralVector__BasicMaterialData__int_(const FullHitInfo* const hitinfo, const vec4* const invec, const vec4* const outvec, const SpectralVector* const wavelengths, __global const BasicMaterialData* const basic_data, const int basic_data_offset)
{
	(void)invec;
	(void)outvec;
	const int texture_index = vestra_data_int(basic_data, basic_data_offset);
	if (texture_index < 0)
		return vestra_smits_spectrum((float4)(vestra_data_float(basic_data, basic_data_offset + 4), vestra_data_float(basic_data, basic_data_offset + 8), vestra_data_float(basic_data, basic_data_offset + 12), 0.0f), wavelengths);
	const vec3 c = $sampleTexDummyForUV_int__vec2__FullHitInfo_(texture_index, &hitinfo->$uv_0, hitinfo);
	return vestra_smits_spectrum(c.v, wavelengths);
}

SpectralVector $evalBasicSpectrumMatParameterConstOnly_FullHitInfo__vec4__vec4__SpectralVector__BasicMaterialData__int_(const FullHitInfo* const hitinfo, const vec4* const invec, const vec4* const outvec, const SpectralVector* const wavelengths, __global const BasicMaterialData* const basic_data, const int basic_data_offset)
{
	(void)hitinfo;
	(void)invec;
	(void)outvec;
	return vestra_smits_spectrum((float4)(vestra_data_float(basic_data, basic_data_offset + 4), vestra_data_float(basic_data, basic_data_offset + 8), vestra_data_float(basic_data, basic_data_offset + 12), 0.0f), wavelengths);
}

// A displacement record: texture index, channel, value.
float $evalBasicDisplaceMatParameter_FullHitInfo__BasicMaterialData__int_(const FullHitInfo* const hitinfo, __global const BasicMaterialData* const basic_data, const int basic_data_offset)
{
	const int texture_index = vestra_data_int(basic_data, basic_data_offset);
	if (texture_index < 0)
		return vestra_data_float(basic_data, basic_data_offset + 8);
	return $sampleTexScalarDummy_int__vec2__int__FullHitInfo_(texture_index, &hitinfo->$uv_0, vestra_data_int(basic_data, basic_data_offset + 4), hitinfo);
}

float $evalBasicDisplaceMatParameterConstOnly_FullHitInfo__BasicMaterialData__int_(const FullHitInfo* const hitinfo, __global const BasicMaterialData* const basic_data, const int basic_data_offset)
{
	(void)hitinfo;
	return vestra_data_float(basic_data, basic_data_offset + 8);
}

// The displacement's derivatives with respect to the hit's alpha and beta: the texture's
// derivatives in s and t through the first texture-coordinate set's derivatives (row-major
// d(u, v)/d(alpha, beta)). A constant has none.
vec2 $evalBasicPartialDerivs_FullHitInfo__BasicMaterialData__int_(const FullHitInfo* const hitinfo, __global const BasicMaterialData* const basic_data, const int basic_data_offset)
{
	vec2 d;
	const int texture_index = vestra_data_int(basic_data, basic_data_offset);
	if (texture_index < 0)
	{
		d.v = (float2)(0.0f, 0.0f);
		return d;
	}
	const vec2 st = $evalTexDerivsForST_int__vec2__FullHitInfo_(texture_index, &hitinfo->$uv_0, hitinfo);
	const float4 m = hitinfo->$duv_dalphabeta_0.v;
	d.v = (float2)(st.v.x * m.x + st.v.y * m.z, st.v.x * m.y + st.v.y * m.w);
	return d;
}

int $evalBasicIntData_BasicMaterialData__int_(__global const BasicMaterialData* const basic_data, const int basic_data_offset)
{
	return vestra_data_int(basic_data, basic_data_offset);
}

bool $evalBasicBoolData_BasicMaterialData__int_(__global const BasicMaterialData* const basic_data, const int basic_data_offset)
{
	return vestra_data_int(basic_data, basic_data_offset) != 0;
}

float $evalBasicFloatData_BasicMaterialData__int_(__global const BasicMaterialData* const basic_data, const int basic_data_offset)
{
	return vestra_data_float(basic_data, basic_data_offset);
}

// A normal-map record: texture index, then three unused floats. Without a texture the normal
// stays; with one, the texel's colour in [0, 1] maps to a tangent-space normal in [-1, 1] in the
// first texture-coordinate set's frame (the normal stays where that frame is degenerate).
vec4 $evalBasicNormalMappedNormal_FullHitInfo__vec4__BasicMaterialData__int_(const FullHitInfo* const hitinfo, const vec4* const N_s_os, __global const BasicMaterialData* const basic_data, const int basic_data_offset)
{
	const int texture_index = vestra_data_int(basic_data, basic_data_offset);
	if (texture_index < 0)
		return *N_s_os;
	const float4 m = hitinfo->$duv_dalphabeta_0.v;
	const float det = m.x * m.w - m.y * m.z;
	const float4 inv = (float4)(m.w / det, -m.y / det, -m.z / det, m.x / det);
	vec4 result = *N_s_os;
	if (!isfinite(inv.x))
		return result;
	const float4 n = N_s_os->v;
	const float4 dp_du = hitinfo->$dp_dalpha.v * inv.x + hitinfo->$dp_dbeta.v * inv.z;
	const float4 dp_dv = hitinfo->$dp_dalpha.v * inv.y + hitinfo->$dp_dbeta.v * inv.w;
	const float4 i = normalize(dp_du - n * dot(dp_du, n));
	const float4 j = normalize(dp_dv - n * dot(dp_dv, n));
	const vec3 c = $sampleTexDummyForUV_int__vec2__FullHitInfo_(texture_index, &hitinfo->$uv_0, hitinfo);
	const float4 t = c.v * 2.0f - 1.0f;
	result.v = normalize(i * t.x + j * t.y + n * t.z);
	return result;
}

// ---- The path's sample vector ----

// The sample at index base + offset of the path's 28 values, the index held below the limit
// (and the vector's length).
float $getSample_int__int__int____global_array_float__28__(const int base, const int offset, const int limit, __global const float* const samples)
{
	const int end = min(limit, 28);
	const int i = clamp(base + offset, 0, max(end - 1, 0));
	return samples[i];
}

vec2 $getSamplePair_int__int__int____global_array_float__28__(const int base, const int offset, const int limit, __global const float* const samples)
{
	vec2 r;
	r.v = (float2)($getSample_int__int__int____global_array_float__28__(base, offset, limit, samples),
		$getSample_int__int__int____global_array_float__28__(base, offset + 1, limit, samples));
	return r;
}

// ---- Noise: the CPU noise library's algorithms, operation for operation ----

// The tables of the CPU noise library: the build puts its permutations and cell values where the
// marker below stands, from the source the CPU compiles; the gradients and channel offsets, which
// the CPU computes at start-up, follow (a test compares them with the CPU's).
// @NOISE_TABLES@
__constant float4 vestra_noise_gradients[256] = {
	(float4)(-0x1.7c9bd8p-3f, 0x1.66ceb4p+0f, -0x1.0373f4p-5f, 0.0f),
	(float4)(0x1.2441f2p-1f, 0x1.1ce394p+0f, -0x1.51f968p-1f, 0.0f),
	(float4)(-0x1.4fcfe2p+0f, -0x1.0e925cp-1f, 0x1.5330b6p-11f, 0.0f),
	(float4)(-0x1.bc176ap-2f, 0x1.58958ap+0f, -0x1.6308acp-7f, 0.0f),
	(float4)(-0x1.38c09cp+0f, -0x1.35f0fcp-4f, 0x1.6aabfcp-1f, 0.0f),
	(float4)(-0x1.201d4ep+0f, 0x1.6d223cp-1f, 0x1.e57df2p-2f, 0.0f),
	(float4)(-0x1.bbee82p-1f, 0x1.6ebf76p-1f, 0x1.b6fc64p-1f, 0.0f),
	(float4)(-0x1.b71a8ep-2f, -0x1.d1fd28p-2f, -0x1.44bae8p+0f, 0.0f),
	(float4)(-0x1.18732ep-2f, 0x1.3bc3fep+0f, -0x1.45424p-1f, 0.0f),
	(float4)(0x1.de9906p-4f, 0x1.76d382p-1f, -0x1.344ecp+0f, 0.0f),
	(float4)(-0x1.ea557ep-3f, 0x1.bf2b6ep-2f, 0x1.52d904p+0f, 0.0f),
	(float4)(0x1.c310ccp-2f, -0x1.5151f4p+0f, -0x1.0e6edcp-2f, 0.0f),
	(float4)(-0x1.76774p-1f, 0x1.11b584p+0f, 0x1.2282e4p-1f, 0.0f),
	(float4)(0x1.4601ep+0f, -0x1.bb9bbcp-4f, 0x1.35fbecp-1f, 0.0f),
	(float4)(-0x1.0f7472p+0f, -0x1.d8d8fap-1f, -0x1.349a14p-3f, 0.0f),
	(float4)(0x1.d8782ep-2f, 0x1.110c5ap+0f, -0x1.9ca018p-1f, 0.0f),
	(float4)(-0x1.ad58b6p-3f, 0x1.53a04ap+0f, 0x1.c55b88p-2f, 0.0f),
	(float4)(0x1.43af5cp-3f, 0x1.3b805ap+0f, 0x1.59cbecp-1f, 0.0f),
	(float4)(-0x1.bc8d8p-1f, 0x1.e05f8p-1f, -0x1.35ae76p-1f, 0.0f),
	(float4)(-0x1.1481e4p+0f, 0x1.49243ep-3f, -0x1.cc198ap-1f, 0.0f),
	(float4)(0x1.12542cp+0f, -0x1.8a3a38p-3f, -0x1.ce1d2ep-1f, 0.0f),
	(float4)(0x1.61ae56p+0f, 0x1.fa0a1ap-3f, -0x1.640704p-3f, 0.0f),
	(float4)(-0x1.032eccp-1f, -0x1.019c7ap+0f, 0x1.b5c9aap-1f, 0.0f),
	(float4)(0x1.cae154p-2f, -0x1.539fa8p+0f, -0x1.9554eap-3f, 0.0f),
	(float4)(0x1.21689ep+0f, 0x1.2d59f6p-1f, -0x1.39c2c6p-1f, 0.0f),
	(float4)(0x1.3eccc6p+0f, 0x1.9f9a86p-2f, -0x1.111496p-1f, 0.0f),
	(float4)(-0x1.488d9ap+0f, 0x1.9874d4p-2f, -0x1.c2bbc2p-2f, 0.0f),
	(float4)(-0x1.64d51ap+0f, 0x1.c162c4p-4f, 0x1.b2c9dp-3f, 0.0f),
	(float4)(-0x1.9d8062p-1f, -0x1.ffa7bap-1f, 0x1.2e830ap-1f, 0.0f),
	(float4)(0x1.358772p+0f, -0x1.a84244p-2f, -0x1.35edep-1f, 0.0f),
	(float4)(-0x1.14b8dep+0f, -0x1.85e7b6p-1f, -0x1.00d458p-1f, 0.0f),
	(float4)(-0x1.e22c5ep-3f, -0x1.20c712p-1f, -0x1.467baap+0f, 0.0f),
	(float4)(0x1.2fa98cp+0f, 0x1.788ecep-1f, 0x1.d350ecp-3f, 0.0f),
	(float4)(0x1.a1b91p-4f, -0x1.9be048p-2f, 0x1.5a1a8cp+0f, 0.0f),
	(float4)(0x1.667d52p-1f, 0x1.e240fap-3f, 0x1.34b8e4p+0f, 0.0f),
	(float4)(-0x1.05d2fcp-1f, -0x1.496dcep-1f, 0x1.269fbp+0f, 0.0f),
	(float4)(0x1.620544p-1f, 0x1.981ab4p-3f, -0x1.37ab0cp+0f, 0.0f),
	(float4)(0x1.b45a1cp-1f, 0x1.a13866p-1f, 0x1.8fc3ep-1f, 0.0f),
	(float4)(-0x1.134de6p+0f, -0x1.d35918p-1f, 0x1.9fffacp-4f, 0.0f),
	(float4)(0x1.52fd88p-1f, -0x1.56ceb6p-1f, -0x1.0e1e66p+0f, 0.0f),
	(float4)(0x1.5ae0e4p+0f, -0x1.99bd2cp-2f, -0x1.fe70ap-5f, 0.0f),
	(float4)(0x1.c5ab34p-1f, 0x1.1f9a94p-2f, 0x1.10da34p+0f, 0.0f),
	(float4)(-0x1.1c753ap-1f, 0x1.2e6e9ep+0f, 0x1.16686ep-1f, 0.0f),
	(float4)(0x1.0b3564p+0f, -0x1.460fc8p-3f, 0x1.e1b4f8p-1f, 0.0f),
	(float4)(-0x1.015fep+0f, -0x1.b0f0aap-1f, 0x1.0c1cccp-1f, 0.0f),
	(float4)(-0x1.06a1b2p-3f, 0x1.5eb7c6p+0f, 0x1.4e7434p-2f, 0.0f),
	(float4)(0x1.1b7cb6p+0f, -0x1.7cbfb6p-1f, 0x1.e1135ap-2f, 0.0f),
	(float4)(-0x1.1d6198p-1f, 0x1.e8cf32p-1f, -0x1.c3909ep-1f, 0.0f),
	(float4)(-0x1.28209ep-1f, -0x1.8ee9dap-1f, 0x1.075fe2p+0f, 0.0f),
	(float4)(-0x1.ab96dp-1f, -0x1.1c1596p+0f, -0x1.110e6ep-2f, 0.0f),
	(float4)(-0x1.34ed9cp+0f, -0x1.7584aep-1f, 0x1.b80ce4p-4f, 0.0f),
	(float4)(0x1.ec5d9ap-2f, 0x1.12fc6ap+0f, -0x1.91835cp-1f, 0.0f),
	(float4)(-0x1.7bdbb8p-1f, 0x1.bdb794p-1f, -0x1.a9d4b4p-1f, 0.0f),
	(float4)(-0x1.acdfdcp-1f, 0x1.23b724p-2f, 0x1.1a6f9ap+0f, 0.0f),
	(float4)(-0x1.7f316p-6f, -0x1.2b99a6p+0f, -0x1.96545p-1f, 0.0f),
	(float4)(-0x1.1ad1ccp+0f, -0x1.abb56ep-1f, -0x1.249d36p-2f, 0.0f),
	(float4)(0x1.b4cb6ap-3f, -0x1.f6a98p-1f, -0x1.fd9a2cp-1f, 0.0f),
	(float4)(-0x1.ab4a86p-1f, 0x1.0cbac8p+0f, -0x1.cbc5e6p-2f, 0.0f),
	(float4)(0x1.641f08p-2f, 0x1.168d4p-4f, 0x1.5e7d2cp+0f, 0.0f),
	(float4)(0x1.84137ap-1f, -0x1.d2f222p-4f, 0x1.30409ep+0f, 0.0f),
	(float4)(-0x1.ceebd2p-1f, -0x1.074c9cp+0f, -0x1.6995ccp-2f, 0.0f),
	(float4)(-0x1.c5e376p-3f, 0x1.4ce8ccp+0f, -0x1.04f472p-1f, 0.0f),
	(float4)(0x1.beba36p-2f, 0x1.57cfb4p+0f, 0x1.3d2972p-4f, 0.0f),
	(float4)(-0x1.bafc5ep-3f, -0x1.551356p+0f, -0x1.b02c0cp-2f, 0.0f),
	(float4)(-0x1.62efcp+0f, 0x1.333bd4p-4f, -0x1.12e81ap-2f, 0.0f),
	(float4)(0x1.785cdp-4f, -0x1.54f6dp+0f, 0x1.ddb26cp-2f, 0.0f),
	(float4)(0x1.d8b88cp-2f, -0x1.6531dcp-1f, 0x1.23e7ap+0f, 0.0f),
	(float4)(0x1.7b369cp-5f, 0x1.5596c8p-2f, -0x1.5f9f8ap+0f, 0.0f),
	(float4)(0x1.f85a94p-1f, -0x1.f0ede6p-1f, 0x1.2f28ecp-2f, 0.0f),
	(float4)(0x1.fe51e8p-3f, 0x1.e8c628p-1f, -0x1.036132p+0f, 0.0f),
	(float4)(0x1.da8076p-1f, -0x1.f60b68p-1f, -0x1.b1fdfp-2f, 0.0f),
	(float4)(-0x1.ba8cdp-1f, 0x1.f98476p-1f, 0x1.0dfb0cp-1f, 0.0f),
	(float4)(-0x1.02c40cp+0f, 0x1.70a4a2p-1f, -0x1.5b347ep-1f, 0.0f),
	(float4)(0x1.c2a80ap-1f, 0x1.57fdecp-1f, 0x1.c2682ap-1f, 0.0f),
	(float4)(-0x1.0624cp-2f, -0x1.54e9e6p+0f, -0x1.9af2cp-2f, 0.0f),
	(float4)(-0x1.0eae3cp+0f, -0x1.0b460ep-1f, -0x1.8fb9d8p-1f, 0.0f),
	(float4)(0x1.3ff716p+0f, 0x1.1539ecp-1f, 0x1.85799cp-2f, 0.0f),
	(float4)(-0x1.9e8776p-2f, -0x1.2aa82ep+0f, -0x1.60e8f4p-1f, 0.0f),
	(float4)(0x1.6e9038p-1f, -0x1.364c72p-1f, -0x1.0ef0a8p+0f, 0.0f),
	(float4)(0x1.381134p-1f, -0x1.6593b4p-1f, 0x1.116c52p+0f, 0.0f),
	(float4)(0x1.3ffb02p+0f, -0x1.40117ep-2f, -0x1.2a8a9cp-1f, 0.0f),
	(float4)(0x1.6eb0fap-2f, -0x1.648aa4p-1f, -0x1.2d79cap+0f, 0.0f),
	(float4)(0x1.7e5254p-1f, 0x1.2303aap-1f, 0x1.0ed86ap+0f, 0.0f),
	(float4)(-0x1.2b73cap-1f, 0x1.4ba618p-4f, -0x1.48f98cp+0f, 0.0f),
	(float4)(-0x1.4ccd56p-1f, 0x1.283cb2p-1f, 0x1.1d621cp+0f, 0.0f),
	(float4)(0x1.4fe05p+0f, 0x1.dba9p-7f, -0x1.0e2696p-1f, 0.0f),
	(float4)(-0x1.aa3fbcp-3f, 0x1.e7fa08p-1f, -0x1.061cb8p+0f, 0.0f),
	(float4)(0x1.f3d704p-1f, -0x1.03d9cep+0f, 0x1.0811f8p-3f, 0.0f),
	(float4)(0x1.726a9cp-2f, 0x1.5df3d2p+0f, 0x1.5d3126p-6f, 0.0f),
	(float4)(0x1.4f42bcp-2f, -0x1.2d6ca6p+0f, 0x1.6c5d42p-1f, 0.0f),
	(float4)(-0x1.470f16p+0f, 0x1.8d3688p-3f, -0x1.263486p-1f, 0.0f),
	(float4)(0x1.1ae918p+0f, -0x1.adee14p-1f, 0x1.15cfap-2f, 0.0f),
	(float4)(-0x1.31d9e2p-3f, 0x1.949c26p-1f, 0x1.29cc08p+0f, 0.0f),
	(float4)(0x1.a5d726p-3f, 0x1.45c746p+0f, -0x1.29b976p-1f, 0.0f),
	(float4)(-0x1.0f5c54p-2f, 0x1.db91aap-1f, 0x1.08708p+0f, 0.0f),
	(float4)(-0x1.f27362p-1f, 0x1.345a4p-4f, -0x1.05e44cp+0f, 0.0f),
	(float4)(0x1.520e92p+0f, 0x1.c7ecccp-4f, -0x1.f99be4p-2f, 0.0f),
	(float4)(0x1.bc9b16p-3f, 0x1.5ff44ep-2f, 0x1.5ac222p+0f, 0.0f),
	(float4)(-0x1.6914b6p+0f, 0x1.9fcfbcp-4f, -0x1.0943b4p-6f, 0.0f),
	(float4)(0x1.5cf59p-2f, -0x1.542f46p-1f, 0x1.3374fep+0f, 0.0f),
	(float4)(-0x1.db10b2p-2f, -0x1.1b1232p+0f, -0x1.7fdc6ep-1f, 0.0f),
	(float4)(0x1.fd5d68p-5f, -0x1.68c7b2p+0f, 0x1.99eafap-4f, 0.0f),
	(float4)(0x1.468e7cp+0f, -0x1.b7921ep-3f, -0x1.24ab1cp-1f, 0.0f),
	(float4)(-0x1.62edf8p-2f, 0x1.55bfa2p+0f, 0x1.402952p-2f, 0.0f),
	(float4)(0x1.54ea6ep+0f, 0x1.325e5ap-4f, -0x1.e15c84p-2f, 0.0f),
	(float4)(0x1.36610ep-2f, 0x1.566db6p+0f, 0x1.6120dp-2f, 0.0f),
	(float4)(-0x1.68a642p+0f, 0x1.642942p-4f, 0x1.68c924p-4f, 0.0f),
	(float4)(0x1.4de0a2p+0f, 0x1.9b636cp-2f, -0x1.7be6cep-2f, 0.0f),
	(float4)(0x1.f00378p-2f, -0x1.38e44ep+0f, -0x1.0ac986p-1f, 0.0f),
	(float4)(0x1.311ec2p+0f, -0x1.85a8f8p-1f, 0x1.eeee38p-7f, 0.0f),
	(float4)(-0x1.83282ap-1f, 0x1.288542p+0f, 0x1.2d542ep-2f, 0.0f),
	(float4)(-0x1.3ec2aap+0f, -0x1.3f956p-5f, -0x1.56b80ap-1f, 0.0f),
	(float4)(0x1.56a72cp+0f, -0x1.253abcp-2f, 0x1.6c2188p-2f, 0.0f),
	(float4)(0x1.ecbbb4p-2f, 0x1.46a02ep+0f, 0x1.7ff2d2p-2f, 0.0f),
	(float4)(-0x1.5df96cp+0f, -0x1.8ea7f8p-4f, 0x1.6514cp-2f, 0.0f),
	(float4)(0x1.234e46p-1f, -0x1.4a9d1p+0f, -0x1.77e464p-4f, 0.0f),
	(float4)(0x1.d569d6p-1f, -0x1.ec297ep-3f, 0x1.0cb35cp+0f, 0.0f),
	(float4)(0x1.fe33d6p-1f, -0x1.d6c7ep-1f, 0x1.9b913ap-2f, 0.0f),
	(float4)(0x1.f7e796p-2f, -0x1.4f518ep+0f, -0x1.a48d06p-3f, 0.0f),
	(float4)(-0x1.34e198p+0f, -0x1.a03556p-2f, 0x1.3b32d6p-1f, 0.0f),
	(float4)(-0x1.405e26p+0f, 0x1.4c81dep-1f, 0x1.c3794ep-4f, 0.0f),
	(float4)(-0x1.409f7p+0f, -0x1.4810dp-1f, 0x1.27b37ep-3f, 0.0f),
	(float4)(-0x1.f72e76p-1f, -0x1.02d70ap+0f, -0x1.bdb1dep-4f, 0.0f),
	(float4)(-0x1.575bap-1f, -0x1.add6c8p-1f, 0x1.d6c71cp-1f, 0.0f),
	(float4)(0x1.38c978p+0f, 0x1.aac49ep-3f, 0x1.5ca85p-1f, 0.0f),
	(float4)(0x1.d6011ap-4f, -0x1.ab5b9ap-4f, 0x1.67dae6p+0f, 0.0f),
	(float4)(0x1.0b67cp-3f, 0x1.5db09cp+0f, -0x1.5e5a8cp-2f, 0.0f),
	(float4)(0x1.2ff3a8p+0f, 0x1.3e0a72p-3f, 0x1.81409ap-1f, 0.0f),
	(float4)(-0x1.453966p+0f, -0x1.64bf8p-4f, 0x1.3afc7p-1f, 0.0f),
	(float4)(-0x1.2de754p-1f, -0x1.ef6d3ep-1f, 0x1.b13ccp-1f, 0.0f),
	(float4)(0x1.d833fap-3f, -0x1.37abd2p+0f, -0x1.5cfe48p-1f, 0.0f),
	(float4)(0x1.304574p+0f, 0x1.7efaep-1f, 0x1.55881ep-3f, 0.0f),
	(float4)(0x1.6faa88p-3f, 0x1.bdb486p-1f, 0x1.1998bp+0f, 0.0f),
	(float4)(-0x1.61770cp+0f, 0x1.26d03p-2f, -0x1.a80276p-4f, 0.0f),
	(float4)(0x1.10a5cep+0f, 0x1.cbc31p-3f, 0x1.ce4f1cp-1f, 0.0f),
	(float4)(-0x1.f116b4p-1f, -0x1.822826p-3f, -0x1.02c802p+0f, 0.0f),
	(float4)(0x1.b0f1f8p-1f, -0x1.6d67c8p-1f, -0x1.c2ea84p-1f, 0.0f),
	(float4)(-0x1.352038p-2f, 0x1.3005fep+0f, 0x1.697e48p-1f, 0.0f),
	(float4)(0x1.3f49cep+0f, 0x1.4abc82p-7f, -0x1.554b1ep-1f, 0.0f),
	(float4)(0x1.46c2dap-1f, 0x1.0d076cp+0f, 0x1.65c87ep-1f, 0.0f),
	(float4)(0x1.379e1cp-3f, 0x1.390122p+0f, 0x1.636e96p-1f, 0.0f),
	(float4)(-0x1.1ab2aep+0f, 0x1.28e19cp-1f, 0x1.554982p-1f, 0.0f),
	(float4)(-0x1.4bf178p+0f, -0x1.dd308cp-2f, 0x1.4648bcp-2f, 0.0f),
	(float4)(-0x1.d33138p-1f, 0x1.cafa4ep-1f, -0x1.34cd5ep-1f, 0.0f),
	(float4)(-0x1.2b973ep+0f, 0x1.836362p-1f, -0x1.ed2622p-3f, 0.0f),
	(float4)(-0x1.4b969cp+0f, 0x1.552252p-3f, -0x1.15de9p-1f, 0.0f),
	(float4)(-0x1.755304p-1f, -0x1.66c1cp-1f, -0x1.fa2c22p-1f, 0.0f),
	(float4)(0x1.09d0dcp-1f, -0x1.428f7cp+0f, 0x1.8308bp-2f, 0.0f),
	(float4)(0x1.6e307ep-3f, -0x1.6dfdf8p-1f, -0x1.350368p+0f, 0.0f),
	(float4)(-0x1.4eca82p+0f, -0x1.113ca2p-1f, 0x1.1f468ep-4f, 0.0f),
	(float4)(-0x1.5843dap+0f, 0x1.c45ae6p-3f, 0x1.82e97cp-2f, 0.0f),
	(float4)(0x1.4e7e98p+0f, 0x1.0569e4p-1f, 0x1.6eb4d2p-3f, 0.0f),
	(float4)(0x1.d3f49ap-3f, 0x1.2aee2p-3f, 0x1.635298p+0f, 0.0f),
	(float4)(-0x1.8052f2p-1f, -0x1.ed3fcep-1f, 0x1.6d162cp-1f, 0.0f),
	(float4)(-0x1.827e4ep-1f, -0x1.144f18p-1f, 0x1.113486p+0f, 0.0f),
	(float4)(0x1.8ac7c2p-1f, -0x1.f9645ep-2f, 0x1.13f1c4p+0f, 0.0f),
	(float4)(-0x1.831824p-1f, 0x1.07597cp+0f, -0x1.3780bep-1f, 0.0f),
	(float4)(0x1.e618b2p-3f, 0x1.c20394p-1f, 0x1.150a8cp+0f, 0.0f),
	(float4)(0x1.1a37f6p+0f, -0x1.bda67cp-1f, 0x1.50e9cap-3f, 0.0f),
	(float4)(0x1.353cacp+0f, -0x1.959428p-5f, -0x1.77ae06p-1f, 0.0f),
	(float4)(-0x1.da2cc6p-1f, 0x1.1f1066p-2f, 0x1.08075ap+0f, 0.0f),
	(float4)(-0x1.3dd9aep-6f, -0x1.723caep-2f, 0x1.5df8bap+0f, 0.0f),
	(float4)(0x1.216c14p-2f, 0x1.5f0ff6p+0f, -0x1.974926p-3f, 0.0f),
	(float4)(0x1.cea748p-1f, 0x1.785858p-1f, -0x1.9a9d46p-1f, 0.0f),
	(float4)(-0x1.32fda2p+0f, 0x1.a4963cp-5f, -0x1.7eea3p-1f, 0.0f),
	(float4)(-0x1.56721p+0f, -0x1.c9ed1p-2f, -0x1.a66c7ep-4f, 0.0f),
	(float4)(-0x1.f6b0f8p-1f, -0x1.e5d106p-1f, 0x1.7935b4p-2f, 0.0f),
	(float4)(-0x1.593bc2p-5f, 0x1.006cf8p-1f, -0x1.52675ap+0f, 0.0f),
	(float4)(0x1.a72ac2p-2f, 0x1.3e105cp-4f, -0x1.59aa7ap+0f, 0.0f),
	(float4)(0x1.67a032p-3f, 0x1.5353d2p+0f, 0x1.d7baf6p-2f, 0.0f),
	(float4)(-0x1.c60d5p-2f, -0x1.4cc598p+0f, -0x1.593f0ap-2f, 0.0f),
	(float4)(0x1.45519p+0f, -0x1.3c1086p-1f, 0x1.04c48ap-4f, 0.0f),
	(float4)(0x1.e30314p-3f, -0x1.84b254p-1f, 0x1.2b6cd6p+0f, 0.0f),
	(float4)(-0x1.181f8ep-2f, -0x1.6251cap+0f, -0x1.901e4p-4f, 0.0f),
	(float4)(0x1.341caap-3f, -0x1.d3c43ep-3f, 0x1.633434p+0f, 0.0f),
	(float4)(0x1.49094ap-1f, 0x1.f7801cp-1f, -0x1.932036p-1f, 0.0f),
	(float4)(0x1.ac6ccap-2f, 0x1.4aa852p+0f, 0x1.954846p-2f, 0.0f),
	(float4)(-0x1.411db2p-1f, -0x1.41f11cp-1f, 0x1.19bf48p+0f, 0.0f),
	(float4)(-0x1.5e494ap+0f, 0x1.215e76p-4f, -0x1.66c35cp-2f, 0.0f),
	(float4)(-0x1.d6deccp-2f, -0x1.c796dap-3f, 0x1.5198b6p+0f, 0.0f),
	(float4)(0x1.650bcp-2f, -0x1.2b46e4p+0f, 0x1.6e441ap-1f, 0.0f),
	(float4)(-0x1.7e65acp-1f, -0x1.a5f026p-1f, 0x1.bf3eep-1f, 0.0f),
	(float4)(0x1.9d406cp-1f, -0x1.f5c2b2p-2f, 0x1.0d85d6p+0f, 0.0f),
	(float4)(-0x1.44e93p+0f, 0x1.07ee8ap-1f, 0x1.67c6ap-2f, 0.0f),
	(float4)(-0x1.45ac22p-1f, -0x1.d37f56p-1f, 0x1.bed8aap-1f, 0.0f),
	(float4)(0x1.e0178ep-1f, -0x1.2672f6p-1f, 0x1.c714ecp-1f, 0.0f),
	(float4)(-0x1.89092p-1f, 0x1.f524c4p-1f, -0x1.587ab8p-1f, 0.0f),
	(float4)(0x1.808088p-2f, -0x1.263142p+0f, -0x1.77ac86p-1f, 0.0f),
	(float4)(0x1.327bf8p-4f, 0x1.611d78p-1f, -0x1.3b7cdcp+0f, 0.0f),
	(float4)(0x1.3646c2p+0f, -0x1.3a1156p-1f, -0x1.92cf04p-2f, 0.0f),
	(float4)(-0x1.9213bp-1f, 0x1.b19824p-2f, 0x1.18e69ep+0f, 0.0f),
	(float4)(-0x1.5dc324p+0f, -0x1.be4496p-4f, -0x1.64e264p-2f, 0.0f),
	(float4)(0x1.19bdb6p-1f, -0x1.4787e2p+0f, -0x1.f6dc52p-3f, 0.0f),
	(float4)(0x1.007db8p+0f, -0x1.38f766p-4f, -0x1.fd842ap-1f, 0.0f),
	(float4)(0x1.4333c8p+0f, -0x1.b4cef8p-2f, 0x1.e4c334p-2f, 0.0f),
	(float4)(0x1.55120ep+0f, -0x1.3dd2a8p-2f, -0x1.6f40c8p-2f, 0.0f),
	(float4)(-0x1.30102ep+0f, 0x1.87008ep-1f, 0x1.3ec12ep-4f, 0.0f),
	(float4)(-0x1.f42194p-1f, -0x1.fe0e7ep-4f, -0x1.03da0ep+0f, 0.0f),
	(float4)(0x1.d60b4p-2f, 0x1.413948p-5f, -0x1.564a3ap+0f, 0.0f),
	(float4)(0x1.34e106p+0f, 0x1.5ebfc2p-1f, 0x1.1845bap-2f, 0.0f),
	(float4)(0x1.231aeep+0f, 0x1.98110cp-1f, -0x1.123b32p-2f, 0.0f),
	(float4)(0x1.5bb4a8p-3f, -0x1.4f202ep-2f, 0x1.5d84e4p+0f, 0.0f),
	(float4)(0x1.c33fbap-1f, -0x1.1a3718p+0f, 0x1.6ceae2p-4f, 0.0f),
	(float4)(0x1.8436cp-2f, 0x1.299ab8p+0f, -0x1.6bc816p-1f, 0.0f),
	(float4)(-0x1.661dd2p-2f, 0x1.083ac2p-2f, 0x1.5884b8p+0f, 0.0f),
	(float4)(-0x1.5e3306p-5f, -0x1.49ec62p-1f, 0x1.421634p+0f, 0.0f),
	(float4)(0x1.00b98ep-2f, -0x1.5e0e0ap+0f, 0x1.09c37ep-2f, 0.0f),
	(float4)(0x1.053ab4p-3f, 0x1.51f3e4p+0f, 0x1.f6b12p-2f, 0.0f),
	(float4)(0x1.5437c6p+0f, 0x1.293622p-2f, -0x1.8c09bep-2f, 0.0f),
	(float4)(0x1.380156p+0f, 0x1.28e0fp-1f, 0x1.b07dap-2f, 0.0f),
	(float4)(-0x1.31c96p-2f, -0x1.fa69a6p-1f, -0x1.ee6d3ep-1f, 0.0f),
	(float4)(0x1.0b2dfap+0f, -0x1.ddbf84p-1f, 0x1.99fap-3f, 0.0f),
	(float4)(-0x1.03724ep+0f, 0x1.1e0e32p-1f, 0x1.a02f78p-1f, 0.0f),
	(float4)(-0x1.e8143p-1f, -0x1.accffep-1f, 0x1.3faaaep-1f, 0.0f),
	(float4)(-0x1.368c4ep+0f, -0x1.35fe6ap-2f, -0x1.526244p-1f, 0.0f),
	(float4)(0x1.b017c8p-7f, -0x1.683d78p+0f, 0x1.1f11d4p-3f, 0.0f),
	(float4)(-0x1.16b484p+0f, 0x1.ca1b02p-1f, 0x1.e80154p-4f, 0.0f),
	(float4)(0x1.05dd7p+0f, 0x1.df272cp-1f, -0x1.1db534p-2f, 0.0f),
	(float4)(0x1.1108p+0f, 0x1.d33ac4p-2f, 0x1.9e28c2p-1f, 0.0f),
	(float4)(-0x1.0fdf42p+0f, 0x1.dc3ab8p-1f, 0x1.56c52p-4f, 0.0f),
	(float4)(-0x1.c253aap-1f, -0x1.7c77a6p-1f, 0x1.a4671p-1f, 0.0f),
	(float4)(-0x1.7e13aep-2f, -0x1.5d192ep+0f, -0x1.1b521p-5f, 0.0f),
	(float4)(-0x1.0e095p+0f, 0x1.5fffbcp-1f, -0x1.49b4c8p-1f, 0.0f),
	(float4)(0x1.75f4e4p-1f, -0x1.27d3dp+0f, -0x1.72e2dap-2f, 0.0f),
	(float4)(-0x1.269f3ep-1f, 0x1.8482fcp-3f, 0x1.4720ep+0f, 0.0f),
	(float4)(0x1.48726p+0f, 0x1.01435cp-1f, 0x1.4627f6p-2f, 0.0f),
	(float4)(0x1.dc85b8p-3f, 0x1.0a274ap+0f, -0x1.dc2d7ep-1f, 0.0f),
	(float4)(0x1.4759ap+0f, -0x1.71d1e6p-5f, 0x1.346ae4p-1f, 0.0f),
	(float4)(0x1.91427ep-1f, -0x1.26136ep+0f, 0x1.077c38p-2f, 0.0f),
	(float4)(0x1.d6fd12p-1f, 0x1.02f83cp+0f, -0x1.71d8bcp-2f, 0.0f),
	(float4)(-0x1.bbcdcep-4f, 0x1.3c092ap+0f, 0x1.5cd98p-1f, 0.0f),
	(float4)(0x1.1d3786p-3f, 0x1.74baecp-1f, 0x1.345524p+0f, 0.0f),
	(float4)(0x1.838d96p-1f, -0x1.e1249ep-1f, -0x1.799d0ep-1f, 0.0f),
	(float4)(-0x1.2a8ab4p-1f, -0x1.700bdp-1f, 0x1.11b9cp+0f, 0.0f),
	(float4)(-0x1.9d9f4p-6f, 0x1.51bddcp+0f, -0x1.0477a4p-1f, 0.0f),
	(float4)(0x1.266d8cp-2f, 0x1.a39a7p-2f, 0x1.52998cp+0f, 0.0f),
	(float4)(-0x1.1dfe56p+0f, 0x1.b9c418p-1f, -0x1.62526cp-4f, 0.0f),
	(float4)(0x1.474202p-2f, -0x1.807554p-3f, 0x1.5d6232p+0f, 0.0f),
	(float4)(-0x1.0e56p-2f, -0x1.0a64b2p-7f, 0x1.63ab22p+0f, 0.0f),
	(float4)(0x1.d9b12ep-1f, 0x1.376ddcp-1f, -0x1.c2763p-1f, 0.0f),
	(float4)(-0x1.6a5fa2p-1f, -0x1.6d01ep-4f, 0x1.389b4cp+0f, 0.0f),
	(float4)(0x1.433bbep+0f, 0x1.5854p-2f, -0x1.14ffacp-1f, 0.0f),
	(float4)(0x1.958554p-3f, -0x1.533156p+0f, -0x1.cfe90ep-2f, 0.0f),
	(float4)(-0x1.1536e8p+0f, -0x1.4d4f94p-2f, 0x1.b2e1d4p-1f, 0.0f),
	(float4)(0x1.7b3932p-1f, -0x1.c0c5e6p-1f, -0x1.a72dc6p-1f, 0.0f),
	(float4)(0x1.258c2p-2f, -0x1.4b60b2p+0f, 0x1.f7fc9ap-2f, 0.0f),
	(float4)(-0x1.e8e134p-1f, -0x1.075308p+0f, 0x1.641beap-3f, 0.0f),
	(float4)(-0x1.a5684cp-3f, -0x1.4de49ap+0f, 0x1.0353e6p-1f, 0.0f),
	(float4)(0x1.f707e8p-2f, 0x1.ee5d22p-1f, 0x1.d17016p-1f, 0.0f),
	(float4)(0x1.131dbap+0f, -0x1.a1e3e2p-1f, -0x1.b1212p-2f, 0.0f),
	(float4)(-0x1.519aep+0f, 0x1.057dfep-1f, -0x1.29faaep-9f, 0.0f),
	(float4)(0x1.65fcaep+0f, 0x1.56d7b8p-3f, -0x1.06fe6cp-3f, 0.0f),
	(float4)(-0x1.f0e036p-2f, 0x1.dc6638p-6f, 0x1.53fad2p+0f, 0.0f),
	(float4)(0x1.31ded2p+0f, -0x1.7c4158p-1f, 0x1.27c30cp-3f, 0.0f),
	(float4)(0x1.3a89b6p-2f, -0x1.49191p-1f, 0x1.38bfep+0f, 0.0f),
	(float4)(0x1.248b66p+0f, -0x1.ca92c8p-3f, 0x1.9adf32p-1f, 0.0f)};
__constant uchar vestra_noise_channel_offsets[4] = {27, 72, 28, 130};

// floor(p) and floor(p) modulo 256 as an index; non-finite lanes give index 0.
inline float vestra_lattice(const float p, int* const index)
{
	const float fl = floor(p);
	const float q = floor(fl * (1.0f / 256.0f));
	const float r = fl - q * 256.0f;
	*index = isnan(r) ? 0 : ((int)r & 255);
	return fl;
}

// The hashes of the 8 corners of p's lattice cell, corner (ci, cj, ck) at ci + 2 cj + 4 ck, and
// floor(p).
inline void vestra_lattice3(const float x, const float y, const float z, uint h[8], float* const flx, float* const fly, float* const flz)
{
	int ix, iy, iz;
	*flx = vestra_lattice(x, &ix);
	*fly = vestra_lattice(y, &iy);
	*flz = vestra_lattice(z, &iz);
	const uint x0 = vestra_noise_perm_x[ix], x1 = vestra_noise_perm_x[(ix + 1) & 255];
	const uint y0 = vestra_noise_perm_y[iy], y1 = vestra_noise_perm_y[(iy + 1) & 255];
	const uint z0 = vestra_noise_perm_z[iz], z1 = vestra_noise_perm_z[(iz + 1) & 255];
	for (int c = 0; c < 8; ++c)
		h[c] = ((c & 1) ? x1 : x0) ^ ((c & 2) ? y1 : y0) ^ ((c & 4) ? z1 : z0);
}

// The same in 2-D: corner (ci, cj) at ci + 2 cj.
inline void vestra_lattice2(const float x, const float y, uint h[4], float* const flx, float* const fly)
{
	int ix, iy;
	*flx = vestra_lattice(x, &ix);
	*fly = vestra_lattice(y, &iy);
	const uint x0 = vestra_noise_perm_x[ix], x1 = vestra_noise_perm_x[(ix + 1) & 255];
	const uint y0 = vestra_noise_perm_y[iy], y1 = vestra_noise_perm_y[(iy + 1) & 255];
	for (int c = 0; c < 4; ++c)
		h[c] = ((c & 1) ? x1 : x0) ^ ((c & 2) ? y1 : y0);
}

inline float vestra_fade(const float t)
{
	const float a = 6.0f * t + -15.0f;
	const float b = a * t + 10.0f;
	return b * ((t * t) * t);
}

inline float4 vestra_grad(const uint h)
{
	return vestra_noise_gradients[h & 255u];
}

inline float vestra_hsum(const float4 v)
{
	return (v.x + v.y) + (v.z + v.w);
}

inline bool vestra_finite3(const float x, const float y, const float z)
{
	return isfinite(x) && isfinite(y) && isfinite(z);
}

float vestra_noise3(const float x, const float y, const float z)
{
	if (!vestra_finite3(x, y, z))
		return 0.0f;
	uint h[8];
	float flx, fly, flz;
	vestra_lattice3(x, y, z, h, &flx, &fly, &flz);
	const float fx = x - flx, fy = y - fly, fz = z - flz;
	const float sx = vestra_fade(fx), sy = vestra_fade(fy), sz = vestra_fade(fz);
	const float4 dx = (float4)(fx - 0.0f, fx - 1.0f, fx - 0.0f, fx - 1.0f);
	const float4 dy = (float4)(fy - 0.0f, fy - 0.0f, fy - 1.0f, fy - 1.0f);
	float near_[4], far_[4];
	for (int c = 0; c < 4; ++c)
	{
		const float4 g = vestra_grad(h[c]), G = vestra_grad(h[c + 4]);
		const float ddx = c == 0 || c == 2 ? dx.x : dx.y;
		const float ddy = c < 2 ? dy.x : dy.z;
		near_[c] = (g.x * ddx + g.y * ddy) + g.z * fz;
		far_[c] = (G.x * ddx + G.y * ddy) + G.z * (fz - 1.0f);
	}
	const float tz = 1.0f - sz, tx = 1.0f - sx, ty = 1.0f - sy;
	const float4 w = (float4)(tx * ty, sx * ty, tx * sy, sx * sy);
	const float4 near4 = (float4)(near_[0], near_[1], near_[2], near_[3]);
	const float4 far4 = (float4)(far_[0], far_[1], far_[2], far_[3]);
	return vestra_hsum((near4 * tz + far4 * sz) * w);
}

float vestra_noise2(const float x, const float y)
{
	if (!(isfinite(x) && isfinite(y)))
		return 0.0f;
	uint h[4];
	float flx, fly;
	vestra_lattice2(x, y, h, &flx, &fly);
	const float fx = x - flx, fy = y - fly;
	const float sx = vestra_fade(fx), sy = vestra_fade(fy);
	float c4[4];
	for (int c = 0; c < 4; ++c)
	{
		const float4 g = vestra_grad(h[c]);
		c4[c] = g.x * (fx - (float)(c & 1)) + g.y * (fy - (float)(c >> 1));
	}
	const float tx = 1.0f - sx, ty = 1.0f - sy;
	const float4 w = (float4)(tx * ty, sx * ty, tx * sy, sx * sy);
	return vestra_hsum((float4)(c4[0], c4[1], c4[2], c4[3]) * w);
}

// The four channels: channel k sums, over the corners, gradient (hash ^ offset k) times the
// corner's weighted offset, lane by lane, and adds the lanes at the end.
float4 vestra_noise4_3(const float x, const float y, const float z)
{
	if (!vestra_finite3(x, y, z))
		return (float4)(0.0f);
	uint h[8];
	float flx, fly, flz;
	vestra_lattice3(x, y, z, h, &flx, &fly, &flz);
	const float4 f = (float4)(x - flx, y - fly, z - flz, 0.0f);
	const float s[3] = {vestra_fade(f.x), vestra_fade(f.y), vestra_fade(f.z)};
	const float t[3] = {1.0f - s[0], 1.0f - s[1], 1.0f - s[2]};
	float4 acc[4] = {(float4)(0.0f), (float4)(0.0f), (float4)(0.0f), (float4)(0.0f)};
	for (int c = 0; c < 8; ++c)
	{
		const int ci = c & 1, cj = (c >> 1) & 1, ck = c >> 2;
		const float4 d = f - (float4)((float)ci, (float)cj, (float)ck, 0.0f);
		const float weight = ((ci ? s[0] : t[0]) * (cj ? s[1] : t[1])) * (ck ? s[2] : t[2]);
		const float4 dw = d * weight;
		for (int k = 0; k < 4; ++k)
			acc[k] = acc[k] + vestra_grad(h[c] ^ vestra_noise_channel_offsets[k]) * dw;
	}
	return (float4)(vestra_hsum(acc[0]), vestra_hsum(acc[1]), vestra_hsum(acc[2]), vestra_hsum(acc[3]));
}

float4 vestra_noise4_2(const float x, const float y)
{
	if (!(isfinite(x) && isfinite(y)))
		return (float4)(0.0f);
	uint h[4];
	float flx, fly;
	vestra_lattice2(x, y, h, &flx, &fly);
	const float4 f = (float4)(x - flx, y - fly, 0.0f, 0.0f);
	const float s[2] = {vestra_fade(f.x), vestra_fade(f.y)};
	const float t[2] = {1.0f - s[0], 1.0f - s[1]};
	float4 acc[4] = {(float4)(0.0f), (float4)(0.0f), (float4)(0.0f), (float4)(0.0f)};
	for (int c = 0; c < 4; ++c)
	{
		const int ci = c & 1, cj = c >> 1;
		const float4 d = f - (float4)((float)ci, (float)cj, 0.0f, 0.0f);
		const float4 dw = d * ((ci ? s[0] : t[0]) * (cj ? s[1] : t[1]));
		for (int k = 0; k < 4; ++k)
			acc[k] = acc[k] + vestra_grad(h[c] ^ vestra_noise_channel_offsets[k]) * dw;
	}
	return (float4)(vestra_hsum(acc[0]), vestra_hsum(acc[1]), vestra_hsum(acc[2]), vestra_hsum(acc[3]));
}

// The largest octave count any fractal sum runs.
inline int vestra_clamp_octaves(const int octaves)
{
	return octaves <= 0 ? 0 : min(octaves, 1000);
}

float noise_float__float_(const float x, const float y)
{
	return vestra_noise2(x, y);
}

float noise_float__float__float_(const float x, const float y, const float z)
{
	return vestra_noise3(x, y, z);
}

vec4 noise4Valued_float__float__float_(const float x, const float y, const float z)
{
	vec4 r;
	r.v = vestra_noise4_3(x, y, z);
	return r;
}

float fbm_float__float__int_(const float x, const float y, const int octaves)
{
	const int n = vestra_clamp_octaves(octaves);
	float sum = 0.0f, amplitude = 1.0f, frequency = 1.0f;
	for (int i = 0; i < n; ++i)
	{
		sum += amplitude * vestra_noise2(x * frequency, y * frequency);
		frequency *= 1.99f;
		amplitude *= 0.5f;
	}
	return sum;
}

float fbm_float__float__float__int_(const float x, const float y, const float z, const int octaves)
{
	const int n = vestra_clamp_octaves(octaves);
	float sum = 0.0f, amplitude = 1.0f, frequency = 1.0f;
	for (int i = 0; i < n; ++i)
	{
		sum += amplitude * vestra_noise3(x * frequency, y * frequency, z * frequency);
		frequency *= 1.99f;
		amplitude *= 0.5f;
	}
	return sum;
}

vec4 fbm4Valued_float__float__float__int_(const float x, const float y, const float z, const int octaves)
{
	const int n = vestra_clamp_octaves(octaves);
	float4 sum = (float4)(0.0f);
	float amplitude = 1.0f, frequency = 1.0f;
	for (int i = 0; i < n; ++i)
	{
		sum = sum + amplitude * vestra_noise4_3(x * frequency, y * frequency, z * frequency);
		frequency *= 1.99f;
		amplitude *= 0.5f;
	}
	vec4 r;
	r.v = sum;
	return r;
}

float gridNoise_float__float__float__float_(const float x, const float y, const float z, const float w)
{
	int ix, iy, iz, iw;
	vestra_lattice(x, &ix);
	vestra_lattice(y, &iy);
	vestra_lattice(z, &iz);
	vestra_lattice(w, &iw);
	return vestra_noise_cell_values[vestra_noise_perm_x[ix] ^ vestra_noise_perm_y[iy] ^ vestra_noise_perm_z[iz] ^ vestra_noise_perm_w[iw]];
}

// The nearest jittered feature point of the 3 x 3 cells around p; of equally near points the
// earlier cell (y outer, x inner) wins.
vec2 voronoi_vec2__float_(const vec2* const p, const float irregularity)
{
	const float px = p->v.x, py = p->v.y;
	vec2 r;
	if (!(isfinite(px) && isfinite(py)))
	{
		r.v = (float2)(0.0f, 0.0f);
		return r;
	}
	int ix, iy;
	const float flx = vestra_lattice(px, &ix), fly = vestra_lattice(py, &iy);
	const uint z0 = vestra_noise_perm_z[0], z1 = vestra_noise_perm_z[1];
	float best = FLT_MAX, best_x = 0.0f, best_y = 0.0f;
	for (int dj = -1; dj <= 1; ++dj)
	{
		const uint hy = vestra_noise_perm_y[(iy + dj) & 255];
		const float cy = (fly + (float)dj) + 0.5f;
		for (int di = -1; di <= 1; ++di)
		{
			const uint h = vestra_noise_perm_x[(ix + di) & 255] ^ hy;
			const float fx = ((flx + (float)di) + 0.5f) + (vestra_noise_cell_values[h ^ z0] - 0.5f) * irregularity;
			const float fy = cy + (vestra_noise_cell_values[h ^ z1] - 0.5f) * irregularity;
			const float ex = fx - px, ey = fy - py;
			const float d2 = ex * ex + ey * ey;
			const bool nearer = d2 < best;
			best = nearer ? d2 : best;
			best_x = nearer ? fx : best_x;
			best_y = nearer ? fy : best_y;
		}
	}
	r.v = (float2)(best_x, best_y);
	return r;
}

// The same over the 3 x 3 x 3 cells (x outermost, z innermost); the point's fourth lane is 1.
vec3 voronoi3d_vec3__float_(const vec3* const p, const float irregularity)
{
	const float px = p->v.x, py = p->v.y, pz = p->v.z;
	vec3 r;
	if (!vestra_finite3(px, py, pz))
	{
		r.v = (float4)(0.0f, 0.0f, 0.0f, 1.0f);
		return r;
	}
	int ix, iy, iz;
	const float flx = vestra_lattice(px, &ix), fly = vestra_lattice(py, &iy), flz = vestra_lattice(pz, &iz);
	const uint w0 = vestra_noise_perm_w[0], w1 = vestra_noise_perm_w[1], w2 = vestra_noise_perm_w[2];
	float best = FLT_MAX, bx = 0.0f, by = 0.0f, bz = 0.0f;
	for (int di = -1; di <= 1; ++di)
	{
		const uint hx = vestra_noise_perm_x[(ix + di) & 255];
		const float cx = (flx + (float)di) + 0.5f;
		for (int dj = -1; dj <= 1; ++dj)
		{
			const uint hxy = hx ^ vestra_noise_perm_y[(iy + dj) & 255];
			const float cy = (fly + (float)dj) + 0.5f;
			for (int dk = -1; dk <= 1; ++dk)
			{
				const uint h = hxy ^ vestra_noise_perm_z[(iz + dk) & 255];
				const float cz = (flz + (float)dk) + 0.5f;
				const float fx = cx + (vestra_noise_cell_values[h ^ w0] - 0.5f) * irregularity;
				const float fy = cy + (vestra_noise_cell_values[h ^ w1] - 0.5f) * irregularity;
				const float fz = cz + (vestra_noise_cell_values[h ^ w2] - 0.5f) * irregularity;
				const float ex = fx - px, ey = fy - py, ez = fz - pz;
				const float d2 = (ex * ex + ey * ey) + ez * ez;
				const bool nearer = d2 < best;
				best = nearer ? d2 : best;
				bx = nearer ? fx : bx;
				by = nearer ? fy : by;
				bz = nearer ? fz : bz;
			}
		}
	}
	r.v = (float4)(bx, by, bz, 1.0f);
	return r;
}
