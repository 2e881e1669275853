#pragma once

#include "ui_ObstacleMapControl.h"

#include <QString>
#include <QWidget>

// Chooses the obstacle-map image of a camera and shows a grey thumbnail of it (larger side 100
// pixels) from the program's thumbnail cache; no thumbnail (no path, a missing or unreadable
// file, no cache) hides the picture. The path itself is the file select widget's filename
// ("obstacleImagePath"), which the camera page reads on changed.
class ObstacleMapControl : public QWidget, public Ui_ObstacleMapControl
{
    Q_OBJECT

public:
    explicit ObstacleMapControl(QWidget* parent = nullptr);
    ~ObstacleMapControl() override;

    // Shows the path without announcing it, then its thumbnail.
    void setFilename(const QString& path);
    void updatePreview();

signals:
    // The user chose or typed another path.
    void changed();

private slots:
    void settingsChanged();
};
