/*
 * Turns three kinds of lens opening (a full disc, a ring of curved blades, an image) into
 * transmission maps and weighted sample points. The constructors do the expensive work once, such
 * as resampling maps to 256 x 256 on the task manager, so that samplePoint only reads finished
 * members. Each samplePoint draws from a simple region, a disc or the whole unit square, reports
 * that region's area, and gives blocked points a low or zero weight instead of redrawing them. The
 * 2048 x 2048 images are worked out separately, from the maps at their own resolution.
 */
#include "renderer/camera/Aperture.h"

#include "foundation/AlignedAlloc.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ResizeTasks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

const uint32_t kImageSize = 2048;
const uint32_t kTransmissionSize = 256;
const float kPi = 3.1415927f;

float clamp01(float x)
{
    return std::min(std::max(x, 0.f), 1.f);
}

// A 0 x 0 request is valid and serves as the "no obstacle" marker. getDataSize counts floats,
// hence the factor sizeof(float) for memset.
RefPtr<ImageMapFloat> newZeroedMap(uint32_t w, uint32_t h)
{
    RefPtr<ImageMapFloat> map(new ImageMapFloat(w, h, 1));
    if (map->getDataSize() > 0)
        std::memset(map->getData(), 0, map->getDataSize() * sizeof(float));
    return map;
}

// Resamples channel 0 of map into a new 256 x 256 map with the Mitchell-Netravali filter
// (B = 0.4, C = 0.3); the values are not clamped here.
RefPtr<ImageMapFloat> resampleTo256(const Map2D& map, TaskManager& task_manager)
{
    RefPtr<ImageMapFloat> out = newZeroedMap(kTransmissionSize, kTransmissionSize);
    const ImageMapFloat* source = dynamic_cast<const ImageMapFloat*>(&map);
    // Declared outside the if because source is a plain pointer into the converted map: this
    // reference must keep the map alive until the resize has finished.
    RefPtr<Map2D> converted;
    if (!source)
    {
        converted = map.copyFirstChannelLinear();
        source = dynamic_cast<const ImageMapFloat*>(converted.getPointer());
    }
    // The scale is output size over input size, so a source 1024 wide gives 0.25. Without a usable
    // source the map stays all zero, which means fully blocked.
    if (source && source->width() > 0 && source->height() > 0)
        resizeImageMapFloat(*source, *out, task_manager,
                            (float)kTransmissionSize / (float)source->width(), 0.4f, 0.3f);
    return out;
}

void clampMap(ImageMapFloat& map)
{
    float* d = map.getData();
    for (size_t i = 0; i < map.getDataSize(); ++i)
        d[i] = clamp01(d[i]);
}

// The resampled obstacle map, clamped to [0, 1], or a 0 x 0 map without one.
RefPtr<ImageMapFloat> obstacleTransmission(const RefPtr<Map2D>& obstacle_map,
                                           TaskManager& task_manager)
{
    // Callers recognise the empty map by its width of 0 and then leave the obstacle factor out of
    // the sample weight.
    if (obstacle_map.isNull())
        return newZeroedMap(0, 0);
    RefPtr<ImageMapFloat> map = resampleTo256(*obstacle_map, task_manager);
    clampMap(*map);
    return map;
}

} // namespace

//----------------------------------------------------------------------------------------------
// CircularAperture
//----------------------------------------------------------------------------------------------

CircularAperture::CircularAperture(const RefPtr<Map2D>& obstacle_map_, TaskManager& task_manager)
    : obstacle_map(obstacle_map_), transmission_map(obstacleTransmission(obstacle_map_, task_manager))
{
    transmission_map->setGamma(2.2f);
}

