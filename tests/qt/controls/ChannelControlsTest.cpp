// The channel rows and their source selector, driven as a user drives them: the transition of
// each row from a start state under each user action (source kind, selector box, remembered mode,
// frames, enabled box and the three signals), the API parameter built from the record after the
// action, binding without echo, the spin boxes' ranges, the selector's file dialog, thumbnails
// and editor windows, the colour swatch and the spectrum dialog.

#include "api/materials/CompoundMaterials.h"
#include "api/materials/Medium.h"
#include "api/materials/Spectrum.h"
#include "qt/controls/ChannelRow.h"
#include "qt/controls/TextureEditorDialog.h"
#include "qt/controls/ThumbnailImage.h"
#include "qt/editors/SpectrumDialog.h"
#include "qt/material_editor/ShaderEditorDialog.h"
#include "qt/shell/QtUtils.h"
#include "qt/shell/Theme.h"
#include "renderer/loader/SceneLoader.h"
#include "renderer/spectra/ColourMatching.h"
#include "renderer/spectra/Spectrum.h"
#include "tests/qt/controls/ChannelRowFixture.h"
#include "tests/qt/controls/ThumbnailTestImages.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/Wait.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using guitest::ChannelRowWindow;

namespace
{

// Each call opens the settings store by its organisation and application names. QSettings objects
// made with the same pair share their data within the process, so a value the controls write can
// be read here at once, and a value set here is what they read next. The object is returned
// without a copy, which QSettings does not allow.
QSettings settings()
{
    return QSettings("Brume Technologies", "Vestra Renderer");
}

// ---- What a built parameter is ----

enum class Source
{
    // A null reference in the built material or medium. The vec3 row gives it when neither its
    // texture nor its shader is in use, as that row has no constant to fall back to.
    Absent,
    Constant,
    Shader,
    Texture
};
// The tests compare these names instead of the enumerators, so that a failure prints "shader"
// against "texture" and not two numbers.
const char* sourceName(Source s)
{
    switch (s)
    {
    case Source::Absent:
        return "absent";
    case Source::Constant:
        return "constant";
    case Source::Shader:
        return "shader";
    case Source::Texture:
        return "texture";
    }
    // Reached only by a value outside of the enumerators; the switch has no default, so a compiler
    // can still warn when a new enumerator has no name.
    return "?";
}

// A flat copy of what the tests compare about a built parameter. It owns its data, so it stays
// valid after the API object it was read from is gone. The fields that do not apply keep their
// defaults: value stays 0 for anything but a scalar or displacement constant, path stays empty for
// anything but a texture.
struct Built
{
    Source source = Source::Absent;
    double value = 0; // a scalar constant
    std::string path; // a texture's
};

// The codes of the API families: the scalar, spectral and displacement parameters 0 constant,
// 1 shader, 2 texture; vec3 0 shader, 1 texture; volume 0 constant, 1 shader.
template <class Param> Built describeChannel(const Vestra::Reference<Param>& p)
{
    Built b;
    if (p.isNull())
        return b;
    // Any code other than 0 and 1 is taken as a texture. The overloads below cast on the strength
    // of this result, so a family with other codes must not come through here.
    b.source = p->getType() == 0   ? Source::Constant
               : p->getType() == 1 ? Source::Shader
                                   : Source::Texture;
    return b;
}
Built describe(const Vestra::Reference<Vestra::WavelengthIndependentParam>& p)
{
    Built b = describeChannel(p);
    // The static casts are not checked at run time; the type code read just before is what makes
    // each of them valid.
    if (b.source == Source::Constant)
        b.value = static_cast<const Vestra::ConstantWavelengthIndependentParam&>(*p).value;
    if (b.source == Source::Texture)
        b.path = static_cast<const Vestra::TextureWavelengthIndependentParam&>(*p)
                     .texture.path.toStdString();
    return b;
}
Built describe(const Vestra::Reference<Vestra::DisplacementParam>& p)
{
    Built b = describeChannel(p);
    if (b.source == Source::Constant)
        b.value = static_cast<const Vestra::ConstantDisplacementParam&>(*p).value;
    if (b.source == Source::Texture)
        b.path =
            static_cast<const Vestra::TextureDisplacementParam&>(*p).texture.path.toStdString();
    return b;
}
// A spectral constant has no single number to report, so value stays 0 even when the source is
// Constant. The transition test therefore compares values only for rows with a spin box.
Built describe(const Vestra::Reference<Vestra::WavelengthDependentParam>& p)
{
    Built b = describeChannel(p);
    if (b.source == Source::Texture)
        b.path = static_cast<const Vestra::TextureWavelengthDependentParam&>(*p)
                     .texture.path.toStdString();
    return b;
}
// This family has its own codes: 0, a constant elsewhere, is the shader here, and 1 is the
// texture. Going through describeChannel() would report a shader as a constant.
Built describe(const Vestra::Reference<Vestra::Vec3Param>& p)
{
    Built b;
    if (p.isNull())
        return b;
    b.source = p->getType() == 0 ? Source::Shader : Source::Texture;
    if (b.source == Source::Texture)
        b.path = static_cast<const Vestra::TextureVec3Param&>(*p).texture.path.toStdString();
    return b;
}
// Code 1 is the shader, as in the scalar family, but there is no texture, so path is never filled
// for a volume parameter.
Built describe(const Vestra::Reference<Vestra::VolumeParam>& p)
{
    Built b;
    if (p.isNull())
        return b;
    b.source = p->getType() == 0 ? Source::Constant : Source::Shader;
    return b;
}

// ---- A row as the tests see it ----

enum class Framed
{
    Constant,
    Selector,
    // The vec3 row with nothing in use: its kind is then 2, and neither of its groups carries the
    // border.
    Neither
};
const char* framedName(Framed f)
{
    return f == Framed::Constant ? "constant" : f == Framed::Selector ? "selector" : "neither";
}

// Which group's style sheet carries the theme's border colour.
Framed framedGroup(QWidget* constant_group, QWidget* selector_group)
{
    // The comparison is by text, so it depends on the exact wording and spacing the controls use
    // in their style sheets. A border in any other colour, or an empty style sheet, counts as not
    // framed.
    const QString border = "border: 1px solid " + Theme::getBorderColourString();
    const bool c = constant_group->styleSheet().contains(border);
    const bool s = selector_group->styleSheet().contains(border);
    EXPECT_FALSE(c && s) << "both groups framed";
    // When both groups are framed, the failure above is already recorded and Constant is returned,
    // so the caller still gets a definite answer.
    return c ? Framed::Constant : s ? Framed::Selector : Framed::Neither;
}

// One shape for all the row classes, so that a table of cases can drive any of them. Fields a row
// has no use for stay null. The functions read the live records and widgets on each call, so
// nothing here goes stale between two actions of a test.
struct Row
{
    QWidget* widget = nullptr;
    TextureShaderControl* selector = nullptr;
    QCheckBox* enabled = nullptr;
    QWidget* constant_group = nullptr;
    QWidget* selector_group = nullptr;
    // Null for the rows whose constant is a spectrum and for the vec3 row; the transition test
    // uses this to decide whether a built number can be compared.
    QDoubleSpinBox* spin = nullptr; // scalar and displacement rows
    QActionGroup* kinds = nullptr;  // spectral and volume rows
    QPushButton* swatch = nullptr;  // spectral and volume rows
    // Returns a reference into the record, so a test can both read it and assign through it, as in
    // row.kind() = 1. The number means what the row's own family says: 0 is a constant for
    // thickness, but a shader for normal.
    std::function<int32_t&()> kind; // the record's source kind
    std::function<int32_t&()> mode; // its remembered selector mode
    std::function<bool&()> record_enabled;
    std::function<UITextureRef()> texture; // null for the volume rows
    // Builds the material or medium anew on each call, so it reflects the record as it is at that
    // moment.
    std::function<Built()> built;          // the channel of the built API material or medium
    // The spies are held by pointer because a QSignalSpy is a QObject and cannot be copied or
    // moved, while a Row has to exist in the map before its control is known.
    std::unique_ptr<QSignalSpy> changed;
    std::unique_ptr<QSignalSpy> selector_changed;
    std::unique_ptr<QSignalSpy> texture_changed;

