#include "qt/mainwindow/DisplayPeriod.h"

#include <algorithm>
#include <cmath>

double displayUpdatePeriodFor(int64_t width, int64_t height, int64_t super_sample_factor,
                              bool diffraction)
{
    // In double precision: exact for every image a render can have, and no product of three
    // 32-bit values overflows it.
    const double pixels = double(std::max<int64_t>(width, 1)) * double(std::max<int64_t>(height, 1)) *
                          double(std::max<int64_t>(super_sample_factor, 1));
    const double period = pixels * 1e-8 * (diffraction ? 5.0 : 1.0) * 10.0;
    return std::max(0.1, period);
}

int loadProgressPercent(double elapsed_s, double expected_s)
{
    if (!(expected_s > 0.0) || !(elapsed_s > 0.0))
        return 0;
    const double percent = std::ceil(100.0 * elapsed_s / expected_s);
    return percent >= 100.0 ? 100 : int(percent);
}

double expectedLoadSeconds(uint64_t file_size)
{
    return std::max(0.1, double(file_size) / 10000000.0);
}
