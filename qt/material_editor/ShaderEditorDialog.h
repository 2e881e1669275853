#pragma once

#include "api/materials/ShaderParam.h"
#include "api/materials/Texture.h"
#include "api/scene/SceneNode.h"
#include "qt/material_editor/UIChannelRecords.h"
#include "qt/material_editor/UIMaterial.h"
#include "qt/material_editor/UIValueRecords.h"
#include "ui_ShaderEditorDialog.h"

#include <QColor>
#include <QMainWindow>
#include <QMetaType>

#include <vector>

class QCloseEvent;
class QGridLayout;
class QKeyEvent;
class QTimer;
class VSLSyntaxHighlighter;

// What ties a widget of a parameter row to its parameter: the position in its list, whether the
// list is the material's shared one, and for a colour button the colour it shows (invalid on
// the other widgets). Kept on the row's delete button and value widget as the dynamic property
// named kShaderParameterControlUserData.
struct ShaderParameterControlUserData
{
    int param_index = -1;
    bool is_shared = false;
    QColor colour;
};
Q_DECLARE_METATYPE(ShaderParameterControlUserData)

extern const char* const kShaderParameterControlUserData;

// The top-level window editing one shader of a channel of a material or medium node: the
// program text with syntax colouring, committed one second after the last change, the
// wavelength-dependent flag, the shader's own parameters and textures and the material's
// shared parameters. Every edit is written into the records at once and announced by
// shaderChanged, tagged with the window's channel and node UID. The window neither compiles nor
// checks the program; the renderer judges it when the material is built.
//
// Text still waiting for its commit when the window closes is committed then: announced when
// the user closes the window, written silently when the window manager closes every editor
// because the scene goes away.
class ShaderEditorDialog : public QMainWindow, public Ui_ShaderEditorDialog
{
    Q_OBJECT

public:
    ShaderEditorDialog(QWidget* parent, UIChannelType channel_type, Vestra::SceneNodeUID mat_uid);
    ~ShaderEditorDialog() override;

    // Binds the window to the shader and fills it, announcing nothing; null only releases the
    // previous one.
    void setShader(const UIShaderRef& shader);
    // Shows the parameters and textures again without announcing anything (another editor of
    // the same material changed its shared parameters).
    void rebuildParameterControls();

    UIChannelType getChannelType() const { return channel_type; }
    Vestra::SceneNodeUID getMaterialUID() const { return mat_uid; }

    // Commits text typed less than a second ago now, with its shaderChanged; nothing when no
    // commit is waiting.
    void commitPendingText();
    // Closes the window for a scene that is going away: waiting text goes into the shader
    // without an announcement.
    void closeWithoutAnnouncing();

signals:
    // shared_shader_change: the material's shared parameters changed.
    void shaderChanged(UIChannelType channel_type, Vestra::SceneNodeUID mat_uid,
                       bool shared_shader_change);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_wavelengthDependentCheckBox_toggled(bool v);
    void on_shaderEdit_textChanged();
    void on_addParamButton_clicked();
    void on_addSharedParamButton_clicked();
    void on_addTextureButton_clicked();

    void timerFired();
    void onTextureChanged(const Vestra::Texture& tex);
    void onTextureDeleted();
    void deleteParamButtonClicked();
    void colour3ButtonClicked();
    void realShaderParameterChanged(double v);
    void intShaderParameterChanged(int v);

private:
    typedef std::vector<Vestra::Reference<Vestra::ShaderParam>> ParamList;

    // Empties the three sections and builds them again from the records.
    void updateControls();
    // Appends one row per parameter of the list to the (cleared) grid.
    void addParameterRows(QGridLayout* layout, const ParamList& params, bool is_shared);
    // The list a row belongs to; null when it has none (no shader, no material for a shared
    // row).
    ParamList* listOf(bool is_shared);
    // The parameter of the sending row widget, or null when the sender is not a live row widget
    // (of a push button when button_only) of a bound list, its index is out of the list or its
    // parameter is not of the type (-1: any).
    Vestra::ShaderParam* senderParam(bool button_only, int type,
                                     ShaderParameterControlUserData& data);
    // Adds a parameter made with the add-parameter dialog to the own or the shared list.
    void addParameter(bool is_shared);
    // Writes the editor's text into the shader; announces it when asked.
    void commitText(bool announce);

    UIChannelType channel_type;
    Vestra::SceneNodeUID mat_uid;
    UIShaderRef shader;
    UIMaterialRef material;
    QTimer* timer;
    VSLSyntaxHighlighter* highlighter;
    bool announce_on_close = true;
};

// The 8-bit value a colour parameter's linear component shows as: c^(1/2.2) x 255 truncated
// toward zero and clamped to 0..255; not a number gives 0.
int shaderColourDisplayValue(double c);
// The colour button's style sheet for the 8-bit colour.
QString shaderColourButtonStyle(int red, int green, int blue);
