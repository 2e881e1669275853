// The two tables of a render start: the engine's argument list from the command line and the
// queue item, and the render settings from the side panels and the item.

#include "api/scene/SceneNodeRenderSettings.h"
#include "driver/ProgramArguments.h"
#include "qt/mainwindow/RenderStart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Puts a program name in front, as argv has it, so that the tables below list only the options
// themselves.
ArgumentParser parsed(std::vector<std::string> args)
{
    args.insert(args.begin(), "VestraRenderer");
    return parseProgramArguments(args);
}

// The engine's list for the command line and the inputs, with the warnings written.
std::vector<std::string> engineList(const std::vector<std::string>& command_line,
                                    const RenderArgumentInputs& inputs,
                                    std::vector<std::string>& warnings)
{
    // Follows one command line through parsing, adjusting and listing. The adjustment changes args
    // in place, so the list has to be built after it; the warnings it writes end up in the
    // caller's vector.
    ArgumentParser args = parsed(command_line);
    adjustRenderArguments(args, inputs, warnings);
    return renderArgumentList(args, inputs.scene_path);
}

// The base of every case: one queued item, with only the seed chosen by the caller. Cases that
// need more change a copy of it.
RenderArgumentInputs fresh(int32_t seed)
{
    RenderArgumentInputs in;
    in.scene_path = "/scenes/a.vrs";
    in.seed = seed;
    in.queue_size = 1;
    return in;
}

// Each expected list starts with the scene path, followed by the options in alphabetical order and
// not in the order given: "-seed" stands between "-o" and "-vrio" although the command line has
// those two side by side.
TEST(RenderStartTest, ArgumentTable)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> command_line;
        RenderArgumentInputs inputs;
        std::vector<std::string> expected;
        size_t warnings;
    };
    RenderArgumentInputs resumed = fresh(5);
    // The seed is still 5 here, but the expected list has "-r" and no "-seed": a resumed render is
    // not given one.
    resumed.resume_path = "/renders/old.vri";
    RenderArgumentInputs master = fresh(5);
    master.network_render = true;
    RenderArgumentInputs working_master = master;
    // Copied from master, so both flags are on. The row expects "wm", which must win over plain
    // "m" and also replace the "s" of the command line.
    working_master.working_master = true;
    RenderArgumentInputs two_items = fresh(5);
    // With two items, one output file would be shared by both, so the row expects all four output
    // options to go, with one warning for each.
    two_items.queue_size = 2;
    RenderArgumentInputs two_items_with_output = two_items;
    // The queue still holds two items, but the item has its own output path, so "-o" stays and
    // nothing is warned about.
    two_items_with_output.item_has_output_path = true;

    const std::vector<Case> cases = {
        {"seed", {}, fresh(1234), {"/scenes/a.vrs", "-seed", "1234"}, 0},
        {"seed zero", {}, fresh(0), {"/scenes/a.vrs", "-seed", "0"}, 0},
        {"negative seed", {}, fresh(-3), {"/scenes/a.vrs", "-seed", "-3"}, 0},
        {"resume", {}, resumed, {"/scenes/a.vrs", "-r", "/renders/old.vri"}, 0},
        {"master", {}, master, {"/scenes/a.vrs", "-n", "m", "-seed", "5"}, 0},
        {"working master", {"-n", "s"}, working_master, {"/scenes/a.vrs", "-n", "wm", "-seed", "5"}, 0},
        {"no network", {"-n", "wm"}, fresh(5), {"/scenes/a.vrs", "-seed", "5"}, 0},
        {"one item keeps outputs", {"-o", "x.png", "-vrio", "x.vri"}, fresh(5),
         {"/scenes/a.vrs", "-o", "x.png", "-seed", "5", "-vrio", "x.vri"}, 0},
        {"two items drop outputs", {"-o", "x.png", "-vrio", "x.vri", "-uexro", "u.exr", "-texro", "t.exr"},
         two_items, {"/scenes/a.vrs", "-seed", "5"}, 4},
        {"item output path keeps outputs", {"-o", "x.png"}, two_items_with_output,
         {"/scenes/a.vrs", "-o", "x.png", "-seed", "5"}, 0},
    };
    for (const Case& c : cases)
    {
        // Made anew for each row, because the number of warnings is compared per row.
        std::vector<std::string> warnings;
        EXPECT_EQ(engineList(c.command_line, c.inputs, warnings), c.expected) << c.name;
        EXPECT_EQ(warnings.size(), c.warnings) << c.name;
    }
}

