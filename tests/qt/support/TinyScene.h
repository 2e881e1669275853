#pragma once

// A small valid scene for the GUI tests, written as a .vrs file: 16 x 16 pixels, a halt at 4
// samples per pixel, one render thread, plain path tracing, a diffuse box in front of the camera.
// Options add what a test needs to look at. Free of Qt, so that the threading tests may use it
// too. A finished render holds exactly the samples of its halt.

#include <cstddef>
#include <string>
#include <vector>

namespace guitest
{

struct TinyScene
{
    enum class Background
    {
        None,     // black: only the light layers' emitters give light
        Constant, // a uniform environment of radiance 1
        SunSky    // the analytic sun and sky
    };

    int width = 16;
    int height = 16;
    double halt_spp = 4;
    int seed = 7; // given on the command line: the scene file has no seed of its own

    // The box's material: its name and its kind, "diffuse", "phong", "oren_nayar" or
    // "null_material".
    std::string material_name = "box_material";
    std::string material_type = "diffuse";
    // A second box beside the first (the box on the left half, this one on the right), with a
    // material of its own named "second_material", for picking.
    bool second_object = false;
    // A sphere above the boxes, sharing the box's material.
    bool sphere = false;
    Background background = Background::Constant;
    // Emitting squares above the scene, one per light layer, named "layer 0", "layer 1", ...
    int light_layers = 0;
    // Without it the scene has no renderer_settings element: size, halt and threads are then
    // the engine's defaults and the command line's.
    bool render_settings = true;

    std::string text() const;
    // Writes the scene to dir/name and returns the path.
    std::string write(const std::string& dir, const std::string& name = "tiny.vrs") const;
    // VestraConsole's arguments that render the scene to png_path with this seed.
    std::vector<std::string> consoleArguments(const std::string& scene_path,
                                              const std::string& png_path) const;
};

// A scene's text made exactly size bytes long by an unused embedded mesh of many vertices before
// its end (so that its parse takes a good many ticks of the window's timer, most of a second
// even in an optimised build) and a comment for the last few bytes.
std::string paddedScene(const std::string& text, size_t size);

} // namespace guitest
