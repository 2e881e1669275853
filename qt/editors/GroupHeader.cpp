#include "qt/editors/GroupHeader.h"

#include <QVariant>

GroupHeader::GroupHeader(QWidget* parent, const QString& title) : QWidget(parent)
{
    setupUi(this);
    // A plain QWidget subclass paints no style-sheet background of its own without this.
    setAttribute(Qt::WA_StyledBackground, true);
    setProperty("IsGroupHeader", QVariant(true));
    checkBox->setProperty("GroupHeaderCheckBox", QVariant(true));
    checkBox->setText(title);
    // Before any receiver is connected: a new header is expanded and has announced nothing.
    checkBox->setChecked(true);
}

GroupHeader::~GroupHeader() = default;

bool GroupHeader::isExpanded() const
{
    return checkBox->isChecked();
}

void GroupHeader::setExpanded(bool expanded)
{
    checkBox->setChecked(expanded);
}

void GroupHeader::on_checkBox_stateChanged(int state)
{
    emit expandedChanged(state == Qt::Checked);
}
