/*
 * Lets the user pick the image file of one shader texture and shows a small preview of it. A new
 * file name refreshes the preview, goes into the control's own copy of the texture, and that whole
 * copy is sent out with textureChanged. The shader's record is never touched from here.
 */
#include "qt/material_editor/ShaderTextureControl.h"

#include "qt/controls/ChannelRow.h"
#include "qt/controls/ThumbnailCache.h"
#include "qt/controls/ThumbnailImage.h"
#include "qt/shell/QtUtils.h"

#include <QIcon>
#include <QPixmap>

ShaderTextureControl::ShaderTextureControl(QWidget* parent, int index_,
                                           const Vestra::Texture& texture_)
    : QWidget(parent), index(index_), texture(texture_)
{
    // The copy constructor gives the copy its own generator; the editor's record keeps its own.
    texture.tex_coord_generation = texture_.tex_coord_generation;
    setupUi(this);
    // Found in the installation whatever the working folder.
    deleteButton->setIcon(
        QIcon(ChannelRow::installedPixmap(QStringLiteral("icons/close_x_icon.png"))));
    label->setText(QStringLiteral("Tex ") + QString::number(index));
    texFileSelector->setFilter(QtUtils::imageFileFilter());
    texFileSelector->setFilename(QtUtils::apiStringToQString(texture.path));
    updatePreview();
    // Connected after the initial file name is set, so that building the control does not report a
    // change.
    connect(texFileSelector, &FileSelectWidget::filenameChanged, this,
            &ShaderTextureControl::onFilenameChanged);
    // The signal is passed on without an index; the receiver asks the sending control for
    // getIndex().
    connect(deleteButton, &QPushButton::clicked, this, &ShaderTextureControl::textureDeleted);
}

ShaderTextureControl::~ShaderTextureControl() = default;

void ShaderTextureControl::updatePreview()
{
    const QString path = texFileSelector->getFilename();
    if (!path.isEmpty())
        if (ThumbnailCache* cache = ThumbnailCache::getInstance())
        {
            // An absent cache, a missing entry, an empty map and a null pixmap all fall through to
            // the checkerboard below.
            const Thumbnail* entry = cache->getThumbnail(QtUtils::toStdString(path), 20);
            if (entry && entry->map.nonNull())
            {
                const QPixmap pixmap = pixmapFromThumbnail(entry);
                if (!pixmap.isNull())
                {
                    texturePreview->setIcon(QIcon(pixmap));
                    return;
                }
            }
        }
    const QPixmap board = ChannelRow::installedPixmap(QStringLiteral("icons/checkerboard.png"));
    // A null pixmap is passed on unscaled, which gives an empty icon. Fast transformation does not
    // smooth, so the squares keep hard edges.
    texturePreview->setIcon(
        QIcon(board.isNull() ? board : board.scaledToWidth(20, Qt::FastTransformation)));
}

void ShaderTextureControl::onFilenameChanged(const QString&)
{
    updatePreview();
    texture.path = QtUtils::toAPIString(texFileSelector->getFilename());
    emit textureChanged(texture);
}

void ShaderTextureControl::on_texturePreview_clicked()
{
    texFileSelector->openFileDialog();
}
