/*
 * Moves values between the dialog's controls and two stores, a QSettings and the settings.xml file
 * in the application-data folder. The constructor fills the controls through showPreferences(),
 * listThemes() and showAppSettings(), and only then connects accepted() and the two check-box
 * slots. From there the controls hold the user's edits until accepted() runs: it calls
 * savePreferences(), then copies the other controls into appSettings and saves that record.
 * Loading and saving are separate lists of the same options, so a new option needs a line on both
 * sides.
 */
#include "qt/shell/MainOptionsDialog.h"

#include "driver/CommandRunner.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "qt/mainwindow/Preferences.h"
#include "qt/shell/QtUtils.h"

#include <QMessageBox>
#include <QSettings>

namespace
{

// The EXR compression methods: shown text and the settings file's word.
const char* const kExrCompressions[6][2] = {
    {"None", "None"},           {"RLE (lossless)", "RLE"},    {"ZIP (lossless)", "ZIP"},
    {"PIZ (lossless)", "PIZ"},  {"PXR24 (lossy)", "PXR24"},   {"B44A (lossy)", "B44A"},
};

// The reset button puts this quality back; the value shown at opening comes from appSettings
// instead.
const int kDefaultJpegQuality = 95;

// Blocks in exec() until the user closes the box. The informative text is the smaller second
// paragraph and is left out when empty.
void informationBox(const QString& title, const QString& text, QMessageBox::Icon icon,
                    const QString& informative = QString())
{
    QMessageBox box;
    box.setWindowTitle(title);
    box.setText(text);
    if (!informative.isEmpty())
        box.setInformativeText(informative);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setIcon(icon);
    box.exec();
}

} // namespace

MainOptionsDialog::MainOptionsDialog(QSettings* settings_, const std::string& resources_dir,
                                     const std::string& app_data_dir)
    : QDialog(nullptr), settings(settings_), resourcesDirectory(resources_dir),
      appDataDirectory(app_data_dir)
{
    // 1.
    setupUi(this);
    // Hidden buttons keep their checked state, so a PNG depth of 8 or 16 from the settings file is
    // still written back on OK.
    pngOptionsGroupBox->hide();

    // 2.
    cacheDirFileSelectWidget->setSettingsKey("options/cacheDirFileSelectWidget/lastFileSelectDir");
    renderDirFileSelectWidget->setSettingsKey("options/renderDirFileSelectWidget/lastFileSelectDir");
    cacheDirFileSelectWidget->setMode(2);
    renderDirFileSelectWidget->setMode(2);

    // 3.
    for (const auto& entry : kExrCompressions)
        exrCompressionDropdown->addItem(tr(entry[0]), QString::fromLatin1(entry[1]));

    // 4, 5.
    showPreferences();
    listThemes();

    // 6. A settings file that does not read leaves the record's defaults.
    try
    {
        appSettings = AppSettings::load(resourcesDirectory, appDataDirectory);
    }
    catch (const Vestra::Exception& e)
    {
        appSettings = AppSettings();
        QtUtils::showErrorMessage(e.what(), this);
    }

    // 7.
    showAppSettings();

    // 8. After the form's own connection, so that the saving runs after accept().
    connect(buttonBox, &QDialogButtonBox::accepted, this, &MainOptionsDialog::accepted);
    // The two boxes already have their values here, so filling them ran neither slot; step 9
    // therefore sets the first enabled state of the folder fields itself.
    connect(customCacheDirCheckBox, &QCheckBox::toggled, this,
            &MainOptionsDialog::customCacheDirCheckBoxChanged);
    connect(customAutoSaveRenderDirCheckbox, &QCheckBox::toggled, this,
            &MainOptionsDialog::customAutoSaveRenderDirCheckboxChanged);

    // 9.
    cacheDirFileSelectWidget->setEnabled(appSettings.use_custom_cache_directory_path);
    renderDirFileSelectWidget->setEnabled(appSettings.use_custom_render_directory_path);

    // 10.
    showRenderFolderPushButton->setText(tr("Reveal Render Folder"));
}

// Each key read here is written by savePreferences() under the same name, so a renamed key must
// change in both. Reads without a third argument leave the fallback value to Preferences.
void MainOptionsDialog::showPreferences()
{
    const QSettings& s = *settings;
    // Absent keys show what the window does without them: "wheel_behaviour" is filtered only
    // when stored false, textures are drawn unless switched off.
    askOnQuitCheckBox->setChecked(Preferences::readBool(s, "ask_on_quit"));
    askOnSceneCloseCheckBox->setChecked(Preferences::readBool(s, "ask_on_scene_close"));
    defaultWheelBehaviourCheckBox->setChecked(Preferences::readBool(s, "wheel_behaviour", true));
    infoOverlayCheckBox->setChecked(Preferences::readBool(s, "info_overlay", false));
    watermarkCheckBox->setChecked(Preferences::readBool(s, "watermark", false));
    imageSavePeriodDoubleSpinBox->setValue(Preferences::readDouble(s, "image_save_period"));
    saveVRICheckBox->setChecked(Preferences::readBool(s, "save_vri", false));
    // This reader takes no key from here; the matching write in savePreferences() uses
    // "gl_draw_textures".
    useGLTexturesCheckBox->setChecked(Preferences::readDrawTextures(s));
    GLMaxTextureResSpinBox->setValue(Preferences::readInt(s, "gl_max_tex_res"));
    useGLWireFramesCheckBox->setChecked(Preferences::readBool(s, "gl_draw_wireframe"));
    mouseSensitivitySlider->setValue(Preferences::readInt(s, "mouse_sensitivity"));
    mouseInvertCheckBox->setChecked(Preferences::readBool(s, "mouse_invert"));
    invertSidewaysCheckBox->setChecked(Preferences::readBool(s, "invert_sideways_movement"));
    showFpsCheckBox->setChecked(Preferences::readBool(s, "show_fps", false));
}