// Antialiases the disc's edge with a 4 x 4 grid of points per pixel, at offsets 0, 0.25, 0.5 and
// 0.75, then dims each pixel by the obstacle map.
RefPtr<ImageMapFloat> CircularAperture::makeApertureImage() const
{
    RefPtr<ImageMapFloat> image(new ImageMapFloat(kImageSize, kImageSize, 1));
    const float inv = 1.f / (float)kImageSize;
    const float r2 = 0.249f;
    for (uint32_t i = 0; i < kImageSize; ++i)
    {
        float* row = image->getPixel(0, i);
        // y0 and y1 are the first and last of the pixel's four sub-rows relative to the centre.
        // near_y is the value between them closest to 0, and far_y the largest distance from 0.
        // Row 1024 has y0 = 0, so near_y is 0; row 0 has near_y = y1, about -0.49963, and far_y =
        // 0.5.
        const float y0 = (float)i * inv - 0.5f, y1 = ((float)i + 0.75f) * inv - 0.5f;
        const float near_y = y0 > 0.f ? y0 : (y1 < 0.f ? y1 : 0.f);
        const float far_y = std::max(std::fabs(y0), std::fabs(y1));
        for (uint32_t j = 0; j < kImageSize; ++j)
        {
            // Pixels whose 16 points all lie clearly inside or outside need no count.
            const float x0 = (float)j * inv - 0.5f, x1 = ((float)j + 0.75f) * inv - 0.5f;
            const float near_x = x0 > 0.f ? x0 : (x1 < 0.f ? x1 : 0.f);
            const float far_x = std::max(std::fabs(x0), std::fabs(x1));
            float value;
            // The farthest corner inside means every point is inside, and the nearest point
            // outside means none is. The 1e-4 margin keeps rounding from making these shortcuts
            // disagree with the count below.
            if (far_x * far_x + far_y * far_y < r2 - 1e-4f)
                value = 1.f;
            else if (near_x * near_x + near_y * near_y > r2 + 1e-4f)
                value = 0.f;
            else
            {
                int inside = 0;
                for (int a = 0; a < 4; ++a)
                {
                    const float x = ((float)j + 0.25f * (float)a) * inv - 0.5f;
                    for (int b = 0; b < 4; ++b)
                    {
                        const float y = ((float)i + 0.25f * (float)b) * inv - 0.5f;
                        if (x * x + y * y < r2)
                            ++inside;
                    }
                }
                // Coverage in steps of 1/16: 10 points inside give 0.625.
                value = (float)inside / 16.f;
            }
            // Row 0 is the top of the image, so v runs down from 1 while i runs up.
            if (obstacle_map.nonNull())
                value *= obstacle_map->sampleChannelBilinear(0, (float)j * inv, 1.f - (float)i * inv);
            row[j] = value;
        }
    }
    return image;
}

ApertureSample CircularAperture::samplePoint(const Vec2f& sample) const
{
    const Vec2f p = concentricDiscPoint(sample, 0.5f);
    ApertureSample s;
    s.u = p.x;
    s.v = p.y;
    // pi times 0.5 squared, the share of the unit square that the disc of radius 0.5 covers.
    s.area_fraction = 0.7853982f;
    s.weight = transmission_map->width() != 0
                   ? transmission_map->sampleChannelBilinear(0, p.x, p.y)
                   : 1.f;
    return s;
}

//----------------------------------------------------------------------------------------------
// GeneratedAperture
//----------------------------------------------------------------------------------------------

GeneratedAperture::GeneratedAperture(int32_t num_blades, const RefPtr<Map2D>& obstacle_map_,
                                     TaskManager& task_manager, double blade_offset,
                                     double blade_curvature_radius, double start_angle)
    : obstacle_map(obstacle_map_), centres(nullptr), num_circles(0), circle_radius(0),
      sampling_radius(0), sampling_area(0)
{
    if (num_blades < 3)
        throw Vestra::Exception("num_blades must be >= 3");
    if (num_blades > kMaxBlades)
        throw Vestra::Exception("num_blades must be <= 65536");
    // Written as a negated comparison so that a NaN offset is rejected too.
    if (!(blade_offset > 0.0))
        throw Vestra::Exception("blade_offset must be > 0");

    const float o = (float)blade_offset;
    const float c = (float)blade_curvature_radius;
    // The larger of offset and curvature radius. With the offset the larger, o - circle_radius is
    // 0 below and every centre lands on (0.5, 0.5).
    circle_radius = o <= c ? c : o;
    // Rounds up to a multiple of 4: 5 blades give 8 circles, and entries 5 to 7 repeat blade 4.
    // Repeating a disc does not change the intersection.
    num_circles = (num_blades + 3) / 4 * 4;
    centres = static_cast<float*>(alignedMalloc(sizeof(float) * 2 * (size_t)num_circles, 64));
    const double two_pi = 6.283185307179586;
    for (int32_t k = 0; k < num_circles; ++k)
    {
        const int32_t m = std::min(k, num_blades - 1);
        const double theta = two_pi * m / num_blades + start_angle;
        // Each centre is shifted away from its blade by circle_radius - o, which puts the disc's
        // edge at distance o on the blade's side. With o = 0.4 and a radius of 1 the centre moves
        // back 0.6, and the edge lies at 1 - 0.6 = 0.4.
        centres[k] = (float)(0.5 + (double)(o - circle_radius) * std::cos(theta));
        centres[num_circles + k] = (float)(0.5 + (double)(o - circle_radius) * std::sin(theta));
    }

    // The aperture's extent between the first two blades, where its corners are.
    const double phi = 3.141592653589793 / num_blades + start_angle;
    // Solves for the distance t from the middle, in direction phi, at which the first disc's edge
    // is met: t^2 + beta t + gamma = 0. The middle lies inside the disc, so gamma is negative and
    // the root taken is the positive one. Four blades with offset 0.4, radius 1 and start angle 0
    // give beta = 0.849, gamma = -0.64 and t = 0.481.
    const double dx = 0.5 - centres[0];
    const double dy = 0.5 - centres[num_circles];
    const double beta = 2.0 * (dx * std::cos(phi) + dy * std::sin(phi));
    const double gamma = dx * dx + dy * dy - (double)circle_radius * circle_radius;
    const double t = (std::sqrt(beta * beta - 4.0 * gamma) - beta) / 2.0;
    // The cap at 0.5 keeps the sampled disc within the unit square.
    sampling_radius = (float)std::min(t, 0.5);
    sampling_area = kPi * sampling_radius * sampling_radius;

    transmission_map = obstacleTransmission(obstacle_map, task_manager);
}

