#pragma once

#include "qt/controls/DisplayUnit.h"
#include "qt/material_editor/UIChannelRecords.h"
#include "qt/material_editor/UIValueRecords.h"
#include "ui_TextureControl2.h"

#include <QWidget>

#include <string>

struct Thumbnail;

// The panel that edits one texture of a material channel (a UITexture of the material model):
// its image file, the mapping of its texel values (v = s^gamma, then a v^2 + b v + c), smoothing
// and the texture-coordinate generation. It shows the image at thumbnail size twice, with the
// mapping ("Preview") and as stored ("Original"), and facts about the file. a, b and c are shown
// in the channel's display unit; the gamma as it is.
//
// Every user edit goes into the bound texture at once and is reported with textureChanged(), or
// with reloadTexture when the file must be read again from disk (the same file chosen again, or
// "Reload Image"). Binding writes nothing and reports nothing: the boxes are filled with their
// signals blocked, so a stored value outside a box's range stays as stored until the user edits
// that box. While the texture's exponent is not given (the renderer then uses the image's own
// gamma), the Gamma box shows the image's gamma (1 for linear images such as EXR); only a user
// edit of the box gives the exponent.
//
// Previews come from the program's thumbnail cache (none without one): a decode happens once per
// file; the value edits redraw from the cached 300-pixel thumbnail. A file that cannot be read
// shows empty previews and blank facts, without a message.
class TextureControl2 : public QWidget, public Ui_TextureControl2
{
    Q_OBJECT

public:
    explicit TextureControl2(QWidget* parent = nullptr);
    ~TextureControl2() override;

    // Binds the texture (edited in place; null binds nothing) and fills every widget. The
    // channel type sets the step of the scale box: 0.001 for displacement, 0.0001 for bump, 0.1
    // for the others.
    void setTexture(const UITextureRef& tex, const UIChannelType& channel_type,
                    const DisplayUnit& unit);
    // setTexture with the bound texture, channel type and unit again, after the texture was
    // changed elsewhere.
    void refresh();
    // Redraws the previews from the texture's thumbnail; preview_only leaves "Original" as it
    // is. Also shows the file's facts, and the image's gamma while the exponent is not given.
    void updatePreview(bool preview_only);
    // Shows the entry's source width, height, channels, bits per channel and memory size, or
    // five empty labels without an entry.
    void updateTextureInfo(const Thumbnail* entry);

    const UITextureRef& getTexture() const { return texture; }

signals:
    void textureChanged();
    void reloadTexture(const std::string& tex_path);

private slots:
    void on_textureFileSelector_filenameChanged(const QString& filename);
    void on_openImageButton_clicked(bool checked);
    void on_reloadImageButton_clicked(bool checked);
    void on_smoothCheckBox_toggled(bool checked);
    void on_spinA_valueChanged(double value);
    void on_spinB_valueChanged(double value);
    void on_spinC_valueChanged(double value);
    void on_spinExponent_valueChanged(double value);

private:
    // Takes the selector's filename as the texture's path and redraws both previews.
    void updatePathFromSelector();
    // A box of a, b or c was edited: its value in the unit goes into the field.
    void storeScaledValue(double UITexture::*field, double shown);

    UITextureRef texture;
    UIChannelType channel_type = UIChannel::Albedo;
    DisplayUnit unit;
};
