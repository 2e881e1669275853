// What the main program and every material program share: the path state,
// the queues, the sample vector of a path, the scene records and the transforms. The build puts
// this text in front of the main kernels and of the material kernel support block.
//
// A name written "$name" stands for its hashed form (the resource tool replaces it), the form in
// which the host passes defines and looks kernels up.

// ---- Sizes ----

#define PT_MAX_PATHS 1048576
#define PT_QUEUE_CAPACITY 4194304   // 16,777,216 bytes of path indices per queue
#define PT_QMC_DIMS 21200
#define PT_QMC_MAX_SETS 256

// Dimensions of a path's sample vector: the camera's first, then one block per bounce.
#define PT_DIM_TIME 0
#define PT_DIM_WAVELENGTH 1
#define PT_DIM_FILM 2               // two: x and y within the pixel
#define PT_DIM_LENS 4               // two
#define PT_DIM_BOUNCE_START 8
#define PT_DIMS_PER_BOUNCE 40
#define PT_BOUNCE_MATERIAL 0        // the 28 values the material's scatter reads
#define PT_BOUNCE_RR 28
#define PT_BOUNCE_LIGHT 29          // light, triangle, two for the point
#define PT_MAX_BOUNCES ((PT_QMC_DIMS - PT_DIM_BOUNCE_START) / PT_DIMS_PER_BOUNCE)

// ---- The constant block ----

// The host's constant block ($GPUSceneConstants, with its environment parameters $EnvParams),
// whose OpenCL C form the build puts in front of this text.
typedef $GPUSceneConstants PtConstants;

#define PT_APERTURE_IMAGE_FLOATS 65536

// ---- The path state (260 bytes per path) ----

// What a path is waiting for.
#define PT_STATE_IDLE 0             // finished or never started
#define PT_STATE_TRACE 1            // its ray is to be traced
#define PT_STATE_HIT 2              // queued for its material's kernel
#define PT_STATE_ESCAPED 3          // left the scene: the environment adds what it sees

#define PT_FLAG_SINGLE_WAVELENGTH 1u
#define PT_FLAG_FROM_CAMERA 2u      // the ray is the camera ray
#define PT_FLAG_DELTA 4u            // the last scatter was a delta one (no light sampling)

typedef struct PtPathState
{
	float origin[3];                // 0
	float dir[3];                   // 12
	float throughput[8];            // 24
	float wavelengths[8];           // 56
	float time;                     // 88
	float film_x;                   // 92: film position in image pixels
	float film_y;                   // 96
	float alpha;                    // 100
	float last_pdf;                 // 104: solid-angle density of the last scatter
	int state;                      // 108
	int bounce;                     // 112
	uint pixel;                     // 116: image pixel index y W + x
	uint sample_set;                // 120
	uint flags;                     // 124
	float hit_t;                    // 128
	uint hit_object;                // 132
	uint hit_slot;                  // 136
	float hit_u;                    // 140
	float hit_v;                    // 144
	// The material kernel's sample scratch while it runs, the pending shadow ray afterwards.
	float scratch[28];              // 148
} PtPathState;

// The pending shadow ray in the scratch words.
#define PT_SHADOW_DIR 0             // 3
#define PT_SHADOW_DIST 3
#define PT_SHADOW_VALUE 4           // 8: radiance added when nothing blocks it
#define PT_SHADOW_LAYER 12
#define PT_SHADOW_PENDING 13        // 1 when there is one (as float bits)

// Queue 0 holds the paths whose rays are traced; queues 1 .. M the paths that hit a material of
// type 0 .. M - 1; then those whose shadow ray crosses a transmitting material; the last queue
// is kept for the host's count.
#define PT_RAY_QUEUE 0

inline void ptPush(__global uint* queues, __global volatile uint* counts, int queue, uint path)
{
	const uint slot = atomic_inc(&counts[queue]);
	if (slot < PT_QUEUE_CAPACITY)
		queues[(size_t)queue * PT_QUEUE_CAPACITY + slot] = path;
}

// The path index of work-item i of queue q, or -1 past its end.
inline int ptQueueItem(__global const uint* queues, __global const uint* counts, int queue, uint i)
{
	const uint n = min(counts[queue], (uint)PT_QUEUE_CAPACITY);
	return i < n ? (int)queues[(size_t)queue * PT_QUEUE_CAPACITY + i] : -1;
}

// ---- The sample vector ----

// A hash of 32 bits to 32 bits (full avalanche).
inline uint ptHash(uint x)
{
	x ^= x >> 16;
	x *= 0x7feb352du;
	x ^= x >> 15;
	x *= 0x846ca68bu;
	x ^= x >> 16;
	return x;
}

