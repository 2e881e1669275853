/*
 * Shows a rich text, or the plain text that later replaces it, in a text browser. The destructor
 * stores the window's geometry under the key the constructor reads, so the next dialog opens in
 * the same place.
 */
#include "qt/shell/ErrorDialog.h"

#include "qt/shell/QtUtils.h"

#include <QSettings>

namespace
{

const char* const kGeometryKey = "errordialog/geometry";

} // namespace

ErrorDialog::ErrorDialog(const QString& title, const QString& rich_text) : QDialog(nullptr)
{
    setupUi(this);
    setWindowTitle(title);
    textBrowser->setHtml(rich_text);
    textBrowser->setOpenExternalLinks(true);
    const QSettings settings("Brume Technologies", "Vestra Renderer");
    // Before a geometry has been stored, the size from the form stays.
    if (settings.contains(kGeometryKey))
        restoreGeometry(settings.value(kGeometryKey).toByteArray());
}

ErrorDialog::~ErrorDialog()
{
    try
    {
        QSettings settings("Brume Technologies", "Vestra Renderer");
        settings.setValue(kGeometryKey, saveGeometry());
    }
    catch (...)
    {
        // The placement is a convenience: losing it never stops the dialog going.
    }
}

void ErrorDialog::setText(const std::string& text)
{
    textBrowser->setPlainText(QtUtils::toQString(text));
}
