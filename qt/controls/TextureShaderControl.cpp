/*
 * Keeps a channel's choice between nothing, a texture and a shader, and shows it as a button text,
 * a check box and an icon. setParam binds the texture, the shader and the remembered mode without
 * emitting. After that each menu choice or loaded file sets the mode, redraws through
 * updateDisplay, sets the check box silently and only then emits textureShaderChanged, so a
 * listener reads finished state. A chosen file is written into the bound texture object itself,
 * and textureChanged then carries that object to the material window manager.
 */
#include "qt/controls/TextureShaderControl.h"

#include "foundation/FileUtils.h"
#include "qt/controls/ChannelRow.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/controls/ThumbnailCache.h"
#include "qt/controls/ThumbnailImage.h"
#include "qt/material_editor/UIMaterialWindowManager.h"
#include "qt/shell/QtUtils.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSettings>

namespace
{

const char* const kLastDirKey = "mainwindow/lastFileSelectDir";

QPixmap checkerboardIcon()
{
    // A null board is returned as it is, since Qt prints a warning when asked to scale a null
    // pixmap.
    const QPixmap board = ChannelRow::installedPixmap("icons/checkerboard.png");
    return board.isNull() ? board : board.scaledToWidth(24, Qt::FastTransformation);
}

} // namespace

TextureShaderControl::TextureShaderControl(QWidget* parent)
    : QWidget(parent), mode(ModeNone), channel_type(0), mat_uid(Vestra::NO_UID),
      textureAction(nullptr), shaderAction(nullptr), clearAction(nullptr), menu(nullptr)
{
    // The local static runs the registration once, however many selectors are built. Without it a
    // queued connection could not copy the argument of textureChanged.
    static const int registered = qRegisterMetaType<UITextureRef>("UITextureRef");
    (void)registered;

    // setupUi also connects the on_<widget>_<signal> slots by name, so renaming a widget in the
    // form or one of those slots breaks the connection without a compile error.
    setupUi(this);
    textureEnabled->setMinimumSize(25, 0);

    // The actions and the menu are children of the selector and are deleted with it; neither
    // addAction nor setMenu takes ownership.
    textureAction = new QAction(QStringLiteral("Texture..."), this);
    shaderAction = new QAction(QStringLiteral("Shader"), this);
    clearAction = new QAction(QStringLiteral("None"), this);
    menu = new QMenu(this);
    menu->addAction(clearAction);
    menu->addAction(textureAction);
    menu->addAction(shaderAction);
    textureButton->setMenu(menu);
    connect(textureAction, &QAction::triggered, this,
            &TextureShaderControl::textureActionTriggered);
    connect(shaderAction, &QAction::triggered, this, &TextureShaderControl::shaderActionTriggered);
    connect(clearAction, &QAction::triggered, this, &TextureShaderControl::clearActionTriggered);

    // Draws the checkerboard of ModeNone, so that the selector has an icon before its first
    // setParam.
    updatePreviewIcon();

    if (UIMaterialWindowManager* manager = UIMaterialWindowManager::getInstance())
        connect(this, &TextureShaderControl::textureChanged, manager,
                &UIMaterialWindowManager::updateEditorWindows);
}

TextureShaderControl::~TextureShaderControl() = default;

void TextureShaderControl::setParam(const UITextureRef& new_texture, const UIShaderRef& new_shader,
                                    int32_t new_mode, UIChannelType new_channel_type,
                                    Vestra::SceneNodeUID new_mat_uid, const DisplayUnit& new_unit)
{
    texture = new_texture;
    shader = new_shader;
    // The fixed underlying type lets the enum hold any int32_t. An unknown mode such as 5 survives
    // the cast and ends in the default branches of the switches.
    mode = static_cast<Mode>(new_mode);
    channel_type = new_channel_type;
    mat_uid = new_mat_uid;
    unit = new_unit;
    // A row that hid the widgets for a channel without alternatives may be bound to one with
    // them next.
    textureEnabled->show();
    textureButton->show();
    texturePreview->show();
    // Has to follow the assignments, because the text, the menu and the icon are derived from
    // them. The check box is not touched here; the caller sets it with setTextureEnabled.
    updateDisplay();
}

void TextureShaderControl::setTextureEnabled(bool enabled)
{
    // An ordinary setChecked would reach on_textureEnabled_stateChanged and be announced as if the
    // user had clicked the box.
    setCheckedBlockingSignals(textureEnabled, enabled);
}

bool TextureShaderControl::isTextureEnabled() const
{
    return textureEnabled->isChecked();
}

bool TextureShaderControl::hasTextureOrShader() const
{
    // Looks at the mode alone: in ModeTexture the answer is true even when the texture is null or
    // its path is empty.
    return mode == ModeTexture || mode == ModeShader;
}

void TextureShaderControl::hideControls()
{
    textureButton->hide();
    textureEnabled->hide();
    texturePreview->hide();
}