// The sample of dimension dim of the path of set s in image pixel pixel: the pass's QMC value,
// rotated by a per-pixel offset so that pixels do not share their sample values.
inline float ptSample(__global const float* qmc, uint set, uint pixel, uint dim, uint seed)
{
	const float u = qmc[(size_t)set * PT_QMC_DIMS + dim];
	const uint h = ptHash(ptHash(pixel * 0x9e3779b9u + seed) ^ (dim * 0x85ebca6bu + 0x632be5abu));
	float r = u + (float)(h >> 8) * (1.0f / 16777216.0f);
	r = r >= 1.0f ? r - 1.0f : r;
	return min(r, 0x1.fffffep-1f);
}

// The path's 8 wavelengths from one sample, lane 7 the base, the others 37.5 nm apart wrapped
// into [400, 700).
inline void ptSampleWavelengths(float u, float* wl)
{
	u = u >= 0.0f ? (u < 0x1.fffffep-1f ? u : 0x1.fffffep-1f) : 0.0f;
	float a = 400.0f + 300.0f * u;
	a = a < 0x1.5dfffep+9f ? a : 0x1.5dfffep+9f;
	for (int k = 0; k < 7; ++k)
	{
		const float w = a + 37.5f * (float)(k + 1);
		wl[k] = w >= 700.0f ? w - 300.0f : w;
	}
	wl[7] = a;
}

// ---- Scene records ----

// Mesh object (48 words): world to object column by column, object to world row by row, then:
#define PT_MO_ROOT 32
#define PT_MO_OBJECT_INDEX 33
#define PT_MO_FIRST_KEY_FRAME 34
#define PT_MO_NUM_KEY_FRAMES 35
#define PT_MO_FIRST_TRIANGLE 36
#define PT_MO_FIRST_MATERIAL_REF 37
#define PT_MO_NUM_UV_SETS 38
#define PT_MO_UV_OFFSET 39
#define PT_MO_EMITTER_CDF_START 40
#define PT_MO_EMITTER_CDF_END 41
#define PT_MO_LIGHT_PROB 42
#define PT_MO_DETERMINANT 44
#define PT_MO_MAX_SCALE 45
#define PT_MO_ORIGIN_SUM 46
#define PT_MO_INVISIBLE 47
#define PT_MO_WORDS 48

// Triangle (12 words): v0, canonical index, e1, opaque, e2, material word.
#define PT_TRI_WORDS 12
// Material reference (7 words).
#define PT_REF_DATA_OFFSET 0
#define PT_REF_EMISSION_SCALE 1
#define PT_REF_KERNEL 2
#define PT_REF_TRANSMITTANCE_KERNEL 3
#define PT_REF_IES_INDEX 4
#define PT_REF_IES_V 5
#define PT_REF_IES_H 6
#define PT_REF_WORDS 7
// Material header (17 words) in front of the material's own block.
#define PT_MH_EMISSION 0            // 8 values at 400 + 37.5 (k + 0.5) nm
#define PT_MH_HAS_EMISSION 8
#define PT_MH_EMISSION_TEXTURE 9
#define PT_MH_EMISSION_UV_SET 10
#define PT_MH_MEDIUM 11
#define PT_MH_BOTH_SIDES 12
#define PT_MH_BUMP 13
#define PT_MH_ARCH_GLASS 14
#define PT_MH_DISPERSIVE 15
#define PT_MH_LAYER 16
#define PT_MH_BYTES 68

typedef struct PtMatrix
{
	float4 r0, r1, r2;              // rows of a 3 x 4 affine matrix
} PtMatrix;

inline float3 ptMulPoint(const PtMatrix* m, float3 p)
{
	const float4 q = (float4)(p, 1.0f);
	return (float3)(dot(m->r0, q), dot(m->r1, q), dot(m->r2, q));
}

inline float3 ptMulDir(const PtMatrix* m, float3 d)
{
	const float4 q = (float4)(d, 0.0f);
	return (float3)(dot(m->r0, q), dot(m->r1, q), dot(m->r2, q));
}

