/*
 * Turns three kinds of scene node into renderer state. The camera builder assembles key frames,
 * sensor sizes and an aperture, and hands back a new camera for the caller to install. The
 * background and section plane builders return nothing and write into context.world, so the world
 * has to exist before they have anything to add. Exceptions of the engine and API types caught
 * here are rethrown as SceneLoaderExcep with the same text.
 */
#include "renderer/loader/SceneLoader.h"

#include "api/host/VestraException.h"
#include "api/materials/Material.h"
#include "api/scene/ApertureShape.h"
#include "api/scene/EmissionScale.h"
#include "api/scene/KeyFrame.h"
#include "api/scene/SceneNodeBackgroundSettings.h"
#include "api/scene/SceneNodeCamera.h"
#include "api/scene/SceneNodeSectionPlane.h"
#include "foundation/Exception.h"
#include "graphics/ImageMap.h"
#include "graphics/Map2D.h"
#include "renderer/camera/Aperture.h"
#include "renderer/camera/Camera.h"
#include "renderer/camera/OrthographicCamera.h"
#include "renderer/film/RenderSettingFactories.h"
#include "renderer/film/RendererSettings.h"
#include "renderer/camera/SensorDimensions.h"
#include "renderer/camera/SphericalCamera.h"
#include "renderer/camera/ThinLensCamera.h"
#include "renderer/lights/EnvEmitter.h"
#include "renderer/world/SectionPlane.h"
#include "renderer/world/World.h"

#include <cmath>
#include <string>

// The nodes that become world settings rather than objects: the camera, the background and the
// section planes.

