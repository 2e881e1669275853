#include "qt/material_editor/ShaderEditorDialog.h"

ShaderEditorDialog::ShaderEditorDialog(QWidget* parent, UIChannelType channel_type_,
                                       Vestra::SceneNodeUID mat_uid_)
    : QMainWindow(parent), channel_type(channel_type_), mat_uid(mat_uid_)
{
}

ShaderEditorDialog::~ShaderEditorDialog() = default;

void ShaderEditorDialog::setShader(const UIShaderRef& new_shader)
{
    shader = new_shader;
}

void ShaderEditorDialog::rebuildParameterControls() {}
