#pragma once

#include "api/scene/ColourCurves.h"
#include "api/scene/DownsizeFilter.h"
#include "api/scene/LayerSetting.h"
#include "api/host/Reference.h"
#include "api/scene/RenderRegion.h"
#include "api/scene/SceneNode.h"
#include "api/scene/SplatFilter.h"
#include "api/host/Vector.h"
#include "api/scene/WhitePoint.h"
#include "foundation/Vec3d.h"

#include <cstdint>

namespace Vestra
{

class SceneNodeRenderSettings;
typedef Reference<SceneNodeRenderSettings> SceneNodeRenderSettingsRef;

// How a scene is rendered. Every plain setting carries an is-set flag, so a node may hold only
// some settings: nodes are stacked with merge (defaults, "inifile.xml", the scene's own, text
// given on the command line) and overrideWith (render queue, GUI). The components (filters,
// white point, colour curves, regions, light layers) count as unset when null or empty.
//
// Edits of a node that hangs under a root are made under the root's mutex by the caller, who
// also sets the dirty flags: no operation here does.
class SceneNodeRenderSettings : public SceneNode
{
public:
    // A value and whether a source gave it.
    template <class T> struct Setting
    {
        T value{};
        bool is_set = false;

        void set(const T& v)
        {
            value = v;
            is_set = true;
        }
    };
    typedef Setting<bool> BoolSetting;
    typedef Setting<int32_t> IntSetting;
    typedef Setting<double> RealSetting;
    typedef Setting<Vec3d> Vec3Setting;

    // Named "Render Settings", no UID, every setting unset, no components.
    SceneNodeRenderSettings();
    ~SceneNodeRenderSettings() override;

    SceneNodeRef clone() const override;
    void updateReferences(const NodeRefMap& map) override;
    void writeXML(OStream& stream, uint32_t depth, XMLWriteOptions& options) const override;
    void process(SceneNodeOperation& op) override;
    uint32_t getMaxLayerIndex() const override;
    bool references(const SceneNode* other) const override;
    Vector<SceneNodeUID> getReferencedUIDs() const override;
    // UID and name only; the settings are not compared.
    bool equals(const SceneNode* other) const override;

    // Every setting at its default and set, with the default filters, white point and
    // identity colour curves.
    static SceneNodeRenderSettingsRef getDefaults();
    // A new node: each setting from `override_node` where set there, else from `base`; each
    // component copied from `override_node` where present, else from `base`.
    static SceneNodeRenderSettingsRef merge(const SceneNodeRenderSettingsRef& base,
                                            const SceneNodeRenderSettingsRef& override_node);
    // Takes every setting set in `other` and a copy of every component `other` has.
    void overrideWith(const SceneNodeRenderSettings& other);

    // The stored value whatever its flag. Throws VestraException "Tried to read missing
    // setting '<key>'" for a key that is not a setting of that type.
    bool getBoolSetting(const String& key) const;
    int32_t getIntSetting(const String& key) const;
    double getRealSetting(const String& key) const;
    // Stores and sets one of the integer settings; any other key is ignored.
    void setIntSetting(const String& key, int32_t value);

    // Four identity curves named "overall", "red", "green" and "blue".
    void setDefaultColourCurves();
    // Stores the curves and makes this node their holder, so that editing a curve marks this
    // node dirty. Assign colour_curves through here.
    void setColourCurves(const ColourCurvesRef& curves);
    void setWhitePoint(double x, double y);
    // A copy of the list (sharing its objects); empty entries become new default layers.
    void setLayerSettings(const Vector<LayerSettingRef>& list);
    // Resized the way Vector resizes (entries past the size are kept for a later growth);
    // empty entries below the count become new default layers named "Layer <index>".
    void resizeLayerSettings(uint32_t count);

    BoolSetting bidirectional;
    BoolSetting verbose;
    BoolSetting write_aperture_preview;
    BoolSetting save_tonemapped_exr;
    BoolSetting save_untonemapped_exr;
    BoolSetting save_vri;
    BoolSetting save_png;
    BoolSetting auto_choose_num_threads;
    BoolSetting metropolis;
    BoolSetting logging;
    BoolSetting aperture_diffraction;
    BoolSetting post_process_diffraction;
    BoolSetting material_id_tracer;
    BoolSetting render_foreground_alpha;
    BoolSetting depth_pass;
    BoolSetting shadow_pass;
    BoolSetting info_overlay;
    BoolSetting wait_for_slave_frames_on_stop;
    BoolSetting close_gui_on_halt;
    BoolSetting save_images_on_close;
    BoolSetting vignetting;
    BoolSetting merging;
    BoolSetting dithering;
    BoolSetting zero_alpha_outside_region;
    BoolSetting receiver_quad;
    BoolSetting far_field_receiver;
    BoolSetting clamp_contributions;
    BoolSetting gpu;
    BoolSetting sbvh; // never written
    IntSetting max_depth;
    IntSetting gpu_max_depth;
    IntSetting max_num_consec_rejections;
    IntSetting num_threads;
    IntSetting width;
    IntSetting height;
    IntSetting super_sample_factor;
    IntSetting receiver_num_wavelength_buckets;
    RealSetting halt_time;              // seconds; not positive: no limit
    RealSetting halt_samples_per_pixel; // not positive: no limit
    RealSetting large_mutation_prob;
    RealSetting max_change;
    RealSetting image_save_period; // seconds
    RealSetting max_contribution;
    Vec3Setting receiver_quad_pos;
    Vec3Setting receiver_quad_i;
    Vec3Setting receiver_quad_j;
    // Draw the program logo on saved images. Read from scene files ("watermark") and by key,
    // but not written to them: the GUI keeps it as a preference.
    BoolSetting watermark;
    // Set by the image viewer for a finished image: the film then has no margin. No element.
    BoolSetting image_only;
    // Coarse-to-fine preview passes; on by default. No element.
    BoolSetting progressive_preview;

    SplatFilterRef splat_filter;
    DownsizeFilterRef downsize_filter;
    WhitePointRef white_point;
    ColourCurvesRef colour_curves;
    Vector<RenderRegion> render_regions;
    Vector<LayerSettingRef> layer_settings; // index = light-layer index

private:
    void fillEmptyLayerSettings();
    void releaseCurves(const ColourCurvesRef& curves);

    // The curves this node made itself their holder of; told to forget it when replaced.
    ColourCurvesRef held_curves;
};

} // namespace Vestra
