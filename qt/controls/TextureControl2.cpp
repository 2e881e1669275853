/*
 * Keeps a bound texture record, its widgets and its thumbnails in step. setTexture fills the
 * widgets from the record; the slots write edits back, redraw through updatePreview and then emit,
 * so a receiver finds the record already updated. Edits of values redraw only the mapped preview,
 * while a change of file redraws both pictures. Reading a file again needs its cached thumbnails
 * dropped before the redraw, or the old picture would come back.
 */
#include "qt/controls/TextureControl2.h"

#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/controls/ThumbnailCache.h"
#include "qt/controls/ThumbnailImage.h"
#include "qt/editors/LabelAlignment.h"
#include "qt/shell/QtUtils.h"

#include <QDesktopServices>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QSignalBlocker>
#include <QUrl>

#include <cmath>
#include <cstdint>
#include <exception>

namespace
{

// Two paths name the same file when both resolve to the same path on disk; a path that cannot
// be resolved names no file another path names.
bool sameFile(const std::string& a, const std::string& b)
{
    // Either exception ends in false, which sends on_textureFileSelector_filenameChanged down its
    // ordinary branch: the new path is stored and textureChanged is emitted.
    try
    {
        return FileUtils::findActualPath(a) == FileUtils::findActualPath(b);
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
    }
    catch (const std::exception&)
    {
    }
    return false;
}

QString decimal(uint32_t v)
{
    return QtUtils::toQString(StringUtils::toString(v));
}

} // namespace

TextureControl2::TextureControl2(QWidget* parent) : QWidget(parent)
{
    setupUi(this);
    alignLabels({label_1, label_2, label_3, label_4, label_6, label_11});
    alignLabels({texCoordGen->label, texCoordGen->label_2, texCoordGen->label_3,
                 texCoordGen->SphericalEnvSettings->label,
                 texCoordGen->SphericalEnvSettings->label_2,
                 texCoordGen->SphericalEnvSettings->label_3, texCoordGen->SphericalSettings->label,
                 texCoordGen->SphericalSettings->label_2, texCoordGen->SphericalSettings->label_3});
    verticalLayout_3->setAlignment(Qt::AlignTop);
    verticalLayout_4->setAlignment(Qt::AlignTop);
    for (VestraDoubleSpinBox* spin : {spinA, spinB, spinC, spinExponent})
        spin->setSingleStep(0.1);
    textureFileSelector->setFilter(QtUtils::imageFileFilter());
    // One forwarding connection, made here: a change of the mapping is reported once however
    // often the control is bound.
    connect(texCoordGen, &TexCoordGenControl::texCoordGenChanged, this,
            &TextureControl2::textureChanged);
}

TextureControl2::~TextureControl2() = default;

void TextureControl2::setTexture(const UITextureRef& tex, const UIChannelType& channel_type_,
                                 const DisplayUnit& unit_)
{
    // The three members are stored before the null check, so that null really replaces the earlier
    // texture and later edits no longer reach it.
    texture = tex;
    channel_type = channel_type_;
    unit = unit_;

    // The step governs only how far an arrow or the wheel moves the value; typed values are not
    // tied to it. It is set on each binding because the channel type may differ from the last one.
    if (channel_type == UIChannel::Displacement)
        spinB->setSingleStep(0.001);
    else if (channel_type == UIChannel::Bump)
        spinB->setSingleStep(0.0001);
    else
        spinB->setSingleStep(0.1);
    if (texture.isNull())
        return;

    // Covers the fills below that have no blocker of their own, such as the file selector's:
    // whatever its slot would emit stays inside this control.
    const QSignalBlocker own(this);
    const double values[3] = {texture->a, texture->b, texture->c};
    VestraDoubleSpinBox* const boxes[3] = {spinA, spinB, spinC};
    for (int i = 0; i < 3; ++i)
    {
        boxes[i]->setToolTip(unit.getName());
        boxes[i]->setSuffix(unit.getSuffix());
        // toDisplay here and toInternal in storeScaledValue form a pair: the record holds internal
        // values throughout, and only the boxes hold values in the unit.
        setDoubleSpinValueBlockingSignals(boxes[i], unit.toDisplay(values[i]));
    }
    // Without a given exponent updatePreview shows the image's gamma instead, when it can.
    setDoubleSpinValueBlockingSignals(spinExponent, texture->exponent);
    setCheckedBlockingSignals(smoothCheckBox, texture->smooth);
    textureFileSelector->setFilename(QtUtils::toQString(texture->path));
    updatePreview(false);
    texCoordGen->setTexCoordGen(texture->tex_coord_generator);
}

void TextureControl2::refresh()
{
    // The arguments are references to the members themselves, so setTexture's first assignments
    // put each member onto itself before the widgets are filled again.
    setTexture(texture, channel_type, unit);
}