    // Called after the start state is bound, so that the counts a test reads belong to the user's
    // action alone.
    void clearSpies()
    {
        changed->clear();
        selector_changed->clear();
        texture_changed->clear();
    }
};

// Fills the part every row has in common. It relies on all the control classes using the same
// member and signal names, and all the records having type, texture_shader_mode and enabled. The
// spin box, kind menu, swatch, texture and built functions differ by row and are set by the
// caller.
template <class Control, class Record>
void fillRow(Row& row, Control* c, const RefPtr<Record>& record)
{
    row.widget = c;
    row.selector = c->textureShaderControl;
    row.enabled = c->channelEnabled;
    row.constant_group = c->constantGroup;
    row.selector_group = c->textureShaderGroup;
    // The lambda copies the counted reference, so it keeps this record alive and goes on pointing
    // at it even if the material is given another one. The written return type is needed: without
    // it the lambda would return a copy of the number, and assigning through it would not work.
    row.kind = [record]() -> int32_t& { return record->type; };
    row.mode = [record]() -> int32_t& { return record->texture_shader_mode; };
    row.record_enabled = [record]() -> bool& { return record->enabled; };
    row.changed.reset(new QSignalSpy(c, &Control::channelChanged));
    // These two spies listen to the selector inside the row, not to the row, so a test can tell
    // what the selector announced from what the row passed on.
    row.selector_changed.reset(
        new QSignalSpy(c->textureShaderControl, &TextureShaderControl::textureShaderChanged));
    row.texture_changed.reset(
        new QSignalSpy(c->textureShaderControl, &TextureShaderControl::textureChanged));
}

// Sets up a shown window with every row bound to a record, and one Row per control under test.
// GoogleTest constructs the fixture anew for each test, so records, spies and files start fresh
// each time. The rows the tests reach directly through the window, such as roughness, bump,
// emission and scattering, have no entry in the map.
class ChannelControlsTest : public ::testing::Test
{
protected:
    ChannelControlsTest()
    {
        // References into a std::map stay valid while other entries are added, so each row can be
        // filled in place.
        Row& thickness = rows["thickness"];
        fillRow(thickness, w.thickness, w.material->thickness);
        thickness.spin = w.thickness->constantSpinBox;
        thickness.texture = [this] { return w.material->thickness->texture; };
        thickness.built = [this] { return describe(coating()->thickness); };

        Row& absorption = rows["absorption"];
        fillRow(absorption, w.absorption, w.material->absorption);
        // The group of the spectrum kind menu is found by its object name; renaming it in the
        // control would leave a null pointer here.
        absorption.kinds = w.absorption->findChild<QActionGroup*>("alignmentGroup");
        absorption.swatch = w.absorption->colourPreviewButton;
        absorption.texture = [this] { return w.material->absorption->texture; };
        absorption.built = [this] { return describe(coating()->absorption); };

        Row& displacement = rows["displacement"];
        fillRow(displacement, w.displacement, w.material->displacement);
        displacement.spin = w.displacement->constantSpinBox;
        displacement.texture = [this] { return w.material->displacement->texture; };
        displacement.built = [this] { return describe(coating()->displacement); };

        Row& normal = rows["normal"];
        fillRow(normal, w.normal, w.material->normal_map);
        normal.texture = [this] { return w.material->normal_map->texture; };
        normal.built = [this] { return describe(coating()->normal_map); };

        Row& medium = rows["medium absorption"];
        fillRow(medium, w.medium_absorption, w.medium->absorption);
        medium.kinds = w.medium_absorption->findChild<QActionGroup*>("alignmentGroup");
        medium.swatch = w.medium_absorption->colourPreviewButton;
        // A null reference, which the loops over the rows test for before they set a path.
        medium.texture = [] { return UITextureRef(); };
        medium.built = [this]
        {
            // The local reference keeps the medium alive while describe() reads it; the result
            // holds copies only, so the medium may go when this returns.
            const Vestra::Reference<Vestra::Medium> built = w.medium->buildMedium();
            return describe(static_cast<const Vestra::BasicMedium&>(*built).absorption_coefficient);
        };

        png = w.file("bricks.png");
        guitest::writePng(png, 40, 30, 3,
                          [](int x, int y, unsigned char* p)
                          {
                              // With 40 columns and 30 rows the largest values are 6 * 39 = 234
                              // and 8 * 29 = 232, so neither wraps around in a byte. The ramps
                              // differ by axis and channel, so a flipped thumbnail, or one with
                              // swapped channels, would not match.
                              p[0] = static_cast<unsigned char>(6 * x);
                              p[1] = static_cast<unsigned char>(8 * y);
                              p[2] = 90;
                          });
        // The window must be shown: isVisible() is false for a child of a hidden window, and the
        // typing tests need widgets that can take the focus.
        w.window.show();
    }

    // Builds the whole material from the records and returns a plain pointer into it. The fixture
    // holds the built material, so the pointer is good until the next call replaces it; copy out
    // what is needed before calling again.
    const Vestra::CoatingMaterial* coating()
    {
        built_material = w.material->buildMaterial(w.root);
        // An EXPECT because the ASSERT macros return without a value and so cannot be used in a
        // function that returns one.
        EXPECT_TRUE(built_material.nonNull());
        return static_cast<const Vestra::CoatingMaterial*>(built_material.getPointer());
    }

    // Finds an entry of the selector's menu by its exact text, hidden entries included; the test
    // of the medium rows needs that to trigger an entry the user cannot see. A text that is not
    // there is recorded as a failure and gives null.
    static QAction* selectorAction(TextureShaderControl* selector, const QString& text)
    {
        for (QAction* a : selector->textureButton->menu()->actions())
            if (a->text() == text)
                return a;
        ADD_FAILURE() << "no action " << text.toStdString();
        return nullptr;
    }
    // Asks each action for its own visible flag, so the menu need not be open. The texts come in
    // menu order, and comparing the list checks the order as well.
    static QStringList visibleSelectorActions(TextureShaderControl* selector)
    {
        QStringList texts;
        for (QAction* a : selector->textureButton->menu()->actions())
            if (a->isVisible())
                texts << a->text();
        return texts;
    }
    // Types as a user does, so the spin box's validation of each key takes part, which setValue()
    // would skip. Selecting all first makes the text replace the old number; the suffix is not
    // part of the selection. The keys go to the line edit inside the spin box, and Enter commits
    // the value.
    static void typeInto(QDoubleSpinBox* spin, const QString& text)
    {
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin->findChild<QLineEdit*>(), text);
        QTest::keyClick(spin->findChild<QLineEdit*>(), Qt::Key_Enter);
    }
    // The same search as selectorAction(), in the spectrum kind group.
    static QAction* kindAction(QActionGroup* group, const QString& text)
    {
        for (QAction* a : group->actions())
            if (a->text() == text)
                return a;
        ADD_FAILURE() << "no kind " << text.toStdString();
        return nullptr;
    }
    // The swatch's colour as its style sheet gives it.
    static QColor swatchColour(QPushButton* swatch)
    {
        // The pattern has to match the style sheet's text exactly, with a space after each comma
        // and the closing semicolon.
        const QRegularExpression re("background-color: rgb\\((\\d+), (\\d+), (\\d+)\\);");
        const QRegularExpressionMatch m = re.match(swatch->styleSheet());
        if (!m.hasMatch())
        {
            ADD_FAILURE() << "no colour in " << swatch->styleSheet().toStdString();
            // An invalid colour differs from every valid one, so a comparison with an expected
            // colour fails as well.
            return QColor();
        }
        return QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    }
    // Gives the icon as it is drawn at the given size, in a fixed pixel format, so that it can be
    // compared pixel by pixel with an image read from a file.
    static QImage iconImage(QPushButton* button, int size)
    {
        return button->icon()
            .pixmap(QSize(size, size))
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    }
    static QImage checkerboard()
    {
        // Scaled without smoothing, so that no blended shades appear and the tests can ask for an
        // exact match with tolerance 0.
        return QImage(guitest::resourcesDir() + "/icons/checkerboard.png")
            .scaledToWidth(24, Qt::FastTransformation)
            .convertToFormat(QImage::Format_ARGB32);
    }

    // Declared before the rows and so destroyed after them: the spies and the references to the
    // records go while the controls still exist.
    ChannelRowWindow w;
    // Filled only by the constructor. The tests use at() for fixed names, which throws on a
    // misspelt one where operator[] would add an empty row.
    std::map<std::string, Row> rows;
    std::string png;
    // Owns the result of the last coating() call, and with it the object behind the pointer that
    // call returned.
    Vestra::MaterialRef built_material;
};

