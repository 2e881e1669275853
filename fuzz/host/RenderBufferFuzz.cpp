// Render buffers for scene files from any source: the render settings' sizes, factors, flags,
// layers and regions come from the file. Each input is read as a scene file; a scene that reads
// gets a render buffer, which must be made or refused with Vestra::VestraException. Films the
// settings accept but that would need more than 2^22 pixel layers are skipped, to stay within
// the fuzzer's memory limit; the checks that refuse a film all run before any allocation.

#include "api/host/VestraException.h"
#include "api/parser/SceneParser.h"
#include "api/parser/SceneParserExcep.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/PlatformUtils.h"
#include "fuzz/driver/FuzzScratchDir.h"
#include "host/RenderBuffer.h"
#include "renderer/film/MasterBuffer.h"

#include <cstdint>
#include <cstdlib>

namespace
{

const FuzzScratchDir& fuzzDirectory()
{
    static const FuzzScratchDir d("vrs");
    return d;
}

bool tooLargeToTry(const Vestra::SceneNodeRoot& root)
{
    const Vestra::SceneNode* node = root.findRenderSettings();
    if (node == nullptr)
        return false;
    const auto& s = static_cast<const Vestra::SceneNodeRenderSettings&>(*node);
    const int64_t w = s.width.value, h = s.height.value, ss = s.super_sample_factor.value;
    if (w < 1 || h < 1 || ss < 1 || w > 70000 || h > 70000 || ss > 70000)
        return false; // refused before allocating
    const uint64_t pixels = uint64_t((w + 8) * ss) * uint64_t((h + 8) * ss);
    const uint64_t layers = uint64_t(root.computeMaxLayerIndex()) + 1;
    const uint64_t film = pixels * layers;
    return film > (uint64_t(1) << 22) && film <= Vestra::RenderBuffer::MAX_FILM_LAYER_PIXELS &&
           pixels <= Vestra::RenderBuffer::MAX_FILM_SIDE * Vestra::RenderBuffer::MAX_FILM_SIDE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzScratchDir& d = fuzzDirectory();
    d.writeInput(data, size);
    Vestra::SceneNodeRootRef root;
    try
    {
        Vestra::SceneParser parser;
        Vestra::SceneDirectories dirs;
        dirs.scene_directory = Vestra::String(d.dir);
        dirs.settings_directory = Vestra::String(PlatformUtils::getResourceDirectoryPath());
        root = parser.parseSceneFile(Vestra::String(d.input), dirs, Vestra::String(""));
    }
    catch (const SceneParserExcep&)
    {
        return 0;
    }
    if (tooLargeToTry(*root))
        return 0;
    try
    {
        Vestra::RenderBuffer buffer(root);
        const MasterBuffer& film = *buffer.getFilm();
        if (film.getBufferWidth() == 0 || film.getBufferHeight() == 0 ||
            film.getLayerBuffers().layers.empty())
            abort();
    }
    catch (const Vestra::VestraException&)
    {
    }
    return 0;
}
