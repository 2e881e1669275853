/*
 * Builds small ICC profiles as byte vectors and converts CMYK pixels to RGB through Little CMS.
 * Both profile makers pass a fresh handle to serialise, which takes ownership and closes it
 * whether or not saving succeeds. The transform class opens its two profiles just long enough to
 * create the transform, then keeps only that until destruction.
 */
#include "graphics/ICCProfile.h"

#include "graphics/ImFormatExcep.h"

#include <lcms2.h>

namespace ICCProfile
{
namespace
{

// Closes a profile handle when the scope ends, on every path.
struct ProfileHolder
{
    explicit ProfileHolder(cmsHPROFILE p) : profile(p) {}
    ~ProfileHolder()
    {
        if (profile)
            cmsCloseProfile(profile);
    }
    // A copy would close the same handle a second time.
    ProfileHolder(const ProfileHolder&) = delete;
    ProfileHolder& operator=(const ProfileHolder&) = delete;

    cmsHPROFILE profile;
};

std::vector<unsigned char> serialise(cmsHPROFILE created)
{
    ProfileHolder holder(created);
    if (!holder.profile)
        throw ImFormatExcep("Failed to create colour profile.");
    cmsUInt32Number size = 0;
    // With a null buffer the library only reports the size needed; the second call below writes
    // the bytes.
    if (!cmsSaveProfileToMem(holder.profile, nullptr, &size) || size == 0)
        throw ImFormatExcep("Failed to save colour profile.");
    std::vector<unsigned char> bytes(size, 0);
    if (!cmsSaveProfileToMem(holder.profile, bytes.data(), &size))
        throw ImFormatExcep("Failed to save colour profile.");
    bytes.resize(size);
    return bytes;
}

} // namespace

std::vector<unsigned char> makeSRGBProfile()
{
    return serialise(cmsCreate_sRGBProfile());
}

std::vector<unsigned char> makeGreySRGBProfile()
{
    // The sRGB transfer function: a power 2.4 segment with a linear toe.
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    // Type 4 takes gamma, a, b, c, d: (a * x + b)^gamma from d upwards and c * x below it. At x =
    // 0.04045 both give about 0.00313.
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
    if (!curve)
        throw ImFormatExcep("Failed to create colour profile.");
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsHPROFILE profile = cmsCreateGrayProfile(&white, curve);
    // The profile holds its own copy of the curve. Freeing it before serialise means a throw there
    // cannot leak it.
    cmsFreeToneCurve(curve);
    return serialise(profile);
}

CMYKToRGBTransform::CMYKToRGBTransform(const void* cmyk_profile, size_t cmyk_profile_size,
                                       const void* rgb_profile, size_t rgb_profile_size)
{
    // The library takes 32-bit sizes, so a larger one is refused instead of being cut short by the
    // cast.
    ProfileHolder in(cmyk_profile_size <= 0xFFFFFFFFu
                         ? cmsOpenProfileFromMem(cmyk_profile, (cmsUInt32Number)cmyk_profile_size)
                         : nullptr);
    if (!in.profile)
        throw ImFormatExcep("Failed to create in-profile");
    ProfileHolder out(rgb_profile_size <= 0xFFFFFFFFu
                          ? cmsOpenProfileFromMem(rgb_profile, (cmsUInt32Number)rgb_profile_size)
                          : nullptr);
    if (!out.profile)
        throw ImFormatExcep("Failed to create out-profile");
    // The finished transform no longer needs the profiles, so the holders may close them when the
    // constructor ends.
    transform_ =
        cmsCreateTransform(in.profile, TYPE_CMYK_8, out.profile, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (!transform_)
        throw ImFormatExcep("Failed to create transform");
}

CMYKToRGBTransform::~CMYKToRGBTransform()
{
    cmsDeleteTransform(transform_);
}

void CMYKToRGBTransform::transform(const unsigned char* cmyk, unsigned char* rgb,
                                   uint32_t num_pixels) const
{
    // TYPE_CMYK_8 takes 0 as no ink and 255 as full ink, so inverted CMYK must be flipped
    // beforehand.
    cmsDoTransform(transform_, cmyk, rgb, num_pixels);
}

} // namespace ICCProfile
