#pragma once

#include "api/host/Reference.h"
#include "api/host/ThreadSafeRefCounted.h"

#include <memory>

class MasterBuffer;

namespace Vestra
{

class SceneNodeRoot;

// The film the render threads splat into, sized from the scene's render settings and shared by
// the renderer, the tone mapper and the image savers. Its size is fixed: another resolution
// needs a new render buffer.
class RenderBuffer : public ThreadSafeRefCounted
{
public:
    // Film of ((width + 2 margin) x factor) by ((height + 2 margin) x factor) pixels, with the
    // margin 4 unless the settings are image-only, a receiver quad or a far-field receiver.
    // Throws VestraException "no render settings node found." without render settings, and
    // for sizes, factors and layer counts the film cannot hold.
    explicit RenderBuffer(const Reference<SceneNodeRoot>& root);
    ~RenderBuffer() override;

    // The fraction of region tiles handed out to render threads; 0 without region layers.
    float getTileProgress() const;

    MasterBuffer* getFilm() const { return film.get(); }

    // The limits the constructor checks: each side of the film, and film pixels times layers.
    static constexpr uint64_t MAX_FILM_SIDE = 1u << 16;
    static constexpr uint64_t MAX_FILM_LAYER_PIXELS = 1ull << 30;

private:
    std::unique_ptr<MasterBuffer> film;
};

} // namespace Vestra
