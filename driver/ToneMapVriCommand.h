#pragma once

#include "foundation/PrintOutput.h"

#include <string>

class ThreadMessageSink;

// Hands every printed text to a message sink as a LogMessage: print adds a line end, printStr
// does not. Takes no lock; the sink serialises what it receives. The sink is not owned.
class ToneMapVRIPrintOutput : public PrintOutput
{
public:
    explicit ToneMapVRIPrintOutput(ThreadMessageSink& sink_) : sink(&sink_) {}

    void print(const std::string& text) override;
    void printStr(const std::string& text) override;

private:
    ThreadMessageSink* sink;
};

// The one-shot tool behind "--tonemap scene.vrs in.vri out.png": the raw image's film,
// tone-mapped with the scene's own tone mapping, curves, light-layer gains and downsize filter
// (the supersample factor is the raw image's), saved as a PNG with metadata. The scene is only
// loaded far enough for its settings, tone mapper and camera; no render threads start.
//
// Texts reach the sink through a ToneMapVRIPrintOutput; the "image_data.num_samples" line goes
// to the console. Throws VestraDriverExcep on every failure that stops it, the PNG that
// could not be written or moved included.
void toneMapVriCommand(ThreadMessageSink& sink, const std::string& resources_dir,
                       const std::string& app_data_dir, const std::string& scene_path,
                       const std::string& vri_path, const std::string& output_path);
