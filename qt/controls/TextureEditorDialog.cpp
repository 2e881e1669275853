/*
 * Wraps a texture control in a window and translates between it and the window's owner. Calls go
 * straight down to the control; its signals come back up with the channel type and material UID
 * added. Both are fixed at construction, so one window serves one channel of one material.
 */
#include "qt/controls/TextureEditorDialog.h"

#include "qt/shell/QtUtils.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QSettings>
#include <QVariant>

namespace
{

// QSettings can be neither copied nor moved; returning the temporary directly builds it in the
// caller's place, as C++17 guarantees.
QSettings guiSettings()
{
    return QSettings(QStringLiteral("Brume Technologies"), QStringLiteral("Vestra Renderer"));
}

} // namespace

TextureEditorDialog::TextureEditorDialog(QWidget* parent, UIChannelType channel_type_,
                                         Vestra::SceneNodeUID mat_uid_, const DisplayUnit& unit_)
    : QMainWindow(parent), channel_type(channel_type_), mat_uid(mat_uid_), unit(unit_)
{
    setupUi(this);
    {
        const QVariant saved = guiSettings().value(geometryKey());
        // Before any window has saved its geometry the value is invalid, and the form's own size
        // stands.
        if (saved.isValid())
            QtUtils::restoreSavedGeometry(this, saved.toByteArray());
    }
    connect(textureControl, &TextureControl2::textureChanged, this,
            &TextureEditorDialog::textureControlChanged);
    connect(textureControl, &TextureControl2::reloadTexture, this,
            &TextureEditorDialog::textureControlReloadTexture);
}

TextureEditorDialog::~TextureEditorDialog() = default;

void TextureEditorDialog::setTexture(const UITextureRef& texture)
{
    textureControl->setTexture(texture, channel_type, unit);
}

void TextureEditorDialog::refresh()
{
    textureControl->refresh();
}

void TextureEditorDialog::updatePreview(bool preview_only)
{
    textureControl->updatePreview(preview_only);
}

void TextureEditorDialog::keyPressEvent(QKeyEvent* event)
{
    // close() goes through closeEvent, so leaving by Escape saves the geometry too.
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QMainWindow::keyPressEvent(event);
}

void TextureEditorDialog::closeEvent(QCloseEvent* event)
{
    QSettings settings = guiSettings();
    // With several windows open, the one closed last decides the stored geometry.
    settings.setValue(geometryKey(), saveGeometry());
    event->accept();
}

void TextureEditorDialog::textureControlChanged()
{
    emit textureChanged(channel_type, mat_uid);
}

void TextureEditorDialog::textureControlReloadTexture(const std::string& tex_path)
{
    emit reloadTexture(channel_type, mat_uid, tex_path);
}
