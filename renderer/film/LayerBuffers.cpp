/*
 * Writes, reads, copies and adds up a film made of layer images, region layer images and optional
 * alpha, region alpha and spectral maps. The size checks treat a map of width 0 as absent. A
 * stream is a version, a run of tagged chunks and an end code; reading finishes with a check that
 * the images present share one size. Adding two films first compares their shapes and only then
 * touches pixels. The carries are companion images fitted to the main ones by prepareCarries, and
 * are neither streamed, copied nor added.
 */
#include "renderer/film/LayerBuffers.h"

#include "foundation/Exception.h"
#include "foundation/InStream.h"
#include "foundation/OutStream.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{

// Reader and writer share these codes, and the reader rejects any other value, so changing one
// makes existing streams unreadable.
const uint32_t kStreamVersion = 1;
const uint32_t kChunkCode = 100;
const uint32_t kEndCode = 101;
// Upper bounds on lengths and counts taken from the stream, handed to or tested by the reader
// before it allocates for them. kMaxLayers applies to each layer array separately, so a film may
// have 1000 layers and another 1000 region layers.
const uint64_t kMaxTagLength = 10000;
const uint64_t kMaxLayerNameLength = 10000;
const uint32_t kMaxLayers = 1000;

// Chunk layout: code, tag, record count, then name and image for each record. readLayerArray must
// consume the part after the tag in exactly this order.
void writeLayerArray(const LayerArray& layers, const char* tag, OutStream& out)
{
    out.writeUInt32(kChunkCode);
    out.writeStringLengthFirst(tag);
    out.writeUInt32((uint32_t)layers.size());
    for (const LayerRecord& layer : layers)
    {
        out.writeStringLengthFirst(layer.name);
        layer.image.writeToStream(out);
    }
}

void writeMap(const ImageMapFloat& map, const char* tag, OutStream& out)
{
    out.writeUInt32(kChunkCode);
    out.writeStringLengthFirst(tag);
    map.writeToStream(out);
}

// Called once the chunk code and tag have been consumed. When the array has to grow past its
// capacity, the capacity at least doubles: with room for 4 records, a count of 5 reserves 8.
void readLayerArray(InStream& in, LayerArray& layers, const char* too_many_message)
{
    const uint32_t count = in.readUInt32();
    if (count > kMaxLayers)
        throw Vestra::Exception(too_many_message);
    // Records beyond the old count start empty; their images grow only as
    // their pixel data arrives.
    if (count > layers.capacity())
        layers.reserve(std::max<size_t>(count, 2 * layers.capacity()));
    // Records that survive the resize keep their images, which readFromStream then refills.
    layers.resize(count);
    for (LayerRecord& layer : layers)
    {
        layer.name = in.readStringLengthFirst(kMaxLayerNameLength);
        layer.image.readFromStream(in);
    }
}

// The gamma is set separately because the memcpy moves only the floats. An empty map skips the
// memcpy, whose pointers must be valid even for a length of 0.
void copyMap(const ImageMapFloat& from, ImageMapFloat& to)
{
    to.resize(from.width(), from.height(), from.channelCount());
    if (from.getDataSize() != 0)
        std::memcpy(to.getData(), from.getData(), from.getDataSize() * sizeof(float));
    to.setGamma(from.gamma());
}

std::string sizeText(uint64_t width, uint64_t height)
{
    return StringUtils::toString(width) + " x " + StringUtils::toString(height);
}

// The counts are compared first, which makes indexing other with i valid below. Layer names are
// not compared: layers are matched by position.
void checkAddable(const LayerArray& layers, const LayerArray& other, const char* count_message)
{
    if (layers.size() != other.size())
        throw Vestra::Exception(count_message);
    for (size_t i = 0; i < layers.size(); ++i)
        if (layers[i].image.width() != other[i].image.width() ||
            layers[i].image.height() != other[i].image.height())
            throw Vestra::Exception("Dimensions not the same");
}

// Presence is compared before dimensions so that each mismatch gets its own message. Two absent
// maps pass.
void checkAddable(const ImageMapFloat& map, const ImageMapFloat& other,
                  const char* presence_message, const char* dimensions_message)
{
    if ((map.width() != 0) != (other.width() != 0))
        throw Vestra::Exception(presence_message);
    if (map.width() != 0 && (map.width() != other.width() || map.height() != other.height() ||
                             map.channelCount() != other.channelCount()))
        throw Vestra::Exception(dimensions_message);
}

