#include "renderer/camera/SensorDimensions.h"

#include "api/scene/SceneLoaderExcep.h"

#include <string>

void computeSensorDimensions(int32_t width, int32_t height, int32_t super_sample_factor,
                             int32_t margin, double sensor_width, double& sensor_width_out,
                             double& sensor_height_out)
{
    // A zero size would give an infinite or undefined width-to-height ratio, which the ratio
    // test below lets through and which would put NaNs into every camera ray.
    if (width <= 0 || height <= 0)
        throw Vestra::SceneLoaderExcep("Image width and height must be > 0 (got " +
                                       std::to_string(width) + " x " + std::to_string(height) +
                                       ").");
    const double ratio = static_cast<double>(width) / static_cast<double>(height);
    if (!(ratio > 0.0))
        throw Vestra::SceneLoaderExcep("aspect_ratio must be > 0.0");
    if (super_sample_factor <= 0)
        throw Vestra::SceneLoaderExcep("The super-sample factor must be > 0 (got " +
                                       std::to_string(super_sample_factor) + ").");

    // 32-bit products as the film computes them, in 64 bits here so that huge inputs cannot
    // overflow into a negative size.
    const int64_t s = super_sample_factor;
    const int64_t m2 = 2 * static_cast<int64_t>(margin);
    sensor_width_out =
        static_cast<double>((width + m2) * s) / static_cast<double>(width * s) * sensor_width;
    sensor_height_out = static_cast<double>((height + m2) * s) / static_cast<double>(height * s) *
                        (sensor_width / ratio);
}
