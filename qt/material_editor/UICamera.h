#pragma once

// The GUI's editable model of the scene's camera node. Unlike materials and media the camera is
// not rebuilt as a new API object: the camera page reads the node into its UI camera each time
// it shows the node and writes the UI camera back into the same node after each edit, under the
// root's mutex. GUI thread only; free of Qt.

#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/Vector.h"
#include "api/scene/ApertureShape.h"
#include "api/scene/KeyFrame.h"
#include "api/scene/SceneNodeCamera.h"
#include "foundation/RefCounted.h"
#include "foundation/RefPtr.h"
#include "foundation/Vec3d.h"
#include "qt/material_editor/UINode.h"

#include <cstdint>

// The camera's aperture outline, keeping the settings of every shape at once so that switching
// shapes loses nothing.
class UIAperture : public RefCounted
{
public:
    // Circular; 3 blades, offset 0.3, curvature radius 0.6, start angle 0; no image.
    UIAperture();
    ~UIAperture() override {}

    // Takes the shape's kind and its settings; an unknown kind changes nothing.
    void readFromShape(const Vestra::Reference<Vestra::ApertureShape>& shape);
    // A new shape of the current kind: 1 generated, 2 image, anything else circular.
    Vestra::Reference<Vestra::ApertureShape> buildShape() const;

    // The API shapes' type codes: 0 circular, 1 generated, 2 image.
    int32_t shape;
    int32_t num_blades;
    double blade_offset;
    double blade_curvature_radius;
    double start_angle;
    Vestra::String image_path;
};

typedef RefPtr<UIAperture> UIApertureRef;

class UICamera : public UINode
{
public:
    // Sensor widths 0.036 m and, for the orthographic camera, 50 m; a thin-lens camera with the
    // camera node's lens defaults until a node is read; no key frames.
    UICamera();
    ~UICamera() override {}

    int nodeType() const override { return 2; }

    // Fills everything from the node; the sensor width of the node's camera type is the one
    // read (the other keeps its value), and a type outside 0 to 2 reads neither.
    void readFromNode(const Vestra::SceneNodeCamera& node);
    // Writes everything into the node; the caller holds the root's mutex. The node's key frames
    // are cut to the first, which loses its rotation (up and forwards alone orient the camera);
    // the UI camera keeps all of its own.
    void writeToNode(Vestra::SceneNodeCamera& node) const;

    // The first key frame's position, or the origin when there is none.
    Vec3d getPosition() const;
    // Moves the first key frame, or adds one at time 0 with no rotation.
    void setPosition(const Vec3d& position);
    // The thin-lens focal length in metres: 1 / (1 / lens-sensor distance + 1 / focus distance).
    double getFocalLength() const;
    // Focal length / aperture diameter; infinite for a pinhole.
    double getFNumber() const;

    double sensor_width;
    double ortho_sensor_width;
    double aperture_radius;
    double focus_distance;
    double lens_sensor_dist;
    double exposure_duration;
    double lens_shift_up_distance;
    double lens_shift_right_distance;
    bool autofocus;
    Vestra::String obstacle_map_path;
    UIApertureRef aperture; // never null
    Vestra::Vector<Vestra::KeyFrame> keyframes;
    Vec3d up;
    Vec3d forwards;
    // The node's codes: 0 thin-lens perspective, 1 orthographic, 2 spherical.
    int32_t camera_type;
};

typedef RefPtr<UICamera> UICameraRef;
