/*
 * Simulates a camera with a finite lens: a sensor point and a lens point give a ray towards the
 * plane in focus, along with the weights that ray carries. Camera space has the lens in the plane
 * y = 0, the sensor at y = -lens_sensor_dist and the scene along +y. initialise checks its input,
 * derives the cached sizes, view planes, world-space vectors and normalisation data, and must run
 * before any sampling; the sampling methods then read that state. getImagePosForRay runs the
 * mapping backwards, from a ray to a film position.
 */
#include "renderer/camera/ThinLensCamera.h"

#include "foundation/ConsolePrint.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/SobolSequence.h"
#include "foundation/StringUtils.h"
#include "graphics/Array2D.h"
#include "graphics/Bitmap.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/InterpolatedTable2D.h"
#include "graphics/PNGEncoder.h"

#include <algorithm>
#include <cmath>
#include <exception>

using namespace CameraMaths;

ThinLensCamera::ThinLensCamera(const TransformPath::KeyFrameArray& key_frames, const Vec3d& up,
                               const Vec3d& forwards, bool autofocus_,
                               const RefPtr<Aperture>& aperture_, double lens_radius_,
                               double focus_distance_, double sensor_width_,
                               double sensor_height_, double sensor_width_m,
                               double sensor_height_m, double lens_sensor_dist_,
                               double exposure_duration_, const std::string& base_path_,
                               double lens_shift_up_, double lens_shift_right_,
                               bool write_aperture_preview_, bool compute_norm_tables)
    : Camera(kThinLens), magnification(0), recip_sensor_area(0), lens_square_area(0),
      recip_lens_square_area(0), lens_shift_up(0), lens_shift_right(0), focus_distance(0),
      radial_norm(false), lens_radius(0), lens_diameter(0), recip_lens_diameter(0),
      sensorCentre(0, 0, 0, 1), sensorCorner(0, 0, 0, 1), sensor_width(0), sensor_height(0),
      lensCentre(0, 0, 0, 1), recip_sensor_width(0), recip_sensor_height(0), lens_sensor_dist(0),
      lens_sensor_dist_sq(0), lens_sensor_dist_over_focus_dist(0), exposure_duration(0),
      maxSensorRadius(0), invMeanApertureWeight(1), autofocus(autofocus_), base_path(base_path_),
      supersample_factor(1), image_width(0), image_height(0),
      write_aperture_preview(write_aperture_preview_), sensor_width_no_margin(0),
      sensor_height_no_margin(0), sensor_area(0), static_path(true), rigid_static_path(true)
{
    sensor_r_recip_av_F.count = 0;
    sensor_r_recip_av_F.min_radius = 0;
    sensor_r_recip_av_F.max_radius = 0;
    sensor_r_recip_av_F.index_scale = 0;
    initialise(key_frames, up, forwards, aperture_, compute_norm_tables, lens_radius_,
               focus_distance_, sensor_width_, sensor_height_, sensor_width_m, sensor_height_m,
               lens_sensor_dist_, exposure_duration_, lens_shift_up_, lens_shift_right_);
    if (write_aperture_preview)
        writeAperturePreview();
}

ThinLensCamera::~ThinLensCamera() {}

// Writes the aperture as a grey image into base_path. The exceptions caught below are printed and
// not passed on, so a preview that cannot be written does not stop the constructor, which calls
// this.
void ThinLensCamera::writeAperturePreview() const
{
    try
    {
        // Grey to three equal bytes, each value in [0, 1] times 255, truncated.
        RefPtr<ImageMapFloat> map = aperture->makeApertureImage();
        Bitmap bitmap(map->width(), map->height(), 3, nullptr);
        const float* values = map->getData();
        unsigned char* bytes = bitmap.getData();
        const size_t n = (size_t)map->width() * map->height();
        for (size_t i = 0; i < n; ++i)
        {
            const float v = std::min(std::max(values[i], 0.f), 1.f);
            const unsigned char b = (unsigned char)(v * 255);
            bytes[3 * i] = bytes[3 * i + 1] = bytes[3 * i + 2] = b;
        }
        // The encoder writes under a temporary name and then moves the file into place.
        PNGEncoder::writePlain(bitmap, FileUtils::join(base_path, "aperture_preview.png"));
    }
    catch (const ImFormatExcep& e)
    {
        consolePrint("Error while writing aperture preview: " + e.what());
    }
    catch (const Vestra::Exception& e)
    {
        consolePrint("Error while writing aperture preview: " + e.what());
    }
    catch (const std::exception& e)
    {
        consolePrint(std::string("Error while writing aperture preview: ") + e.what());
    }
}

