#include "qt/renderview/CameraController.h"

#include "qt/renderview/Vec3dMaths.h"

#include <algorithm>
#include <cmath>

using namespace Vec3dMaths;

namespace
{

constexpr double pi = 3.14159265358979323846;
// The fly step keeps the pitch this far from the poles, where the heading loses its meaning.
constexpr double pitch_margin = 1e-4;
// The trackball zoom keeps at least this fraction of the target distance, so that no input
// puts the camera on or behind its target.
constexpr double min_zoom_factor = 0.01;

// A length that gives a direction when divided by.
bool usableLength(double len)
{
    return len > 0.0 && std::isfinite(len);
}

// v turned by angle about the unit axis, by the right-hand rule (Rodrigues' formula).
Vec3d rotate(const Vec3d& v, const Vec3d& axis, double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return c * v + s * cross(axis, v) + (dot(axis, v) * (1.0 - c)) * axis;
}

Vec3d directionOf(double heading, double pitch)
{
    const double sp = std::sin(pitch);
    return Vec3d(std::cos(heading) * sp, std::sin(heading) * sp, std::cos(pitch));
}

} // namespace

CameraController::CameraController()
    : invert_mouse(false), invert_sideways(false), pos(0, 0, 0), heading(pi / 2), pitch(pi / 2),
      roll(0), initial_up(0, 0, 1), target_pos(0, 0, 0), move_speed(0.035), rotate_speed(0.005),
      move_scale(1.0), mouse_sensitivity(1.0), lens_sensor_dist(0.03), lens_shift_up(0),
      lens_shift_right(0), allow_pitching(true)
{
    initialise(Vec3d(0, 0, 0), Vec3d(0, 1, 0), Vec3d(0, 0, 1), 0.03, 0, 0);
}

CameraController::~CameraController() = default;

CameraController::Basis CameraController::unrolledBasis(double heading, double pitch,
                                                         const Vec3d& initial_up)
{
    Basis b;
    b.forwards = directionOf(heading, pitch);
    if (std::fabs(b.forwards.z) == 1.0)
    {
        // Straight up or down the heading says nothing: the up reference is initial_up made
        // perpendicular to the view, or +y where initial_up has no part across it. The part
        // across is measured against the up's length, since forwards itself is vertical only up
        // to sin(pi), about 1e-16.
        Vec3d up = initial_up - dot(initial_up, b.forwards) * b.forwards;
        double len = length(up);
        if (!(len > 1e-9 * length(initial_up)) || !std::isfinite(len))
        {
            const Vec3d y(0, 1, 0);
            up = y - dot(y, b.forwards) * b.forwards;
            len = length(up);
        }
        b.up = (1.0 / len) * up;
        b.right = cross(b.forwards, b.up);
    }
    else
    {
        // forwards x normalise(z - (z . forwards) forwards), written without the cancellation
        // that formula suffers near the poles.
        b.right = Vec3d(std::sin(heading), -std::cos(heading), 0);
        b.up = cross(b.right, b.forwards);
    }
    return b;
}

CameraController::Basis CameraController::derivedBasis() const
{
    return unrolledBasis(heading, pitch, initial_up);
}

void CameraController::initialise(const Vec3d& position, const Vec3d& forwards, const Vec3d& up,
                                  double lens_sensor_dist_, double lens_shift_up_,
                                  double lens_shift_right_)
{
    pos = position;
    initial_up = up;
    lens_sensor_dist = lens_sensor_dist_;
    lens_shift_up = lens_shift_up_;
    lens_shift_right = lens_shift_right_;

    const double len = length(forwards);
    if (usableLength(len))
    {
        const Vec3d n = (1.0 / len) * forwards;
        heading = std::atan2(n.y, n.x);
        pitch = std::acos(std::clamp(n.z, -1.0, 1.0));
        // The roll turns the unrolled right vector into the given camera's: a = n x up is that
        // camera's right vector, b = a x n its up vector.
        const Vec3d unrolled_right = derivedBasis().right;
        const Vec3d a = cross(n, up);
        const Vec3d b = cross(a, n);
        roll = std::atan2(dot(b, unrolled_right), dot(a, unrolled_right));
        if (!std::isfinite(roll))
            roll = 0;
    }
    if (!allow_pitching)
        pitch = pi / 2;
}

