#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Colour profiles and CMYK conversion for the image writers and the JPEG
// reader. Failures raise ImFormatExcep.
namespace ICCProfile
{

// The serialised form of the colour-management library's built-in sRGB
// profile, for embedding in RGB files. Raises "Failed to create colour
// profile." or "Failed to save colour profile.".
std::vector<unsigned char> makeSRGBProfile();

// A grey profile with the sRGB tone curve and D65 white, for embedding in grey
// files, where an RGB profile would be invalid. Same messages as
// makeSRGBProfile.
std::vector<unsigned char> makeGreySRGBProfile();

// Converts 8-bit CMYK pixels to 8-bit RGB with the perceptual intent, between
// two profiles given as the bytes of their files.
class CMYKToRGBTransform
{
public:
    // Raises "Failed to create in-profile", "Failed to create out-profile" or
    // "Failed to create transform".
    CMYKToRGBTransform(const void* cmyk_profile, size_t cmyk_profile_size, const void* rgb_profile,
                       size_t rgb_profile_size);
    ~CMYKToRGBTransform();

    CMYKToRGBTransform(const CMYKToRGBTransform&) = delete;
    CMYKToRGBTransform& operator=(const CMYKToRGBTransform&) = delete;

    // cmyk holds num_pixels x 4 bytes, rgb receives num_pixels x 3 bytes.
    void transform(const unsigned char* cmyk, unsigned char* rgb, uint32_t num_pixels) const;

private:
    void* transform_; // cmsHTRANSFORM
};

} // namespace ICCProfile
