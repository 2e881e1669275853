#pragma once

// Label alignment of the node-editor pages: the labels of a page's forms get one common minimum
// width, so that the forms' fields line up. A label's width is that of its widest text line in
// its own font. Only visible labels count for the *Visible* functions, and no label is visible
// while the panel is hidden: pages that use them align again when the panel is shown and after
// showing or hiding groups.

#include <QList>

class QFormLayout;
class QLabel;

// Appends the label of each row of the form, in row order; rows whose label cell is empty or
// holds some other widget are skipped.
void collectFormLabels(QList<QLabel*>& labels, QFormLayout* form);

// The width of the widest text line among the visible labels; 0 when none is visible.
int widestLabelWidth(const QList<QLabel*>& labels);

// When the width is above 0, makes it the minimum width of every visible label.
void setVisibleLabelsMinimumWidth(const QList<QLabel*>& labels, int width);

// setVisibleLabelsMinimumWidth with widestLabelWidth.
void alignVisibleLabels(const QList<QLabel*>& labels);

// The same over every label, visible or not.
void alignLabels(const QList<QLabel*>& labels);
