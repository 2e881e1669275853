// Reads arbitrary bytes as the caption font's widths file. Bad input must end in
// TextDrawerExcep; what reads must be a full table of widths that keep every glyph in its cell.

#include "graphics/TextDrawer.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try
    {
        const std::vector<int32_t> widths = TextDrawer::parseCharWidths(text);
        if (widths.size() != (size_t)TextDrawer::kNumGlyphs)
            abort();
        for (int32_t w : widths)
            if (w < 0 || w > TextDrawer::kCellSize)
                abort();
    }
    catch (const TextDrawerExcep& e)
    {
        if (e.what() != "Error while parsing char widths file.")
            abort();
    }
    return 0;
}