void CameraController::update(const Vec3d& move, const Vec2d& rotation)
{
    const double s0 = invert_mouse ? -1.0 : 1.0;
    const double s1 = invert_sideways ? -1.0 : 1.0;
    const double k_move = move_speed * mouse_sensitivity * move_scale;
    const double k_rot = rotate_speed * mouse_sensitivity;

    if (rotation.x != 0.0 || rotation.y != 0.0)
    {
        heading = heading - k_rot * rotation.y;
        pitch = std::clamp(pitch - s0 * k_rot * rotation.x, pitch_margin, pi - pitch_margin);
        if (!allow_pitching)
            pitch = pi / 2;
    }

    const Basis b = derivedBasis();
    pos = pos + k_move * ((s1 * move.x) * b.right + move.y * b.forwards + (s1 * move.z) * b.up);
}

void CameraController::updateTrackball(const Vec3d& move, const Vec2d& rotation)
{
    const double s0 = invert_mouse ? -1.0 : 1.0;
    const double s1 = invert_sideways ? -1.0 : 1.0;
    const double k_rot = rotate_speed * mouse_sensitivity;
    const double k_move = move_speed * mouse_sensitivity * move_scale;
    const double k_zoom = move_speed * 0.15 * mouse_sensitivity;
    const Basis b = derivedBasis();

    if (rotation.x != 0.0 || rotation.y != 0.0)
    {
        Vec3d p = pos - target_pos;
        const double gamma = -k_rot * rotation.y;
        p = rotate(p, Vec3d(0, 0, 1), gamma);
        const double new_pitch =
            std::clamp(pitch - s0 * k_rot * rotation.x, pitch_margin, pi - pitch_margin);
        const double beta = new_pitch - pitch;
        p = rotate(p, b.right, -beta);
        pos = target_pos + p;
    }

    const double zoom = std::max(min_zoom_factor, 1.0 - k_zoom * move.y);
    const Vec3d offset = zoom * (pos - target_pos);

    const Vec3d pan = (k_move * s1) * (move.x * b.right + move.z * b.up);
    pos = target_pos + offset + pan;
    target_pos = target_pos + pan;

    // Aim at the target moved against the lens shift, so that the shifted image keeps the
    // target where it was. A lens shift over no lens-to-sensor distance counts as none.
    const double dist = length(offset);
    double up_ratio = lens_shift_up / lens_sensor_dist;
    double right_ratio = lens_shift_right / lens_sensor_dist;
    if (!std::isfinite(up_ratio))
        up_ratio = 0;
    if (!std::isfinite(right_ratio))
        right_ratio = 0;
    const Vec3d aim = target_pos - (up_ratio * dist) * b.up - (right_ratio * dist) * b.right;
    const Vec3d to_aim = aim - pos;
    const double aim_len = length(to_aim);
    // On the target there is no direction to look in: the angles stay.
    if (!usableLength(aim_len))
        return;
    const Vec3d l = (1.0 / aim_len) * to_aim;
    heading = std::atan2(l.y, l.x);
    pitch = std::acos(std::clamp(l.z, -1.0, 1.0));
}

void CameraController::resetDragState() {}

void CameraController::getBasis(Vec3d& right_out, Vec3d& up_out, Vec3d& forwards_out) const
{
    basisOf(heading, pitch, roll, initial_up, right_out, up_out, forwards_out);
}

void CameraController::basisOf(double heading, double pitch, double roll, const Vec3d& up_reference,
                               Vec3d& right_out, Vec3d& up_out, Vec3d& forwards_out)
{
    const Basis b = unrolledBasis(heading, pitch, up_reference);
    right_out = rotate(b.right, b.forwards, roll);
    up_out = rotate(b.up, b.forwards, roll);
    forwards_out = b.forwards;
}

Vec3d CameraController::getForwardsVec() const
{
    return directionOf(heading, pitch);
}

Vec3d CameraController::getRightVec() const
{
    return Vec3d(std::sin(heading), -std::cos(heading), 0);
}

Vec3d CameraController::getUpVec() const
{
    return cross(getRightVec(), getForwardsVec());
}

void CameraController::setTargetPos(const Vec3d& target)
{
    target_pos = target;
}

void CameraController::setMoveScale(double scale)
{
    // The scale comes from a scene's extent, which an empty scene leaves infinite; an infinite
    // speed would put infinities into the camera.
    if (std::isfinite(scale))
        move_scale = scale;
}

void CameraController::setAllowPitching(bool allow)
{
    allow_pitching = allow;
}

void CameraController::setMouseSensitivity(double exponent)
{
    // The exponent is a stored preference: one whose factor single precision cannot hold
    // (overflow to infinity, underflow to zero, NaN) leaves the factor as it was.
    const float factor = static_cast<float>(std::pow(1.618033988749895, exponent));
    if (factor > 0.0f && std::isfinite(factor))
        mouse_sensitivity = factor;
}