// The order of the steps matters: place sets the transform that the world-space vectors are taken
// from, and the sizes and the aperture must be stored before buildViewPlanes and
// buildNormalisation read them. A null aperture keeps the present one and is refused if there is
// none.
void ThinLensCamera::initialise(const TransformPath::KeyFrameArray& key_frames, const Vec3d& up,
                                const Vec3d& forwards, const RefPtr<Aperture>& aperture_,
                                bool compute_norm_tables, double lens_radius_,
                                double focus_distance_, double sensor_width_,
                                double sensor_height_, double sensor_width_m,
                                double sensor_height_m, double lens_sensor_dist_,
                                double exposure_duration_, double lens_shift_up_,
                                double lens_shift_right_)
{
    // Every test comes before anything changes, so a refused update leaves the camera as it was.
    if (!(lens_radius_ > 0.0))
        throw CameraExcep("lens_radius must be > 0.0");
    // Written as !(x > 0) rather than x <= 0, so that NaN is refused as well.
    if (!(focus_distance_ > 0.0))
        throw CameraExcep("focus_distance must be > 0.0");
    if (!(lens_sensor_dist_ > 0.0))
        throw CameraExcep("sensor_to_lens_dist must be > 0.0");
    if (!(exposure_duration_ > 0.0))
        throw CameraExcep("exposure_duration must be > 0.0");
    if (aperture_.isNull() && aperture.isNull())
        throw CameraExcep("ThinLensCamera needs an aperture.");

    place(key_frames, up, forwards);

    lens_radius = (float)lens_radius_;
    focus_distance = (float)focus_distance_;
    lens_sensor_dist = (float)lens_sensor_dist_;
    exposure_duration = (float)exposure_duration_;
    lens_shift_up = (float)lens_shift_up_;
    lens_shift_right = (float)lens_shift_right_;
    if (aperture_.nonNull())
        aperture = aperture_;

    lens_diameter = 2.f * lens_radius;
    recip_lens_diameter = 1.f / lens_diameter;

    sensor_width_no_margin = sensor_width_;
    sensor_height_no_margin = sensor_height_;
    // sensor_width and sensor_height include the film margin, so image positions from 0 to 1 span
    // the margin too; the sizes without it are kept apart.
    sensor_width = (float)sensor_width_m;
    sensor_height = (float)sensor_height_m;
    recip_sensor_width = 1.f / sensor_width;
    recip_sensor_height = 1.f / sensor_height;
    lensCentre = Vec4f(lens_shift_right, 0.f, lens_shift_up, 1.f);
    sensorCentre = Vec4f(0.f, -lens_sensor_dist, 0.f, 1.f);
    sensorCorner = Vec4f(-sensor_width / 2, -lens_sensor_dist, -sensor_height / 2, 1.f);
    lens_sensor_dist_sq = lens_sensor_dist * lens_sensor_dist;
    lens_sensor_dist_over_focus_dist = lens_sensor_dist / focus_distance;
    // Scales an offset on the sensor to the matching offset in the plane in focus: a focus
    // distance of 5 and a sensor distance of 0.05 give 100.
    magnification = focus_distance / lens_sensor_dist;
    sensor_area = sensor_width * sensor_height;
    recip_sensor_area = 1.f / sensor_area;
    lens_square_area = 4.f * lens_radius * lens_radius;
    recip_lens_square_area = 1.f / lens_square_area;

    setBounds(Vec4f(lens_shift_right - lens_radius, 0.f, lens_shift_up - lens_radius, 1.f),
              Vec4f(lens_shift_right + lens_radius, 0.f, lens_shift_up + lens_radius, 1.f));

    buildViewPlanes();

    // The matrices and vectors below are taken at time 0. They hold for other times only when
    // static_path is set; otherwise sampleCameraRay, getForwardsDir and getPos go back to
    // transform_path with their own time.
    static_path = transform_path.isStaticPath();
    cam_to_world = transform_path.getObjectToWorldMatrix(0);
    // Unit directions stay unit (to float rounding) when the rotation block is orthonormal.
    rigid_static_path = true;
    // Dots the columns of the rotation block pairwise and compares the results with the identity.
    // A uniform scale of 2 gives 4 on the diagonal, so the flag falls and sampleCameraRay
    // normalises the world direction again.
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k)
        {
            float d = 0;
            for (int r = 0; r < 3; ++r)
                d += cam_to_world.e[4 * c + r] * cam_to_world.e[4 * k + r];
            if (std::fabs(d - (c == k ? 1.f : 0.f)) > 1e-6f)
                rigid_static_path = false;
        }
    world_to_cam = transform_path.getWorldToObjectMatrix(0);
    forwards_ws = transform_path.vecToWorld(Vec4f(0, 1, 0, 0), 0);
    right_ws = transform_path.vecToWorld(Vec4f(1, 0, 0, 0), 0);
    up_ws = transform_path.vecToWorld(Vec4f(0, 0, 1, 0), 0);
    sensor_centre_ws = transform_path.vecToWorld(sensorCentre, 0);
    origin_ws = transform_path.vecToWorld(Vec4f(0, 0, 0, 1), 0);

    // An upper bound on the distance of a sensor point from the lens axis: half the diagonal plus
    // the length of the shift. A 0.036 by 0.024 sensor without shift gives about 0.0216.
    maxSensorRadius =
        std::sqrt((sensor_width / 2) * (sensor_width / 2) +
                  (sensor_height / 2) * (sensor_height / 2)) +
        std::sqrt(lens_shift_up * lens_shift_up + lens_shift_right * lens_shift_right);

    buildNormalisation(compute_norm_tables);
}

