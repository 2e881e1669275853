// Builds image apertures from arbitrary PNG bytes. Unreadable or non-square images must end in
// Vestra::Exception; a built aperture must sample and give its transmission map without reading
// outside its images.

#include "foundation/Exception.h"
#include "foundation/TaskManager.h"
#include "fuzz/graphics/FuzzInputFile.h"
#include "renderer/camera/Aperture.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TaskManager task_manager(1);
    const std::string& path = writeFuzzInput("png", data, size);
    const size_t slash = path.rfind('/');
    try
    {
        ImageAperture aperture(path.substr(0, slash), path.substr(slash + 1), RefPtr<Map2D>(),
                               task_manager);
        float sum = 0;
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i)
            {
                const ApertureSample s = aperture.samplePoint(Vec2f(i / 8.f, j / 8.f));
                sum += s.u + s.v + s.area_fraction + s.weight;
            }
        RefPtr<ImageMapFloat> map = aperture.getTransmissionMap();
        touchEveryValue(*map);
        volatile float sink = sum;
        (void)sink;
    }
    catch (const Vestra::Exception&)
    {
    }
    return 0;
}
