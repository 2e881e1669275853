#pragma once

#include <cstdint>

// The width and height in metres of the sensor behind a film of width x height pixels, sensor_width
// metres across, that holds margin more pixels on every side at super_sample_factor samples per
// pixel along each axis: the margin widens the sensor in proportion, and the height follows the
// image's width-to-height ratio. Throws Vestra::SceneLoaderExcep when the size has no such ratio
// (a zero or negative width or height) or the factor is below 1.
void computeSensorDimensions(int32_t width, int32_t height, int32_t super_sample_factor,
                             int32_t margin, double sensor_width, double& sensor_width_out,
                             double& sensor_height_out);