TEST(RenderStartTest, RemovedOutputOptionsAreWarnedInOrderWithTheExactLine)
{
    RenderArgumentInputs in = fresh(1);
    in.queue_size = 3;
    std::vector<std::string> warnings;
    // "-texro" is given first, yet the warning for "-o" is expected first: the order of the
    // warnings does not follow the command line.
    engineList({"-texro", "t.exr", "-o", "x.png"}, in, warnings);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Warning: Removing argument \"-o\" because of multiple items being queued. "
                           "Renderings will be saved in the default directory.\n");
    EXPECT_EQ(warnings[1], "Warning: Removing argument \"-texro\" because of multiple items being "
                           "queued. Renderings will be saved in the default directory.\n");
}

TEST(RenderStartTest, CommandLineResumePathBeatsTheCallers)
{
    EXPECT_EQ(renderResumePath(parsed({"-r", "/cmd.vri"}), "/caller.vri"), "/cmd.vri");
    EXPECT_EQ(renderResumePath(parsed({}), "/caller.vri"), "/caller.vri");
    EXPECT_EQ(renderResumePath(parsed({}), ""), "");
}

// The values all differ, so a value written to the wrong setting shows up. The item's own halt
// values stay at their defaults.
RenderPanelValues panel()
{
    RenderPanelValues v;
    v.width = 320;
    v.height = 200;
    v.super_sample_factor = 2;
    v.panel_halt_time = 30;
    v.panel_halt_spp = 64;
    v.max_contribution = 7.5;
    v.gpu_max_depth = 9;
    return v;
}

TEST(RenderStartTest, RenderModesSetTheirFlags)
{
    // bidirectional, metropolis, material ID tracer, depth, shadows
    const bool expected[7][5] = {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {1, 1, 0, 0, 0},
                                 {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}};
    for (int mode = 0; mode < 7; ++mode)
    {
        Vestra::SceneNodeRenderSettings s;
        RenderPanelValues v = panel();
        v.render_mode = mode;
        applyRenderPanelValues(s, v);
        const Vestra::SceneNodeRenderSettings::BoolSetting* flags[5] = {
            &s.bidirectional, &s.metropolis, &s.material_id_tracer, &s.depth_pass, &s.shadow_pass};
        for (int f = 0; f < 5; ++f)
        {
            // The row is the mode and the column the flag; mode 3, for example, turns on both
            // bidirectional and metropolis.
            EXPECT_EQ(flags[f]->value, expected[mode][f]) << "mode " << mode << " flag " << f;
            // Checked for flags that are off as well: a mode has to write its false values and not
            // leave them unset.
            EXPECT_TRUE(flags[f]->is_set);
        }
    }
}

TEST(RenderStartTest, HaltValuesComeFromTheItemElseThePanel)
{
    struct Case
    {
        double item_time, item_spp, time, spp;
    };
    // A value of -1 means that the item has none, so {-1, 500} takes 30 from the panel and keeps
    // 500. Zero counts as a value: {0, 0} gives 0 and 0, not 30 and 64.
    for (const Case& c : {Case{-1, 500, 30, 500}, Case{12, -1, 12, 64}, Case{-1, -1, 30, 64},
                          Case{0, 0, 0, 0}})
    {
        Vestra::SceneNodeRenderSettings s;
        RenderPanelValues v = panel();
        v.item_halt_time = c.item_time;
        v.item_halt_spp = c.item_spp;
        applyRenderPanelValues(s, v);
        EXPECT_EQ(s.halt_time.value, c.time);
        EXPECT_EQ(s.halt_samples_per_pixel.value, c.spp);
    }
}

TEST(RenderStartTest, GpuNeedsADeviceAndQueueOverridesWin)
{
    Vestra::SceneNodeRenderSettings s;
    RenderPanelValues v = panel();
    // Checking the box is not enough: without an OpenCL device the setting comes out false. The
    // second call writes to the same settings object, so it must also replace what the first one
    // left.
    v.gpu_checked = true;
    applyRenderPanelValues(s, v);
    EXPECT_FALSE(s.gpu.value);
    v.have_opencl_devices = true;
    applyRenderPanelValues(s, v);
    EXPECT_TRUE(s.gpu.value);
    EXPECT_EQ(s.width.value, 320);
    EXPECT_EQ(s.super_sample_factor.value, 2);
    EXPECT_EQ(s.max_contribution.value, 7.5);
    EXPECT_EQ(s.gpu_max_depth.value, 9);

    // The start applies the queue's own settings over the panel's: a set width wins, an unset
    // height does not.
    Vestra::SceneNodeRenderSettings queue;
    // Only the width is set here; the height keeps its unset state, and 200 from the panel must
    // survive the override.
    queue.width.set(1000);
    s.overrideWith(queue);
    EXPECT_EQ(s.width.value, 1000);
    EXPECT_EQ(s.height.value, 200);
}

} // namespace
