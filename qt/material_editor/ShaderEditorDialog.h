#pragma once

#include "api/scene/SceneNode.h"
#include "qt/material_editor/UIChannelRecords.h"
#include "qt/material_editor/UIValueRecords.h"

#include <QMainWindow>

// The top-level window editing one shader of a channel of a material or medium node, edited in
// place and announced by shaderChanged, tagged with the window's channel and node UID. The
// material window manager opens, tracks and closes these windows.
class ShaderEditorDialog : public QMainWindow
{
    Q_OBJECT

public:
    ShaderEditorDialog(QWidget* parent, UIChannelType channel_type, Vestra::SceneNodeUID mat_uid);
    ~ShaderEditorDialog() override;

    // Binds the window to the shader and fills it; null only releases the previous one.
    void setShader(const UIShaderRef& shader);
    // Shows the parameters and textures again without announcing anything (another editor of
    // the same material changed its shared parameters).
    void rebuildParameterControls();

    UIChannelType getChannelType() const { return channel_type; }
    Vestra::SceneNodeUID getMaterialUID() const { return mat_uid; }

signals:
    // shared_shader_change: the material's shared parameters changed too.
    void shaderChanged(UIChannelType channel_type, Vestra::SceneNodeUID mat_uid,
                       bool shared_shader_change);

private:
    UIChannelType channel_type;
    Vestra::SceneNodeUID mat_uid;
    UIShaderRef shader;
};
