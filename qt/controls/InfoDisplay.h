#pragma once

#include <QString>
#include <QWidget>

// The pixel-information panel: the picked pixel's position and colour, and what the ray through
// it hit.
class InfoDisplay : public QWidget
{
    Q_OBJECT

public:
    explicit InfoDisplay(QWidget* parent = nullptr);
    ~InfoDisplay() override;

    void updatePixelInfo(int x, int y, const double colour[3], double alpha);
    void setRayInfo(const QString& text);
};