// Estimates, over one fixed set of lens points, the means that sampleCameraRay's normalisation
// divides by. The inverse mean aperture weight is computed in either case. Without compute_tables
// the rho^-4 tables and radial_norm stay as they were.
void ThinLensCamera::buildNormalisation(bool compute_tables)
{
    // The lens points of the first Sobol points, camera-space offsets from the lens centre.
    struct LensPoint
    {
        double x, z, w;
    };
    std::vector<LensPoint> points(kNumNormSamples);
    SobolSequence sobol(16);
    alignas(16) float sample[16];
    double weight_sum = 0;
    for (uint32_t i = 0; i < kNumNormSamples; ++i)
    {
        sobol.evalPoints(sample);
        const ApertureSample a = aperture->samplePoint(Vec2f(sample[0], sample[1]));
        points[i].x = ((double)a.u - 0.5) * lens_diameter;
        points[i].z = ((double)a.v - 0.5) * lens_diameter;
        points[i].w = a.weight;
        // With half the points at weight 1 and half at 0 the mean is 0.5 and its inverse 2, so
        // unblocked samples count double and the average stays 1.
        weight_sum += a.weight;
    }
    // A fully blocked aperture gives 0 rather than infinity: its samples all weigh 0.
    invMeanApertureWeight = weight_sum > 0 ? (float)(kNumNormSamples / weight_sum) : 0.f;

    if (!compute_tables)
        return;

    const double ds2 = (double)lens_sensor_dist * lens_sensor_dist;
    // 1 / (the lens mean of w / rho^4) for the sensor point (x_s, z_s).
    auto inverseMean = [&](double x_s, double z_s, double shift_x, double shift_z) {
        double sum = 0;
        for (const LensPoint& p : points)
        {
            const double dx = x_s - (p.x + shift_x);
            const double dz = z_s - (p.z + shift_z);
            const double rho2 = dx * dx + dz * dz + ds2;
            sum += p.w / (rho2 * rho2);
        }
        return sum > 0 ? (float)(1.0 / (sum / kNumNormSamples)) : 0.f;
    };

    // With no shift and a circular aperture the mean depends on the distance from the axis alone,
    // so a table over the radius is enough; otherwise a grid over the image is needed. Filling one
    // form empties the other.
    radial_norm = lens_shift_up == 0.f && lens_shift_right == 0.f && aperture->isCircular();
    if (radial_norm)
    {
        sensor_r_recip_av_F.values.resize(4);
        for (int i = 0; i < 4; ++i)
        {
            // Four radii from 0 to maxSensorRadius, a third apart; index_scale turns a radius into
            // a table position from 0 to 3. They are laid along z, but the symmetry makes the
            // direction irrelevant.
            const double r_i = i * (double)maxSensorRadius / 3;
            sensor_r_recip_av_F.values[i] = inverseMean(0.0, r_i, 0.0, 0.0);
        }
        sensor_r_recip_av_F.count = 4;
        sensor_r_recip_av_F.min_radius = 0.f;
        sensor_r_recip_av_F.max_radius = maxSensorRadius;
        sensor_r_recip_av_F.index_scale = 3.f / maxSensorRadius;
        gridNormTable.reset();
    }
    else
    {
        Array2D<float> table(4, 4);
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
            {
                // Columns follow image x and rows image y, with the same flip as in
                // sampleCameraRay: column 0 is image x = 0, at the sensor's +x edge, and row 0 is
                // image y = 0, at its lowest z. A change to that mapping must be made here too.
                const double x_s = (double)sensor_width * (0.5 - c / 3.0);
                const double z_s = (double)sensor_height * (r / 3.0 - 0.5);
                table.elem(c, r) = inverseMean(x_s, z_s, lens_shift_right, lens_shift_up);
            }
        gridNormTable.reset(new InterpolatedTable2D(table, 0.f, 1.f, 0.f, 1.f));
        sensor_r_recip_av_F.values.clear();
        sensor_r_recip_av_F.count = 0;
    }
}

