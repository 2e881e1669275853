#pragma once

#include "foundation/Vec2f.h"
#include "foundation/Vec4f.h"

#include <cstdint>

// The procedural noise library behind the shading language's noise built-ins: lattice gradient
// noise, fractal and multifractal sums, Voronoi feature points and 4-D cell noise. All of it is
// single precision; 3-D points are Vec4f of which w is ignored.
//
// Lattice coordinates are taken modulo 256, so every pattern repeats every 256 units along each
// axis. Non-finite coordinates give 0 from the gradient noises (and the fractal sums built on
// them) rather than NaN, and a Voronoi query at a non-finite point finds the feature point
// (0, 0[, 0, 1]) at distance 0, so shader arithmetic never hands NaN lattice indices on.
namespace NoiseTables
{
// Fills gradients and channel_offsets. Call once, before any noise is evaluated (the render
// driver does so at start-up); the result is the same in every process and every run.
void init();

// Four independent permutations of 0 ... 255, the lattice hashes' factors.
extern const uint8_t perm_x[256];
extern const uint8_t perm_y[256];
extern const uint8_t perm_z[256];
extern const uint8_t perm_w[256];
// 256 fixed values in [0, 1), indexed by a lattice hash.
extern const float cell_values[256];

// Filled by init: 256 directions of length sqrt(2) as (x, y, z, 0), 16-byte aligned so that a
// gradient loads as one vector.
extern Vec4f gradients[256];
// XORed into the corner hashes of noise4Valued, one byte per output channel.
extern uint8_t channel_offsets[4];
} // namespace NoiseTables

// The largest octave count any fractal sum runs: beyond it the shading language's integer or
// float octave count is clamped, so an absurd count costs bounded time. The 1.99 and 0.5 steps
// of fbm reach an amplitude of exactly 0 after 150 octaves, so fbm is unchanged by the cap.
constexpr int kMaxNoiseOctaves = 1000;

float hashCellValue3(int a, int b, int c);
float hashCellValue4(int a, int b, int c, int d);

// Gradient noise; 0 at every lattice point, roughly in [-1, 1].
float noise(float x, float y);
float noise(const Vec4f& p);

// Four decorrelated gradient noises that share the lattice and fades; channel c picks its corner
// gradients through hash XOR channel_offsets[c].
Vec4f noise4Valued(float x, float y);
Vec4f noise4Valued(const Vec4f& p);

// Sum of octaves of noise at frequencies 1, 1.99, 1.99^2, ... with amplitudes 1, 0.5, 0.25, ...
// The count comes signed from the shading language: zero or negative counts give 0.
float fbm(float x, float y, int octaves);
float fbm(const Vec4f& p, int octaves);
Vec4f fbm4Valued(float x, float y, int octaves);
Vec4f fbm4Valued(const Vec4f& p, int octaves);

// Fractal sums over a basis with amplitude step lacunarity^-H; a fractional octave count adds
// its fraction of one more octave. Counts of 0 or less (and NaN) give 0.
float fbmGradientBasis(const Vec4f& p, float H, float lacunarity, float octaves);
float fbmRidgedBasis(const Vec4f& p, float H, float lacunarity, float octaves);
float fbmVoronoiBasis(const Vec4f& p, float H, float lacunarity, float octaves);

// Musgrave multifractal sums; octave counts below 2 give the first octave only.
float multifractalGradientBasis(const Vec4f& p, float H, float lacunarity, float octaves,
                                float offset);
float multifractalRidgedBasis(const Vec4f& p, float H, float lacunarity, float octaves,
                              float offset);
float multifractalVoronoiBasis(const Vec4f& p, float H, float lacunarity, float octaves,
                               float offset);

// Nearest feature point of the cells around p, one jittered point per unit cell (jitter 0 puts
// it at the cell centre), and its Euclidean distance. Of equally near points the earlier cell in
// visiting order (y outer, x inner; in 3-D x outermost, z innermost) wins.
void voronoi(const Vec2f& p, float jitter, Vec2f& closest_out, float& dist_out);
void voronoi3d(const Vec4f& p, float jitter, Vec4f& closest_out, float& dist_out);

// One constant value in [0, 1) per unit cell of 4-D space.
float gridNoise(float x, float y, float z, float w);
