#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// Values sampled at count abscissas spaced evenly from start to end (end may lie below start: the
// spacing is then negative), read by linear interpolation.
struct RegularTable
{
    std::vector<float> values;
    int32_t count = 0;
    float start = 0.0f;
    float end = 0.0f;
    float inverse_spacing = 0.0f; // (count - 1) / (end - start)

    // A table over [start, end] with the spacing its values imply.
    static RegularTable regular(std::vector<float> values, float start, float end)
    {
        RegularTable table;
        table.count = static_cast<int32_t>(values.size());
        table.values = std::move(values);
        table.start = start;
        table.end = end;
        table.inverse_spacing = static_cast<float>(table.count - 1) / (end - start);
        return table;
    }

    // Linear interpolation; before the first sample the first interval's line is followed up to
    // one spacing out, beyond that the first value; at and after the last sample the last value.
    // A NaN abscissa reads the first value.
    inline float lookup(float x) const;
};

inline float RegularTable::lookup(float x) const
{
    const float t = (x - start) * inverse_spacing;
    // Compared before converting, so that no out-of-range float (or NaN) is truncated to int.
    if (!(t > -1.0f))
        return values[0];
    if (!(t < static_cast<float>(count - 1)))
        return values[count - 1];
    const int32_t i = static_cast<int32_t>(t); // toward zero: 0 for t in (-1, 0)
    const float f = t - static_cast<float>(i);
    return (1.0f - f) * values[i] + f * values[i + 1];
}