// Builds five camera-space planes whose normals point out of the visible region. The first lies
// one unit behind the lens; the other four follow the sensor's edges and pass one unit outside the
// lens centre.
void ThinLensCamera::buildViewPlanes()
{
    view_planes.clear();
    const Vec4f fwd(0, 1, 0, 0), up(0, 0, 1, 0), right(1, 0, 0, 0);
    auto cross = [](const Vec4f& a, const Vec4f& b) {
        return Vec4f(a.x[1] * b.x[2] - a.x[2] * b.x[1], a.x[2] * b.x[0] - a.x[0] * b.x[2],
                     a.x[0] * b.x[1] - a.x[1] * b.x[0], 0.f);
    };
    auto addPlane = [&](const Vec4f& n, const Vec4f& p) {
        ViewPlane plane;
        plane.normal = Vec3f(n.x[0], n.x[1], n.x[2]);
        plane.offset = dot3(n, p);
        view_planes.push_back(plane);
    };
    addPlane(Vec4f(0, -1, 0, 0), sub(lensCentre, fwd));

    // The sensor's edges lie at 0.5 of its size, so 0.55 widens the view by a tenth. The order
    // here must match the cases of the switch below.
    const Vec4f edges[4] = {add(sensorCentre, scale(right, 0.55f * sensor_width)),
                            sub(sensorCentre, scale(right, 0.55f * sensor_width)),
                            add(sensorCentre, scale(up, 0.55f * sensor_height)),
                            sub(sensorCentre, scale(up, 0.55f * sensor_height))};
    for (int k = 0; k < 4; ++k)
    {
        // v runs from a sensor edge through the lens centre into the scene, which swaps the sides:
        // the edge at +x bounds the view towards -x, and cross(up, v) points that way. The factors
        // change order between opposite edges to keep the normals outward.
        const Vec4f v = sub(lensCentre, edges[k]);
        Vec4f n;
        switch (k)
        {
        case 0: n = cross(up, v); break;
        case 1: n = cross(v, up); break;
        case 2: n = cross(v, right); break;
        default: n = cross(right, v); break;
        }
        n = normalise3(n);
        addPlane(n, add(lensCentre, n));
    }
}

