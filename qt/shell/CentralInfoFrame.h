#pragma once

#include <QFrame>
#include <QString>

// A frame of two labels, a heading and a text, laid over the render view (an error of a live
// scene update, for instance).
class CentralInfoFrame : public QFrame
{
    Q_OBJECT

public:
    explicit CentralInfoFrame(QWidget* parent);
    ~CentralInfoFrame() override;

    // Each sets its label and fits the frame to its contents.
    void setLabel1Text(const QString& text);
    void setLabel2Text(const QString& text);
};
