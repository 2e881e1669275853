// Build-time tool: writes the built-in sRGB profile that the image writers
// embed, so that the CMYK conversion of the JPEG reader converts into the same
// space. Usage: vestra_make_srgb_profile <output path>
#include "graphics/ICCProfile.h"
#include "graphics/ImFormatExcep.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "Usage: %s <output path>\n", argv[0]);
        return 2;
    }
    try
    {
        const std::vector<unsigned char> bytes = ICCProfile::makeSRGBProfile();
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
        out.close();
        if (!out)
        {
            std::fprintf(stderr, "Failed to write '%s'\n", argv[1]);
            return 1;
        }
    }
    catch (const ImFormatExcep& e)
    {
        std::fprintf(stderr, "%s\n", e.what().c_str());
        return 1;
    }
    return 0;
}
