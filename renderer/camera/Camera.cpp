/*
 * Makes a camera usable as a scene geometry that rays never hit: its intersection and surface
 * queries return fixed values or leave their outputs untouched. The real work is placement.
 * place() builds an orthonormal frame from up and forwards and initialises transform_path with it,
 * and setBounds() then derives the world box from that path, so it belongs after place().
 */
#include "renderer/camera/Camera.h"

#include "foundation/Matrix3f.h"
#include "renderer/base/SpectralVector.h"

#include <cmath>

Camera::Camera(int32_t type_code)
    : Geometry(/*sub_elements_curved=*/false, /*is_camera=*/true), typeCode(type_code)
{
    // Stays empty until setBounds() runs.
    bounding_box.setEmpty();
}

Camera::~Camera() {}

double Camera::traceRay(const Ray&, ThreadContext&, HitInfo&, double) const
{
    return -1.0;
}

// No hits: the list is emptied, as every geometry replaces it.
void Camera::getAllHits(const Ray&, ThreadContext&, std::vector<DistanceHitInfo>& hits_out) const
{
    hits_out.clear();
}

Vec4f Camera::getGeometricNormalAndMatIndex(const HitInfo&, unsigned int& mat_index_out) const
{
    mat_index_out = 0;
    return Vec4f(0.f, 1.f, 0.f, 0.f);
}

Vec2f Camera::getTexCoords(const HitInfo&, unsigned int) const
{
    return Vec2f(0.f, 0.f);
}

Vec2f Camera::getTexCoordPartialDerivs(const HitInfo&, unsigned int,
                                       Matrix2f& duv_dalphabeta_out) const
{
    duv_dalphabeta_out = Matrix2f(0.f, 0.f, 0.f, 0.f);
    return Vec2f(0.f, 0.f);
}

void Camera::getPosAndGeomNormal(const HitInfo&, Vec4f& pos_os_out, float& pos_os_abs_error_out,
                                 Vec4f& N_g_os_out) const
{
    pos_os_out = Vec4f(0.f, 0.f, 0.f, 1.f);
    pos_os_abs_error_out = 1.1920929e-7f;
    N_g_os_out = Vec4f(0.f, 1.f, 0.f, 0.f);
}

// Writes none of its outputs, so callers keep whatever they passed in.
void Camera::getInfoForHit(const HitInfo&, Vec4f&, Vec4f&, unsigned int&, Vec4f&, float&,
                           Vec2f&) const
{
}

void Camera::getPartialDerivs(const HitInfo&, Vec4f&, Vec4f&) const {}

void Camera::getIntrinsicCoordsPartialDerivs(const HitInfo&, Vec4f&, Vec4f&) const {}

void Camera::getSubElementSurfaceAreas(const Matrix4f&, std::vector<float>&) const {}

void Camera::sampleSubElement(unsigned int, const Vec2f&, Vec4f&, Vec4f&, HitInfo&,
                              unsigned int&, Vec2f&) const
{
}

bool Camera::isPlanar(Vec4f& normal_out) const
{
    // Must agree with the normals returned above; y is the forwards column of the matrix in
    // place().
    normal_out = Vec4f(0.f, 1.f, 0.f, 0.f);
    return true;
}

void Camera::setContainingMedia(const CameraMediumList& media)
{
    // Passing the camera's own list is allowed and skips the copy.
    if (&media != &containingMedia)
        containingMedia = media;
}

void Camera::place(const TransformPath::KeyFrameArray& key_frames, const Vec3d& up,
                   const Vec3d& forwards)
{
    const Vec3d& F = forwards;
    const double u_dot_f = up.x * F.x + up.y * F.y + up.z * F.z;
    // Removes the part of up along forwards, which must be unit length and not parallel to up, or
    // len is 0. With up (0, 0, 1) and forwards (0, 0.6, 0.8), a is (0, -0.48, 0.36), normalised to
    // (0, -0.8, 0.6).
    Vec3d a(up.x - F.x * u_dot_f, up.y - F.y * u_dot_f, up.z - F.z * u_dot_f);
    const double len = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    a = Vec3d(a.x / len, a.y / len, a.z / len);
    // Already unit length, being the cross product of two perpendicular unit vectors.
    const Vec3d r(F.y * a.z - F.z * a.y, F.z * a.x - F.x * a.z, F.x * a.y - F.y * a.x);
    // Row-major, columns (right, forwards, up).
    const float m[9] = {(float)r.x, (float)F.x, (float)a.x, (float)r.y, (float)F.y,
                        (float)a.y, (float)r.z, (float)F.z, (float)a.z};
    // Callers see path errors as CameraExcep, with the message kept.
    try
    {
        transform_path.init(Matrix3f(m), key_frames);
    }
    catch (const TransformPathExcep& e)
    {
        throw CameraExcep(e.what());
    }
}

void Camera::setBounds(const Vec4f& cam_min, const Vec4f& cam_max)
{
    Vec4f lo, hi;
    transform_path.getWorldAABB(cam_min, cam_max, lo, hi);
    bounding_box = AABBox(lo, hi);
}

Vec4f Camera::undiffracted(const Vec4f& dir, SpectralVector& weights_out)
{
    // Unit weights leave a product unchanged, matching the unchanged direction.
    weights_out = SpectralVector(1.f);
    return dir;
}
