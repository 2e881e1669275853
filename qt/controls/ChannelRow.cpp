/*
 * Supplies the parts that parameter rows with a selectable source share: the enabled box, the
 * frame, the texture or shader selector, the spectrum kind menu, the colour swatch and the
 * spectrum dialog. Source codes are translated both ways, kindFromSelector reading the widgets and
 * showKindInSelector setting them. Code that shows a value blocks signals, so that showing is not
 * taken for an edit. The functions keep no row state of their own; the caller passes the widgets
 * and codes in.
 */
#include "qt/controls/ChannelRow.h"

#include "foundation/Exception.h"
#include "foundation/PlatformUtils.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/controls/TextureShaderControl.h"
#include "qt/editors/SpectrumDialog.h"
#include "qt/shell/QtUtils.h"
#include "qt/shell/Theme.h"
#include "renderer/loader/SceneLoader.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/spectra/Spectrum.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QSignalBlocker>
#include <QToolButton>
#include <QWidget>

#include <exception>

namespace ChannelRow
{

namespace
{

// The icons of the spectrum kinds by kind code: black body, peak, RGB, tabulated, uniform.
const char* const kKindIcons[5] = {"icons/spectrum_blackbody.png", "icons/spectrum_peak.png",
                                   "icons/spectrum_rgb.png", "icons/spectrum_regtab.png",
                                   "icons/spectrum_uniform.png"};
// The menu's entries in order, with their kind codes.
struct MenuEntry
{
    const char* text;
    int32_t kind;
};
const MenuEntry kMenuEntries[5] = {
    {"RGB", 2}, {"Blackbody", 0}, {"Uniform", 4}, {"Peak", 1}, {"Tabulated", 3}};
// The order in which chosenKind looks for the checked action.
const int32_t kChoiceOrder[5] = {2, 0, 4, 3, 1};

// 255 times the value, its integer part, within 0 to 255; not-a-number is 0.
int swatchComponent(float v)
{
    // The limits are tested before the cast, since converting a float outside the range of int is
    // undefined. A value of 0.5 gives 127.5 and so 127.
    const float scaled = v * 255.0f;
    if (!(scaled >= 0.0f))
        return 0;
    if (scaled >= 255.0f)
        return 255;
    return static_cast<int>(scaled);
}

SwatchColour swatchOf(float r, float g, float b)
{
    return SwatchColour{swatchComponent(r), swatchComponent(g), swatchComponent(b)};
}

} // namespace

const SourceCodes kChannelSourceCodes = {UIChannelSource::Constant, UIChannelSource::Shader,
                                         UIChannelSource::Texture};
// A texture code of -1 marks a source without a texture choice; the selector functions test for it
// with a comparison against 0.
const SourceCodes kVolumeSourceCodes = {UIVolumeSource::Constant, UIVolumeSource::Shader, -1};
const SourceCodes kVec3SourceCodes = {UIVec3Source::None, UIVec3Source::Shader,
                                      UIVec3Source::Texture};

QPixmap installedPixmap(const QString& relative_path)
{
    // QPixmapCache is shared by the whole application, so the prefix keeps these keys apart from
    // others. A picture that failed to load is not stored, and the next call tries again.
    const QString key = QStringLiteral("vestra-installed:") + relative_path;
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    try
    {
        pixmap.load(QtUtils::toQString(PlatformUtils::getResourceDirectoryPath()) + "/" +
                    relative_path);
    }
    catch (const PlatformUtils::PlatformUtilsExcep&)
    {
        // Without the installation's folder there is no picture.
    }
    if (!pixmap.isNull())
        QPixmapCache::insert(key, pixmap);
    return pixmap;
}

void setUpEnabledBox(QCheckBox* box)
{
    box->setMinimumSize(25, 0);
}

// A required channel shows a checked box that the user cannot clear, whatever its stored flag
// says.
void showEnabled(QCheckBox* box, bool enabled, bool required)
{
    setCheckedBlockingSignals(box, enabled || required);
    box->setEnabled(!required);
}

// The blocked box tells no slot about the change, so the caller's flag is set here as well.
void markEnabled(QCheckBox* box, bool& enabled)
{
    setCheckedBlockingSignals(box, true);
    enabled = true;
}

void styleGroup(QWidget* group, Frame frame)
{
    QString sheet;
    if (frame != Frame::Unstyled)
    {
        const QString background = Theme::getBackgroundColour2String();
        // Outside use the border takes the background's colour instead of vanishing, so the group
        // keeps its size when the frame changes.
        const QString border = frame == Frame::InUse ? Theme::getBorderColourString() : background;
        // The selector names this one widget, so the border does not spread to the widgets inside
        // the group.
        sheet = ".QWidget#" + group->objectName() + " { border: 1px solid " + border +
                "; border-radius: 3px; background-color: " + background + "; }";
    }
    // Setting a style sheet makes Qt restyle the widget and its children, so an unchanged one is
    // skipped.
    if (group->styleSheet() != sheet)
        group->setStyleSheet(sheet);
}

int32_t kindFromSelector(const SourceCodes& codes, bool box_checked, int32_t mode)
{
    if (!box_checked || mode == TextureShaderControl::ModeNone)
        return codes.off;
    if (mode == TextureShaderControl::ModeTexture && codes.texture >= 0)
        return codes.texture;
    // Also catches texture mode for codes without a texture: with kVolumeSourceCodes, ModeTexture
    // fails the test above and gives the shader code. With kChannelSourceCodes a mode that is none
    // of the three gives off.
    if (mode == TextureShaderControl::ModeShader || codes.texture < 0)
        return codes.shader;
    return codes.off;
}

// Shader and texture both just enable the selector; a kind outside the codes leaves it as it
// stands.
void showKindInSelector(TextureShaderControl* selector, const SourceCodes& codes, int32_t kind)
{
    if (kind == codes.off)
        selector->setTextureEnabled(false);
    else if (kind == codes.shader || (codes.texture >= 0 && kind == codes.texture))
        selector->setTextureEnabled(true);
}

// ---- SpectrumKindMenu ----

SpectrumKindMenu::SpectrumKindMenu(QWidget* row)
    : action_group(new QActionGroup(row)), menu(new QMenu(row)), actions()
{
    // The group, the menu and the actions are children of the row, which deletes them; the row
    // must therefore outlive the use of this object.
    action_group->setObjectName("alignmentGroup");
    action_group->setExclusive(true);
    for (const MenuEntry& entry : kMenuEntries)
    {
        auto* action = new QAction(QIcon(installedPixmap(kKindIcons[entry.kind])),
                                   QString::fromLatin1(entry.text), row);
        action->setCheckable(true);
        action_group->addAction(action);
        menu->addAction(action);
        // Indexed by kind code, not by menu position: Blackbody is the second entry but is stored
        // at 0.
        actions[entry.kind] = action;
    }
}

void SpectrumKindMenu::attach(QToolButton* button)
{
    // The button does not take ownership; the menu still belongs to the row.
    button->setMenu(menu);
}

void SpectrumKindMenu::show(int32_t kind, QToolButton* button)
{
    if (kind < 0 || kind > 4)
        return;
    // The action's own signals stay live: the exclusive group hears through them that another
    // action is checked and unchecks the one it had. Checking from code triggers nothing.
    const QSignalBlocker menu_blocker(menu);
    button->setIcon(QIcon(installedPixmap(kKindIcons[kind])));
    actions[kind]->setChecked(true);
}

// Reads the choice back from the checked action; with none checked yet the caller's current kind
// stands.
int32_t SpectrumKindMenu::chosenKind(int32_t current) const
{
    for (int32_t kind : kChoiceOrder)
        if (actions[kind]->isChecked())
            return kind;
    return current;
}

// ---- The swatch ----

SwatchColour swatchColour(const UISpectrum* spectrum)
{
    if (!spectrum)
        return swatchOf(1.0f, 1.0f, 1.0f);
    // Uniform and RGB spectra give their colour directly from the stored numbers, so no engine
    // spectrum is built for them. A uniform value of 0.5 shows as 127, 127, 127.
    if (spectrum->type == 4)
    {
        const float v = static_cast<float>(spectrum->uniform_spectrum->value);
        return swatchOf(v, v, v);
    }
    if (spectrum->type == 2)
    {
        const double* rgb = spectrum->rgb_spectrum->rgb;
        return swatchOf(static_cast<float>(rgb[0]), static_cast<float>(rgb[1]),
                        static_cast<float>(rgb[2]));
    }
    try
    {
        // The other kinds are built as the renderer's own spectrum and reduced to a colour.
        // Building can throw for values it rejects, and the swatch is then black, as it is for a
        // null result.
        const RefPtr<::Spectrum> engine =
            Vestra::SceneLoader::buildSpectrum(spectrum->getSpectrum());
        if (engine.isNull())
            return swatchOf(0.0f, 0.0f, 0.0f);
        const Colour3f c = spectrumChromaticityRGB(*engine, 1024);
        return swatchOf(c.r, c.g, c.b);
    }
    catch (const Vestra::Exception&)
    {
    }
    catch (const Vestra::SceneLoaderExcep&)
    {
    }
    catch (const std::exception&)
    {
    }
    return swatchOf(0.0f, 0.0f, 0.0f);
}

QString swatchStyleSheet(const SwatchColour& colour)
{
    return "QPushButton { border: 1px solid rgb(80, 80, 80); background-color: rgb(" +
           QString::number(colour.r) + ", " + QString::number(colour.g) + ", " +
           QString::number(colour.b) +
           "); border-radius: 0px; } QPushButton:hover { border:2px solid rgb(100, 100, 100); "
           "border-radius: 0px; }";
}

// ---- The dialog ----

SpectrumDialogOutcome runSpectrumDialog(QWidget* row, const UISpectrumRef& spectrum,
                                        const std::function<void()>& on_edit)
{
    // exec() runs an event loop of its own, in which the row can be deleted. The guarded pointer
    // then turns null, and neither the row nor its child dialog may be touched.
    const QPointer<QWidget> alive(row);
    // On the heap: if the row went while the dialog ran, the dialog went with it.
    auto* dialog = new SpectrumDialog(row);
    dialog->setWindowTitle("Spectrum Editor");
    dialog->setSpectrum(spectrum);
    int edits = 0;
    // The lambda refers to locals of this function. That holds because the dialog, which sends the
    // signal, is gone before the function returns on either path.
    QObject::connect(dialog, &SpectrumDialog::spectrumChanged, row,
                     [&edits, &on_edit]
                     {
                         ++edits;
                         on_edit();
                     });
    const int result = dialog->exec();
    if (!alive)
        return SpectrumDialogOutcome{false, edits, false};
    dialog->close();
    delete dialog;
    // The edit count is reported beside acceptance, so the caller can tell that on_edit already
    // ran even when the dialog was cancelled.
    return SpectrumDialogOutcome{result == QDialog::Accepted, edits, true};
}

} // namespace ChannelRow
