/*
 * Collects reports of missing textures in one plain-text log. Each message adds a heading with the
 * scene's name and then one indented line per path, below what is already there, until the user
 * clears the log. The window's geometry is read from the settings on construction and stored on
 * destruction.
 */
#include "qt/shell/MissingAssetsDialog.h"

#include "host/HostMessages.h"
#include "qt/shell/QtUtils.h"

#include <QSettings>

namespace
{

const char* const kGeometryKey = "missing_assets_dialog/geometry";

} // namespace

MissingAssetsDialog::MissingAssetsDialog(QWidget* parent) : QDialog(parent), shown_once(false)
{
    setupUi(this);
    const QSettings settings("Brume Technologies", "Vestra Renderer");
    if (settings.contains(kGeometryKey))
        restoreGeometry(settings.value(kGeometryKey).toByteArray());
    // Removes the "?" button that some platforms put in a dialog's title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

MissingAssetsDialog::~MissingAssetsDialog()
{
    QSettings settings("Brume Technologies", "Vestra Renderer");
    settings.setValue(kGeometryKey, saveGeometry());
}

void MissingAssetsDialog::addMissingTextures(const Vestra::AssetsMissingMessage& message,
                                             const std::string& scene_name)
{
    // Appended as plain text, so markup characters in a scene name or path show as typed.
    missingAssetsLog->appendPlainText("The scene \"" + QtUtils::toQString(scene_name) +
                                      "\" is missing textures:");
    const Vestra::Vector<Vestra::String>& paths = message.getMissingAssets();
    for (size_t i = 0; i < paths.size(); ++i)
        missingAssetsLog->appendPlainText("\t" + QtUtils::apiStringToQString(paths[i]));
}

void MissingAssetsDialog::on_clearLogBtn_clicked()
{
    missingAssetsLog->clear();
}
