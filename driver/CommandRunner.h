#pragma once

#include "foundation/ArgumentParser.h"
#include "foundation/BlockingQueue.h"
#include "foundation/RefPtr.h"
#include "foundation/ThreadMessage.h"

#include <string>

class DataManagers;
class ThreadMessageSink;

namespace Vestra
{
class RenderBuffer;
class ToneMapperDLLAPIInterface;
} // namespace Vestra

// Does what one parsed command line asks for when no caller renders a scene itself: the first
// one-shot tool named on it ("-v", "--tonemap", the priority check, "--benchmark", "--gen_sky",
// "--convert_sky", "--gpu_perf_test", "--gpu_info", "--merge_vri", "--clear_cache", in that
// order), or else a render driver chosen by "-n", which takes its commands from command_queue
// until it is stopped. Answers the tool's exit status or the driver's result.
//
// The render buffer, data caches and tone mapper go to the local render driver unchanged and
// may be null. A value the options do not hold in the expected form prints the usage, hands the
// sink an ErrorMessage "ArgumentParserExcep: " + the reason and answers 1. Failures inside a
// render driver leave as they are.
int runCommand(const ArgumentParser& args, const std::string& resources_dir,
               const std::string& app_data_dir, Vestra::RenderBuffer* render_buffer,
               DataManagers* data_managers, BlockingQueue<RefPtr<ThreadMessage>>* command_queue,
               ThreadMessageSink* sink, Vestra::ToneMapperDLLAPIInterface* tone_mapper);

// Deletes, each with everything in it, "app_diffr_cache", "client_network_cache",
// "server_network_cache", "tree_cache" and "program_cache" below the cache directory of the
// application settings; other files there stay and a missing one is skipped. A custom cache
// directory that is empty is refused rather than taken relative to the working directory.
// Throws Vestra::Exception.
void clearCache(const std::string& resources_dir, const std::string& app_data_dir);
