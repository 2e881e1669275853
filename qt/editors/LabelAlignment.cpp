/*
 * Lines up the label columns of one or more forms by measuring the widest text and then setting
 * that width as a minimum on the labels. Widths come from text and font, not from the widgets'
 * present sizes, so repeated calls do not build on earlier results.
 */
#include "qt/editors/LabelAlignment.h"

#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace
{

// The widest line of the label's text; lines are split at line feeds, empty ones kept.
int labelTextWidth(const QLabel& label)
{
    const QFontMetrics metrics(label.font());
    int widest = 0;
    for (const QString& line : label.text().split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

int widestWidth(const QList<QLabel*>& labels, bool visible_only)
{
    int widest = 0;
    for (const QLabel* label : labels)
        if (label && (!visible_only || label->isVisible()))
            widest = std::max(widest, labelTextWidth(*label));
    return widest;
}

void setMinimumWidths(const QList<QLabel*>& labels, int width, bool visible_only)
{
    // Zero means that no label counted or that their texts are empty; existing minimum widths then
    // stay.
    if (width <= 0)
        return;
    for (QLabel* label : labels)
        if (label && (!visible_only || label->isVisible()))
            label->setMinimumWidth(width);
}

} // namespace

// Appends to the list, so several forms can share one column. Rows without a label, or with
// another widget in its place, are skipped.
void collectFormLabels(QList<QLabel*>& labels, QFormLayout* form)
{
    if (!form)
        return;
    for (int row = 0; row < form->rowCount(); ++row)
    {
        QLayoutItem* item = form->itemAt(row, QFormLayout::LabelRole);
        if (QLabel* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr)
            labels.append(label);
    }
}

int widestLabelWidth(const QList<QLabel*>& labels)
{
    return widestWidth(labels, true);
}

void setVisibleLabelsMinimumWidth(const QList<QLabel*>& labels, int width)
{
    setMinimumWidths(labels, width, true);
}

void alignVisibleLabels(const QList<QLabel*>& labels)
{
    setVisibleLabelsMinimumWidth(labels, widestLabelWidth(labels));
}

// Counts hidden labels too, so it also works before the page is shown, when isVisible() is still
// false.
void alignLabels(const QList<QLabel*>& labels)
{
    setMinimumWidths(labels, widestWidth(labels, false), false);
}