void TextureShaderControl::updateDisplay()
{
    // Follows the texture object and not the mode: loading writes into an existing texture, so
    // without one the action has nothing to act on.
    textureAction->setVisible(texture.nonNull());
    switch (mode)
    {
    case ModeShader:
        textureButton->setText(QStringLiteral("Shader"));
        textureButton->setToolTip(QStringLiteral("Shader"));
        break;
    case ModeTexture:
    {
        const QString path = texture.nonNull() ? QtUtils::toQString(texture->path) : QString();
        textureButton->setText(path);
        textureButton->setToolTip(path);
        break;
    }
    case ModeNone:
        textureButton->setText(QStringLiteral("None"));
        textureButton->setToolTip(QStringLiteral("Click here to load a texture"));
        break;
    default:
        break;
    }
    updatePreviewIcon();
}

void TextureShaderControl::updatePreviewIcon()
{
    if (mode == ModeShader)
    {
        texturePreview->setIcon(QIcon(ChannelRow::installedPixmap("icons/shader_20x20.png")));
        return;
    }
    // An unknown mode keeps the icon that was shown before.
    if (mode != ModeTexture && mode != ModeNone)
        return;
    // With an empty path, no cache or no usable entry, control falls through to the checkerboard.
    // A texture that cannot be decoded thus gets the same icon as ModeNone, and only the button
    // text tells them apart.
    if (mode == ModeTexture && texture.nonNull() && !texture->path.empty())
        if (ThumbnailCache* cache = ThumbnailCache::getInstance())
        {
            const Thumbnail* entry = cache->getThumbnail(texture->path, 20);
            if (entry && entry->map.nonNull())
            {
                // No texture is passed, so the icon uses the default curve and does not reflect
                // the texture's own exponent or coefficients. The pixmap is made at once because
                // the entry may go with the next cache lookup.
                texturePreview->setIcon(QIcon(pixmapFromThumbnail(entry)));
                return;
            }
        }
    texturePreview->setIcon(QIcon(checkerboardIcon()));
}

void TextureShaderControl::loadTexture()
{
    if (texture.isNull())
        return;
    QSettings settings(QStringLiteral("Brume Technologies"), QStringLiteral("Vestra Renderer"));
    const QString start = !texture->path.empty()
                              ? QtUtils::toQString(texture->path)
                              : settings.value(kLastDirKey, QDir::homePath()).toString();
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Select a texture."),
                                                        start, QtUtils::imageFileFilter());
    // A cancelled dialog returns a null string; leaving here keeps the mode, the path and the
    // settings as they were.
    if (chosen.isNull())
        return;

    const std::string path = QtUtils::toStdString(chosen);
    settings.setValue(kLastDirKey, QtUtils::toQString(FileUtils::getDirectory(path)));
    settings.sync();
    // Changes the bound object in place, so whoever else holds it sees the new path too. It must
    // come before updateDisplay, which reads the path for the text and the icon.
    texture->path = path;
    mode = ModeTexture;
    updateDisplay();
    setTextureEnabled(true);
    // Held for the emissions: a receiver may rebind the selector.
    const UITextureRef chosen_texture = texture;
    emit textureShaderChanged();
    emit textureChanged(chosen_texture);
}

void TextureShaderControl::on_textureEnabled_stateChanged(int)
{
    emit textureShaderChanged();
}

void TextureShaderControl::on_textureButton_clicked()
{
    openEditorOrLoad();
}

void TextureShaderControl::on_texturePreview_clicked()
{
    openEditorOrLoad();
}

void TextureShaderControl::openEditorOrLoad()
{
    // May be null. Only the two editor cases need the manager; loading a file works without it.
    UIMaterialWindowManager* manager = UIMaterialWindowManager::getInstance();
    switch (mode)
    {
    case ModeNone:
        loadTexture();
        break;
    case ModeTexture:
        if (manager && texture.nonNull())
            manager->openTextureEditor(texture, channel_type, mat_uid, unit);
        break;
    case ModeShader:
        if (manager && shader.nonNull())
            manager->openShaderEditor(shader, channel_type, mat_uid);
        break;
    default:
        break;
    }
}

void TextureShaderControl::textureActionTriggered(bool)
{
    // Unlike a click on the button, the menu entry asks for a file in any mode, so it is the way
    // to replace a texture already chosen.
    if (texture.nonNull())
        loadTexture();
}

void TextureShaderControl::shaderActionTriggered(bool)
{
    if (shader.isNull())
        return;
    // The texture keeps its path while the shader is on, so a later "Texture..." opens the dialog
    // at the old file.
    mode = ModeShader;
    updateDisplay();
    setTextureEnabled(true);
    emit textureShaderChanged();
}

void TextureShaderControl::clearActionTriggered(bool)
{
    mode = ModeNone;
    updateDisplay();
    // Announced whether or not the box was checked: the owner remembers the mode, and "None"
    // chosen with the box unchecked must outlive the next binding too.
    setTextureEnabled(false);
    emit textureShaderChanged();
}
