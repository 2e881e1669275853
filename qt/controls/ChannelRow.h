#pragma once

// What the five channel rows (WavelengthIndependentControl2, WavelengthDependentControl2,
// DisplacementControl2, VolumeControl2, Vec3ParamControl) share: the enabled box, the frames
// of their two groups, the source kinds their records encode each in their own way, the
// installed icons, and, for the two spectral rows, the spectrum-kind menu, the colour swatch and
// the spectrum dialog. A row is the check box "channelEnabled", its label, the group of the
// constant "constantGroup" and the group of the selector "textureShaderGroup".

#include "qt/controls/TextureShaderControl.h"
#include "qt/material_editor/UIValueRecords.h"

#include <QString>
#include <Qt>

#include <cstdint>
#include <functional>

class QAction;
class QActionGroup;
class QCheckBox;
class QMenu;
class QPixmap;
class QToolButton;
class QWidget;

namespace ChannelRow
{

// An installed picture by its path under Resources/ ("icons/checkerboard.png"), read from disk
// once per process; null when it cannot be read.
QPixmap installedPixmap(const QString& relative_path);

// What the form cannot give "channelEnabled": its minimum size.
void setUpEnabledBox(QCheckBox* box);
// The box as the record's flags say: checked when enabled or required, editable unless
// required. No signal.
void showEnabled(QCheckBox* box, bool enabled, bool required);
// The step every edit takes before it is announced: the record enabled and its box checked,
// without a signal.
void markEnabled(QCheckBox* box, bool& enabled);

// A group framed in the theme's border colour (the source in use), framed in its own
// background colour (so showing no frame), or given no style sheet at all.
enum class Frame
{
    InUse,
    Idle,
    Unstyled
};
inline Frame frameFor(bool in_use)
{
    return in_use ? Frame::InUse : Frame::Idle;
}
// The group's style sheet, for the plain QWidget of its object name and not its children:
// border 1px in the frame's colour, radius 3px, the theme's second background colour. A sheet
// equal to the present one is not set again (setting one polishes the whole group).
void styleGroup(QWidget* group, Frame frame);

// How a record family encodes its source kind: the kind while the selector is not in use (the
// constant, or the vec3 record's "none"), the shader and the texture (-1 when the family has
// no texture).
struct SourceCodes
{
    int32_t off;
    int32_t shader;
    int32_t texture;
};
extern const SourceCodes kChannelSourceCodes; // spectral, scalar and displacement records
extern const SourceCodes kVolumeSourceCodes;
extern const SourceCodes kVec3SourceCodes;

// The kind the selector's box and mode choose: the texture while the box is checked on a
// texture, the shader while it is checked on the shader (a family without textures takes every
// mode but "none" as its shader), otherwise off.
int32_t kindFromSelector(const SourceCodes& codes, bool box_checked, int32_t mode);
// The selector's box as a record's kind shows it: checked for the shader and the texture,
// unchecked for off, left as it is for a code of neither. No signal.
void showKindInSelector(TextureShaderControl* selector, const SourceCodes& codes, int32_t kind);

// The steps every row takes on its record, whatever its family: each record has the fields
// type, texture_shader_mode, enabled and required.

// "channelEnabled" as the record's flags say.
template <class Record> void showEnabled(QCheckBox* box, const Record& record)
{
    showEnabled(box, record.enabled, record.required);
}
// The box toggled by the user.
template <class Record> void takeEnabledState(Record& record, int state)
{
    record.enabled = state == Qt::Checked;
}
// The selector announced a change: the record remembers its mode and takes the kind its box
// and mode choose.
template <class Record>
void takeSelectorChoice(Record& record, const TextureShaderControl* selector,
                        const SourceCodes& codes);
// The constant was edited: the record goes back to it and the selector's box is unchecked,
// without a signal.
template <class Record>
void takeConstantEdit(Record& record, TextureShaderControl* selector, const SourceCodes& codes);

// ---- The spectral rows ----

// The five spectrum kinds in the menu of "spectrumSelectorButton": the exclusive action group
// "alignmentGroup" and its checkable actions "RGB", "Blackbody", "Uniform", "Peak", "Tabulated"
// with their icons, children of the row. Made before the row's form, so that the form connects
// the group's triggered signal to the row's on_alignmentGroup_triggered.
class SpectrumKindMenu
{
public:
    explicit SpectrumKindMenu(QWidget* row);

    // Makes the menu the button's drop-down menu.
    void attach(QToolButton* button);
    // The button's icon and the checked action for the kind; a code outside 0 to 4 changes
    // nothing. The menu's signals are blocked meanwhile.
    void show(int32_t kind, QToolButton* button);
    // The kind of the first checked action in the order RGB, black body, uniform, tabulated,
    // peak; current when none is checked.
    int32_t chosenKind(int32_t current) const;

    QActionGroup* group() const { return action_group; }
    QMenu* kindMenu() const { return menu; }

private:
    QActionGroup* action_group;
    QMenu* menu;
    QAction* actions[5]; // by kind code
};

// The swatch's colour components, 0 to 255: a uniform spectrum's value three times, an RGB
// spectrum's components as it holds them (no gamma, no gain), otherwise the chromaticity of the
// spectrum with its gain (luminance normalised to 1, over 1024 wavelengths); each the integer
// part of 255 times the value, clamped. A spectrum without luminance, one that cannot be made
// (a kind outside the five, a tabulated spectrum of fewer than two values) or not-a-number shows
// 0; no spectrum shows white.
struct SwatchColour
{
    int r;
    int g;
    int b;
};
SwatchColour swatchColour(const UISpectrum* spectrum);
// The style sheet of "colourPreviewButton" for the colour.
QString swatchStyleSheet(const SwatchColour& colour);

// How a spectrum dialog ended.
struct SpectrumDialogOutcome
{
    bool accepted;
    // spectrumChanged() announcements while the dialog was open.
    int edits;
    // False when the row was deleted while the dialog ran: nothing of it may be touched.
    bool row_alive;
};
// Runs the modal "Spectrum Editor" on the spectrum with the row as parent; each edit calls
// on_edit. The dialog puts the spectrum back as it was when it is cancelled.
SpectrumDialogOutcome runSpectrumDialog(QWidget* row, const UISpectrumRef& spectrum,
                                        const std::function<void()>& on_edit);

template <class Record>
void takeSelectorChoice(Record& record, const TextureShaderControl* selector,
                        const SourceCodes& codes)
{
    record.texture_shader_mode = selector->getMode();
    record.type = kindFromSelector(codes, selector->isTextureEnabled(), selector->getMode());
}

template <class Record>
void takeConstantEdit(Record& record, TextureShaderControl* selector, const SourceCodes& codes)
{
    record.type = codes.off;
    selector->setTextureEnabled(false);
}

} // namespace ChannelRow
