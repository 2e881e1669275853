#pragma once

// What the five channel rows (WavelengthIndependentControl2, WavelengthDependentControl2,
// DisplacementControl2, VolumeControl2, Vec3ParamControl) share: the enabled box, the frames
// of their two groups, the source kinds their records encode each in their own way, the
// installed icons, and, for the two spectral rows, the spectrum-kind menu, the colour swatch and
// the spectrum dialog. A row is the check box "channelEnabled", its label, the group of the
// constant "constantGroup" and the group of the selector "textureShaderGroup".

#include "qt/controls/DisplayUnit.h"
#include "qt/controls/TextureShaderControl.h"
#include "qt/material_editor/UIChannelRecords.h"
#include "qt/material_editor/UIValueRecords.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QToolButton>
#include <Qt>

#include <cstdint>
#include <functional>

class QAction;
class QActionGroup;
class QMenu;
class QPixmap;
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

// ---- What differs between the record families ----

inline const SourceCodes& sourceCodes(const UIWavelengthDependentParam&)
{
    return kChannelSourceCodes;
}
inline const SourceCodes& sourceCodes(const UIWavelengthIndependentParam&)
{
    return kChannelSourceCodes;
}
inline const SourceCodes& sourceCodes(const UIDisplacementParam&)
{
    return kChannelSourceCodes;
}
inline const SourceCodes& sourceCodes(const UIVolumeParam&)
{
    return kVolumeSourceCodes;
}
inline const SourceCodes& sourceCodes(const UIVec3Param&)
{
    return kVec3SourceCodes;
}

// The texture the selector is given: a medium channel has none.
template <class Record> UITextureRef textureOf(const Record& r)
{
    return r.texture;
}
inline UITextureRef textureOf(const UIVolumeParam&)
{
    return UITextureRef();
}

// Whether the record shows a constant group that is framed (the vec3 record has no constant, a
// displacement record may withhold it) and whether it offers the selector at all.
template <class Record> bool constantShown(const Record&)
{
    return true;
}
inline bool constantShown(const UIDisplacementParam& r)
{
    return r.constant_allowed;
}
inline bool constantShown(const UIVec3Param&)
{
    return false;
}
template <class Record> bool selectorOffered(const Record&)
{
    return true;
}
inline bool selectorOffered(const UIWavelengthDependentParam& r)
{
    return r.texture_and_shader_allowed;
}

// Whether editing the constant puts the channel back on it: not for a medium, whose spectrum
// edits only change what stands behind its shader.
template <class Record> bool editsTakeTheConstant(const Record&)
{
    return true;
}
inline bool editsTakeTheConstant(const UIVolumeParam&)
{
    return false;
}

// ---- The row ----

