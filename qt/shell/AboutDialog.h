#pragma once

#include "api/scene/SceneNode.h"
#include "ui_AboutDialog.h"

#include <QDialog>

// The program's name, version and logo (the one that suits the current theme), the maker's
// notice, the web site and a support-mail link whose body is the scene metadata text of the
// open scene. Its text is made once, when it is constructed.
class AboutDialog : public QDialog, public Ui_Dialog
{
    Q_OBJECT

public:
    // The open scene's metadata node; null without a scene or without metadata.
    explicit AboutDialog(const Vestra::SceneNodeRef& metadata_node);

    // The dialog's document.
    static std::string aboutHtml(const Vestra::SceneNodeRef& metadata_node);
};
