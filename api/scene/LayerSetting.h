#pragma once

#include "api/scene/LayerScale.h"
#include "api/host/Reference.h"
#include "api/host/String.h"
#include "api/host/ThreadSafeRefCounted.h"

#include <cstdint>

namespace Vestra
{

class OStream;

// The settings of one light layer: display name, colour scale and whether it is shown.
class LayerSetting : public ThreadSafeRefCounted
{
public:
    // Enabled, with a neutral scale: XYZ (1, 1, 1) at gain 1.
    explicit LayerSetting(const String& name);
    LayerSetting(const String& name, const LayerScaleRef& layer_scale, bool enabled);
    ~LayerSetting() override;

    // Copies the name and flag and shares the scale (scales never change after construction).
    virtual Reference<LayerSetting> clone() const;

    String name;
    LayerScaleRef layer_scale; // may be null
    bool enabled;
};

typedef Reference<LayerSetting> LayerSettingRef;

// The "layer_setting" element at depth; a null scale leaves "layer_scale" empty.
void writeLayerSettingXML(const LayerSetting& setting, OStream& stream, uint32_t depth);

} // namespace Vestra
