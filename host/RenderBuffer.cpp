/*
 * Turns a scene's render settings into one film allocation. The constructor finds the settings
 * node, validates the sizes, derives the full film dimensions and layer count, and checks both
 * against the class limits before anything is allocated. Failures found here, and those the film's
 * own constructor raises, reach the caller as a VestraException, so a constructed object always
 * has a film.
 */
#include "host/RenderBuffer.h"

#include "api/host/VestraException.h"
#include "api/scene/SceneNodeRenderSettings.h"
#include "api/scene/SceneNodeRoot.h"
#include "foundation/Exception.h"
#include "renderer/film/MasterBuffer.h"

#include <new>
#include <string>
#include <vector>

namespace Vestra
{

namespace
{

// Rejects zero and negative values before the cast to unsigned, where -1 would become 4294967295.
// The name goes into the message so the user can tell which setting is at fault.
uint32_t checkedPositive(int32_t value, const char* name)
{
    if (value < 1)
        throw VestraException(std::string("Invalid render setting '") + name +
                              "': " + std::to_string(value) + " (must be at least 1).");
    return static_cast<uint32_t>(value);
}

} // namespace

RenderBuffer::RenderBuffer(const Reference<SceneNodeRoot>& root)
{
    const SceneNode* node = root.isNull() ? nullptr : root->findRenderSettings();
    if (node == nullptr)
        throw VestraException("no render settings node found.");
    // The cast is unchecked and relies on findRenderSettings returning a node of this type.
    const SceneNodeRenderSettings& settings = static_cast<const SceneNodeRenderSettings&>(*node);

    // Held in 64 bits so the products below cannot wrap: even the largest 32-bit width times the
    // largest factor stays under 2^63.
    const uint64_t w = checkedPositive(settings.width.value, "width");
    const uint64_t h = checkedPositive(settings.height.value, "height");
    const uint64_t ss = checkedPositive(settings.super_sample_factor.value, "super_sample_factor");

    const bool image_only = settings.image_only.is_set && settings.image_only.value;
    const bool receiver = settings.receiver_quad.value || settings.far_field_receiver.value;
    const uint64_t margin = (image_only || receiver) ? 0 : 4;

    // The margin is added on both sides before scaling: 800 x 600 with margin 4 and factor 2 gives
    // 1616 x 1216.
    const uint64_t full_w = (w + 2 * margin) * ss;
    const uint64_t full_h = (h + 2 * margin) * ss;
    if (full_w > MAX_FILM_SIDE || full_h > MAX_FILM_SIDE)
        throw VestraException("Film of " + std::to_string(full_w) + " x " + std::to_string(full_h) +
                              " pixels is too large.");

    const uint64_t num_layers = uint64_t(root->computeMaxLayerIndex()) + 1;
    // The side check has already bounded the area to 2^32 pixels. A 65536 x 16384 film is exactly
    // at the limit with one layer and is refused with two.
    if (num_layers * full_w * full_h > MAX_FILM_LAYER_PIXELS)
        throw VestraException("Film of " + std::to_string(full_w) + " x " + std::to_string(full_h) +
                              " pixels with " + std::to_string(num_layers) +
                              " layers is too large.");

    // Layers without a settings entry, or with a null one, keep an empty name; surplus entries are
    // ignored.
    std::vector<std::string> layer_names(num_layers);
    for (size_t i = 0; i < layer_names.size() && i < settings.layer_settings.size(); ++i)
        if (settings.layer_settings[i].nonNull())
            layer_names[i] = settings.layer_settings[i]->name.toStdString();

    std::vector<PixelRegion> regions;
    for (const RenderRegion& r : settings.render_regions)
        regions.push_back(PixelRegion{r.x1, r.y1, r.x2, r.y2});

    const int32_t buckets = settings.receiver_num_wavelength_buckets.value;
    // The bucket count matters only to a receiver; otherwise it is not checked and the film is
    // given 0.
    if (receiver && (buckets < 1 || buckets > 65536))
        throw VestraException("Invalid render setting 'receiver_num_wavelength_buckets': " +
                              std::to_string(buckets) + ".");

    try
    {
        // The narrowing casts lose nothing, because the limits above bound the film's sides, and
        // with them w, h, ss and the layer count.
        film.reset(new MasterBuffer(
            uint32_t(full_w), uint32_t(full_h), uint32_t(num_layers), uint32_t(w), uint32_t(h),
            uint32_t(margin), uint32_t(ss), layer_names, settings.gpu.value, regions,
            settings.render_foreground_alpha.value, receiver, receiver ? uint32_t(buckets) : 0,
            settings.progressive_preview.value));
    }
    catch (const Exception& e)
    {
        throw VestraException(e.what());
    }
    catch (const std::bad_alloc&)
    {
        throw VestraException("Failed to allocate the film buffer (" + std::to_string(full_w) +
                              " x " + std::to_string(full_h) + " pixels).");
    }
}

RenderBuffer::~RenderBuffer() {}

float RenderBuffer::getTileProgress() const
{
    return film->getTileProgress();
}

} // namespace Vestra
