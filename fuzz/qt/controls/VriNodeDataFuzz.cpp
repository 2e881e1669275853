// The node data of a raw image comes from the file: any bytes. Each input is read as node data.
// Nothing may crash or throw; a failure leaves both nodes null and says so with the reader's
// prefix; node data that was read is written again as the viewer saves it, and that text reads
// back without an error to the same kind of tone mapping with the same scale and the same size
// (unless a value was out of a double's range).

#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "qt/controls/ImageViewer.h"
#include "qt/controls/VriNodeData.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

void checkAt(bool condition, int line, const std::string& text)
{
    if (condition)
        return;
    std::fprintf(stderr, "check at line %d failed for %zu bytes: %s\n", line, text.size(), text.c_str());
    abort();
}

#define check(condition) checkAt(condition, __LINE__, written)

bool sameReal(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string written = text;
    const VriNodeData read = readVriNodeData(text);
    if (!read.error.empty())
    {
        check(read.error.rfind("Error while loading node data: ", 0) == 0);
        check(read.tonemapping.isNull() && read.render_settings.isNull());
        return 0;
    }
    if (text.empty())
        check(read.tonemapping.isNull() && read.render_settings.isNull());

    try
    {
        written = ImageViewer::serialiseNodes(read.render_settings, read.tonemapping);
    }
    catch (...)
    {
        // A node the writers refuse is saved by nobody: the viewer shows the error instead.
        return 0;
    }
    // The parser takes a number too large for a double as infinity, which the writers write as
    // "Inf" and the parser refuses: such node data does not survive a save.
    for (const char* value : {">Inf<", ">-Inf<", ">NaN<"})
        if (written.find(value) != std::string::npos)
            return 0;
    const VriNodeData again = readVriNodeData(written);
    check(again.error.empty());
    check(again.tonemapping.isNull() == read.tonemapping.isNull());
    check(again.render_settings.isNull() == read.render_settings.isNull());
    if (read.tonemapping.nonNull())
    {
        check(again.tonemapping->tone_mapper_type == read.tonemapping->tone_mapper_type);
        check(sameReal(again.tonemapping->scale, read.tonemapping->scale));
    }
    if (read.render_settings.nonNull())
    {
        check(again.render_settings->width.value == read.render_settings->width.value);
        check(again.render_settings->height.value == read.render_settings->height.value);
    }
    return 0;
}
