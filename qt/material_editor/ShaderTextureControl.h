#pragma once

#include "api/materials/Texture.h"
#include "ui_ShaderTextureControl.h"

#include <QString>
#include <QWidget>

// One texture of a shader in the shader editor: a delete button, the label "Tex <index>", the
// file selector holding the texture's path and a button showing its thumbnail (a checkerboard
// when there is no image). The control edits only the path of its own copy of the texture and
// sends the whole copy back; the editor writes it into the shader and rebuilds every slot.
class ShaderTextureControl : public QWidget, public Ui_ShaderTextureControl
{
    Q_OBJECT

public:
    ShaderTextureControl(QWidget* parent, int index, const Vestra::Texture& texture);
    ~ShaderTextureControl() override;

    // The texture's position in the shader's list.
    int getIndex() const { return index; }
    const Vestra::Texture& getTexture() const { return texture; }

signals:
    void textureChanged(const Vestra::Texture& texture);
    void textureDeleted();

private slots:
    void onFilenameChanged(const QString& filename);
    void on_texturePreview_clicked();

private:
    void updatePreview();

    int index;
    Vestra::Texture texture;
};
