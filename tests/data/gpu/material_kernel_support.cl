// A stand-in of the material kernel support block for the program-build tests: the texture and
// object-transform functions the support code declares, giving NaN. Written, as the
// declarations text is, with the hashed forms of the whole mangled names ("$name" marks).

vec3 $sampleTexDummy_int__vec2__FullHitInfo_(const int i, const vec2* const st, const FullHitInfo* const h) { vec3 r; r.v = (float4)(0.0f / 0.0f); return r; }
vec3 $sampleTexRaw_int__vec2__FullHitInfo_(const int i, const vec2* const st, const FullHitInfo* const h) { vec3 r; r.v = (float4)(0.0f / 0.0f); return r; }
vec3 $sampleTexDummyForUV_int__vec2__FullHitInfo_(const int i, const vec2* const st, const FullHitInfo* const h) { vec3 r; r.v = (float4)(0.0f / 0.0f); return r; }
float $sampleTexScalarDummy_int__vec2__int__FullHitInfo_(const int i, const vec2* const st, const int c, const FullHitInfo* const h) { return 0.0f / 0.0f; }
vec2 $evalTexDerivsForST_int__vec2__FullHitInfo_(const int i, const vec2* const st, const FullHitInfo* const h) { vec2 r; r.v = (float2)(0.0f / 0.0f); return r; }
vec2 $getTexCoords_int__FullHitInfo_(const int i, const FullHitInfo* const h) { vec2 r; r.v = (float2)(0.0f / 0.0f); return r; }