// Walks both maps as flat float arrays using the size of map alone, so checkAddable must have
// passed first. An absent map has nothing to add.
void addMap(ImageMapFloat& map, const ImageMapFloat& other)
{
    float* dst = map.getData();
    const float* src = other.getData();
    const size_t n = map.getDataSize();
    for (size_t i = 0; i < n; ++i)
        dst[i] += src[i];
}

} // namespace

// Maps start at 0 x 0 with one channel, which the checks read as absent.
LayerBuffers::LayerBuffers()
    : alpha(0, 0, 1), preview_alpha(0, 0, 1), region_alpha(0, 0, 1), spectral(0, 0, 1),
      regionsActive(false), alpha_carry(0, 0, 1), region_alpha_carry(0, 0, 1),
      spectral_carry(0, 0, 1)
{
}

LayerBuffers::~LayerBuffers() {}

namespace
{

// A carry whose size already matches keeps its contents; only a resized one is cleared, since its
// old values belong to other pixel positions.
void fitCarry(const Image& image, Image& carry)
{
    if (carry.width() != image.width() || carry.height() != image.height())
    {
        carry.resize(image.width(), image.height());
        carry.zero();
    }
}

// The channel count is part of the shape too: a change in it alone moves each value to another
// index, so the carry restarts at zero.
void fitCarry(const ImageMapFloat& map, ImageMapFloat& carry)
{
    if (carry.width() != map.width() || carry.height() != map.height() ||
        carry.channelCount() != map.channelCount())
    {
        carry.resize(map.width(), map.height(), map.channelCount());
        std::fill(carry.getData(), carry.getData() + carry.getDataSize(), 0.f);
    }
}

void fitCarries(const LayerArray& layers, std::vector<Image>& carries)
{
    carries.resize(layers.size());
    for (size_t i = 0; i < layers.size(); ++i)
        fitCarry(layers[i].image, carries[i]);
}

} // namespace

// Call after the images have their final sizes and before using the carries. Repeated calls with
// unchanged sizes do not reset anything.
void LayerBuffers::prepareCarries()
{
    fitCarries(layers, layer_carries);
    fitCarries(region_layers, region_layer_carries);
    fitCarry(alpha, alpha_carry);
    fitCarry(region_alpha, region_alpha_carry);
    fitCarry(spectral, spectral_carry);
}

// The layers chunk is written even for an empty array, while the others appear only when there is
// something to store. Without with_regions both the region layers and the region alpha are left
// out. regionsActive is not part of the stream.
void LayerBuffers::writeToStream(OutStream& out, bool with_regions) const
{
    out.writeUInt32(kStreamVersion);
    writeLayerArray(layers, "layers", out);
    if (with_regions && !region_layers.empty())
        writeLayerArray(region_layers, "region_layers", out);
    if (hasAlpha())
        writeMap(alpha, "alpha", out);
    if (with_regions && hasRegionAlpha())
        writeMap(region_alpha, "region_alpha", out);
    if (hasSpectral())
        writeMap(spectral, "spectral", out);
    out.writeUInt32(kEndCode);
}

// Chunks may come in any order, as each is dispatched by its tag. Data goes straight into the
// members, so an exception leaves the film partly replaced.
void LayerBuffers::readFromStream(InStream& in)
{
    const uint32_t version = in.readUInt32();
    if (version != kStreamVersion)
        throw Vestra::Exception("Unknown version " + StringUtils::toString(version) +
                                ", expected 1.");
    while (true)
    {
        const uint32_t code = in.readUInt32();
        if (code == kEndCode)
            break;
        if (code != kChunkCode)
            throw Vestra::Exception("Unknown chunk type '" + StringUtils::toString(code) + "'");
        // Chunks carry no byte length, so one with an unknown tag cannot be skipped and has to end
        // the read with an exception.
        const std::string tag = in.readStringLengthFirst(kMaxTagLength);
        if (tag == "layers")
            readLayerArray(in, layers, "Too many layers.");
        else if (tag == "region_layers")
            readLayerArray(in, region_layers, "Too many region layers.");
        else if (tag == "alpha")
            alpha.readFromStream(in);
        else if (tag == "region_alpha")
            region_alpha.readFromStream(in);
        else if (tag == "spectral")
            spectral.readFromStream(in);
        else
            throw Vestra::Exception("Unknown channel name '" + tag + "'");
    }
    checkConsistentSizes();
}