// ---- The transition tables ----

enum class Action
{
    ChooseTextureFile, // "Texture..." and a PNG chosen in the file dialog
    ChooseShader,
    ChooseNone,
    TypeConstant, // the text typed into the spin box
    ToggleSelectorBox,
    ToggleEnabled,
    ChooseBlackbody // the spectrum kind menu
};

// The state written straight into the record before it is bound, without any control taking part.
struct Start
{
    // The code of the row's own family, so the same number may mean different sources in different
    // rows.
    int32_t kind;
    int32_t mode;
    bool enabled;
    bool with_path; // the texture holds the PNG's path
};

// What must hold after the action, in the record and in the widgets alike. The last three numbers
// are exact counts of signals since the binding, so a signal sent twice fails just as a missing
// one does.
struct Expect
{
    int32_t kind;
    bool box;
    int32_t mode;
    Framed framed;
    bool enabled;
    int changed;
    int selector_changed;
    int texture_changed;
};

// One case: from a start state, through one user action, to the expected row and the expected
// parameter in the built material. The cases do not build on each other; the test sets the start
// state anew for each.
struct Transition
{
    const char* row;
    Start start;
    Action action;
    // Used only with TypeConstant; in the unit the spin box shows.
    const char* typed;
    Expect expect;
    Source built;
    // In the record's unit, not the displayed one: typing 3 in the thickness row, which shows
    // micrometres, has to give 3e-6.
    double built_value; // for a built constant of a scalar row
};

// Short names for the selector's remembered mode, which is kept apart from the source kind: a row
// can be on its constant and still remember Tex, and checking the box then brings the texture
// back.
constexpr int32_t None = TextureShaderControl::ModeNone;
constexpr int32_t Tex = TextureShaderControl::ModeTexture;
constexpr int32_t Sh = TextureShaderControl::ModeShader;

// How to read a case, with the second one: thickness starts on its texture (kind 2, mode Tex,
// enabled, with a path) and "3" is typed. The kind goes to 0 and the box is unchecked, but the
// mode stays Tex. The constant group is framed and the row stays enabled. The row announces one
// change, while the selector announces nothing, since the edit came from the spin box. The built
// channel is a constant of 3e-6.
const Transition kTransitions[] = {
    // The scalar row (thickness, in micrometres): 0 constant, 1 shader, 2 texture.
    {"thickness",
     {0, None, false, false},
     Action::ChooseTextureFile,
     "",
     {2, true, Tex, Framed::Selector, true, 1, 1, 1},
     Source::Texture,
     0},
    {"thickness",
     {2, Tex, true, true},
     Action::TypeConstant,
     "3",
     {0, false, Tex, Framed::Constant, true, 1, 0, 0},
     Source::Constant,
     3e-6},
    {"thickness",
     {0, None, false, false},
     Action::ChooseShader,
     "",
     {1, true, Sh, Framed::Selector, true, 1, 1, 0},
     Source::Shader,
     0},
    {"thickness",
     {2, Tex, true, true},
     Action::ChooseNone,
     "",
     {0, false, None, Framed::Constant, true, 1, 1, 0},
     Source::Constant,
     0.1e-6},
    // "None" with the box unchecked is announced too, so the mode is saved.
    {"thickness",
     {0, Sh, true, false},
     Action::ChooseNone,
     "",
     {0, false, None, Framed::Constant, true, 1, 1, 0},
     Source::Constant,
     0.1e-6},
    // The box checked in ModeNone keeps the constant and still announces once.
    {"thickness",
     {0, None, false, false},
     Action::ToggleSelectorBox,
     "",
     {0, true, None, Framed::Constant, true, 1, 1, 0},
     Source::Constant,
     0.1e-6},
    // The box unchecked on a texture goes back to the constant and remembers the texture.
    {"thickness",
     {2, Tex, true, true},
     Action::ToggleSelectorBox,
     "",
     {0, false, Tex, Framed::Constant, true, 1, 1, 0},
     Source::Constant,
     0.1e-6},
    {"thickness",
     {0, Tex, true, true},
     Action::ToggleSelectorBox,
     "",
     {2, true, Tex, Framed::Selector, true, 1, 1, 0},
     Source::Texture,
     0},
    {"thickness",
     {2, Tex, true, true},
     Action::ToggleEnabled,
     "",
     {2, true, Tex, Framed::Selector, false, 1, 0, 0},
     Source::Texture,
     0},

    // The spectral row: the same codes; a kind chosen puts it back on its constant.
    {"absorption",
     {2, Tex, true, true},
     Action::ChooseBlackbody,
     "",
     {0, false, Tex, Framed::Constant, true, 1, 0, 0},
     Source::Constant,
     0},
    {"absorption",
     {0, None, true, false},
     Action::ChooseShader,
     "",
     {1, true, Sh, Framed::Selector, true, 1, 1, 0},
     Source::Shader,
     0},
    {"absorption",
     {0, None, false, false},
     Action::ChooseTextureFile,
     "",
     {2, true, Tex, Framed::Selector, true, 1, 1, 1},
     Source::Texture,
     0},

    // The displacement row (metres): negative constants are allowed.
    {"displacement",
     {0, None, false, false},
     Action::ChooseTextureFile,
     "",
     {2, true, Tex, Framed::Selector, true, 1, 1, 1},
     Source::Texture,
     0},
    {"displacement",
     {2, Tex, true, true},
     Action::TypeConstant,
     "-0.5",
     {0, false, Tex, Framed::Constant, true, 1, 0, 0},
     Source::Constant,
     -0.5},
    {"displacement",
     {1, Sh, true, false},
     Action::ChooseNone,
     "",
     {0, false, None, Framed::Constant, true, 1, 1, 0},
     Source::Constant,
     0.0},

    // The vec3 row: 0 shader, 1 texture, 2 none; no constant group ever framed.
    {"normal",
     {2, None, false, false},
     Action::ChooseTextureFile,
     "",
     {1, true, Tex, Framed::Selector, true, 1, 1, 1},
     Source::Texture,
     0},
    {"normal",
     {1, Tex, true, true},
     Action::ToggleSelectorBox,
     "",
     {2, false, Tex, Framed::Neither, true, 1, 1, 0},
     Source::Absent,
     0},
    {"normal",
     {2, Sh, false, false},
     Action::ToggleSelectorBox,
     "",
     {0, true, Sh, Framed::Selector, true, 1, 1, 0},
     Source::Shader,
     0},
    {"normal",
     {0, Sh, true, false},
     Action::ChooseNone,
     "",
     {2, false, None, Framed::Neither, true, 1, 1, 0},
     Source::Absent,
     0},

    // The volume row: 0 constant, 1 shader; a kind chosen leaves it on its shader.
    {"medium absorption",
     {0, None, true, false},
     Action::ChooseShader,
     "",
     {1, true, Sh, Framed::Selector, true, 1, 1, 0},
     Source::Shader,
     0},
    {"medium absorption",
     {1, Sh, true, false},
     Action::ChooseBlackbody,
     "",
     {1, true, Sh, Framed::Selector, true, 1, 0, 0},
     Source::Shader,
     0},
    {"medium absorption",
     {1, Sh, true, false},
     Action::ToggleSelectorBox,
     "",
     {0, false, Sh, Framed::Constant, true, 1, 1, 0},
     Source::Constant,
     0},
    {"medium absorption",
     {0, Sh, true, false},
     Action::ToggleSelectorBox,
     "",
     {1, true, Sh, Framed::Selector, true, 1, 1, 0},
     Source::Shader,
     0},
};

} // namespace

