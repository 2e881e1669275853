#pragma once

#include "api/scene/SceneNode.h"
#include "qt/controls/DisplayUnit.h"
#include "qt/material_editor/UIChannelRecords.h"
#include "qt/material_editor/UIValueRecords.h"
#include "ui_TextureShaderControl.h"

#include <QMetaType>
#include <QWidget>

#include <cstdint>

class QAction;
class QMenu;

// The right-hand end of every channel row: a check box that puts the channel on its texture or
// shader instead of its constant, a tool button naming what is chosen ("None", the texture's
// path or "Shader") with a menu that offers the choice, and a 20-pixel thumbnail. Clicking the
// button or the thumbnail opens the texture or shader editor window of the channel through the
// material window manager, or asks for a texture file while nothing is chosen.
//
// The selector changes only its own mode, its check box and, when a file is chosen, the path of
// the shared texture object; it never makes, replaces or clears a texture or shader. The row
// that owns it decides the channel's source from the mode and the box when it hears
// textureShaderChanged(). GUI thread only.
class TextureShaderControl : public QWidget, public Ui_TextureShaderControl
{
    Q_OBJECT

public:
    // Fixed underlying type: a row may pass on any mode its record remembers.
    enum Mode : int32_t
    {
        ModeNone = 0,
        ModeTexture = 1,
        ModeShader = 2
    };

    // Needs the material window manager published first: its texture editor windows hear of
    // files chosen here through textureChanged.
    explicit TextureShaderControl(QWidget* parent = nullptr);
    ~TextureShaderControl() override;

    // Binds the selector (a null texture: the channel offers none, and "Texture..." is hidden;
    // a null shader: "Shader" does nothing) and shows it, also the widgets hideControls hid.
    // Emits nothing.
    void setParam(const UITextureRef& texture, const UIShaderRef& shader, int32_t mode,
                  UIChannelType channel_type, Vestra::SceneNodeUID mat_uid,
                  const DisplayUnit& unit);
    // Checks or unchecks the box without a signal.
    void setTextureEnabled(bool enabled);
    bool isTextureEnabled() const;
    bool hasTextureOrShader() const;
    Mode getMode() const { return mode; }
    // Leaves the selector in place but empty.
    void hideControls();

    // The button's text and tool tip, the "Texture..." action's visibility and the icon, by
    // mode; a mode outside the three leaves text and icon as they were.
    void updateDisplay();
    void updatePreviewIcon();
    // Asks for a texture file and, when one is chosen, puts the selector on it, checks the box
    // without a signal and emits textureShaderChanged() then textureChanged(tex). The dialog
    // starts at the texture's path, or at the directory of the last texture chosen.
    void loadTexture();

signals:
    // The user changed the mode or the box; the owner reads both again.
    void textureShaderChanged();
    // A new file was chosen for the texture.
    void textureChanged(UITextureRef tex);

private slots:
    void on_textureEnabled_stateChanged(int state);
    void on_textureButton_clicked();
    void on_texturePreview_clicked();
    void textureActionTriggered(bool checked);
    void shaderActionTriggered(bool checked);
    void clearActionTriggered(bool checked);

private:
    // A click on the button or the thumbnail.
    void openEditorOrLoad();

    Mode mode;
    UITextureRef texture;
    UIShaderRef shader;
    UIChannelType channel_type;
    Vestra::SceneNodeUID mat_uid;
    DisplayUnit unit;
    QAction* textureAction;
    QAction* shaderAction;
    QAction* clearAction;
    QMenu* menu;
};

// The texture a textureChanged carries, for queued connections and signal spies (registered by
// the selector's constructor).
Q_DECLARE_METATYPE(UITextureRef)
