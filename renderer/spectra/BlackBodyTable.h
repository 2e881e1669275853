#pragma once

// The white of a black-body radiator as CIE 1931 XYZ ratios, for light-layer gains given as a
// colour temperature.
struct BlackBodyWhite
{
    float x_over_y;
    float z_over_y;
};

const int kNumBlackBodyWhites = 256;

// Row j is the radiator at 1000 + 9000 j / 255 kelvin. Written at build time by
// scripts/make_blackbody_table.py from Planck's law and the 1 nm colour-matching table.
extern const BlackBodyWhite kBlackBodyWhites[kNumBlackBodyWhites];