// The order in the loop matters: the record is written, then bound so that the widgets show it,
// then the spies are cleared, and only then does the action run.
TEST_F(ChannelControlsTest, EachRowMovesAsItsTransitionTableSays)
{
    for (const Transition& t : kTransitions)
    {
        // The case number comes from the distance of the element from the start of the table, so t
        // has to be a reference into the table and not a copy.
        SCOPED_TRACE(std::string(t.row) + ", case " + std::to_string(&t - kTransitions));
        // All cases share the same records, and the typing cases leave 3e-6 and -0.5 behind.
        // Without this reset the later cases that expect 0.1e-6 and 0.0 would fail.
        w.material->thickness->constant->value = 0.1e-6;
        w.material->displacement->constant->value = 0.0;
        Row& row = rows.at(t.row);
        row.kind() = t.start.kind;
        row.mode() = t.start.mode;
        row.record_enabled() = t.start.enabled;
        // The volume rows have no texture to set. For the others the path is emptied as well as
        // set, because an earlier case may have left the PNG in it.
        if (row.texture().nonNull())
            row.texture()->path = t.start.with_path ? png : "";
        w.bindAll();
        row.clearSpies();

        // A new closer for each case, so that no answer is left over for the next one.
        guitest::DialogCloser closer;
        switch (t.action)
        {
        case Action::ChooseTextureFile:
            // The answer is registered before the trigger: the dialog opens inside of trigger(),
            // and the checks below expect it to be answered and closed by then.
            closer.answerFile(QString::fromStdString(png));
            selectorAction(row.selector, "Texture...")->trigger();
            break;
        case Action::ChooseShader:
            selectorAction(row.selector, "Shader")->trigger();
            break;
        case Action::ChooseNone:
            selectorAction(row.selector, "None")->trigger();
            break;
        case Action::TypeConstant:
            typeInto(row.spin, t.typed);
            break;
        case Action::ToggleSelectorBox:
            // click() acts as the user's mouse does and sends clicked() as well as toggled();
            // setChecked() would send only the latter.
            row.selector->textureEnabled->click();
            break;
        case Action::ToggleEnabled:
            row.enabled->click();
            break;
        case Action::ChooseBlackbody:
            kindAction(row.kinds, "Blackbody")->trigger();
            break;
        }

        EXPECT_EQ(row.kind(), t.expect.kind);
        EXPECT_EQ(row.selector->isTextureEnabled(), t.expect.box);
        // The remembered mode is held twice, in the record and in the selector, and the two must
        // agree after every action.
        EXPECT_EQ(row.mode(), t.expect.mode);
        EXPECT_EQ(row.selector->getMode(), t.expect.mode);
        EXPECT_STREQ(framedName(framedGroup(row.constant_group, row.selector_group)),
                     framedName(t.expect.framed));
        EXPECT_EQ(row.enabled->isChecked(), t.expect.enabled);
        EXPECT_EQ(row.record_enabled(), t.expect.enabled);
        // Exact counts: when the row updates its own widgets in answer to the action, those
        // updates must not come back as further announcements.
        EXPECT_EQ(row.changed->count(), t.expect.changed);
        EXPECT_EQ(row.selector_changed->count(), t.expect.selector_changed);
        EXPECT_EQ(row.texture_changed->count(), t.expect.texture_changed);

        // What the render gets: the channel of the material built from the records.
        const Built built = row.built();
        EXPECT_STREQ(sourceName(built.source), sourceName(t.built));
        if (t.built == Source::Texture)
            EXPECT_EQ(built.path, png);
        // The tolerance covers the rounding of the change of unit. It is far below the smallest
        // nonzero value expected here, 1e-7, so a wrong factor still fails.
        if (t.built == Source::Constant && row.spin)
            EXPECT_NEAR(built.value, t.built_value, 1e-15);
    }
}

// Follows one choice of a file from a click on the preview to the saved setting, then a second
// dialog that is cancelled. The order of the two signals matters to a listener: when the texture
// is announced, the mode has already changed.
TEST_F(ChannelControlsTest, AFileChosenWithTheBoxUncheckedAnnouncesTheModeThenTheTexture)
{
    Row& row = rows.at("thickness");
    std::vector<std::string> order;
    // Both handlers write into one list, because separate spies count their own signals and cannot
    // tell which came first.
    QObject::connect(row.selector, &TextureShaderControl::textureShaderChanged,
                     [&] { order.push_back("mode"); });
    QObject::connect(row.selector, &TextureShaderControl::textureChanged,
                     [&](UITextureRef tex)
                     {
                         order.push_back("texture");
                         // The signal must carry the record's own texture object and not a copy,
                         // so that a listener who edits it edits the record.
                         EXPECT_EQ(tex.getPointer(), w.material->thickness->texture.getPointer());
                     });
    guitest::DialogCloser closer;
    QString start_dir;
    // The function runs while the dialog is open. An ASSERT inside of it leaves only this
    // function, not the test.
    closer.answerWith(
        [&](QWidget* dialog)
        {
            auto* file_dialog = qobject_cast<QFileDialog*>(dialog);
            ASSERT_NE(file_dialog, nullptr);
            EXPECT_EQ(file_dialog->windowTitle(), "Select a texture.");
            start_dir = file_dialog->directory().absolutePath();
            file_dialog->selectFile(QString::fromStdString(png));
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // going through the base class still runs the file dialog's own version.
            static_cast<QDialog*>(file_dialog)->accept();
        });
    row.selector->texturePreview->click(); // in ModeNone a click asks for a file
    EXPECT_EQ(order, (std::vector<std::string>{"mode", "texture"}));
    EXPECT_TRUE(row.selector->isTextureEnabled());
    EXPECT_EQ(start_dir, QDir::homePath());
    // Accepting the dialog saves the directory of the chosen file, without the file's name.
    EXPECT_EQ(settings().value("mainwindow/lastFileSelectDir").toString(), w.dir.path());
    EXPECT_EQ(w.material->thickness->texture->path, png);
    EXPECT_EQ(row.selector->textureButton->text(), QString::fromStdString(png));

    // The next dialog opens at the texture's own path; Cancel changes nothing.
    const QString other = QDir::tempPath();
    // Points the saved directory elsewhere, for two checks: the next dialog must prefer the
    // texture's own path to this setting, and a cancelled dialog must leave the setting as it is.
    settings().setValue("mainwindow/lastFileSelectDir", other);
    row.clearSpies();
    closer.answerWith(
        [&](QWidget* dialog)
        {
            auto* file_dialog = qobject_cast<QFileDialog*>(dialog);
            ASSERT_NE(file_dialog, nullptr);
            start_dir = file_dialog->directory().absolutePath();
            const QStringList selected = file_dialog->selectedFiles();
            // The present file is already selected when the dialog opens. value(0) gives an empty
            // string for an empty list, so a missing selection fails the check instead of reading
            // past the end.
            EXPECT_EQ(selected.value(0), QString::fromStdString(png));
            static_cast<QDialog*>(file_dialog)->reject();
        });
    selectorAction(row.selector, "Texture...")->trigger();
    EXPECT_EQ(start_dir, w.dir.path());
    EXPECT_EQ(row.changed->count(), 0);
    EXPECT_EQ(row.selector_changed->count(), 0);
    EXPECT_EQ(row.texture_changed->count(), 0);
    EXPECT_EQ(settings().value("mainwindow/lastFileSelectDir").toString(), other);
    EXPECT_EQ(w.material->thickness->texture->path, png);
    EXPECT_EQ(w.material->thickness->type, UIChannelSource::Texture);
}

// The second choice changes neither the kind nor the mode, yet it is announced like the first: the
// selector does not filter out a repeated choice.
TEST_F(ChannelControlsTest, ShaderChosenTwiceAnnouncesTwice)
{
    Row& row = rows.at("thickness");
    selectorAction(row.selector, "Shader")->trigger();
    selectorAction(row.selector, "Shader")->trigger();
    EXPECT_EQ(row.selector_changed->count(), 2);
    EXPECT_EQ(row.changed->count(), 2);
    EXPECT_EQ(w.material->thickness->type, UIChannelSource::Shader);
    EXPECT_EQ(row.selector->textureButton->text(), "Shader");
}