// The centres come from alignedMalloc, so they must be released with alignedFree.
GeneratedAperture::~GeneratedAperture()
{
    alignedFree(centres);
}

// A point is in the opening only if every disc holds it, so the first miss decides. The negated
// test also counts NaN coordinates as outside.
bool GeneratedAperture::isInside(float u, float v) const
{
    const float r2 = circle_radius * circle_radius;
    const float* xs = centres;
    const float* ys = centres + num_circles;
    for (int32_t k = 0; k < num_circles; ++k)
    {
        const float dx = u - xs[k];
        const float dy = v - ys[k];
        if (!(dx * dx + dy * dy < r2))
            return false;
    }
    return true;
}

// Clamped here because this reads the obstacle map itself, not the resampled copy that was clamped
// at construction.
float GeneratedAperture::obstacleValue(float u, float v) const
{
    return obstacle_map.nonNull() ? clamp01(obstacle_map->sampleChannelBilinear(0, u, v)) : 1.f;
}

RefPtr<ImageMapFloat> GeneratedAperture::insideMap(uint32_t size) const
{
    RefPtr<ImageMapFloat> map(new ImageMapFloat(size, size, 1));
    const float inv = 1.f / (float)size;
    for (uint32_t i = 0; i < size; ++i)
    {
        float* row = map->getPixel(0, i);
        // Samples lie at pixel corners, not centres: with size 256, row 0 is v = 1, row 64 is v =
        // 0.75 and the last row is v = 1/256.
        const float v = 1.f - (float)i * inv;
        for (uint32_t j = 0; j < size; ++j)
        {
            const float u = (float)j * inv;
            row[j] = isInside(u, v) ? obstacleValue(u, v) : 0.f;
        }
    }
    return map;
}

RefPtr<ImageMapFloat> GeneratedAperture::makeApertureImage() const
{
    return insideMap(kImageSize);
}

// Combines blade shape and obstacle, unlike the transmission_map member, which holds the obstacle
// alone.
RefPtr<ImageMapFloat> GeneratedAperture::getTransmissionMap() const
{
    return insideMap(kTransmissionSize);
}

ApertureSample GeneratedAperture::samplePoint(const Vec2f& sample) const
{
    const Vec2f p = concentricDiscPoint(sample, sampling_radius);
    ApertureSample s;
    s.u = p.x;
    s.v = p.y;
    s.area_fraction = sampling_area;
    // The blade test is made exactly at the point, so the blade edges stay sharp whatever the
    // obstacle map's resolution. Points between the opening and the sampling disc's edge get
    // weight 0, which matches an area_fraction that covers the whole disc.
    float w = isInside(p.x, p.y) ? 1.f : 0.f;
    if (transmission_map->width() != 0)
        w *= transmission_map->sampleChannelBilinear(0, p.x, p.y);
    s.weight = w;
    return s;
}

//----------------------------------------------------------------------------------------------
// ImageAperture
//----------------------------------------------------------------------------------------------

