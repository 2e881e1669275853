/*
 * Prepares a render start in two independent halves: panel values are copied into the scene's
 * settings, and the command line is reshaped into the engine's argument list. For the second half
 * the resume path is settled first, since whether it is empty decides between a fresh and a
 * resumed render; the arguments are then adjusted in place and finally flattened together with the
 * scene path.
 */
#include "qt/mainwindow/RenderStart.h"

#include "api/scene/SceneNodeRenderSettings.h"
#include "foundation/StringUtils.h"

const char* const kQueueOutputOptions[4] = {"-o", "-vrio", "-texro", "-uexro"};

void applyRenderPanelValues(Vestra::SceneNodeRenderSettings& s, const RenderPanelValues& v)
{
    const int mode = v.render_mode;
    s.width.set(v.width);
    s.height.set(v.height);
    s.super_sample_factor.set(v.super_sample_factor);
    s.image_save_period.set(v.image_save_period);
    s.save_vri.set(v.save_vri);
    s.info_overlay.set(v.info_overlay);
    s.watermark.set(v.watermark);
    s.gpu.set(v.gpu_checked && v.have_opencl_devices);
    // One mode number fans out into five flags: 3 sets bidirectional and metropolis together, 4 to
    // 6 set one special pass each, and 0 leaves all five false.
    s.bidirectional.set(mode == 1 || mode == 3);
    s.metropolis.set(mode == 2 || mode == 3);
    // Only exactly -1.0 defers to the panel; an item value of 0.0 still overrides a panel value of
    // 500.
    s.halt_samples_per_pixel.set(v.item_halt_spp != -1.0 ? v.item_halt_spp : v.panel_halt_spp);
    s.halt_time.set(v.item_halt_time != -1.0 ? v.item_halt_time : v.panel_halt_time);
    s.material_id_tracer.set(mode == 4);
    s.depth_pass.set(mode == 5);
    s.shadow_pass.set(mode == 6);
    s.render_foreground_alpha.set(v.render_foreground_alpha);
    s.clamp_contributions.set(v.clamp_contributions);
    s.max_contribution.set(v.max_contribution);
    s.gpu_max_depth.set(v.gpu_max_depth);
}

std::string renderResumePath(const ArgumentParser& args, const std::string& caller_resume_path)
{
    if (!args.isArgPresent("-r"))
        return caller_resume_path;
    try
    {
        return args.getArgStringValue("-r", 0);
    }
    catch (const ArgumentParserExcep&)
    {
        // An unreadable "-r" does not fall back to the caller's path; the empty string makes
        // adjustRenderArguments treat the start as a fresh render.
        return std::string();
    }
}

void adjustRenderArguments(ArgumentParser& args, const RenderArgumentInputs& in,
                           std::vector<std::string>& warnings_out)
{
    // Each branch overrides what the command line said about resuming; a resumed render leaves any
    // "-seed" argument as it was.
    if (in.resume_path.empty())
    {
        // The engine reads the seed as a signed 32-bit number.
        args.setStringArg("-seed", StringUtils::toString(int64_t(in.seed)));
        args.removeArg("-r");
    }
    else
        args.setStringArg("-r", in.resume_path);

    if (in.network_render)
        args.setStringArg("-n", in.working_master ? "wm" : "m");
    else
        args.removeArg("-n");

    if (!in.item_has_output_path && in.queue_size >= 2)
        for (const char* option : kQueueOutputOptions)
            if (args.isArgPresent(option))
            {
                args.removeArg(option);
                warnings_out.push_back(std::string("Warning: Removing argument \"") + option +
                                       "\" because of multiple items being queued. Renderings "
                                       "will be saved in the default directory.\n");
            }
}

std::vector<std::string> renderArgumentList(ArgumentParser args, const std::string& scene_path)
{
    // args is a copy, so the caller's parser keeps its own free argument.
    args.free_arg = scene_path;
    return args.getArgsAsStrings();
}