// Fills themeNames and the combo box in the same order, so an index in one is an index in the
// other. savePreferences() relies on this to turn the selection back into a folder name.
void MainOptionsDialog::listThemes()
{
    QString current = Preferences::readString(*settings, "theme", QString());
    // An empty stored name counts as absent; savePreferences() writes one when no theme is
    // selected.
    if (current.isEmpty())
        current = "default";
    const std::string themes_dir = FileUtils::join(FileUtils::join(resourcesDirectory, "config"), "themes");
    try
    {
        const std::vector<std::string> entries = FileUtils::getFilesInDir(themes_dir);
        // The entries "." and ".." are folders too and would otherwise be offered as themes; plain
        // files in the folder are skipped.
        for (const std::string& name : entries)
            if (name != "." && name != ".." && FileUtils::isDirectory(FileUtils::join(themes_dir, name)))
                themeNames.push_back(name);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        // With the list empty no entry is added to the combo box, and OK then stores an empty
        // theme name, which reads as "default" next time.
        themeNames.clear();
        QtUtils::showErrorMessage(e.what(), this);
    }
    for (size_t i = 0; i < themeNames.size(); ++i)
    {
        const QString name = QtUtils::toQString(themeNames[i]);
        themeCombo->addItem(name);
        // If no folder matches the stored name, the first entry stays selected, because Qt selects
        // it when items are added to an empty combo box.
        if (name == current)
            themeCombo->setCurrentIndex(int(i));
    }
}

