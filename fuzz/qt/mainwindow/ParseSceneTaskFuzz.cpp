// The main window's scene parse reads outside input: the scene file the user opens and the
// "--settings" text of the command line. Each input is cut at its first NUL byte into the scene
// file's bytes and the settings text; the parse must end either with a scene root and no error
// or with no root and "Scene parsing error: " followed by the cause, never with a crash or an
// exception leaving it.

#include "qt/mainwindow/SceneParseState.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace
{

void check(bool condition)
{
    if (!condition)
        abort();
}

std::string scratchPath()
{
    static const std::string path = [] {
        char dir[] = "/tmp/fuzz_parsescenetask_XXXXXX";
        check(mkdtemp(dir) != nullptr);
        return std::string(dir) + "/scene.vrs";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string scene = input.substr(0, split);
    const std::string settings = split == std::string::npos ? "" : input.substr(split + 1);
    {
        std::ofstream f(scratchPath(), std::ios::binary | std::ios::trunc);
        f << scene;
    }
    const SceneParseState::Result r =
        ParseSceneTask::parse(scratchPath(), settings, "/nonexistent/resources");
    if (r.root.isNull())
        check(r.error.rfind("Scene parsing error: ", 0) == 0);
    else
        check(r.error.empty());

    // The state keeps only the latest parse's result.
    SceneParseState state;
    const uint64_t first = state.start(scratchPath());
    const uint64_t second = state.start(scratchPath());
    state.finish(first, r);
    check(!state.isDone());
    state.finish(second, r);
    SceneParseState::Result taken;
    check(state.takeResult(taken) && !state.isDone());
    check(taken.error == r.error && taken.root.getPointer() == r.root.getPointer());
    return 0;
}