// Draws a lens point, finds where the line from the sensor point through the lens centre meets the
// plane in focus, and aims the ray from the lens point there. Different lens samples for one film
// position thus meet in one point f, which is what makes objects at focus_distance sharp.
// normalise has an effect only with vignetting.
CameraSample ThinLensCamera::sampleCameraRay(const Vec2f& image_pos, const Vec2f& lens_sample,
                                             bool vignetting, bool normalise, double time,
                                             float sensor_density_factor) const
{
    const ApertureSample a = aperture->samplePoint(lens_sample);
    // The image behind a lens is upside down and mirrored, so x is flipped here, while image_pos.y
    // = 0 lands on the lowest sensor z and sees the upper part of the scene.
    const float s_x = (0.5f - image_pos.x) * sensor_width;
    const float s_z = (image_pos.y - 0.5f) * sensor_height;
    const Vec4f s(s_x, -lens_sensor_dist, s_z, 1.f);
    const float l_x = (a.u - 0.5f) * lens_diameter + lens_shift_right;
    const float l_z = (a.v - 0.5f) * lens_diameter + lens_shift_up;
    const Vec4f l(l_x, 0.f, l_z, 1.f);
    // Example without shift: image_pos.x = 0.75 on a sensor 0.036 wide gives s_x = -0.009, and
    // with magnification 100 f lies at x = 0.9, to the right of the axis.
    const Vec4f f(lens_shift_right + (lens_shift_right - s_x) * magnification, focus_distance,
                  lens_shift_up + (lens_shift_up - s_z) * magnification, 1.f);
    const Vec4f d = fastNormalise3(sub(f, l));

    CameraSample out;
    if (static_path)
    {
        out.forwards = forwards_ws;
        out.sensorPos = mul(cam_to_world, s);
        out.lensPos = mul(cam_to_world, l);
        const Vec4f d_ws = mul(cam_to_world, d);
        out.dir = rigid_static_path ? d_ws : fastNormalise3(d_ws);
    }
    else
    {
        out.forwards = transform_path.vecToWorld(Vec4f(0, 1, 0, 0), time);
        out.sensorPos = transform_path.vecToWorld(s, time);
        out.lensPos = transform_path.vecToWorld(l, time);
        out.dir = normalise3(transform_path.vecToWorld(d, time));
    }
    out.media = &containingMedia;

    const float dx = l_x - s_x, dz = l_z - s_z;
    // rho2 is the squared distance from sensor point to lens point. The cosine at either end is
    // lens_sensor_dist / rho, so cos^2 / rho^2 becomes lens_sensor_dist_sq / rho4, the factor used
    // with vignetting.
    const float rho2 = dx * dx + lens_sensor_dist_sq + dz * dz;
    const float rho4 = rho2 * rho2;

    out.sensorDensity = sensor_density_factor * recip_sensor_area;
    out.lensArea = a.area_fraction * lens_square_area;
    out.apertureWeight = a.weight;
    out.exposure = exposure_duration;
    out.sensitivityScale = 1.f;
    // lensArea exposure w / sensorDensity; the whole image (k = 1) needs no division.
    const float inv_density =
        sensor_density_factor == 1.f ? sensor_area : 1.f / out.sensorDensity;
    const float base = out.lensArea * exposure_duration * a.weight * inv_density;
    if (!vignetting)
    {
        // The vignetting factor with rho set to the sensor distance d: d^2 / d^4 = 1 / d^2, the
        // same over the whole film.
        out.importance = base / lens_sensor_dist_sq;
        // Averages 1 over the lens samples of a covered pixel, like the vignetting forms.
        out.normalisation = a.weight * invMeanApertureWeight;
    }
    else
    {
        const float inv_rho4 = 1.f / rho4;
        out.importance = base * lens_sensor_dist_sq * inv_rho4;
        out.normalisation =
            normalise ? a.weight * inv_rho4 * normTableValue(s, image_pos) : 1.f;
    }
    return out;
}

Vec4f ThinLensCamera::sampleLensPosition(const Vec2f& sample, Vec4f& cam_space_pos_out,
                                         Vec4f& world_pos_out, double time) const
{
    const ApertureSample a = aperture->samplePoint(sample);
    cam_space_pos_out = Vec4f((a.u - 0.5f) * lens_diameter + lens_shift_right, 0.f,
                              (a.v - 0.5f) * lens_diameter + lens_shift_up, 1.f);
    world_pos_out = toWorld(cam_space_pos_out, time);
    return world_pos_out;
}

// Takes s and l in camera space and returns the world direction from l to the same point f that
// sampleCameraRay finds for s. The outer normalise3 is needed where the camera's transform scales.
Vec4f ThinLensCamera::getLensRayDirection(const Vec4f& s, const Vec4f& l, double time) const
{
    const Vec4f f(
        lens_shift_right + (lens_shift_right - (s.x[0] - sensorCentre.x[0])) * magnification,
        focus_distance,
        lens_shift_up + (lens_shift_up - (s.x[2] - sensorCentre.x[2])) * magnification, 1.f);
    return normalise3(toWorld(normalise3(sub(f, l)), time));
}

