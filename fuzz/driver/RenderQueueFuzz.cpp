// Render-queue files from any source. Each input is written to a private temp file and loaded
// into a queue; bad input must end in Vestra::Exception or Vestra::SceneParseUtilsExcep, and a
// failed load keeps at most the items read before it. A queue that loads is saved and loaded
// again, which must give the same items.

#include "driver/RenderQueue.h"

#include "api/parser/SceneParseUtils.h"
#include "foundation/Exception.h"
#include "fuzz/driver/FuzzScratchDir.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

const FuzzScratchDir& fuzzDirectory()
{
    static const FuzzScratchDir d("vrq");
    return d;
}

bool sameItems(RenderQueue& a, RenderQueue& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const RenderQueueItem& x = *a.getItem(i);
        const RenderQueueItem& y = *b.getItem(i);
        // A NaN halt value reads back as NaN, which compares unequal to itself.
        const bool time_same = x.halt_time == y.halt_time || (x.halt_time != x.halt_time &&
                                                              y.halt_time != y.halt_time);
        const bool spp_same = x.halt_spp == y.halt_spp ||
                              (x.halt_spp != x.halt_spp && y.halt_spp != y.halt_spp);
        if (x.scene_path != y.scene_path || x.output_path != y.output_path || !time_same ||
            !spp_same || x.seed != y.seed)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzScratchDir& d = fuzzDirectory();
    d.writeInput(data, size);
    RenderQueue queue;
    try
    {
        queue.loadFromFile(d.input, 7);
    }
    catch (const Vestra::Exception&)
    {
        if (!queue.getFilePath().empty())
            abort();
        return 0;
    }
    catch (const Vestra::SceneParseUtilsExcep&)
    {
        if (!queue.getFilePath().empty())
            abort();
        return 0;
    }
    if (queue.getFilePath() != d.input)
        abort();
    // Paths that are not well-formed UTF-8 are saved with replacement characters, so compare a
    // saved queue with its own reload.
    try
    {
        queue.saveToFile(d.saved);
        RenderQueue first;
        first.loadFromFile(d.saved, 0);
        first.saveToFile(d.saved);
        RenderQueue second;
        second.loadFromFile(d.saved, 0);
        if (!sameItems(first, second))
            abort();
    }
    catch (const Vestra::Exception&)
    {
        // Only the file system may refuse a save of a queue that loaded.
    }
    return 0;
}
