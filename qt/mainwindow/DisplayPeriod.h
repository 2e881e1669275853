#pragma once

#include <cstdint>

// Seconds between the automatic display refreshes of a render of width x height pixels at the
// super-sampling factor, with diffraction (both aperture and post-process diffraction on) or
// not: width x height x factor x 1e-8 x 10, five times that with diffraction, and at least 0.1.
// The product is formed in double precision, so 32768 x 32768 x 10 (past 32 bits) gives its
// true period. Values below 1 count as 1. Free of Qt; the render start and the end of real-time mode share it.
double displayUpdatePeriodFor(int64_t width, int64_t height, int64_t super_sample_factor,
                              bool diffraction);

// The load progress bar: ceil(100 x elapsed / expected), within 0 to 100 (0 for an expected time
// that is not positive, or values that are not numbers).
int loadProgressPercent(double elapsed_s, double expected_s);

// The expected time of a scene parse of a file of that many bytes: 10 MB a second, at least
// 0.1 s.
double expectedLoadSeconds(uint64_t file_size);