void ThinLensCamera::getSensorPosForImagePos(const Vec2f& image_pos, Vec4f& out) const
{
    out = Vec4f((0.5f - image_pos.x) * sensor_width, -lens_sensor_dist,
                (image_pos.y - 0.5f) * sensor_height, 1.f);
}

Vec4f ThinLensCamera::getForwardsDir(double time) const
{
    return static_path ? forwards_ws : transform_path.vecToWorld(Vec4f(0, 1, 0, 0), time);
}

Vec4f ThinLensCamera::getPos(double time) const
{
    // This is the camera's origin, which leaves out the lens shift.
    return static_path ? origin_ws : transform_path.vecToWorld(Vec4f(0, 0, 0, 1), time);
}

Vec4f ThinLensCamera::applyDiffraction(const Vec2f& sample, const Vec4f& dir,
                                       const SpectralVector& wavelengths,
                                       SpectralVector& weights_out, float sign, double time) const
{
    if (diffraction_filter.isNull())
        return undiffracted(dir, weights_out);
    const Vec4f right = toWorld(Vec4f(1, 0, 0, 0), time);
    // e1 is the camera's right vector with its part along dir removed, and e2 = e1 x dir completes
    // the frame; for dir straight ahead they are the camera's right and up.
    const Vec4f e1 = CameraMaths::normalise3(
        CameraMaths::sub(right, CameraMaths::scale(dir, CameraMaths::dot3(right, dir))));
    const Vec4f e2(e1.x[1] * dir.x[2] - e1.x[2] * dir.x[1], e1.x[2] * dir.x[0] - e1.x[0] * dir.x[2],
                   e1.x[0] * dir.x[1] - e1.x[1] * dir.x[0], 0.f);

    // Drawn for the last wavelength, whose own weight is therefore never 0.
    const Vec2d o = diffraction_filter->sampleOffset(sample, wavelengths[7]);
    diffraction_filter->evalWeights(o, wavelengths, weights_out);
    float sum = 0.f;
    for (int i = 0; i < 8; ++i)
        sum += weights_out[i];
    const double along2 = 1.0 - (o.x * o.x + o.y * o.y);
    // An offset past a right angle (a lens far too small for the wavelength) has no direction;
    // such a sample carries nothing, as does one that lands on no part of the pattern.
    if (!(along2 >= 0.0) || !(sum > 0.f) || !std::isfinite(sum))
    {
        for (int i = 0; i < 8; ++i)
            weights_out[i] = 0.f;
        return dir;
    }
    // Brings the eight weights to an average of 1, so that their total does not depend on the
    // offset drawn: a sum of 4 gives k = 2.
    const float k = 8.f / sum;
    for (int i = 0; i < 8; ++i)
        weights_out[i] *= k;
    // The offset is the sideways part of a unit vector and along is the rest: an offset of length
    // 0.6 leaves 0.8 along dir. sign acts on the e2 part alone, so -1 mirrors it.
    const float along = (float)std::sqrt(along2);
    const float ox = (float)o.x, oy = (float)o.y * sign;
    return Vec4f(along * dir.x[0] + ox * e1.x[0] + oy * e2.x[0],
                 along * dir.x[1] + ox * e1.x[1] + oy * e2.x[1],
                 along * dir.x[2] + ox * e1.x[2] + oy * e2.x[2], 0.f);
}

// Reads the aperture and lens_radius as they stand, so it has to follow initialise. While there is
// no filter, applyDiffraction takes its undiffracted path.
void ThinLensCamera::buildDiffractionFilter()
{
    diffraction_filter = new DiffractionFilter(*aperture, write_aperture_preview, lens_radius);
}

void ThinLensCamera::setImageSize(int32_t width, int32_t height, int32_t ss)
{
    image_width = width;
    image_height = height;
    supersample_factor = ss;
}

// Keeps both ratios in step with the new distance. The sensor is not moved, and neither the view
// planes nor the normalisation tables depend on the focus distance, so they need no rebuilding.
void ThinLensCamera::setFocusDistance(double distance)
{
    focus_distance = (float)distance;
    lens_sensor_dist_over_focus_dist = lens_sensor_dist / focus_distance;
    magnification = focus_distance / lens_sensor_dist;
}