// The first image present becomes the reference for all later ones. With layer 0 at 64 x 48 and an
// alpha map at 64 x 32, the message says that alpha is 64 x 32 and layer 0 is 64 x 48.
void LayerBuffers::checkConsistentSizes() const
{
    bool have_reference = false;
    uint64_t ref_width = 0, ref_height = 0;
    std::string ref_name;
    auto check = [&](uint64_t width, uint64_t height, const std::string& name)
    {
        if (!have_reference)
        {
            have_reference = true;
            ref_width = width;
            ref_height = height;
            ref_name = name;
        }
        else if (width != ref_width || height != ref_height)
            throw Vestra::Exception("Film images differ in size: " + name + " is " +
                                    sizeText(width, height) + ", " + ref_name + " is " +
                                    sizeText(ref_width, ref_height) + ".");
    };
    for (size_t i = 0; i < layers.size(); ++i)
        check(layers[i].image.width(), layers[i].image.height(),
              "layer " + StringUtils::toString((uint64_t)i));
    for (size_t i = 0; i < region_layers.size(); ++i)
        check(region_layers[i].image.width(), region_layers[i].image.height(),
              "region layer " + StringUtils::toString((uint64_t)i));
    // Absent maps are skipped, so they neither set the reference nor fail against it. Both alpha
    // maps need exactly one channel; spectral may have any number but 0.
    auto checkMap = [&](const ImageMapFloat& map, const std::string& name, bool one_channel)
    {
        if (map.width() == 0)
            return;
        check(map.width(), map.height(), name);
        if (one_channel ? map.channelCount() != 1 : map.channelCount() == 0)
            throw Vestra::Exception("Film image " + name + " has " +
                                    StringUtils::toString(map.channelCount()) + " channels.");
    };
    checkMap(alpha, "alpha", true);
    checkMap(region_alpha, "region alpha", true);
    checkMap(spectral, "spectral", false);
}

// Counts pixel data only, without codes, tags or names, and takes the first image's size for its
// whole array. Two layers of 100 x 50 give 2 x 100 x 50 x 12 = 120000 bytes, and a one-channel
// alpha map of that size adds 20000. The casts come first so that the products are formed in 64
// bits.
uint64_t LayerBuffers::getSerialisedSize() const
{
    uint64_t size = 0;
    if (!layers.empty())
        size += (uint64_t)layers.size() * layers[0].image.width() * layers[0].image.height() * 12;
    if (!region_layers.empty())
        size += (uint64_t)region_layers.size() * region_layers[0].image.width() *
                region_layers[0].image.height() * 12;
    const uint64_t map_values =
        (uint64_t)alpha.width() * alpha.height() * alpha.channelCount() +
        (uint64_t)region_alpha.width() * region_alpha.height() * region_alpha.channelCount() +
        (uint64_t)spectral.width() * spectral.height() * spectral.channelCount();
    return size + 4 * map_values;
}

// preview_alpha and the carries keep their current contents.
void LayerBuffers::copyFrom(const LayerBuffers& other)
{
    if (this == &other)
        return;
    try
    {
        // Element-wise assignment: each image keeps its storage when it is large enough.
        layers = other.layers;
        region_layers = other.region_layers;
    }
    catch (const std::bad_alloc&)
    {
        throw Vestra::Exception("Failed to allocate memory for a copy of the film.");
    }
    copyMap(other.alpha, alpha);
    copyMap(other.region_alpha, region_alpha);
    copyMap(other.spectral, spectral);
    regionsActive = other.regionsActive;
}

// Requires the same layer counts, image sizes and set of maps in both films; otherwise it throws.
void LayerBuffers::add(const LayerBuffers& other)
{
    // Every test before any pixel changes, so that a set that does not fit
    // leaves this one as it was.
    checkAddable(layers, other.layers, "Num layers differs");
    checkAddable(region_layers, other.region_layers, "Num region layers differs");
    checkAddable(alpha, other.alpha, "Alpha channel presence differs",
                 "Alpha channel dimensions differ");
    checkAddable(region_alpha, other.region_alpha, "Region Alpha channel presence differs",
                 "Region Alpha channel dimensions differ");
    checkAddable(spectral, other.spectral, "Spectral channel presence differs",
                 "Spectral channel dimensions differ");

    for (size_t i = 0; i < layers.size(); ++i)
        layers[i].image.addImage(other.layers[i].image);
    for (size_t i = 0; i < region_layers.size(); ++i)
        region_layers[i].image.addImage(other.region_layers[i].image);
    addMap(alpha, other.alpha);
    addMap(region_alpha, other.region_alpha);
    addMap(spectral, other.spectral);
}