TEST_F(ChannelControlsTest, BindingAnnouncesNothingButShowsTheRecord)
{
    // Every row on its texture or shader, then on its constant, then unbound and bound again.
    struct State
    {
        // One code per family, since the same source has a different number in each of them.
        int32_t scalar_kind, vec3_kind, volume_kind, mode;
        bool box;
    };
    // First the texture for every row that has one (2 for the scalar, spectral and displacement
    // rows, 1 for vec3) with the volume row on its shader, 1. Then the shader everywhere: 1, 0 and
    // 1. Last nothing chosen: 0, 2 and 0 with the box unchecked, where 2 is the vec3 row's code
    // for none.
    const State states[] = {{2, 1, 1, Tex, true}, {1, 0, 1, Sh, true}, {0, 2, 0, None, false}};
    for (const State& s : states)
    {
        SCOPED_TRACE(s.scalar_kind);
        for (auto& entry : rows)
        {
            Row& row = entry.second;
            row.kind() = entry.first == "normal"              ? s.vec3_kind
                         : entry.first == "medium absorption" ? s.volume_kind
                                                              : s.scalar_kind;
            // The volume row has no texture to remember, so it takes the shader mode in the state
            // where the others take the texture.
            row.mode() = row.texture().isNull() && s.mode == Tex ? Sh : s.mode;
            row.record_enabled() = s.box;
            if (row.texture().nonNull())
                row.texture()->path = png;
        }
        w.material->thickness->constant->value = 2.5e-6;
        w.bindAll();
        for (auto& entry : rows)
        {
            SCOPED_TRACE(entry.first);
            Row& row = entry.second;
            // The spies are not cleared anywhere in this test, so zero covers every binding since
            // the fixture was set up, not just the last one.
            EXPECT_EQ(row.changed->count(), 0);
            EXPECT_EQ(row.selector_changed->count(), 0);
            EXPECT_EQ(row.texture_changed->count(), 0);
            EXPECT_EQ(row.selector->isTextureEnabled(), s.box);
            EXPECT_EQ(row.selector->getMode(), row.mode());
        }
        // 2.5e-6 in the record is shown as 2.5. The comparison can be exact because the spin box
        // rounds what it is given to its number of decimals, which removes the error of the
        // division.
        EXPECT_EQ(w.thickness->constantSpinBox->value(), 2.5);
        // The bytes are the micro sign in UTF-8. The space before it is part of the suffix and
        // keeps the unit apart from the number.
        EXPECT_EQ(w.thickness->constantSpinBox->suffix(), QString::fromUtf8(" \xc2\xb5m"));
        EXPECT_EQ(w.thickness->constantSpinBox->toolTip(), "Micrometres");
    }
}

// Checks that binding a null record lets go of the old one: the widgets can still be worked, but
// no signal is sent and the record bound before is not written.
TEST_F(ChannelControlsTest, ANullRecordSetsTheLabelAloneAndLeavesTheRowInert)
{
    // A known value, bound first, so that the test can show both that the box keeps it and that
    // the later edit does not reach the record.
    w.material->roughness->constant->value = 0.25;
    w.bindAll();
    QSignalSpy changed(w.roughness, &WavelengthIndependentControl2::channelChanged);
    w.roughness->setParam(UIWavelengthIndependentParamRef(), "Nothing:", 7, DisplayUnit());
    EXPECT_EQ(w.roughness->channelName->text(), "Nothing:");
    EXPECT_EQ(w.roughness->constantSpinBox->value(), 0.25);
    // The spin box itself takes 0.75; only the way from it to a record is cut.
    w.roughness->constantSpinBox->setValue(0.75);
    w.roughness->channelEnabled->click();
    w.roughness->textureShaderControl->textureEnabled->click();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(w.material->roughness->constant->value, 0.25);

    QSignalSpy vec3_changed(w.normal, &Vec3ParamControl::channelChanged);
    w.normal->setParam(UIVec3ParamRef(), "None:", 7);
    w.normal->channelEnabled->click();
    EXPECT_EQ(vec3_changed.count(), 0);

    QSignalSpy volume_changed(w.scattering, &VolumeControl2::channelChanged);
    w.scattering->setParam(UIVolumeParamRef(), "None:", 7);
    w.scattering->openSpectrumDialog(); // no dialog: the closer guard would fail the test
    // A kind chosen from the menu has no spectrum to change and must be ignored as well.
    kindAction(w.scattering->findChild<QActionGroup*>("alignmentGroup"), "Peak")->trigger();
    EXPECT_EQ(volume_changed.count(), 0);
}

TEST_F(ChannelControlsTest, ARequiredChannelShowsItsBoxCheckedAndDisabled)
{
    // The medium's absorption is required; its scattering is not.
    EXPECT_TRUE(w.medium->absorption->required);
    EXPECT_TRUE(w.medium_absorption->channelEnabled->isChecked());
    EXPECT_FALSE(w.medium_absorption->channelEnabled->isEnabled());
    EXPECT_TRUE(w.scattering->channelEnabled->isEnabled());
    // Required and not enabled at the same time: the box must show checked all the same, because a
    // required channel cannot be switched off.
    w.material->roughness->required = true;
    w.material->roughness->enabled = false;
    w.bindAll();
    EXPECT_TRUE(w.roughness->channelEnabled->isChecked());
    EXPECT_FALSE(w.roughness->channelEnabled->isEnabled());
    // With the requirement gone the box shows unchecked again. That holds only if the binding
    // before it showed the box checked without writing true into the record's enabled flag.
    w.material->roughness->required = false;
    w.bindAll();
    EXPECT_FALSE(w.roughness->channelEnabled->isChecked());
    EXPECT_TRUE(w.roughness->channelEnabled->isEnabled());
}

// The limits and the step come from the channel's type when a record is bound. Each loop uses one
// control for all its types, so every binding has to replace the limits the one before it left.
TEST_F(ChannelControlsTest, TheSpinBoxRangesFollowTheChannelType)
{
    struct Range
    {
        UIChannelType type;
        double minimum, maximum, step;
    };
    const double kept = 0.375; // a step the page set, kept by channels outside the table
    // Each entry gives a type, its limits and its step. Type 6 allows up to 1.5 and is followed by
    // type 15 with 1, which shows that a wider limit does not stay behind. The entries with the
    // kept step have no step of their own.
    const Range scalar[] = {
        {3, 0, 1, 0.025},  {5, 0, 1, 0.025},   {6, 0, 1.5, 0.05},  {15, 0, 1, 0.05},
        {16, 0, 1, 0.05},  {17, 0, 1, 0.05},   {18, 0, 1, 0.05},   {19, 0, 1e6, kept},
        {0, 0, 1e6, kept}, {14, 0, 1e6, kept}, {20, 0, 1e6, kept},
    };
    WavelengthIndependentControl2 control;
    for (const Range& r : scalar)
    {
        SCOPED_TRACE(r.type);
        // Put back before each binding. Otherwise an entry that expects the kept step would see
        // the step of the type before it.
        control.constantSpinBox->setSingleStep(kept);
        UIWavelengthIndependentParamRef record = new UIWavelengthIndependentParam(r.type);
        control.setParam(record, "x", 1, DisplayUnit());
        EXPECT_EQ(control.constantSpinBox->minimum(), r.minimum);
        EXPECT_EQ(control.constantSpinBox->maximum(), r.maximum);
        EXPECT_EQ(control.constantSpinBox->singleStep(), r.step);
    }
    // Type 9 is the only one here that allows negative values; the others start at 0, and type 7
    // also ends at 1.
    const Range displacement[] = {
        {9, -1e6, 1e6, kept}, {7, 0, 1, kept}, {8, 0, 1e6, kept}, {20, 0, 1e6, kept}};
    DisplacementControl2 row;
    for (const Range& r : displacement)
    {
        SCOPED_TRACE(r.type);
        row.constantSpinBox->setSingleStep(kept);
        UIDisplacementParamRef record = new UIDisplacementParam(r.type);
        row.setParam(record, "x", 1, DisplayUnit());
        EXPECT_EQ(row.constantSpinBox->minimum(), r.minimum);
        EXPECT_EQ(row.constantSpinBox->maximum(), r.maximum);
        EXPECT_EQ(row.constantSpinBox->singleStep(), r.step);
    }
}

