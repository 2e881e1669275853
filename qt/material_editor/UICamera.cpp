/*
 * Copies a camera node's settings into a separate editable object and back again. readFromNode()
 * and writeToNode() mirror each other, except that the node's single sensor width is kept in one
 * of two fields chosen by camera type, and that only the first key frame is written back. The
 * aperture is handed to UIAperture, which reads the node's shape object and builds a new one for
 * each write. The position lives in the first key frame, and the focal length and f-number are
 * computed on request.
 */
#include "qt/material_editor/UICamera.h"

using Vestra::Reference;

UIAperture::UIAperture()
    : shape(0), num_blades(3), blade_offset(0.3), blade_curvature_radius(0.6), start_angle(0)
{
}

// Only the fields of the kind being read are overwritten. After an image and then a circular
// shape, the image path is still there for switching back. A null shape changes nothing.
void UIAperture::readFromShape(const Reference<Vestra::ApertureShape>& source)
{
    if (source.isNull())
        return;
    switch (source->getType())
    {
    case 2:
        // The type code vouches for the concrete class, so the cast needs no run-time check.
        image_path = static_cast<const Vestra::ApertureImage&>(*source).path;
        shape = 2;
        break;
    case 1:
    {
        const auto& generated = static_cast<const Vestra::ApertureGenerated&>(*source);
        num_blades = generated.num_blades;
        blade_offset = generated.blade_offset;
        blade_curvature_radius = generated.blade_curvature_radius;
        start_angle = generated.start_angle;
        shape = 1;
        break;
    }
    case 0:
        shape = 0;
        break;
    default:
        break;
    }
}

// Each call makes a new object holding the present values, so later edits here do not reach a
// shape already given to a node.
Reference<Vestra::ApertureShape> UIAperture::buildShape() const
{
    if (shape == 1)
        return new Vestra::ApertureGenerated(num_blades, blade_offset, blade_curvature_radius,
                                             start_angle);
    if (shape == 2)
        return new Vestra::ApertureImage(image_path);
    return new Vestra::ApertureCircular();
}

// The values nothing reads before a node is read are a camera node's own defaults.
UICamera::UICamera()
    : sensor_width(0.036), ortho_sensor_width(50.0), aperture_radius(0.001), focus_distance(20.0),
      lens_sensor_dist(0.036), exposure_duration(0.333), lens_shift_up_distance(0),
      lens_shift_right_distance(0), autofocus(true), aperture(new UIAperture()), up(0, 0, 0),
      forwards(0, 0, 0), camera_type(Vestra::SceneNodeCamera::ThinLensPerspective)
{
}

void UICamera::readFromNode(const Vestra::SceneNodeCamera& node)
{
    setName(node.getName().toStdString());
    aperture_radius = node.aperture_radius;
    focus_distance = node.focus_distance;
    lens_sensor_dist = node.lens_sensor_dist;
    exposure_duration = node.exposure_duration;
    lens_shift_up_distance = node.lens_shift_up_distance;
    lens_shift_right_distance = node.lens_shift_right_distance;
    autofocus = node.autofocus;
    obstacle_map_path = node.obstacle_map_path;
    keyframes = node.keyframes;
    up = node.up;
    forwards = node.forwards;
    aperture->readFromShape(node.aperture_shape);
    camera_type = node.camera_type;
    // One node field feeds two members, so an orthographic width of 50 never replaces the 0.036 of
    // the perspective and spherical cameras.
    if (camera_type == Vestra::SceneNodeCamera::ThinLensPerspective ||
        camera_type == Vestra::SceneNodeCamera::Spherical)
        sensor_width = node.sensor_width;
    else if (camera_type == Vestra::SceneNodeCamera::Orthographic)
        ortho_sensor_width = node.sensor_width;
}

void UICamera::writeToNode(Vestra::SceneNodeCamera& node) const
{
    node.setName(Vestra::String(getName()));
    node.aperture_radius = aperture_radius;
    node.focus_distance = focus_distance;
    node.lens_sensor_dist = lens_sensor_dist;
    node.exposure_duration = exposure_duration;
    node.lens_shift_up_distance = lens_shift_up_distance;
    node.lens_shift_right_distance = lens_shift_right_distance;
    node.autofocus = autofocus;
    node.obstacle_map_path = obstacle_map_path;
    node.keyframes = keyframes;
    node.up = up;
    node.forwards = forwards;
    node.aperture_shape = aperture->buildShape();
    if (!node.keyframes.empty())
    {
        // This trims the node's list, assigned just above, while the member list stays whole. The
        // guard matters: resizing an empty list would invent a key frame.
        node.keyframes.resize(1);
        node.keyframes[0].axis = Vec3d(0, 0, 1);
        node.keyframes[0].angle = 0;
    }
    // With a type outside the three known codes, the node keeps both its type and its sensor
    // width.
    if (camera_type == Vestra::SceneNodeCamera::ThinLensPerspective ||
        camera_type == Vestra::SceneNodeCamera::Spherical)
    {
        node.camera_type = static_cast<Vestra::SceneNodeCamera::CameraType>(camera_type);
        node.sensor_width = sensor_width;
    }
    else if (camera_type == Vestra::SceneNodeCamera::Orthographic)
    {
        node.camera_type = Vestra::SceneNodeCamera::Orthographic;
        node.sensor_width = ortho_sensor_width;
    }
}

Vec3d UICamera::getPosition() const
{
    return keyframes.empty() ? Vec3d(0, 0, 0) : keyframes[0].pos;
}

void UICamera::setPosition(const Vec3d& position)
{
    if (!keyframes.empty())
    {
        keyframes[0].pos = position;
        return;
    }
    // Reached only when there is no key frame yet; getPosition() then reads this one back.
    Vestra::KeyFrame frame; // time 0, axis (0, 0, 1), angle 0, no stretch
    frame.pos = position;
    keyframes.push_back(frame);
}

double UICamera::getFocalLength() const
{
    // With the defaults 0.036 and 20 this is 1 / (27.778 + 0.05), about 0.03594. The farther the
    // focus, the closer the result comes to the lens-sensor distance.
    return 1.0 / (1.0 / lens_sensor_dist + 1.0 / focus_distance);
}

double UICamera::getFNumber() const
{
    // Twice the radius is the aperture diameter: with the defaults, 0.03594 / 0.002 is about f/18.
    return getFocalLength() / (2.0 * aperture_radius);
}