void TextureControl2::updatePreview(bool preview_only)
{
    if (texture.isNull())
        return;
    ThumbnailCache* cache = ThumbnailCache::getInstance();
    // A missing cache is handled like a file without a thumbnail. The entry is used only during
    // this call and not stored, since removeThumbnails may drop it later.
    const Thumbnail* entry = cache ? cache->getThumbnail(texture->path, 300) : nullptr;
    if (entry && entry->map.nonNull())
    {
        texturePreview->setPixmap(pixmapFromThumbnail(entry, texture));
        // Changing a, b, c or the gamma does not alter the image as stored, so those edits pass
        // true and skip this redraw.
        if (!preview_only)
            textureOriginal->setPixmap(pixmapFromThumbnail(entry));
        // The image's gamma is a float: shown to six decimals, 2.2 reads "2.2".
        if (!texture->exponent_set)
            setDoubleSpinValueBlockingSignals(spinExponent,
                                              std::round(double(entry->gamma) * 1e6) / 1e6);
    }
    else
    {
        // An entry without a pixel map counts as no entry, so that the facts go blank together
        // with the pictures.
        entry = nullptr;
        texturePreview->setPixmap(QPixmap());
        textureOriginal->setPixmap(QPixmap());
    }
    updateTextureInfo(entry);
}

void TextureControl2::updateTextureInfo(const Thumbnail* entry)
{
    if (!entry)
    {
        for (QLabel* label :
             {widthLabel, heightLabel, numChannelsLabel, bitsPerChannelLabel, ramUsageLabel})
            label->setText(QString());
        return;
    }
    widthLabel->setText(decimal(entry->width));
    heightLabel->setText(decimal(entry->height));
    numChannelsLabel->setText(decimal(entry->numChannels));
    bitsPerChannelLabel->setText(decimal(entry->bitsPerChannel));
    // The cast comes first so that the whole product is computed in 64 bits. An image of 40000 x
    // 40000 with 4 channels of 16 bits takes 40000 * 40000 * 4 * 2 = 12,800,000,000 bytes, more
    // than 32 bits can hold.
    const uint64_t bytes = uint64_t(entry->width) * entry->height * entry->numChannels *
                           (entry->bitsPerChannel / 8);
    ramUsageLabel->setText(QtUtils::toQString(StringUtils::getNiceByteSize(bytes)));
}

void TextureControl2::updatePathFromSelector()
{
    if (texture.isNull())
        return;
    texture->path = QtUtils::toStdString(textureFileSelector->getFilename());
    updatePreview(false);
}

void TextureControl2::on_textureFileSelector_filenameChanged(const QString& filename)
{
    if (texture.isNull())
        return;
    if (sameFile(QtUtils::toStdString(filename), texture->path))
    {
        // Must precede updatePathFromSelector for two reasons: that call may replace the path with
        // another spelling of it, while the thumbnails are dropped under the old one, and its
        // redraw would otherwise find the old picture still cached.
        if (ThumbnailCache* cache = ThumbnailCache::getInstance())
            cache->removeThumbnails(texture->path);
        updatePathFromSelector();
        emit reloadTexture(texture->path);
    }
    else
    {
        updatePathFromSelector();
        emit textureChanged();
    }
}

void TextureControl2::on_openImageButton_clicked(bool)
{
    if (texture.isNull() || texture->path.empty())
        return;
    // fromLocalFile turns the path into a file URL, escaping where needed, and the desktop picks
    // the application that opens it.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QtUtils::toQString(texture->path)));
}

void TextureControl2::on_reloadImageButton_clicked(bool)
{
    if (texture.isNull())
        return;
    // Dropped before the redraw below, so that the picture is decoded from disk again.
    if (ThumbnailCache* cache = ThumbnailCache::getInstance())
        cache->removeThumbnails(texture->path);
    updatePathFromSelector();
    emit reloadTexture(texture->path);
}

void TextureControl2::on_smoothCheckBox_toggled(bool checked)
{
    if (texture.nonNull())
        texture->smooth = checked;
    emit textureChanged();
}

void TextureControl2::on_spinA_valueChanged(double value)
{
    storeScaledValue(&UITexture::a, value);
}

void TextureControl2::on_spinB_valueChanged(double value)
{
    storeScaledValue(&UITexture::b, value);
}

void TextureControl2::on_spinC_valueChanged(double value)
{
    storeScaledValue(&UITexture::c, value);
}

// The member pointer selects a, b or c, so the three slots share one conversion, redraw and
// report.
void TextureControl2::storeScaledValue(double UITexture::*field, double shown)
{
    if (texture.nonNull())
    {
        (*texture).*field = unit.toInternal(shown);
        updatePreview(true);
    }
    emit textureChanged();
}

void TextureControl2::on_spinExponent_valueChanged(double value)
{
    if (texture.nonNull())
    {
        texture->exponent = value;
        // Must be set before updatePreview, which would otherwise put the image's own gamma back
        // into the box over the value just entered.
        texture->exponent_set = true;
        updatePreview(true);
    }
    emit textureChanged();
}
