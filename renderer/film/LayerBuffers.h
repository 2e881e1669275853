#pragma once

#include "graphics/Image.h"
#include "graphics/ImageMap.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

class InStream;
class OutStream;

// One light layer of the film: its picture at the buffer size and its name.
struct LayerRecord
{
    Image image;
    std::string name;
};

typedef std::vector<LayerRecord> LayerArray;

// The film's images: what raw image files and network frames carry. A map or
// array "exists" when its width (or element count) is non-zero, and every
// operation tests that before touching it.
//
// Not synchronised: the owning MasterBuffer's imageMutex guards every read and
// write of the contents.
class LayerBuffers
{
public:
    // Everything empty; the four maps have display gamma 2.2.
    LayerBuffers();
    ~LayerBuffers();
    LayerBuffers(const LayerBuffers&) = delete;
    LayerBuffers& operator=(const LayerBuffers&) = delete;

    // The chunk stream: u32 version 1, chunks (u32 100, tag, payload) for the
    // present parts in the order "layers", "region_layers", "alpha",
    // "region_alpha", "spectral", then u32 101. The region chunks appear only with
    // with_regions (network frames); raw image files are written without them.
    // Preview images never travel. Stream errors pass unchanged.
    void writeToStream(OutStream& out, bool with_regions) const;

    // Reads a chunk stream into this set, replacing what each chunk names and
    // leaving everything else untouched. Throws Vestra::Exception with the
    // stream's own message, or "Unknown version <v>, expected 1.", "Unknown chunk
    // type '<code>'", "Unknown channel name '<tag>'", "Too many layers.", "Too
    // many region layers.", or, once the stream has ended, when the images of
    // the set do not share one size (see checkConsistentSizes). Each image's
    // size is checked before storage is taken and storage grows only as data
    // arrives. On failure the set is partly filled and must be discarded.
    void readFromStream(InStream& in);

    // The pixel bytes of the serialised images (no version words, tags, names or
    // counts).
    uint64_t getSerialisedSize() const;

    // Pixel-wise addition of another set of the same shape (preview images are
    // not added). Throws, at the first failing test: "Num layers differs", the
    // image addition's "Dimensions not the same", "Num region layers differs",
    // "Alpha channel presence differs", "Alpha channel dimensions differ",
    // "Region Alpha channel presence differs", "Region Alpha channel dimensions
    // differ", "Spectral channel presence differs", "Spectral channel dimensions
    // differ". All tests come before any addition, so a failure changes nothing.
    void add(const LayerBuffers& other);

    // Makes this set a copy of other's layers, region layers, alpha, region alpha and spectral
    // image and of its region flag (the preview images are left as they are). Storage that is
    // already large enough is reused, so copying a film of unchanged shape again allocates
    // nothing and touches no new pages: a plain copy of the pixels. Throws Vestra::Exception
    // when storage cannot be had, leaving the set partly copied.
    void copyFrom(const LayerBuffers& other);

    // Every present image of the layers, region layers, alpha, region alpha and
    // spectral has the size of the first present one, and both alpha maps have
    // one channel and the spectral map at least one; otherwise throws
    // Vestra::Exception naming the first image that differs. Whoever reads the
    // film pixel by pixel (the imaging pipeline, the splatters) relies on this.
    void checkConsistentSizes() const;

    size_t getNumLayers() const { return layers.size(); }
    size_t getNumRegionLayers() const { return region_layers.size(); }
    bool hasAlpha() const { return alpha.width() != 0; }
    bool hasRegionAlpha() const { return region_alpha.width() != 0; }
    bool hasSpectral() const { return spectral.width() != 0; }

    LayerArray layers;
    // Present only in GPU mode; sized by the preview scale.
    LayerArray preview_layers;
    // Present once render regions have been used.
    LayerArray region_layers;
    ImageMapFloat alpha;         // W x H x 1 when present
    ImageMapFloat preview_alpha; // sized like the preview layers
    ImageMapFloat region_alpha;  // W x H x 1 when present
    ImageMapFloat spectral;      // W x H x wavelength buckets when present
    // While set, new samples belong to the region layers and region alpha.
    bool regionsActive;

    // What the splatters' running sums could not hold: per value of layers, region_layers,
    // alpha, region_alpha and spectral, the rounding error of its last addition (compensated,
    // Kahan summation), so that a pixel of millions of samples keeps the precision of one of a
    // few. Not part of the film's contents: never serialised, added or copied. The splatters
    // size them to their images (new ones zero) and ignore a carry that no longer fits its sum
    // (larger than the sum's last bit: the sum was rewritten since).
    std::vector<Image> layer_carries;
    std::vector<Image> region_layer_carries;
    ImageMapFloat alpha_carry;
    ImageMapFloat region_alpha_carry;
    ImageMapFloat spectral_carry;

    // Gives every carry the size of its image (zero where it had to change). Throws
    // std::bad_alloc when storage cannot be had.
    void prepareCarries();
};

// Adds x to sum with its carry (see LayerBuffers): the carry of the earlier additions goes in
// first, and the new rounding error replaces it.
inline void addCompensated(float& sum, float& carry, float x)
{
    float c = carry;
    // Below half a unit of the sum's last place after every addition; anything larger belongs to
    // a sum that has been rewritten (cleared, loaded, clamped) or to a NaN.
    if (!(std::fabs(c) <= std::fabs(sum) * 0x1p-23f))
        c = 0.f;
    const float y = x - c;
    const float t = sum + y;
    carry = (t - sum) - y;
    sum = t;
}