namespace Vestra
{

namespace
{

// Scales v to length 1 and needs a vector whose length is not zero, since each component is
// divided by it. For (3, 0, 4) the length is 5 and the result is (0.6, 0, 0.8).
Vec3d unitVector(const Vec3d& v)
{
    const double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return Vec3d(v.x / len, v.y / len, v.z / len);
}

} // namespace

// The leading :: on the call picks the free function. Without it the name would find this member
// again and the call would never end.
void SceneLoader::computeSensorDimensions(int32_t width, int32_t height,
                                          int32_t super_sample_factor, int32_t margin,
                                          double sensor_width, double& sensor_width_out,
                                          double& sensor_height_out)
{
    ::computeSensorDimensions(width, height, super_sample_factor, margin, sensor_width,
                              sensor_width_out, sensor_height_out);
}

RefPtr<::Camera> SceneLoader::buildCamera(SceneNodeCamera* camera_node,
                                          const ::RendererSettings& settings,
                                          const std::string& base_path, ::TaskManager& task_manager)
{
    if (camera_node == nullptr)
        throw SceneLoaderExcep("Invalid or missing camera.");
    const SceneNodeCamera& node = *camera_node;
    if (node.keyframes.size() == 0)
        throw SceneLoaderExcep("Camera has no keyframes");

    const Vec3d up = unitVector(node.up);
    const Vec3d forwards = unitVector(node.forwards);

    TransformPath::KeyFrameArray key_frames;
    try
    {
        // The conversion reports a bad frame with the API's exception type, which is translated
        // here so that the caller sees a loader error.
        toEngineKeyFrames(node.keyframes, key_frames);
    }
    catch (VestraException& e)
    {
        throw SceneLoaderExcep(e.what());
    }

    double sensor_width_m = 0, sensor_height_m = 0;
    // These two sizes cover the image plus a margin of 4, the same figure that the spherical
    // camera below multiplies by the supersampling factor.
    computeSensorDimensions(settings.width, settings.height, settings.super_sample_factor, 4,
                            node.sensor_width, sensor_width_m, sensor_height_m);
    // The height of the picture alone, without the margin: the width divided by the aspect ratio.
    // A sensor 0.036 wide at 1500 x 1000 gives 0.036 / 1.5 = 0.024. The cast keeps the ratio from
    // being cut down to a whole number.
    const double sensor_height =
        node.sensor_width / (static_cast<double>(settings.width) / settings.height);

    RefPtr<::Aperture> aperture;
    try
    {
        // Stays null when the node names no obstacle map, and both ways of making the aperture
        // below take it in that state.
        RefPtr<Map2D> obstacle_map;
        const std::string obstacle_path = node.obstacle_map_path.toStdString();
        if (!obstacle_path.empty())
            obstacle_map = loadApertureObstacleMap(obstacle_path, base_path);
        // A host may have emptied the shape reference; the camera then gets a round opening.
        aperture = node.aperture_shape.nonNull()
                       ? makeAperture(base_path, node.aperture_shape.getPointer(), obstacle_map,
                                      task_manager)
                       : RefPtr<::Aperture>(new ::CircularAperture(obstacle_map, task_manager));
        // The aperture carries the path and the shape hash it was made from. A hash of 0 goes with
        // the round opening used when there is no shape.
        aperture->obstacleMapPath = obstacle_path;
        aperture->shapeHash =
            node.aperture_shape.nonNull() ? ApertureShape::getHash(*node.aperture_shape) : 0;
    }
    catch (Vestra::Exception& e)
    {
        throw SceneLoaderExcep(e.what());
    }

    try
    {
        // The type is switched on as a plain integer, so a value outside the three known ones
        // reaches the default case and is refused.
        switch (static_cast<int32_t>(node.camera_type))
        {
        case 0:
            return RefPtr<::Camera>(new ::ThinLensCamera(
                key_frames, up, forwards, node.autofocus, aperture, node.aperture_radius,
                node.focus_distance, node.sensor_width, sensor_height, sensor_width_m,
                sensor_height_m, node.lens_sensor_dist, node.exposure_duration, base_path,
                node.lens_shift_up_distance, node.lens_shift_right_distance,
                settings.write_aperture_preview, settings.render_foreground_alpha));
        case 1:
            // This camera takes no aperture, focus or lens shift, so those node settings have no
            // effect on it.
            return RefPtr<::Camera>(new ::OrthographicCamera(
                key_frames, up, forwards, static_cast<float>(node.sensor_width),
                static_cast<float>(sensor_height), static_cast<float>(sensor_width_m),
                static_cast<float>(sensor_height_m), static_cast<float>(node.exposure_duration)));
        case 2:
        {
            // The 64-bit factor makes the products below 64-bit too. At 1920 x 1080 with a factor
            // of 2 the camera gets 3840, 2160 and a margin of 8.
            const int64_t s = settings.super_sample_factor;
            return RefPtr<::Camera>(new ::SphericalCamera(
                key_frames, up, forwards, static_cast<float>(node.exposure_duration),
                static_cast<double>(settings.width * s), static_cast<double>(settings.height * s),
                static_cast<double>(4 * s)));
        }
        default:
            throw SceneLoaderExcep("Invalid camera type.");
        }
    }
    catch (CameraExcep& e)
    {
        throw SceneLoaderExcep(e.what());
    }
    catch (Vestra::Exception& e)
    {
        throw SceneLoaderExcep(e.what());
    }
}

void SceneLoader::buildBackground(SceneNodeBackgroundSettings* node, SceneLoadContext& context)
{
    if (node == nullptr)
        throw SceneLoaderExcep("Invalid background settings node.");
    // No material means that the world's current emitter stays as it is. This is tested before the
    // world, so such a node passes even when there is no world.
    if (node->background_material.isNull())
        return;
    if (context.world == nullptr)
        throw SceneLoaderExcep("Internal error: no world to load the scene into.");

    // The emitter may be null, namely for a diffuse material without base emission, and is passed
    // on to the world like that.
    const RefPtr<::EnvEmitter> emitter = buildEnvEmitter(context, node->background_material);
    try
    {
        context.world->setEnvEmitter(emitter);
    }
    catch (WorldExcep& e)
    {
        throw SceneLoaderExcep(e.what());
    }
    // Only the top-level type counts for the flag: a sum material that has a sun/sky child is
    // passed as false.
    context.world->background_emission_scales =
        buildBackgroundEmissionScales(node->background_material->getType() == Material::SunSky,
                                      node->emission_scale.getPointer());
}

void SceneLoader::buildSectionPlane(SceneNodeSectionPlane* node, SceneLoadContext& context)
{
    if (node == nullptr)
        throw SceneLoaderExcep("Invalid section plane node.");
    // A disabled plane is dropped before the world or the normal is looked at.
    if (!node->enabled)
        return;
    if (context.world == nullptr)
        throw SceneLoaderExcep("Internal error: no world to load the scene into.");

    const Vec3d n = unitVector(node->normal);
    const float nx = static_cast<float>(n.x), ny = static_cast<float>(n.y),
                nz = static_cast<float>(n.z);
    // The offset is the dot product of the point with the unit normal, so the plane is the set of
    // p with n . p = offset. A normal of (0, 0, 2) and a point (1, 2, 3) give n = (0, 0, 1) and
    // offset 3. It uses the normal already rounded to float, so that it agrees with the one
    // stored.
    const float offset = static_cast<float>(node->point.x) * nx +
                         static_cast<float>(node->point.y) * ny +
                         static_cast<float>(node->point.z) * nz;
    SectionPlane plane;
    plane.plane = Vec4f(nx, ny, nz, offset);
    // Any list type other than 0 is stored as 1.
    plane.exclude = node->object_list_type != 0 ? 1 : 0;
    for (size_t i = 0; i < node->object_list.size(); ++i)
        plane.objects.insert(node->object_list[i]);

    // A plane goes to one of the two world lists and never to both.
    if (node->cull_geometry)
        context.world->addCullingSectionPlane(plane);
    else
        context.world->addSectionPlane(plane);
}

} // namespace Vestra
