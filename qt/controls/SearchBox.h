#pragma once

#include "ui_SearchBox.h"

#include <QString>
#include <QWidget>

class QKeyEvent;

// The scene-graph panel's search field: a line edit with a magnifier while it is empty and a
// clear button while it holds text. Escape clears it. textChanged reports every change of the
// text, typed or set by program. The form's widgets stay reachable by the owner.
class SearchBox : public QWidget, public Ui_SearchBox
{
    Q_OBJECT

public:
    explicit SearchBox(QWidget* parent = nullptr);
    ~SearchBox() override;

    QString text() const;
    void clear();
    void selectAll();
    // Shows the clear button and hides the magnifier while there is text, and the other way
    // round while there is none.
    void updateClearButton();

signals:
    void textChanged(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void on_searchBoxLineEdit_textChanged(const QString& text);
    void on_clearButton_clicked();
};
