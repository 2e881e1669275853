/*
 * Creates and copies the settings of a light layer and writes them as XML. The writer puts the
 * scale's own element inside a layer_scale wrapper, two levels below the setting, and on an
 * exception closes whichever wrappers are still open, innermost first.
 */
#include "api/scene/LayerSetting.h"

#include "api/host/OStream.h"
#include "api/scene/XMLWriter.h"

namespace Vestra
{

LayerSetting::LayerSetting(const String& name_)
    : name(name_), layer_scale(new XYZLayerScale(1.0, 1.0, 1.0, 1.0)), enabled(true)
{
}

LayerSetting::LayerSetting(const String& name_, const LayerScaleRef& layer_scale_, bool enabled_)
    : name(name_), layer_scale(layer_scale_), enabled(enabled_)
{
}

LayerSetting::~LayerSetting()
{
    layer_scale.setNull(); // the scale goes before the name
}

LayerSettingRef LayerSetting::clone() const
{
    return LayerSettingRef(new LayerSetting(name, layer_scale, enabled));
}

void writeLayerSettingXML(const LayerSetting& setting, OStream& stream, uint32_t depth)
{
    writeOpenTag(stream, depth, "layer_setting");
    bool scale_open = false;
    try
    {
        writeStringElement(stream, depth + 1, "name", setting.name);
        writeBoolElement(stream, depth + 1, "enabled", setting.enabled);
        writeOpenTag(stream, depth + 1, "layer_scale");
        // Set only once the open tag is out, so the handler never closes a wrapper that was not
        // opened.
        scale_open = true;
        if (setting.layer_scale.nonNull())
            setting.layer_scale->writeXML(stream, depth + 2);
        // Cleared first, so that if writing the close tag throws, the handler does not write it
        // again.
        scale_open = false;
        writeCloseTag(stream, depth + 1, "layer_scale");
    }
    catch (...)
    {
        if (scale_open)
            writeCloseTag(stream, depth + 1, "layer_scale");
        writeCloseTag(stream, depth, "layer_setting");
        throw;
    }
    writeCloseTag(stream, depth, "layer_setting");
}

} // namespace Vestra
