#pragma once

#include "foundation/RefPtr.h"
#include "graphics/ImageMap.h"
#include "renderer/film/RendererSettings.h"

#include <cstdint>
#include <string>

class Aperture;
class Map2D;
class PrintOutput;
class TaskManager;

namespace Vestra
{
class ApertureShape;
class DownsizeFilter;
class LayerSetting;
class SceneNodeRenderSettings;
class SceneNodeTonemapping;
class SplatFilter;
} // namespace Vestra

// The engine's objects made from the scene graph's render-setting, tone-mapping and aperture
// nodes. Every failure is a Vestra::Exception; a factory that throws leaves the settings it was
// given unchanged.

// The defaults for a null node. Otherwise every switch, integer and double of the node (not the
// image-saving switches), the colour-space converter of its white point, the splatter and resize
// filter, render regions, light layers, tone curves and the receiver quad. A receiver (quad or
// far field) forces a NaiveSplatter and prints "NOTE: forcing naive splatter for receiver.".
// Throws "Image width must be >= 0." or "Image height must be >= 0.".
RendererSettings makeRendererSettings(const Vestra::SceneNodeRenderSettings* node,
                                      PrintOutput& print_output);

// fastbox, radial (radius sqrt 2), mn_cubic (blur, ring) or box; an unknown kind leaves the
// settings without a splatter. Nothing for a null filter.
void makeSplatter(const Vestra::SplatFilter* filter, RendererSettings& settings);

// mn_cubic (radius at most 4) or sharp; any other kind prints "WARNING: forcing image resize
// filter to Mitchell-Netravali (mn_cubic)." and takes Mitchell-Netravali 0.6, 0.2, radius 2.
// Nothing for a null filter.
void makeResizeFilter(const Vestra::DownsizeFilter* filter, RendererSettings& settings,
                      PrintOutput& print_output);

LayerGain makeLayerSettings(const Vestra::LayerSetting& setting);

// The layer's XYZ gain: (0, 0, 0) when disabled or without a scale; XYZ times gain; RGB through
// the sRGB primaries, each component (at least 0) times its white balance and the gain raised to
// 2.2; a colour temperature (clamped to 1000-10000 K) from the black-body table, times the gain;
// (1, 1, 1) for other kinds. A NaN temperature or gain gives (0, 0, 0).
void getWhitePointXYZ(const Vestra::LayerSetting& setting, double xyz_out[3]);

// Linear, Reinhard, camera (the response file joined to base_dir) or filmic. Throws
// "Internal error (Unsupported tone mapping type)." or the camera mapper's file error. Nothing
// for a null node.
void makeToneMapper(const Vestra::SceneNodeTonemapping* node, RendererSettings& settings,
                    const std::string& base_dir);

// The aperture of the shape (a circular one for null), its shapeHash the shape's hash. An image
// shape that fails throws "Failed loading aperture image: " + the cause.
RefPtr<Aperture> makeAperture(const std::string& base_dir, const Vestra::ApertureShape* shape,
                              const RefPtr<Map2D>& obstacle_map, TaskManager& task_manager);

// The first channel, linear, of a square image file (found from the path's own directory).
// Throws the decoder's message or "Obstacle image width and height must be the same.".
RefPtr<ImageMapFloat> loadApertureObstacleMap(const std::string& path, const std::string& base_dir);
