#include "qt/controls/TextureEditorDialog.h"

TextureEditorDialog::TextureEditorDialog(QWidget* parent, UIChannelType channel_type_,
                                         Vestra::SceneNodeUID mat_uid_, const DisplayUnit& unit_)
    : QMainWindow(parent), channel_type(channel_type_), mat_uid(mat_uid_), unit(unit_)
{
}

TextureEditorDialog::~TextureEditorDialog() = default;

void TextureEditorDialog::setTexture(const UITextureRef&) {}

void TextureEditorDialog::refresh() {}

void TextureEditorDialog::updatePreview(bool) {}
