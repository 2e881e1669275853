#pragma once

#include "foundation/Vec2d.h"
#include "foundation/Vec3d.h"

// The GUI's interactive camera: a position, a viewing direction given by heading and pitch, a
// roll about the viewing direction and an orbit target, moved by mouse drags either as a fly
// camera (update: turn in place, move along the camera's axes) or as a trackball
// (updateTrackball: orbit about the target, zoom towards it, pan).
//
// Conventions of the scene: right-handed, z up. The heading is the angle of the viewing
// direction's horizontal part from +x towards +y; the pitch its angle from +z (0 straight up,
// pi/2 level, pi straight down); so forwards = (cos h sin p, sin h sin p, cos p). Angles are in
// radians, lengths in metres.
//
// The step inputs are in the views' units, screen pixels times a speed factor: move =
// (sideways, forwards, vertical), rotation = (vertical turn, horizontal turn). Given finite
// values of the sizes views and scenes give (far from the ends of the double range, where sums
// overflow), every field stays finite: the trackball zoom factor is at least 0.01, a step that
// leaves no direction to the target keeps the angles, a lens shift over no lens-to-sensor
// distance counts as none, and a vertical view whose up reference is unusable takes +y
// instead.
//
// A plain value without Qt, used on the GUI thread; copies are independent.
class CameraController
{
public:
    // Position (0, 0, 0), looking along +y with +z up, lens-to-sensor distance 0.03 m, no lens
    // shift.
    CameraController();
    ~CameraController();

    // Takes the camera's pose and lens. The roll is chosen so that getBasis gives back up made
    // perpendicular to forwards. A forwards vector without a direction (zero or not finite)
    // keeps the previous angles.
    void initialise(const Vec3d& position, const Vec3d& forwards, const Vec3d& up,
                    double lens_sensor_dist, double lens_shift_up, double lens_shift_right);

    // The fly step: turns (heading and pitch, the pitch kept within [1e-4, pi - 1e-4], or pi/2
    // without pitching), then moves along the turned camera's right, forwards and up vectors.
    void update(const Vec3d& move, const Vec2d& rotation);
    // The trackball step: orbits the position about the target, zooms towards it by the
    // fraction 0.15 * move_speed * mouse_sensitivity * move.y of the distance (at most 0.99 of
    // it), pans position and target along the right and up vectors, then re-aims the camera at
    // the target moved against the lens shift. The roll is kept.
    void updateTrackball(const Vec3d& move, const Vec2d& rotation);

    // The drag state's reset of the views' protocol. Each view measures its drag steps from its
    // own last cursor position and the controller keeps no drag anchor, so nothing changes.
    void resetDragState();

    Vec3d getPosition() const { return pos; }
    // (heading, pitch, roll).
    Vec3d getAngles() const { return Vec3d(heading, pitch, roll); }
    Vec3d getTargetPos() const { return target_pos; }
    // The camera's axes including the roll: the unrolled basis turned by the roll about
    // forwards (Rodrigues' formula).
    void getBasis(Vec3d& right_out, Vec3d& up_out, Vec3d& forwards_out) const;
    // The basis getBasis gives for these angles, with up_reference as the up of a vertical
    // view.
    static void basisOf(double heading, double pitch, double roll, const Vec3d& up_reference,
                        Vec3d& right_out, Vec3d& up_out, Vec3d& forwards_out);
    Vec3d getForwardsVec() const;
    // The horizontal right vector (sin h, -cos h, 0), whatever the pitch; ignores the roll.
    Vec3d getRightVec() const;
    // getRightVec() x getForwardsVec(); ignores the roll.
    Vec3d getUpVec() const;

    void setTargetPos(const Vec3d& target);
    // The scene-size factor of movement; a scale that is not finite leaves it as it was.
    void setMoveScale(double scale);
    // Takes effect at the next initialise or update.
    void setAllowPitching(bool allow);
    bool isPitchingAllowed() const { return allow_pitching; }
    // The factor on every speed becomes the golden ratio to the power exponent, rounded to
    // single precision; an exponent whose factor single precision cannot hold (not finite or
    // zero) leaves it as it was.
    void setMouseSensitivity(double exponent);

    // Negates the pitch response to vertical drags.
    bool invert_mouse;
    // Negates sideways and vertical movement.
    bool invert_sideways;

private:
    struct Basis
    {
        Vec3d right, up, forwards;
    };
    // The unrolled camera axes of the current angles.
    Basis derivedBasis() const;
    static Basis unrolledBasis(double heading, double pitch, const Vec3d& initial_up);

    Vec3d pos;
    double heading;
    double pitch;
    double roll;
    // The up vector given to initialise, unchanged; the up reference of a vertical view.
    Vec3d initial_up;
    Vec3d target_pos;
    double move_speed;
    double rotate_speed;
    double move_scale;
    double mouse_sensitivity;
    double lens_sensor_dist;
    double lens_shift_up;
    double lens_shift_right;
    bool allow_pitching;
};