// Typed constants stay in the channel's range: the spin box refuses a key that would leave it,
// and the record holds what the box shows, in the record's unit.
TEST_F(ChannelControlsTest, TypedConstantsStayInTheRange)
{
    struct Typed
    {
        const char* row;
        QDoubleSpinBox* spin;
        const char* text;
        std::function<double()> value;
        // What one displayed unit is worth in the record: 1e-6 for thickness, which is shown in
        // micrometres, and 1 where the two units are the same.
        double scale;
    };
    w.material->blend = new UIDisplacementParam(UIChannel::Blend);
    // A control of its own outside of the fixture's window, so it has to be shown separately
    // before it can be typed into.
    DisplacementControl2 blend;
    blend.setParam(w.material->blend, "Blend:", 1, DisplayUnit());
    blend.show();
    // The first four texts lie outside of the limits: 7 and 2 where 1 is the largest, 5000000 and
    // -9000000 beyond one million in size. The last is an ordinary value, which shows that typing
    // does work, and it leaves roughness at 0.5 for the check after the loop.
    const Typed cases[] = {
        {"roughness", w.roughness->constantSpinBox, "7",
         [&] { return w.material->roughness->constant->value; }, 1},
        {"thickness", w.thickness->constantSpinBox, "5000000",
         [&] { return w.material->thickness->constant->value; }, 1e-6},
        {"displacement", w.displacement->constantSpinBox, "-9000000",
         [&] { return w.material->displacement->constant->value; }, 1},
        {"blend", blend.constantSpinBox, "2", [&] { return w.material->blend->constant->value; },
         1},
        {"roughness", w.roughness->constantSpinBox, "0.5",
         [&] { return w.material->roughness->constant->value; }, 1},
    };
    for (const Typed& t : cases)
    {
        SCOPED_TRACE(std::string(t.row) + " " + t.text);
        typeInto(t.spin, t.text);
        // The exact number left after a refused key is not fixed here; it only has to be within
        // the limits and agree with the record.
        EXPECT_GE(t.spin->value(), t.spin->minimum());
        EXPECT_LE(t.spin->value(), t.spin->maximum());
        EXPECT_DOUBLE_EQ(t.value(), t.spin->value() * t.scale);
    }
    EXPECT_EQ(w.material->roughness->constant->value, 0.5);
    // A value set from outside the keyboard is clamped too.
    w.roughness->constantSpinBox->setValue(42);
    // 42 is cut to the maximum of 1, and the record receives the cut value, not the one that was
    // asked for.
    EXPECT_EQ(w.material->roughness->constant->value, 1.0);
}

// A record may offer no constant. The row then hides the spin box without writing to it, and shows
// it again as soon as a record that offers one is bound to the same control.
TEST_F(ChannelControlsTest, AWithheldConstantLeavesTheRowUntilARecordOffersIt)
{
    UIDisplacementParamRef withheld = new UIDisplacementParam(UIChannel::Bump);
    withheld->constant_allowed = false;
    withheld->constant->value = 0.5;
    // Differs from the 0.5 in the withheld record, so the check below can tell that the binding
    // did not copy that value into the hidden box.
    w.bump->constantSpinBox->setValue(0.25);
    w.bump->setParam(withheld, "Bump:", 1, w.metres);
    EXPECT_FALSE(w.bump->constantSpinBox->isVisible());
    EXPECT_EQ(w.bump->constantSpinBox->value(), 0.25);
    EXPECT_TRUE(w.bump->constantGroup->styleSheet().isEmpty());
    // Binding does not move the record to another source, even though the one it names is not
    // offered in the row.
    EXPECT_EQ(withheld->type, UIChannelSource::Constant);
    EXPECT_NE(w.bump->textureShaderGroup->styleSheet(), QString());

    UIDisplacementParamRef offered = new UIDisplacementParam(UIChannel::Bump);
    ASSERT_TRUE(offered->constant_allowed);
    w.bump->setParam(offered, "Bump:", 1, w.metres);
    EXPECT_TRUE(w.bump->constantSpinBox->isVisible());
    EXPECT_EQ(framedGroup(w.bump->constantGroup, w.bump->textureShaderGroup), Framed::Constant);
    EXPECT_EQ(w.bump->constantSpinBox->suffix(), " m");
}

TEST_F(ChannelControlsTest, ATextureWithoutAPathShowsNothingAndTheCheckerboard)
{
    Row& row = rows.at("thickness");
    w.material->thickness->type = UIChannelSource::Texture;
    w.material->thickness->texture_shader_mode = Tex;
    // An empty path with the kind still on the texture: the record says texture, but there is no
    // file to show or to build from.
    w.material->thickness->texture->path = "";
    w.bindAll();
    EXPECT_EQ(row.selector->textureButton->text(), "");
    EXPECT_TRUE(
        guitest::expectImagesNear(iconImage(row.selector->texturePreview, 24), checkerboard(), 0));
    // The built material falls back to the constant.
    EXPECT_EQ(row.built().source, Source::Constant);
}

// The preview has to come from the shared cache. Rows are bound again and again while a scene is
// edited, and a decode on each binding would read the file every time.
TEST_F(ChannelControlsTest, TheThumbnailIsTheCachedOneAndABindDecodesNothing)
{
    Row& row = rows.at("thickness");
    w.material->thickness->type = UIChannelSource::Texture;
    w.material->thickness->texture_shader_mode = Tex;
    w.material->thickness->texture->path = png;
    w.bindAll();
    const Thumbnail* entry = w.cache->getThumbnail(png, 20);
    ASSERT_NE(entry, nullptr);
    const QImage expected =
        pixmapFromThumbnail(entry).toImage().convertToFormat(QImage::Format_ARGB32);
    // Asked for at the thumbnail's own size, so that the icon does not scale it and the pixels can
    // be compared.
    const QImage shown = row.selector->texturePreview->icon()
                             .pixmap(expected.size())
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(guitest::expectImagesNear(shown, expected, 1));
    // Taken after the first binding and after the test's own request above, so any later increase
    // can come only from the repeated bindings.
    const uint64_t decodes = w.cache->decodeCount();
    for (int i = 0; i < 5; ++i)
        w.bindAll();
    EXPECT_EQ(w.cache->decodeCount(), decodes);

    // The shader's icon in ModeShader.
    w.material->thickness->texture_shader_mode = Sh;
    // The record's kind is still Texture here: the icon follows the remembered mode, not the kind.
    w.bindAll();
    EXPECT_TRUE(
        guitest::expectImagesNear(iconImage(row.selector->texturePreview, 20),
                                  QImage(guitest::resourcesDir() + "/icons/shader_20x20.png")
                                      .convertToFormat(QImage::Format_ARGB32),
                                  0));
}

// Bad files a user may choose, or a scene may name: the path is kept and shown, the thumbnail is
// the checkerboard, and nothing is said (an unexpected dialog fails the test).
TEST_F(ChannelControlsTest, AMissingCorruptOrForeignTextureFileShowsTheCheckerboard)
{
    Row& row = rows.at("displacement");
    const std::string corrupt = w.file("corrupt.png");
    // A PNG's signature and header chunk take 33 bytes, so the first 60 keep a valid header with
    // the right size and cut the file off after it. The file looks like a picture until its pixels
    // are read.
    guitest::writeBytes(corrupt, guitest::readBytes(png).substr(0, 60));
    const std::string foreign = w.file("notes.png");
    guitest::writeBytes(foreign, "just some text\n");
    const std::string unhandled = w.file("scan.xyz");
    // Sound PNG bytes under an ending that is not a picture's. The thumbnail is the checkerboard
    // all the same.
    guitest::writeBytes(unhandled, guitest::readBytes(png));
    for (const std::string& path : {corrupt, foreign, unhandled})
    {
        SCOPED_TRACE(path);
        // Back to the constant with no path, so that each file is chosen from the same state and
        // the kind found below was set by this choice.
        w.material->displacement->texture->path = "";
        w.material->displacement->type = UIChannelSource::Constant;
        w.bindAll();
        guitest::DialogCloser closer;
        closer.answerFile(QString::fromStdString(path));
        selectorAction(row.selector, "Texture...")->trigger();
        EXPECT_EQ(w.material->displacement->texture->path, path);
        EXPECT_EQ(w.material->displacement->type, UIChannelSource::Texture);
        EXPECT_EQ(row.selector->textureButton->text(), QString::fromStdString(path));
        EXPECT_TRUE(guitest::expectImagesNear(iconImage(row.selector->texturePreview, 24),
                                              checkerboard(), 0));
        // The path reaches the built material although no thumbnail could be made from it; a
        // failed preview does not undo the choice.
        EXPECT_EQ(row.built().path, path);
        EXPECT_EQ(closer.seen().size(), 1u); // the file dialog alone
    }
    // A file the scene names that is not there.
    const std::string missing = w.file("gone.png");
    w.material->displacement->texture->path = missing;
    w.material->displacement->texture_shader_mode = Tex;
    w.bindAll();
    EXPECT_EQ(row.selector->textureButton->text(), QString::fromStdString(missing));
    EXPECT_TRUE(
        guitest::expectImagesNear(iconImage(row.selector->texturePreview, 24), checkerboard(), 0));
    // Binding a record whose file is missing must not clear the path, or the scene would lose it
    // on the next save.
    EXPECT_EQ(w.material->displacement->texture->path, missing);
}