ImageAperture::ImageAperture(const std::string& base_dir, const std::string& image_path,
                             const RefPtr<Map2D>& obstacle_map_, TaskManager& task_manager)
    : obstacle_map(obstacle_map_), use_disc(false), disc_radius(0), disc_area(0)
{
    RefPtr<Map2D> decoded;
    try
    {
        decoded = ImFormatDecoder::decodeImage(base_dir, FileUtils::join(base_dir, image_path));
    }
    catch (const ImFormatExcep& e)
    {
        // Rethrown as the exception type the other checks use, so callers need to handle only one.
        throw Vestra::Exception(e.what());
    }
    if (decoded->width() != decoded->height())
        throw Vestra::Exception("Aperture image width and height must be the same.");

    RefPtr<Map2D> linear = decoded->copyFirstChannelLinear();
    aperture_image = dynamic_cast<ImageMapFloat*>(linear.getPointer());
    if (aperture_image.isNull())
        throw Vestra::Exception("Aperture image could not be converted to a float map.");

    // The disc around the centre that holds every lit pixel.
    const uint32_t l = aperture_image->width();
    const int32_t half = (int32_t)(l / 2);
    const double inv_l = l > 0 ? 1.0 / l : 0.0;
    // Below any real squared distance, so it still marks "no lit pixel" after the loop; a single
    // lit pixel at the centre gives 0 instead.
    double max_d2 = -1.0;
    for (uint32_t i = 0; i < l; ++i)
    {
        const float* row = aperture_image->getPixel(0, i);
        for (uint32_t j = 0; j < l; ++j)
        {
            float value = row[j];
            if (obstacle_map.nonNull())
                value *= obstacle_map->sampleChannelBilinear(0, (float)(j * inv_l),
                                                             (float)(1.0 - i * inv_l));
            if (value > 0.f)
            {
                // The casts make the difference signed; in unsigned arithmetic, pixels before the
                // middle would wrap to huge values. For l = 4, half is 2 and pixel 0 gives -0.5.
                const double di = ((int32_t)i - half) * inv_l;
                const double dj = ((int32_t)j - half) * inv_l;
                max_d2 = std::max(max_d2, di * di + dj * dj);
            }
        }
    }
    const float r = max_d2 >= 0.0 ? (float)std::sqrt(max_d2) : 0.f;
    // A disc of radius up to 0.5 fits in the unit square and wastes fewer samples on dark areas. A
    // larger one would overhang it: with only corner pixel (0, 0) lit, r is 0.707 and the whole
    // square is sampled. An image without lit pixels gets a disc of radius and area 0.
    if (!(r > 0.5f))
    {
        use_disc = true;
        disc_radius = r;
        disc_area = kPi * r * r;
    }

    transmission_map = resampleTo256(*aperture_image, task_manager);
    if (obstacle_map.nonNull())
    {
        RefPtr<ImageMapFloat> obstacle = resampleTo256(*obstacle_map, task_manager);
        float* t = transmission_map->getData();
        const float* o = obstacle->getData();
        // Both maps are 256 x 256 with one channel, so equal indices mean the same point.
        for (size_t i = 0; i < transmission_map->getDataSize(); ++i)
            t[i] *= o[i];
    }
    // The resampling filter has negative lobes and can overshoot near hard edges, so the product
    // is brought back to [0, 1] before it serves as a weight.
    clampMap(*transmission_map);
}

RefPtr<ImageMapFloat> ImageAperture::makeApertureImage() const
{
    RefPtr<ImageMapFloat> image(new ImageMapFloat(kImageSize, kImageSize, 1));
    const float inv = 1.f / (float)kImageSize;
    // A 0 x 0 image has no pixels to interpolate, so it is treated as fully dark.
    const bool empty = aperture_image->width() == 0;
    for (uint32_t i = 0; i < kImageSize; ++i)
    {
        float* row = image->getPixel(0, i);
        const float v = 1.f - (float)i * inv;
        for (uint32_t j = 0; j < kImageSize; ++j)
        {
            const float u = (float)j * inv;
            float value = empty ? 0.f : aperture_image->sampleChannelBilinear(0, u, v);
            if (obstacle_map.nonNull())
                value *= obstacle_map->sampleChannelBilinear(0, u, v);
            row[j] = clamp01(value);
        }
    }
    return image;
}

// Either region is paired with its own area, so the two must be changed together. The weight comes
// from the 256 x 256 map, in which the obstacle is already included.
ApertureSample ImageAperture::samplePoint(const Vec2f& sample) const
{
    ApertureSample s;
    if (use_disc)
    {
        const Vec2f p = concentricDiscPoint(sample, disc_radius);
        s.u = p.x;
        s.v = p.y;
        s.area_fraction = disc_area;
    }
    else
    {
        s.u = sample.x;
        s.v = sample.y;
        s.area_fraction = 1.f;
    }
    s.weight = transmission_map->sampleChannelBilinear(0, s.u, s.v);
    return s;
}
