#pragma once

#include "ui_GroupHeader.h"

#include <QString>
#include <QWidget>

// The collapsible header a page puts directly above a group of controls: a check box with the
// group's title, ticked while the group is expanded. The page connects expandedChanged to the
// group widget's setVisible. The theme's style sheets find the header by its property
// "IsGroupHeader" and its box by "GroupHeaderCheckBox" (both true).
class GroupHeader : public QWidget, public Ui_GroupHeader
{
    Q_OBJECT

public:
    GroupHeader(QWidget* parent, const QString& title);
    ~GroupHeader() override;

    bool isExpanded() const;

public slots:
    // Ticks or unticks the box; expandedChanged follows only when the state changes.
    void setExpanded(bool expanded);

signals:
    void expandedChanged(bool expanded);

private slots:
    void on_checkBox_stateChanged(int state);
};