TEST_F(ChannelControlsTest, ANonAsciiPathIsStoredAsUtf8AndShownBack)
{
    // One character of two bytes, a space and one character of three bytes. A hex escape takes in
    // every hex digit that follows it, so the letter after the first character must not be one of
    // a to f; the s here ends it properly.
    const QString dir_name = QString::fromUtf8("Fl\xc3\xbcsse \xe6\xb0\xb4");
    ASSERT_TRUE(QDir(w.dir.path()).mkpath(dir_name));
    const QString path = w.dir.path() + "/" + dir_name + QString::fromUtf8("/p\xc3\xa9tale.png");
    guitest::writeFlatPng(QtUtils::toStdString(path), 8, 8, 200, 10, 10);
    Row& row = rows.at("normal");
    guitest::DialogCloser closer;
    closer.answerFile(path);
    selectorAction(row.selector, "Texture...")->trigger();
    // The record holds UTF-8 bytes whatever the system's locale, so toUtf8() is used for the
    // expected text and not a conversion that depends on the locale.
    EXPECT_EQ(w.material->normal_map->texture->path, path.toUtf8().toStdString());
    EXPECT_EQ(row.selector->textureButton->text(), path);
    EXPECT_EQ(row.selector->textureButton->toolTip(), path);
    EXPECT_EQ(row.built().path, path.toUtf8().toStdString());
    // The thumbnail was read from the file.
    const Thumbnail* entry = w.cache->getThumbnail(w.material->normal_map->texture->path, 20);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->map.nonNull());
}

TEST_F(ChannelControlsTest, AClickOpensOneEditorWindowOfTheChannel)
{
    Row& row = rows.at("thickness");
    w.material->thickness->type = UIChannelSource::Texture;
    w.material->thickness->texture_shader_mode = Tex;
    w.material->thickness->texture->path = png;
    w.bindAll();
    // With a texture already chosen, a click opens the editor and not the file dialog, which the
    // preview opens only in ModeNone.
    row.selector->textureButton->click();
    ASSERT_EQ(w.manager->numTextureEditors(), 1);
    std::vector<TextureEditorDialog*> windows;
    // The editors are windows of their own and not children of the row, so they are searched for
    // among all the top-level widgets of the application.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<TextureEditorDialog*>(top))
            windows.push_back(d);
    ASSERT_EQ(windows.size(), 1u);
    TextureEditorDialog* editor = windows[0];
    EXPECT_EQ(editor->getChannelType(), UIChannel::Thickness);
    EXPECT_EQ(editor->getMaterialUID(), w.material_node->getUID());
    // The editor gets the row's display unit along with the texture, so that it can show the same
    // micrometres as the row.
    EXPECT_EQ(editor->getDisplayUnit().getName(), "Micrometres");
    EXPECT_EQ(editor->getDisplayUnit().getScale(), 1e-6);
    // The window is the one of the row's very texture object.
    EXPECT_EQ(w.manager->openTextureEditor(w.material->thickness->texture, 0, 0, DisplayUnit()),
              editor);
    row.selector->texturePreview->click();
    EXPECT_EQ(w.manager->numTextureEditors(), 1);
    // Opening an editor changes nothing in the record, so nothing may be announced, or the render
    // would restart for a mere look.
    EXPECT_EQ(row.changed->count(), 0);
    EXPECT_EQ(row.selector_changed->count(), 0);

    // ModeShader: the shader editor of the channel's shader.
    w.material->thickness->texture_shader_mode = Sh;
    w.bindAll();
    row.selector->textureButton->click();
    ASSERT_EQ(w.manager->numShaderEditors(), 1);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<ShaderEditorDialog*>(top))
        {
            EXPECT_EQ(d->getChannelType(), UIChannel::Thickness);
            EXPECT_EQ(d->getMaterialUID(), w.material_node->getUID());
        }
    // Two requests for the same shader have to give the same window and not a second one.
    EXPECT_EQ(w.manager->openShaderEditor(w.material->thickness->shader, 0, 0),
              w.manager->openShaderEditor(w.material->thickness->shader, 0, 0));
    EXPECT_EQ(row.changed->count(), 0);
}

TEST_F(ChannelControlsTest, TheMediumRowsOfferNoTexture)
{
    for (VolumeControl2* row : {w.medium_absorption, w.scattering})
    {
        EXPECT_EQ(visibleSelectorActions(row->textureShaderControl),
                  (QStringList{"None", "Shader"}));
        QSignalSpy changed(row, &VolumeControl2::channelChanged);
        row->textureShaderControl->textureButton->click(); // ModeNone: no dialog, nothing
        row->textureShaderControl->texturePreview->click();
        // The entry is hidden, but an action can still be triggered from code. It must then open
        // no dialog and leave the mode as it was.
        selectorAction(row->textureShaderControl, "Texture...")->trigger();
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(row->textureShaderControl->getMode(), TextureShaderControl::ModeNone);
    }
    EXPECT_EQ(visibleSelectorActions(w.thickness->textureShaderControl),
              (QStringList{"None", "Texture...", "Shader"}));
}

TEST_F(ChannelControlsTest, ARecordWithoutAlternativesShowsNoSelector)
{
    UIWavelengthDependentParamRef plain = new UIWavelengthDependentParam(UIChannel::Albedo);
    // With the flag off the selector's three widgets are hidden, and its group gets no style sheet
    // at all, not even a border in the background colour.
    plain->texture_and_shader_allowed = false;
    w.emission->setParam(plain, "Colour:", 1);
    EXPECT_FALSE(w.emission->textureShaderControl->textureButton->isVisible());
    EXPECT_FALSE(w.emission->textureShaderControl->textureEnabled->isVisible());
    EXPECT_FALSE(w.emission->textureShaderControl->texturePreview->isVisible());
    EXPECT_TRUE(w.emission->textureShaderGroup->styleSheet().isEmpty());
    // A record that offers them shows the selector again.
    w.emission->setParam(w.material->emission, "Emission:", 1);
    EXPECT_TRUE(w.emission->textureShaderControl->textureButton->isVisible());
    EXPECT_FALSE(w.emission->textureShaderGroup->styleSheet().isEmpty());
}

// ---- The swatch ----

