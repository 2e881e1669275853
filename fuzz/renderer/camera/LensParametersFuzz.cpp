// Builds bladed apertures and thin-lens, orthographic and spherical cameras from arbitrary scene
// parameters (any doubles, NaN and infinities included), then samples rays and maps them back.
// Refused parameters must end in Vestra::Exception or CameraExcep; accepted ones must never
// crash or read outside a table, whatever the numbers they produce.

#include "foundation/Exception.h"
#include "foundation/PlatformUtils.h"
#include "foundation/SobolDirectionNumbers.h"
#include "foundation/TaskManager.h"
#include "renderer/camera/OrthographicCamera.h"
#include "renderer/camera/SphericalCamera.h"
#include "renderer/camera/ThinLensCamera.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace
{

// Hands out the input front to back without owning it; p and n move together. Once the bytes run
// out every read gives 0, so even an empty input makes a full set of parameters.
struct Bytes
{
    const uint8_t* p;
    size_t n;
    // Copies the raw bit pattern, so NaN and infinities get through. With 5 bytes left it gives 0
    // and consumes nothing; u8 can still take those 5.
    double f64()
    {
        double v = 0;
        if (n >= 8)
        {
            std::memcpy(&v, p, 8);
            p += 8;
            n -= 8;
        }
        return v;
    }
    // Narrows a double, so it consumes eight bytes, not four.
    float f32() { return (float)f64(); }
    uint8_t u8()
    {
        if (n == 0)
            return 0;
        --n;
        return *p++;
    }
};

void exercise(const Camera& cam, Bytes& in)
{
    float sink = 0;
    for (int k = 0; k < 4; ++k)
    {
        const Vec2f pos(in.f32(), in.f32());
        const Vec2f lens(in.f32(), in.f32());
        // k runs through the four combinations of the two flags: 0 neither, 1 the first, 2 the
        // second, 3 both.
        const CameraSample s = cam.sampleCameraRay(pos, lens, k & 1, k & 2, in.f64(), in.f32());
        sink += s.dir[0] + s.importance + s.normalisation;
        Vec4f origin, dir;
        cam.getRayForImagePos(pos, origin, dir, 0.5);
        sink += dir[1];
        if (const ThinLensCamera* t = dynamic_cast<const ThinLensCamera*>(&cam))
        {
            Vec2f back;
            Vec4f sensor;
            // Maps the ray just sampled back: the same lens point, with the direction reversed and
            // w at 0.
            t->getImagePosForRay(s.lensPos, Vec4f(-s.dir[0], -s.dir[1], -s.dir[2], 0), back,
                                 sensor, 0.5);
            sink += back.x;
        }
    }
    // The volatile store keeps the optimiser from dropping the calls whose results only feed the
    // sum.
    volatile float v = sink;
    (void)v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TaskManager task_manager(1);
    static bool loaded = false;
    if (!loaded)
    {
        loadSobolDirectionNumbers(PlatformUtils::getResourceDirectoryPath());
        loaded = true;
    }
    Bytes in{data, size};
    TransformPath::KeyFrameArray frames;
    // One to three key frames, never none: a byte of 5 gives 1 + 2 = 3.
    frames.resize(1 + in.u8() % 3);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = TransformPath::KeyFrame(in.f64(), Vec4f(in.f32(), in.f32(), in.f32(), 0),
                                            Vec4f(in.f32(), in.f32(), in.f32(), in.f32()));
    // Passed on as read, neither normalised nor made perpendicular, so zero and parallel vectors
    // reach the constructors.
    const Vec3d up(in.f64(), in.f64(), in.f64());
    const Vec3d fwd(in.f64(), in.f64(), in.f64());
    // Bit 0 picks the aperture, the bits above it the camera, and bit 3 is also the thin lens's
    // last flag. For 13, bit 0 is set (bladed), 6 % 3 = 0 (thin lens) and the flag is true.
    const uint8_t kind = in.u8();
    try
    {
        RefPtr<Aperture> aperture;
        // The count runs from -2 to 37, so zero and negative counts are tried too: a byte of 41
        // gives 1 - 2 = -1.
        if (kind & 1)
            // Blade counts are kept small here only to keep each run short.
            aperture = new GeneratedAperture((int32_t)(in.u8() % 40) - 2, RefPtr<Map2D>(),
                                             task_manager, in.f64(), in.f64(), in.f64());
        else
            aperture = new CircularAperture(RefPtr<Map2D>(), task_manager);
        // Sampled before a camera exists, since only the thin lens takes the aperture and a
        // refused camera would skip this.
        for (int k = 0; k < 4; ++k)
        {
            const ApertureSample s = aperture->samplePoint(Vec2f(in.f32(), in.f32()));
            volatile float v = s.u + s.weight;
            (void)v;
        }
        std::unique_ptr<Camera> cam;
        switch ((kind >> 1) % 3)
        {
        case 0:
            cam.reset(new ThinLensCamera(frames, up, fwd, false, aperture, in.f64(), in.f64(),
                                         in.f64(), in.f64(), in.f64(), in.f64(), in.f64(),
                                         in.f64(), "", in.f64(), in.f64(), false, kind & 8));
            break;
        case 1:
            cam.reset(new OrthographicCamera(frames, up, fwd, in.f32(), in.f32(), in.f32(),
                                             in.f32(), in.f32()));
            break;
        default:
            cam.reset(new SphericalCamera(frames, up, fwd, in.f64(), in.f64(), in.f64(), in.f64()));
            break;
        }
        exercise(*cam, in);
    }
    catch (const Vestra::Exception&)
    {
    }
    catch (const CameraExcep&)
    {
    }
    return 0;
}
