#pragma once

#include "ui_UpdatingImageFrame.h"

#include <QFrame>

// The small framed notice "Updating Image..." with its icon, which the main window lays over
// its render view while a new display image is being made. The icon is read from
// "icons/update_dark.png" relative to the current folder, which the program makes its resources
// folder. No behaviour of its own.
class UpdatingImageFrame : public QFrame, public Ui_UpdatingImageFrame
{
    Q_OBJECT

public:
    explicit UpdatingImageFrame(QWidget* parent = nullptr);
    ~UpdatingImageFrame() override;
};
