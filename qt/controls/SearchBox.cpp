/*
 * Forwards each change of the line edit's text as the box's own signal, and lets that same change
 * pick which icon shows.
 */
#include "qt/controls/SearchBox.h"

#include <QKeyEvent>

SearchBox::SearchBox(QWidget* parent) : QWidget(parent)
{
    setupUi(this);
    searchBoxLineEdit->setPlaceholderText(QStringLiteral("Filter... <Ctrl + F>"));
    connect(searchBoxLineEdit, &QLineEdit::textChanged, this, &SearchBox::textChanged);
    // No text change has reached the slot yet, so the starting icon is chosen here.
    updateClearButton();
}

SearchBox::~SearchBox() = default;

QString SearchBox::text() const
{
    return searchBoxLineEdit->text();
}

void SearchBox::clear()
{
    searchBoxLineEdit->clear();
}

void SearchBox::selectAll()
{
    searchBoxLineEdit->selectAll();
}

void SearchBox::updateClearButton()
{
    const bool has_text = !searchBoxLineEdit->text().isEmpty();
    clearButton->setVisible(has_text);
    magLabel->setVisible(!has_text);
}

void SearchBox::keyPressEvent(QKeyEvent* event)
{
    // The line edit leaves Escape unhandled, so it arrives here; returning without the base call
    // stops it from travelling on to the window.
    if (event->key() == Qt::Key_Escape)
    {
        searchBoxLineEdit->clear();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SearchBox::on_searchBoxLineEdit_textChanged(const QString&)
{
    updateClearButton();
}

void SearchBox::on_clearButton_clicked()
{
    searchBoxLineEdit->setText(QString());
}