void MainOptionsDialog::showAppSettings()
{
    useNetworkManagerCheckBox->setChecked(appSettings.use_network_manager);
    networkManagerHostnameLineEdit->setText(QtUtils::toQString(appSettings.network_manager_hostname));
    doMasterSearchCheckBox->setChecked(appSettings.do_master_search_broadcast);
    customCacheDirCheckBox->setChecked(appSettings.use_custom_cache_directory_path);
    cacheDirFileSelectWidget->setFilename(QtUtils::toQString(appSettings.cache_directory_path));
    customAutoSaveRenderDirCheckbox->setChecked(appSettings.use_custom_render_directory_path);
    renderDirFileSelectWidget->setFilename(QtUtils::toQString(appSettings.render_directory_path));
    png8BitOption->setChecked(appSettings.png_bit_depth == 8);
    png16BitOption->setChecked(appSettings.png_bit_depth == 16);
    exr16BitOption->setChecked(appSettings.exr_bit_depth == 16);
    exr32BitOption->setChecked(appSettings.exr_bit_depth == 32);
    jpegImageQualitySpin->setValue(appSettings.jpeg_image_quality);
    // The lookup goes by the stored word, not the shown text: "ZIP" finds "ZIP (lossless)", while
    // "zip" finds nothing. No match gives index -1, which leaves the box without a selection.
    exrCompressionDropdown->setCurrentIndex(
        exrCompressionDropdown->findData(QtUtils::toQString(appSettings.exr_compression_method),
                                         Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void MainOptionsDialog::savePreferences()
{
    QSettings& s = *settings;
    s.setValue("ask_on_quit", askOnQuitCheckBox->isChecked());
    s.setValue("ask_on_scene_close", askOnSceneCloseCheckBox->isChecked());
    s.setValue("wheel_behaviour", defaultWheelBehaviourCheckBox->isChecked());
    s.setValue("info_overlay", infoOverlayCheckBox->isChecked());
    s.setValue("watermark", watermarkCheckBox->isChecked());
    s.setValue("image_save_period", imageSavePeriodDoubleSpinBox->value());
    s.setValue("save_vri", saveVRICheckBox->isChecked());
    s.setValue("gl_draw_textures", useGLTexturesCheckBox->isChecked());
    s.setValue("gl_max_tex_res", GLMaxTextureResSpinBox->value());
    s.setValue("gl_draw_wireframe", useGLWireFramesCheckBox->isChecked());
    s.setValue("mouse_sensitivity", mouseSensitivitySlider->value());
    s.setValue("mouse_invert", mouseInvertCheckBox->isChecked());
    s.setValue("invert_sideways_movement", invertSidewaysCheckBox->isChecked());
    s.setValue("show_fps", showFpsCheckBox->isChecked());
    // The index is -1 when nothing is selected, so it is tested for a negative value before the
    // cast to size_t.
    const int theme = themeCombo->currentIndex();
    s.setValue("theme", theme >= 0 && size_t(theme) < themeNames.size()
                            ? QtUtils::toQString(themeNames[size_t(theme)])
                            : QString());
}

// Has the same name as QDialog's accepted() signal, but is a slot connected to the button box. The
// preferences are written first and do not depend on the file: if saving settings.xml fails, they
// stay changed.
void MainOptionsDialog::accepted()
{
    // 1.
    savePreferences();

    // 2. Fields without a control keep the values read when the dialog opened.
    appSettings.use_network_manager = useNetworkManagerCheckBox->isChecked();
    appSettings.network_manager_hostname = QtUtils::toStdString(networkManagerHostnameLineEdit->text());
    appSettings.do_master_search_broadcast = doMasterSearchCheckBox->isChecked();
    appSettings.use_custom_cache_directory_path = customCacheDirCheckBox->isChecked();
    appSettings.cache_directory_path = QtUtils::toStdString(cacheDirFileSelectWidget->getFilename());
    appSettings.use_custom_render_directory_path = customAutoSaveRenderDirCheckbox->isChecked();
    appSettings.render_directory_path = QtUtils::toStdString(renderDirFileSelectWidget->getFilename());
    // Anything but a checked 8-bit button is saved as 16, so the record gets one of these two
    // depths whatever the file held before. The EXR depth works the same way with 16 and 32.
    appSettings.png_bit_depth = png8BitOption->isChecked() ? 8 : 16;
    appSettings.jpeg_image_quality = jpegImageQualitySpin->value();
    appSettings.exr_bit_depth = exr16BitOption->isChecked() ? 16 : 32;
    appSettings.exr_compression_method =
        exrCompressionDropdown->currentIndex() < 0
            ? std::string()
            : QtUtils::toStdString(exrCompressionDropdown->currentData().toString());

    // 3. The save replaces the file in one step: a failure leaves the old one whole.
    try
    {
        appSettings.save(FileUtils::join(appDataDirectory, "settings.xml"));
    }
    catch (const Vestra::Exception& e)
    {
        // accept() has already hidden the dialog by now, so the error box is given no parent.
        QtUtils::showErrorMessage(e.what(), nullptr);
    }
}

void MainOptionsDialog::customCacheDirCheckBoxChanged(bool checked)
{
    cacheDirFileSelectWidget->setEnabled(checked);
}

void MainOptionsDialog::customAutoSaveRenderDirCheckboxChanged(bool checked)
{
    renderDirFileSelectWidget->setEnabled(checked);
}

// setupUi() connects this slot and the other on_ slots by name, from the control's object name and
// the signal. Renaming either side still compiles but loses the connection at run time.
void MainOptionsDialog::on_clearCachePushButton_clicked()
{
    try
    {
        clearCache(resourcesDirectory, appDataDirectory);
    }
    catch (const Vestra::Exception& e)
    {
        QtUtils::showErrorMessage(e.what(), this);
        // Leaves before the confirmation, so success is reported only when clearCache() did not
        // throw.
        return;
    }
    informationBox(tr("Cleared Cache."), tr("Cache has been cleared."), QMessageBox::Information);
}

// Reads the settings file afresh instead of the controls, so a render folder typed in but not yet
// confirmed with OK is not the one opened.
void MainOptionsDialog::on_showRenderFolderPushButton_clicked()
{
    try
    {
        const AppSettings saved = AppSettings::load(resourcesDirectory, appDataDirectory);
        PlatformUtils::openFileBrowserWindowAtLocation(saved.getRenderDirectory(appDataDirectory));
    }
    catch (const Vestra::Exception&)
    {
        // Nothing to reveal.
    }
    catch (const PlatformUtils::PlatformUtilsExcep&)
    {
        // No file browser: nothing to report.
    }
}

// Changes only the controls; the values reach the settings file on OK, and Cancel drops them. The
// hidden PNG buttons are reset as well.
void MainOptionsDialog::on_imageSavingOptionsResetButton_clicked()
{
    png8BitOption->setChecked(true);
    jpegImageQualitySpin->setValue(kDefaultJpegQuality);
    exr32BitOption->setChecked(true);
    // Searches the stored words, so "PIZ" selects the entry shown as "PIZ (lossless)".
    exrCompressionDropdown->setCurrentIndex(exrCompressionDropdown->findData("PIZ"));
}

// Runs when the field loses focus or Enter is pressed, not on each keystroke. Lower-casing makes
// "LocalHost" match too. The box only warns: the text stays as typed and is saved on OK.
void MainOptionsDialog::on_networkManagerHostnameLineEdit_editingFinished()
{
    const QString host = networkManagerHostnameLineEdit->text().toLower();
    if (host != "localhost" && host != "127.0.0.1")
        return;
    informationBox(tr("Warning"),
                   tr("You have set the Network Manager hostname to ") + "\"" + host + "\".",
                   QMessageBox::Warning,
                   tr("This will prevent slaves running on other machines from connecting to this master."));
}