Vec4f ThinLensCamera::getRayForImagePos(const Vec2f& image_pos, Vec4f& origin_out,
                                        Vec4f& dir_out, double time) const
{
    Vec4f lens_cs;
    sampleLensPosition(Vec2f(0.5f, 0.5f), lens_cs, origin_out, time);
    Vec4f sensor_cs;
    getSensorPosForImagePos(image_pos, sensor_cs);
    dir_out = getLensRayDirection(sensor_cs, lens_cs, time);
    return dir_out;
}

// Inverts the film mapping for a ray that passes the lens at p and travels along d towards the
// sensor, so d must have a negative y in camera space. Otherwise image_pos_out is (-1, -1) and
// sensor_pos_cs_out is left unwritten. Hits beyond the sensor are not clamped and give positions
// outside [0, 1], which the caller has to test.
void ThinLensCamera::getImagePosForRay(const Vec4f& p, const Vec4f& d, Vec2f& image_pos_out,
                                       Vec4f& sensor_pos_cs_out, double time) const
{
    const Vec4f d_c = toCamera(d, time);
    // Also refuses a NaN direction.
    if (!(d_c.x[1] < 0.f))
    {
        image_pos_out = Vec2f(-1.f, -1.f);
        return;
    }
    const Vec4f p_c = toCamera(p, time);
    // Goes back along the ray from the lens plane to the plane in focus, which takes p to lie at y
    // = 0. Dividing by the y of d_c makes the length of d irrelevant.
    const double tau = (double)focus_distance / -(double)d_c.x[1];
    const double F_x = (double)p_c.x[0] - tau * d_c.x[0];
    const double F_z = (double)p_c.x[2] - tau * d_c.x[2];
    const double ratio = lens_sensor_dist_over_focus_dist;
    // Carries the point in focus through the lens centre onto the sensor: F_x = 0.9 with ratio
    // 0.01 and no shift gives s_x = -0.009, and a sensor 0.036 wide then gives image x = 0.75, the
    // reverse of the mapping in sampleCameraRay.
    const float s_x =
        (float)(sensorCentre.x[0] + lens_shift_right - (F_x - lens_shift_right) * ratio);
    const float s_z = (float)(sensorCentre.x[2] + lens_shift_up - (F_z - lens_shift_up) * ratio);
    sensor_pos_cs_out = Vec4f(s_x, -lens_sensor_dist, s_z, 1.f);
    image_pos_out = Vec2f(1.f - (s_x - sensorCorner.x[0]) * recip_sensor_width,
                          (s_z - sensorCorner.x[2]) * recip_sensor_height);
}

// Writes the camera's present numbers as text. The matrix is the one at time 0, so a moving camera
// is represented by that one pose, and a focus distance set later needs a new call.
std::string ThinLensCamera::getOpenCLConstants() const
{
    const Matrix4f m = transform_path.getObjectToWorldMatrix(0);
    std::string s = "cam_to_world_elems = [";
    for (int i = 0; i < 16; ++i)
    {
        if (i > 0)
            s += ",";
        s += StringUtils::floatLiteralString(m.e[i]);
    }
    s += "]a\n";
    auto tabs = [](int n) { return std::string((size_t)n, '\t'); };
    using StringUtils::floatToString;
    s += "\nfloat focus_distance = " + floatToString(focus_distance);
    s += tabs(13) + "\nfloat sensor_to_lens_dist = " + floatToString(lens_sensor_dist);
    s += tabs(10) + "\nfloat sensor_width = " + floatToString(sensor_width);
    s += tabs(14) + "\nfloat sensor_height = " + floatToString(sensor_height);
    s += tabs(13) + "\nfloat lens_radius = " + floatToString(lens_radius);
    s += tabs(14) + "\nfloat CAM_EXPOSURE_DURATION = " + floatToString(exposure_duration);
    // The literal 1 has to agree with the sensitivityScale that sampleCameraRay sets.
    s += tabs(10) + "\nfloat CAM_SENSITIVITY_SCALE = 1" + tabs(19) +
         "\nfloat lens_shift_up_distance = " + floatToString(lens_shift_up);
    s += tabs(11) + "\nfloat lens_shift_right_distance = " + floatToString(lens_shift_right);
    s += tabs(10) + "\n";
    return s;
}