TEST_F(ChannelControlsTest, TheSwatchShowsTheSpectrumsColour)
{
    auto blackbody = [](double kelvin, double gain)
    {
        UISpectrumRef s = new UISpectrum;
        s->type = 0;
        s->blackbody_spectrum->temperature = kelvin;
        s->blackbody_spectrum->gain = gain;
        return s;
    };
    // Works out the expected colour with the renderer's own functions, so the black body cases
    // check that the swatch uses them properly, not that they are right. The cases with fixed
    // numbers do not depend on it.
    auto chromaticity = [](const UISpectrumRef& s)
    {
        const RefPtr<::Spectrum> engine = Vestra::SceneLoader::buildSpectrum(s->getSpectrum());
        const Colour3f c = spectrumChromaticityRGB(*engine, 1024);
        // Cuts off the fraction instead of rounding, then clamps: 0.5 * 255 = 127.5 gives 127, and
        // values outside of 0 to 1 end at 0 or 255.
        auto q = [](float v) { return std::min(255, std::max(0, static_cast<int>(v * 255.0f))); };
        return QColor(q(c.r), q(c.g), q(c.b));
    };
    struct Case
    {
        const char* name;
        std::function<void(UISpectrum&)> set;
        QColor expected;
    };
    const QColor bb3000 = chromaticity(blackbody(3000, 1));
    // Uniform 0.5 gives 127 by truncation, 7 is clamped to 255 and -2 to 0. The two black body
    // cases share one expected colour although one has 40 times the gain: only the hue of the
    // light is shown, not its strength.
    const Case cases[] = {
        {"uniform 0.5",
         [](UISpectrum& s)
         {
             s.type = 4;
             s.uniform_spectrum->value = 0.5;
         },
         QColor(127, 127, 127)},
        {"default RGB", [](UISpectrum&) {}, QColor(204, 204, 204)},
        {"uniform 7",
         [](UISpectrum& s)
         {
             s.type = 4;
             s.uniform_spectrum->value = 7;
         },
         QColor(255, 255, 255)},
        {"uniform -2",
         [](UISpectrum& s)
         {
             s.type = 4;
             s.uniform_spectrum->value = -2;
         },
         QColor(0, 0, 0)},
        {"black body 3000 K",
         [](UISpectrum& s)
         {
             s.type = 0;
             s.blackbody_spectrum->temperature = 3000;
         },
         bb3000},
        {"black body 3000 K, gain 40",
         [](UISpectrum& s)
         {
             s.type = 0;
             s.blackbody_spectrum->temperature = 3000;
             s.blackbody_spectrum->gain = 40;
         },
         bb3000},
        // No luminance: no colour, and no not-a-number turned into an integer.
        {"zero peak",
         [](UISpectrum& s)
         {
             s.type = 1;
             s.peak_spectrum->peak_value = 0;
             s.peak_spectrum->base_value = 0;
         },
         QColor(0, 0, 0)},
    };
    ASSERT_GT(bb3000.red(), bb3000.blue()); // a warm colour, not a grey
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new spectrum for each case, so that no kind or value set by the case before carries
        // over. The row has to be bound again afterwards, as the record now holds another object.
        w.material->absorption->constant = new UISpectrum;
        c.set(*w.material->absorption->constant);
        w.bindAll();
        EXPECT_EQ(swatchColour(w.absorption->colourPreviewButton), c.expected);
    }
    // The swatch of a control that was never bound is white.
    WavelengthDependentControl2 unbound;
    unbound.updateColourPreview();
    EXPECT_EQ(swatchColour(unbound.colourPreviewButton), QColor(255, 255, 255));
}

// ---- The spectrum dialog from a row ----

TEST_F(ChannelControlsTest, EachDialogEditIsAnnouncedAndOkKeepsIt)
{
    // The row starts on its texture. The first edit in the dialog must move it to the constant
    // while the dialog is still open, so that the effect can be seen at once.
    Row& row = rows.at("absorption");
    w.material->absorption->type = UIChannelSource::Texture;
    w.material->absorption->texture_shader_mode = Tex;
    w.material->absorption->texture->path = png;
    w.material->absorption->constant->type = 2;
    w.bindAll();
    guitest::DialogCloser closer;
    std::vector<QColor> swatches;
    closer.answerWith(
        [&](QWidget* d)
        {
            auto* dialog = qobject_cast<SpectrumDialog*>(d);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "Spectrum Editor");
            EXPECT_EQ(dialog->parentWidget(), w.absorption);
            // Changing the tab already changes the spectrum's kind and counts as one edit; the
            // value set after it is the second.
            dialog->spectrumTabWidget->setCurrentWidget(dialog->uniformTab);
            EXPECT_EQ(row.changed->count(), 1);
            dialog->spinUniformValue->setValue(0.25);
            EXPECT_EQ(row.changed->count(), 2);
            // The swatch follows while the dialog is open: 0.25 * 255 = 63.75, cut to 63.
            swatches.push_back(swatchColour(row.swatch));
            EXPECT_EQ(w.material->absorption->type, UIChannelSource::Constant);
            EXPECT_FALSE(row.selector->isTextureEnabled());
            dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
        });
    w.absorption->colourPreviewButton->click();
    // Still 2 after Ok: the edits were announced as they were made, and accepting them adds
    // nothing.
    EXPECT_EQ(row.changed->count(), 2);
    EXPECT_EQ(swatches, std::vector<QColor>{QColor(63, 63, 63)});
    EXPECT_EQ(w.material->absorption->constant->type, 4);
    EXPECT_EQ(w.material->absorption->constant->uniform_spectrum->value, 0.25);
    EXPECT_EQ(row.built().source, Source::Constant);
    EXPECT_EQ(framedGroup(row.constant_group, row.selector_group), Framed::Constant);
}

// Runs the same steps on a spectral and on a volume row. Cancel has to undo more than the
// spectrum: editing it may have moved the row off its shader, and that has to come back as well.
TEST_F(ChannelControlsTest, CancelRestoresTheSpectrumAndTheRowAndAnnouncesItOnce)
{
    for (const char* name : {"absorption", "medium absorption"})
    {
        SCOPED_TRACE(name);
        Row& row = rows.at(name);
        const bool volume = std::string(name) == "medium absorption";
        // The checks after Cancel read through this reference, so the old values must be written
        // back into this same object; a replacement put into the record would leave the edits
        // visible here.
        const UISpectrumRef spectrum =
            volume ? w.medium->absorption->constant : w.material->absorption->constant;
        spectrum->type = 2;
        // 1 is the shader in both the spectral and the volume family, so one number serves both
        // rows.
        row.kind() = 1; // on the shader
        row.mode() = Sh;
        w.bindAll();
        row.clearSpies();
        const QColor before = swatchColour(row.swatch);
        guitest::DialogCloser closer;
        closer.answerWith(
            [&](QWidget* d)
            {
                auto* dialog = qobject_cast<SpectrumDialog*>(d);
                ASSERT_NE(dialog, nullptr);
                dialog->spectrumTabWidget->setCurrentWidget(dialog->peakTab);
                dialog->spinPeakValue->setValue(3);
                EXPECT_EQ(spectrum->type, 1);
                // One for the change of tab and one for the value, as with the edits that are
                // kept.
                EXPECT_EQ(row.changed->count(), 2);
                dialog->buttonBox->button(QDialogButtonBox::Cancel)->click();
            });
        (volume ? static_cast<QWidget*>(w.medium_absorption->spectrumSelectorButton)
                : static_cast<QWidget*>(w.absorption->spectrumSelectorButton))
            ->setFocus();
        if (volume)
            w.medium_absorption->spectrumSelectorButton->click();
        else
            w.absorption->spectrumSelectorButton->click();
        // The two edits and one more for the restored state, so that a listener who followed the
        // edits also learns that they were taken back.
        EXPECT_EQ(row.changed->count(), 3);
        EXPECT_EQ(spectrum->type, 2);
        // The edit had put 3 here. The kind is RGB again and does not use the peak value, but the
        // values of the kinds not in use are restored too.
        EXPECT_EQ(spectrum->peak_spectrum->peak_value, 50.0);
        EXPECT_EQ(swatchColour(row.swatch), before);
        EXPECT_TRUE(kindAction(row.kinds, "RGB")->isChecked());
        // The row is back on its shader, as before the dialog.
        EXPECT_EQ(row.kind(), 1);
        EXPECT_TRUE(row.selector->isTextureEnabled());
        EXPECT_EQ(framedGroup(row.constant_group, row.selector_group), Framed::Selector);
        EXPECT_EQ(row.built().source, Source::Shader);

        // Cancel without an edit announces nothing.
        row.clearSpies();
        // No edit is made this time, so there is nothing to take back and the count must stay at
        // 0.
        closer.answer(QMessageBox::RejectRole);
        if (volume)
            w.medium_absorption->colourPreviewButton->click();
        else
            w.absorption->colourPreviewButton->click();
        EXPECT_EQ(row.changed->count(), 0);
    }
}

// Each kind keeps its own values inside the spectrum, so going to another kind and back must not
// reset them.
TEST_F(ChannelControlsTest, TheKindMenuKeepsEveryKindsValues)
{
    Row& row = rows.at("absorption");
    // Set while the spectrum is still on its default kind, so the first swatch check shows that
    // choosing Uniform takes up the stored value and does not start from a default.
    w.material->absorption->constant->uniform_spectrum->value = 0.5;
    kindAction(row.kinds, "Uniform")->trigger();
    EXPECT_EQ(swatchColour(row.swatch), QColor(127, 127, 127));
    kindAction(row.kinds, "RGB")->trigger();
    EXPECT_EQ(swatchColour(row.swatch), QColor(204, 204, 204));
    kindAction(row.kinds, "Uniform")->trigger();
    EXPECT_EQ(w.material->absorption->constant->type, 4);
    EXPECT_EQ(swatchColour(row.swatch), QColor(127, 127, 127));
    // One announcement for each of the three choices, the return to a kind used before included.
    EXPECT_EQ(row.changed->count(), 3);
}