// The common shape of a row, written once for every record family and form: the bound record,
// "channelEnabled", "channelName", the frames of "constantGroup" and "textureShaderGroup", and
// the selector "textureShaderControl". The row's class holds one, made from its form before the
// form is set up, and forwards its slots here; a slot body returns whether the row must announce
// channelChanged() (false while no record is bound).
template <class Record, class Form> class RowBinding
{
public:
    explicit RowBinding(Form* form) : form(form) {}

    const RefPtr<Record>& record() const { return bound; }

    // The first steps of a bind: the record replaces the old one and the label is set, also for
    // a null record, for which the rest of the bind must not run (false).
    bool bind(const RefPtr<Record>& record, const QString& label)
    {
        bound = record;
        form->channelName->setText(label);
        return bound.nonNull();
    }
    // The selector bound to the record's texture and shader, its box as the kind says; a record
    // that offers no selector leaves it bound to nothing and empty.
    void bindSelector(Vestra::SceneNodeUID mat_uid, const DisplayUnit& unit)
    {
        TextureShaderControl* selector = form->textureShaderControl;
        if (!selectorOffered(*bound))
        {
            selector->setParam(UITextureRef(), UIShaderRef(), TextureShaderControl::ModeNone,
                               bound->channel_type, mat_uid, unit);
            selector->hideControls();
            return;
        }
        selector->setParam(textureOf(*bound), bound->shader, bound->texture_shader_mode,
                           bound->channel_type, mat_uid, unit);
        showKindInSelector(selector, sourceCodes(*bound), bound->type);
    }

    void updateEnabledCheckBox()
    {
        if (bound.nonNull())
            showEnabled(form->channelEnabled, bound->enabled, bound->required);
    }
    void updateGroupStyles()
    {
        if (bound.isNull())
            return;
        const bool off = bound->type == sourceCodes(*bound).off;
        styleGroup(form->constantGroup, constantShown(*bound) ? frameFor(off) : Frame::Unstyled);
        styleGroup(form->textureShaderGroup,
                   selectorOffered(*bound) ? frameFor(!off) : Frame::Unstyled);
    }

    // "channelEnabled" toggled by the user.
    bool enabledToggled(int state)
    {
        if (bound.isNull())
            return false;
        bound->enabled = state == Qt::Checked;
        return true;
    }
    // The selector announced a change: the record remembers its mode and takes the kind its box
    // and mode choose.
    bool selectorChanged()
    {
        if (bound.isNull())
            return false;
        const TextureShaderControl* selector = form->textureShaderControl;
        bound->texture_shader_mode = selector->getMode();
        bound->type = kindFromSelector(sourceCodes(*bound), selector->isTextureEnabled(),
                                       selector->getMode());
        updateGroupStyles();
        markEnabled(form->channelEnabled, bound->enabled);
        return true;
    }
    // The constant was edited (the caller wrote it): the record goes back to it, where its
    // family does so, and the selector's box is unchecked without a signal.
    bool constantEdited()
    {
        if (bound.isNull())
            return false;
        if (editsTakeTheConstant(*bound))
        {
            bound->type = sourceCodes(*bound).off;
            form->textureShaderControl->setTextureEnabled(false);
            updateGroupStyles();
        }
        markEnabled(form->channelEnabled, bound->enabled);
        return true;
    }

    // ---- The spectral rows' constant ----

    void updateSpectrumTypeButton(SpectrumKindMenu& kinds)
    {
        if (bound.nonNull())
            kinds.show(bound->constant->type, form->spectrumSelectorButton);
    }
    void updateColourPreview()
    {
        form->colourPreviewButton->setStyleSheet(swatchStyleSheet(
            swatchColour(bound.nonNull() ? bound->constant.getPointer() : nullptr)));
    }
    // A kind chosen in the menu, or an edit in the spectrum dialog: the buttons show it, then
    // it counts as an edit of the constant.
    bool kindChosen(SpectrumKindMenu& kinds)
    {
        if (bound.isNull())
            return false;
        bound->constant->type = kinds.chosenKind(bound->constant->type);
        return spectrumEdited(kinds);
    }
    bool spectrumEdited(SpectrumKindMenu& kinds)
    {
        if (bound.isNull())
            return false;
        updateSpectrumTypeButton(kinds);
        updateColourPreview();
        return constantEdited();
    }
    // The modal "Spectrum Editor" on the record's spectrum, as a child of the row; each edit
    // calls on_edit. Cancel puts back the spectrum (the dialog does), and here the source kind,
    // the selector's box and the enabled flag as they were before the dialog; true when that
    // must be announced (there were edits), so that the render returns to the restored state.
    bool runDialog(QWidget* row, SpectrumKindMenu& kinds, const std::function<void()>& on_edit)
    {
        if (bound.isNull())
            return false;
        const RefPtr<Record> record = bound;
        const int32_t kind = record->type;
        const bool enabled = record->enabled;
        const bool box = form->textureShaderControl->isTextureEnabled();
        const SpectrumDialogOutcome outcome = runSpectrumDialog(row, record->constant, on_edit);
        if (!outcome.row_alive || outcome.accepted || outcome.edits == 0)
            return false;
        record->type = kind;
        record->enabled = enabled;
        if (bound == record)
        {
            form->textureShaderControl->setTextureEnabled(box);
            updateEnabledCheckBox();
            updateGroupStyles();
            updateSpectrumTypeButton(kinds);
            updateColourPreview();
        }
        return true;
    }

private:
    Form* form;
    RefPtr<Record> bound;
};

} // namespace ChannelRow
