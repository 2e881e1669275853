#pragma once

// The two tables of a render start from the main window: the values the side panels write into
// the scene's render settings, and the engine's argument list made from the program's command
// line and the render-queue item. Kept apart from the window so that each is tested alone.

#include "foundation/ArgumentParser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Vestra
{
class SceneNodeRenderSettings;
}

// What a start reads of the side panels, the preferences and the queue item.
struct RenderPanelValues
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t super_sample_factor = 1;
    double image_save_period = 0.0;
    bool save_vri = false;
    bool info_overlay = false;
    bool watermark = false;
    bool gpu_checked = false;
    bool have_opencl_devices = false;
    // 0 path tracing, 1 bidirectional, 2 path tracing with MLT, 3 bidirectional with MLT,
    // 4 material ID tracer, 5 depth, 6 shadows.
    int render_mode = 0;
    double item_halt_time = -1.0; // -1: the item sets none
    double item_halt_spp = -1.0;
    double panel_halt_time = 0.0;
    double panel_halt_spp = 0.0;
    bool render_foreground_alpha = false;
    bool clamp_contributions = false;
    double max_contribution = 0.0;
    int32_t gpu_max_depth = 0;
};

// Writes every value of the table into the settings, each marked set.
void applyRenderPanelValues(Vestra::SceneNodeRenderSettings& settings, const RenderPanelValues& values);

// What the argument list depends on besides the command line.
struct RenderArgumentInputs
{
    std::string scene_path;
    std::string resume_path; // empty: a fresh render
    int32_t seed = 0;
    bool network_render = false;
    bool working_master = false;
    bool item_has_output_path = false;
    size_t queue_size = 0;
};

// The option names removed when several queued items would write one set of output files.
extern const char* const kQueueOutputOptions[4];

// The resume path of a start: the first value of "-r" on the command line when given (a value
// that cannot be read gives none), else the caller's.
std::string renderResumePath(const ArgumentParser& args, const std::string& caller_resume_path);

// Adjusts the copy of the command line as a start does: "-seed" (fresh render) or "-r"
// (resume), "-n" from the network flags, and the output options taken out when the item has no
// output path of its own and the queue holds two or more items; one warning line (ending in
// "\n") per option taken out goes to warnings_out.
void adjustRenderArguments(ArgumentParser& args, const RenderArgumentInputs& inputs,
                           std::vector<std::string>& warnings_out);

// The engine's argument list: the scene path, then every option by name with its values.
std::vector<std::string> renderArgumentList(ArgumentParser args, const std::string& scene_path);
