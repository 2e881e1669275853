#pragma once

#include "api/scene/SceneNode.h"
#include "qt/controls/DisplayUnit.h"
#include "qt/material_editor/UIChannelRecords.h"
#include "qt/material_editor/UIValueRecords.h"

#include <QMainWindow>

#include <string>

// The top-level window editing one texture of one channel of a material: it tags the texture's
// edits with its channel and the material node's UID, so that the material window manager can
// apply them to the right material. The window manager opens, tracks and closes these windows.
class TextureEditorDialog : public QMainWindow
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
    // Reads the texture's picture again (preview_only false: also its thumbnails).
    void updatePreview(bool preview_only);

    UIChannelType getChannelType() const { return channel_type; }
    Vestra::SceneNodeUID getMaterialUID() const { return mat_uid; }

signals:
    void textureChanged(UIChannelType channel_type, Vestra::SceneNodeUID mat_uid);
    void reloadTexture(UIChannelType channel_type, Vestra::SceneNodeUID mat_uid,
                       const std::string& tex_path);

private:
    UIChannelType channel_type;
    Vestra::SceneNodeUID mat_uid;
    DisplayUnit unit;
};
