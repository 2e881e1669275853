#pragma once

#include "ui_CentralInfoFrame.h"

#include <QFrame>
#include <QString>

// A frame of two labels, a heading and a text, laid over the render view (an error of a live
// scene update, for instance). Each setter fits the frame to its new contents.
class CentralInfoFrame : public QFrame, public Ui_centralInfoFrame
{
public:
    explicit CentralInfoFrame(QWidget* parent);
    ~CentralInfoFrame() override;

    void setLabel1Text(const QString& text);
    void setLabel2Text(const QString& text);
};