// The transform of a key-framed path at time t (in [0, 1]): rotation (normalised quaternion)
// times stretch, then translation, the frames found and blended as the CPU's path does.
// Key frame (24 words): time, translation, quaternion (x, y, z, w), stretch row by row.
inline void ptKeyFrameTransform(__global const float* frames, int first, int count, float t,
	PtMatrix* to_world, PtMatrix* to_object)
{
	int i0 = 0, i1 = 1;
	float f = 0.0f;
	int n = 0;
	while (n < count && !(t < frames[(first + n) * 24]))
		++n;
	if (n == 0)
	{
		i0 = 0; i1 = 1; f = 0.0f;
	}
	else if (n < count)
	{
		i0 = n - 1; i1 = n;
		const float t0 = frames[(first + i0) * 24], t1 = frames[(first + i1) * 24];
		f = (t - t0) / (t1 - t0);
	}
	else
	{
		i0 = count - 2; i1 = count - 1; f = 1.0f;
	}
	__global const float* a = frames + (first + i0) * 24;
	__global const float* b = frames + (first + i1) * 24;
	float4 q = mix((float4)(a[4], a[5], a[6], a[7]), (float4)(b[4], b[5], b[6], b[7]), f);
	const float qn = dot(q, q);
	q = qn > 0.0f ? q * rsqrt(qn) : (float4)(a[4], a[5], a[6], a[7]);
	const float3 tr = mix((float3)(a[1], a[2], a[3]), (float3)(b[1], b[2], b[3]), f);
	float s[9];
	for (int k = 0; k < 9; ++k)
		s[k] = mix(a[8 + k], b[8 + k], f);
	const float x = q.x, y = q.y, z = q.z, w = q.w;
	const float r[9] = {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - w * z), 2.0f * (x * z + w * y),
		2.0f * (x * y + w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - w * x),
		2.0f * (x * z - w * y), 2.0f * (y * z + w * x), 1.0f - 2.0f * (x * x + y * y)};
	float m[9];
	for (int i = 0; i < 3; ++i)
		for (int j = 0; j < 3; ++j)
			m[3 * i + j] = r[3 * i] * s[j] + r[3 * i + 1] * s[3 + j] + r[3 * i + 2] * s[6 + j];
	to_world->r0 = (float4)(m[0], m[1], m[2], tr.x);
	to_world->r1 = (float4)(m[3], m[4], m[5], tr.y);
	to_world->r2 = (float4)(m[6], m[7], m[8], tr.z);
	// The inverse of the 3 x 3 block by its adjugate, then the translation.
	const float c00 = m[4] * m[8] - m[5] * m[7], c01 = m[2] * m[7] - m[1] * m[8], c02 = m[1] * m[5] - m[2] * m[4];
	const float c10 = m[5] * m[6] - m[3] * m[8], c11 = m[0] * m[8] - m[2] * m[6], c12 = m[2] * m[3] - m[0] * m[5];
	const float c20 = m[3] * m[7] - m[4] * m[6], c21 = m[1] * m[6] - m[0] * m[7], c22 = m[0] * m[4] - m[1] * m[3];
	const float det = m[0] * c00 + m[1] * c10 + m[2] * c20;
	const float id = det != 0.0f ? 1.0f / det : 0.0f;
	const float3 i0r = (float3)(c00, c01, c02) * id, i1r = (float3)(c10, c11, c12) * id, i2r = (float3)(c20, c21, c22) * id;
	to_object->r0 = (float4)(i0r, -dot(i0r, tr));
	to_object->r1 = (float4)(i1r, -dot(i1r, tr));
	to_object->r2 = (float4)(i2r, -dot(i2r, tr));
}

// The mesh object's transforms at time t: its cached matrices, or its key frames.
inline void ptObjectTransforms(__global const float* mo, __global const float* key_frames, float t,
	PtMatrix* to_world, PtMatrix* to_object)
{
	const int nkf = (int)as_uint(mo[PT_MO_NUM_KEY_FRAMES]);
	if (nkf >= 2 && key_frames != 0)
	{
		ptKeyFrameTransform(key_frames, (int)as_uint(mo[PT_MO_FIRST_KEY_FRAME]), nkf, t, to_world, to_object);
		return;
	}
	// World to object column by column: element (r, c) at 4 c + r.
	to_object->r0 = (float4)(mo[0], mo[4], mo[8], mo[12]);
	to_object->r1 = (float4)(mo[1], mo[5], mo[9], mo[13]);
	to_object->r2 = (float4)(mo[2], mo[6], mo[10], mo[14]);
	to_world->r0 = (float4)(mo[16], mo[17], mo[18], mo[19]);
	to_world->r1 = (float4)(mo[20], mo[21], mo[22], mo[23]);
	to_world->r2 = (float4)(mo[24], mo[25], mo[26], mo[27]);
}

// The CIE row of a wavelength (nearest coarse row, as the CPU's path tracers read it).
inline int ptCIERow(float wavelength)
{
	return clamp((int)(wavelength * 0.18529412f - 69.911766f), 0, 63);
}

// The material header's emission at a path wavelength: the value of its 37.5 nm bin.
inline float ptBinValue(__global const float* eight, float wavelength)
{
	const int k = clamp((int)((wavelength - 400.0f) * (1.0f / 37.5f)), 0, 7);
	return eight[k];
}

inline float ptMax8(const float* v)
{
	float m = v[0];
	for (int k = 1; k < 8; ++k)
		m = fmax(m, v[k]);
	return m;
}
