#pragma once

#include "api/scene/SceneNode.h"
#include "qt/controls/DisplayUnit.h"
#include "qt/material_editor/UIChannelRecords.h"
#include "qt/material_editor/UIValueRecords.h"
#include "ui_TextureEditorDialog.h"

#include <QMainWindow>

#include <string>

class QCloseEvent;
class QKeyEvent;

// The top-level window editing one texture of one channel of a material: it hosts a
// TextureControl2 and tags the texture's edits with its channel and the material node's UID, so
// that the material window manager can apply them to the right material. The window manager
// opens, tracks and closes these windows. Escape closes the window; closing saves its geometry
// under geometryKey(), which every texture editor window shares, and the next window comes up
// with it.
class TextureEditorDialog : public QMainWindow, public Ui_TextureEditorDialog
{
    Q_OBJECT

public:
    TextureEditorDialog(QWidget* parent, UIChannelType channel_type, Vestra::SceneNodeUID mat_uid,
                        const DisplayUnit& unit);
    ~TextureEditorDialog() override;

    // Binds the window to the texture, edited in place.
    void setTexture(const UITextureRef& texture);
    // Shows the bound texture again, after it was changed elsewhere.
    void refresh();
    // Reads the texture's picture again (preview_only false: also "Original"); the window
    // manager calls it after it dropped the file's thumbnails.
    void updatePreview(bool preview_only);

    UIChannelType getChannelType() const { return channel_type; }
    Vestra::SceneNodeUID getMaterialUID() const { return mat_uid; }
    const DisplayUnit& getDisplayUnit() const { return unit; }

    // The settings key of the windows' saved geometry.
    static const char* geometryKey() { return "textureeditor/geometry"; }

signals:
    void textureChanged(UIChannelType channel_type, Vestra::SceneNodeUID mat_uid);
    void reloadTexture(UIChannelType channel_type, Vestra::SceneNodeUID mat_uid,
                       const std::string& tex_path);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void textureControlChanged();
    void textureControlReloadTexture(const std::string& tex_path);

private:
    UIChannelType channel_type;
    Vestra::SceneNodeUID mat_uid;
    DisplayUnit unit;
};
