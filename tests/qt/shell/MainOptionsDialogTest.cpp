// The options dialog: what it shows of both stores (absent, stored, out-of-range and wrongly typed
// values), what OK writes back, that Cancel writes nothing, and its immediate actions.

#include "qt/shell/MainOptionsDialog.h"

#include "driver/AppSettings.h"
#include "foundation/FileUtils.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/RecordingOpener.h"
#include "tests/qt/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace
{

// Gives UTF-8, for paths and for readable failure messages.
std::string str(const QString& s)
{
    return s.toStdString();
}

// A resources folder of the test's own (the build tree's defaults file, three theme folders and a
// plain file among them) and an application-data folder.
class MainOptionsDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes googletest skip the test body, so no test runs on half a
        // resources folder.
        ASSERT_TRUE(resources.isValid() && app_data.isValid());
        ASSERT_TRUE(QFile::copy(guitest::resourcesDir() + "/default_settings.xml",
                                resources.path() + "/default_settings.xml"));
        for (const char* theme : {"default", "dark", "zeta"})
            ASSERT_TRUE(QDir(resources.path()).mkpath(QString("config/themes/") + theme));
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // a dialog lists the folder.
        std::ofstream(str(resources.path()) + "/config/themes/notes.txt") << "not a theme";
    }

    std::string res() const { return str(resources.path()); }
    std::string data() const { return str(app_data.path()); }
    // Tests write this file to prepare what a dialog reads, and read it to see what the dialog
    // wrote.
    std::string settingsXml() const { return data() + "/settings.xml"; }

    // Each call builds a new dialog from what both stores hold at that moment, so a test has to
    // prepare them first. The dialog gets a pointer to the fixture's preferences and must be gone
    // before they are; a local variable in the test body is.
    std::unique_ptr<MainOptionsDialog> open()
    {
        return std::make_unique<MainOptionsDialog>(&prefs, res(), data());
    }

    // Clicks the real button, so the connections of the button box are tested along with the
    // saving.
    static void ok(MainOptionsDialog& d) { d.buttonBox->button(QDialogButtonBox::Ok)->click(); }
    static void cancel(MainOptionsDialog& d) { d.buttonBox->button(QDialogButtonBox::Cancel)->click(); }

    // The preferences file's bytes, once written out.
    std::string prefsBytes()
    {
        // QSettings may hold changes in memory for a while. Without the sync the file could still
        // have its earlier content, and a comparison of bytes would say nothing about the last
        // change.
        prefs.sync();
        return guitest::readFileBytes(str(prefs.fileName()));
    }

    // Qt replaces the X's with a unique ending and removes the folder with everything in it when
    // the fixture is destroyed.
    QTemporaryDir resources{guitest::programFolder() + "/res_XXXXXX"};
    QTemporaryDir app_data{guitest::programFolder() + "/data_XXXXXX"};
    // This store is found by its organisation and application names, not in the two folders above.
    // prefsBytes reads it by file name, so it has to be kept in a file.
    QSettings prefs{"Brume Technologies", "Vestra Renderer"};
};

TEST_F(MainOptionsDialogTest, TheFormIsAsDesigned)
{
    const auto d = open();
    EXPECT_EQ(d->objectName(), "MainOptionsDialog");
    EXPECT_EQ(d->windowTitle(), "Options");
    EXPECT_EQ(d->size(), QSize(468, 491));
    EXPECT_EQ(d->parent(), nullptr);
    // An ASSERT, because the loop below uses the widget of each of the four tabs and a missing one
    // would be a null pointer.
    ASSERT_EQ(d->tabWidget->count(), 4);
    EXPECT_EQ(d->tabWidget->currentIndex(), 0);
    const char* const tabs[4][2] = {{"tab_3", "Interface and Render"},
                                    {"tab_4", "Network"},
                                    {"tab_5", "OpenGL and Controls"},
                                    {"tab_6", "Image Saving"}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(d->tabWidget->widget(i)->objectName(), tabs[i][0]);
        EXPECT_EQ(d->tabWidget->tabText(i), tabs[i][1]);
    }
    // The dialog is never shown, so isVisible would be false for every child. isHidden tells
    // whether this group was hidden on purpose.
    EXPECT_TRUE(d->pngOptionsGroupBox->isHidden());
    EXPECT_EQ(d->showRenderFolderPushButton->text(), "Reveal Render Folder");
    EXPECT_EQ(d->buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(d->GLMaxTextureResSpinBox->minimum(), 32);
    EXPECT_EQ(d->GLMaxTextureResSpinBox->maximum(), 4096);
    EXPECT_EQ(d->mouseSensitivitySlider->minimum(), -5);
    EXPECT_EQ(d->mouseSensitivitySlider->maximum(), 5);
    EXPECT_EQ(d->mouseSensitivitySlider->tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(d->imageSavePeriodDoubleSpinBox->maximum(), 1e9);
    EXPECT_EQ(d->imageSavePeriodDoubleSpinBox->decimals(), 2);
    EXPECT_EQ(d->jpegImageQualitySlider->minimum(), 75);
    EXPECT_EQ(d->jpegImageQualitySpin->maximum(), 100);
    EXPECT_EQ(d->infoOverlayCheckBox->toolTip(),
              "If enabled, a line of text with some render statistics is drawn on the bottom left "
              "of the image.");
    // Each pair is the label the user reads and the item's data, the short name that the settings
    // file uses. Saving relies on the second, so a label can change without touching stored files.
    const char* const exr[6][2] = {{"None", "None"},          {"RLE (lossless)", "RLE"},
                                   {"ZIP (lossless)", "ZIP"}, {"PIZ (lossless)", "PIZ"},
                                   {"PXR24 (lossy)", "PXR24"}, {"B44A (lossy)", "B44A"}};
    ASSERT_EQ(d->exrCompressionDropdown->count(), 6);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(d->exrCompressionDropdown->itemText(i), exr[i][0]);
        EXPECT_EQ(d->exrCompressionDropdown->itemData(i).toString(), exr[i][1]);
    }
    // The theme folders, without the plain file.
    std::vector<std::string> names = d->getThemeNames();
    // The order in which the folders are listed is not part of the check, so the names are sorted
    // before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dark", "default", "zeta"}));
    EXPECT_EQ(d->themeCombo->count(), 3);
}

// An empty store shows what the window does without the keys, and OK without a change stores
// exactly that.
TEST_F(MainOptionsDialogTest, AnEmptyStoreShowsTheValuesInEffectAndOkKeepsThem)
{
    // Nothing is stored yet: the preferences show the values built into the program, and the image
    // settings come from the defaults file that SetUp copied.
    const auto d = open();
    EXPECT_TRUE(d->askOnQuitCheckBox->isChecked());
    EXPECT_TRUE(d->askOnSceneCloseCheckBox->isChecked());
    EXPECT_TRUE(d->defaultWheelBehaviourCheckBox->isChecked());
    EXPECT_FALSE(d->infoOverlayCheckBox->isChecked());
    EXPECT_FALSE(d->watermarkCheckBox->isChecked());
    EXPECT_EQ(d->imageSavePeriodDoubleSpinBox->value(), 120.0);
    EXPECT_FALSE(d->saveVRICheckBox->isChecked());
    EXPECT_TRUE(d->useGLTexturesCheckBox->isChecked());
    EXPECT_EQ(d->GLMaxTextureResSpinBox->value(), 512);
    EXPECT_FALSE(d->useGLWireFramesCheckBox->isChecked());
    EXPECT_EQ(d->mouseSensitivitySlider->value(), 0);
    EXPECT_FALSE(d->mouseInvertCheckBox->isChecked());
    EXPECT_FALSE(d->invertSidewaysCheckBox->isChecked());
    EXPECT_FALSE(d->showFpsCheckBox->isChecked());
    EXPECT_EQ(d->themeCombo->currentText(), "default");
    // The defaults file: PNG 8, JPEG 95, its EXR depth and method, everything else off.
    EXPECT_TRUE(d->png8BitOption->isChecked());
    EXPECT_EQ(d->jpegImageQualitySpin->value(), 95);
    EXPECT_TRUE(d->exr16BitOption->isChecked());
    EXPECT_EQ(d->exrCompressionDropdown->currentData().toString(), "PIZ");
    EXPECT_FALSE(d->useNetworkManagerCheckBox->isChecked());
    EXPECT_FALSE(d->customCacheDirCheckBox->isChecked());
    // The folder selectors follow their check boxes, both of which are off.
    EXPECT_FALSE(d->cacheDirFileSelectWidget->isEnabled());
    EXPECT_FALSE(d->renderDirFileSelectWidget->isEnabled());

    ok(*d);
    // A key that was never written would read as false, zero or an empty string, so the true and
    // non-zero values below also show that OK stored them.
    EXPECT_EQ(prefs.value("ask_on_quit").toBool(), true);
    EXPECT_EQ(prefs.value("ask_on_scene_close").toBool(), true);
    EXPECT_EQ(prefs.value("wheel_behaviour").toBool(), true);
    EXPECT_EQ(prefs.value("image_save_period").toDouble(), 120.0);
    EXPECT_EQ(prefs.value("gl_draw_textures").toBool(), true);
    EXPECT_EQ(prefs.value("gl_max_tex_res").toInt(), 512);
    EXPECT_EQ(prefs.value("gl_draw_wireframe").toBool(), false);
    EXPECT_EQ(prefs.value("theme").toString(), "default");
    // Loaded again from disk, so these checks cover the file and not the state of the dialog.
    const AppSettings saved = AppSettings::load(res(), data());
    EXPECT_EQ(saved.exr_bit_depth, 16);
    EXPECT_EQ(saved.exr_compression_method, "PIZ");
    EXPECT_EQ(saved.jpeg_image_quality, 95);
}

// Every preference: stored, shown, saved. Out-of-range values show and save clamped; values of
// the wrong type read as absent.
TEST_F(MainOptionsDialogTest, PreferencesRoundTripClampedAndTyped)
{
    // One preference: its key, the value put in the store before the dialog opens, and the value
    // expected there after OK.
    struct Row
    {
        const char* key;
        QVariant stored;
        QVariant saved;
    };
    // The text "true" counts as a boolean, but "maybe" does not, so that key falls back to its
    // default, true. Numbers beyond a control's range end at its limit: 8192 becomes 4096 and 9
    // becomes 5. Most booleans are set to the opposite of their default, so falling back to the
    // default would be noticed.
    const Row rows[] = {
        {"ask_on_quit", false, false},
        {"ask_on_scene_close", "maybe", true},
        {"wheel_behaviour", false, false},
        {"info_overlay", true, true},
        {"watermark", "true", true},
        {"image_save_period", 2.5, 2.5},
        {"save_vri", true, true},
        {"gl_draw_textures", false, false},
        {"gl_max_tex_res", 8192, 4096},
        {"gl_draw_wireframe", true, true},
        {"mouse_sensitivity", 9, 5},
        {"mouse_invert", true, true},
        {"invert_sideways_movement", true, true},
        {"show_fps", true, true},
        {"theme", "dark", "dark"},
    };
    // All keys are stored before a single dialog opens, so a key read into or saved from the wrong
    // control shows up as well.
    for (const Row& row : rows)
        prefs.setValue(row.key, row.stored);
    const auto d = open();
    EXPECT_EQ(d->GLMaxTextureResSpinBox->value(), 4096);
    EXPECT_EQ(d->mouseSensitivitySlider->value(), 5);
    EXPECT_FALSE(d->useGLTexturesCheckBox->isChecked());
    EXPECT_FALSE(d->defaultWheelBehaviourCheckBox->isChecked());
    ok(*d);
    for (const Row& row : rows)
    {
        const QVariant v = prefs.value(row.key);
        // For booleans the type is checked too, since the text "true" would also convert to true.
        // The others are compared as text, so it does not matter whether a number comes back as a
        // number or as a string: 4096 and "4096" agree.
        if (row.saved.type() == QVariant::Bool)
        {
            EXPECT_EQ(v.type(), QVariant::Bool) << row.key;
            EXPECT_EQ(v.toBool(), row.saved.toBool()) << row.key;
        }
        else
            EXPECT_EQ(v.toString(), row.saved.toString()) << row.key;
    }

    // Below the ranges, and a number that is no number.
    prefs.setValue("gl_max_tex_res", 3);
    // -40 is below the slider's minimum and shows as -5; in the same way a texture size of 3 shows
    // as 32 and a save period of -7 as 0.
    prefs.setValue("mouse_sensitivity", -40);
    prefs.setValue("image_save_period", -7);
    const auto again = open();
    EXPECT_EQ(again->GLMaxTextureResSpinBox->value(), 32);
    EXPECT_EQ(again->mouseSensitivitySlider->value(), -5);
    EXPECT_EQ(again->imageSavePeriodDoubleSpinBox->value(), 0.0);
    // Text that is no number counts as absent and gives the default of 120. It is not read as 0,
    // which would look like the clamped -7 above.
    prefs.setValue("image_save_period", "soon");
    EXPECT_EQ(open()->imageSavePeriodDoubleSpinBox->value(), 120.0);
}

TEST_F(MainOptionsDialogTest, AVanishedThemeSelectsTheFirstListedAndOkStoresIt)
{
    // A name for which SetUp made no folder.
    prefs.setValue("theme", "gone");
    const auto d = open();
    ASSERT_FALSE(d->getThemeNames().empty());
    EXPECT_EQ(d->themeCombo->currentIndex(), 0);
    ok(*d);
    // Compared with the dialog's own list, since which folder comes first depends on the listing.
    // OK replaces the name that no longer exists.
    EXPECT_EQ(str(prefs.value("theme").toString()), d->getThemeNames()[0]);
}

TEST_F(MainOptionsDialogTest, AThemeFolderThatCannotBeListedIsReportedAndStoresNoName)
{
    // The whole themes folder goes, so the listing itself fails, unlike the case above where only
    // the stored name has no folder.
    ASSERT_TRUE(QDir(resources.path() + "/config/themes").removeRecursively());
    prefs.setValue("theme", "dark");
    // The error appears while the dialog is being built, so the closer and its answer have to be
    // in place before open().
    guitest::DialogCloser closer;
    closer.answer(QMessageBox::AcceptRole);
    const auto d = open();
    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_EQ(closer.seen()[0].kind, "QErrorMessage");
    EXPECT_TRUE(closer.seen()[0].text.startsWith("Error: Failed to open dir")) << str(closer.seen()[0].text);
    EXPECT_EQ(d->themeCombo->count(), 0);
    ok(*d);
    // The stored "dark" is replaced: with no entry in the list, OK saves an empty name.
    EXPECT_EQ(prefs.value("theme").toString(), "");
}

// Every element of the settings file the dialog shows: read, shown, written; the fields it does
// not show come back as they were.
TEST_F(MainOptionsDialogTest, SettingsFileRoundTripKeepsTheFieldsItDoesNotShow)
{
    // Begins with the defaults and then changes the fields one by one, mostly away from their
    // defaults, so a field that is lost on the way comes back different.
    AppSettings start = AppSettings::load(res(), data());
    start.use_network_manager = true;
    // UTF-8 letters from two scripts, quotes and the characters that XML reserves: the name
    // survives only if both the file and the line edit keep it exactly.
    start.network_manager_hostname = "h\xC3\xB4te-\xE5\x90\x8D \"q\" <&>";
    start.do_master_search_broadcast = true;
    start.use_custom_cache_directory_path = true;
    start.cache_directory_path = data() + "/my cache";
    // Off, but with a path set below: a folder that is not in use must still be shown and kept.
    start.use_custom_render_directory_path = false;
    start.render_directory_path = data() + "/renders here";
    start.allow_gpu_as_slave = false;
    // This and the allowed hosts, the GPU switch and the device list have no control in the
    // dialog. They can only survive OK if saving starts from the stored settings instead of from a
    // blank record.
    start.master_listen_address = "10.1.2.3";
    start.master_allowed_hosts = {"a.example", "10.0.0.9"};
    Vestra::OpenCLDeviceInfo device;
    device.device_name = Vestra::String("dev");
    device.vendor_name = Vestra::String("ven");
    device.id = 3;
    start.selected_opencl_devices = {device};
    start.png_bit_depth = 16;
    start.jpeg_image_quality = 80;
    start.exr_bit_depth = 32;
    start.exr_compression_method = "B44A";
    // Written where the dialog looks for it, before it opens.
    start.save(settingsXml());

    const auto d = open();
    EXPECT_TRUE(d->useNetworkManagerCheckBox->isChecked());
    EXPECT_EQ(str(d->networkManagerHostnameLineEdit->text()), start.network_manager_hostname);
    EXPECT_TRUE(d->doMasterSearchCheckBox->isChecked());
    EXPECT_TRUE(d->cacheDirFileSelectWidget->isEnabled());
    EXPECT_FALSE(d->renderDirFileSelectWidget->isEnabled());
    EXPECT_EQ(str(d->cacheDirFileSelectWidget->getFilename()), start.cache_directory_path);
    EXPECT_EQ(str(d->renderDirFileSelectWidget->getFilename()), start.render_directory_path);
    EXPECT_TRUE(d->png16BitOption->isChecked());
    // The two depths exclude each other, so both buttons are checked.
    EXPECT_FALSE(d->png8BitOption->isChecked());
    EXPECT_EQ(d->jpegImageQualitySlider->value(), 80);
    EXPECT_TRUE(d->exr32BitOption->isChecked());
    EXPECT_EQ(d->exrCompressionDropdown->currentText(), "B44A (lossy)");

    // The check boxes enable their selectors.
    d->customAutoSaveRenderDirCheckbox->setChecked(true);
    EXPECT_TRUE(d->renderDirFileSelectWidget->isEnabled());
    d->customCacheDirCheckBox->setChecked(false);
    EXPECT_FALSE(d->cacheDirFileSelectWidget->isEnabled());
    d->png8BitOption->setChecked(true);
    d->exr16BitOption->setChecked(true);
    // The first entry is "None", as the form test lists them.
    d->exrCompressionDropdown->setCurrentIndex(0);
    ok(*d);

    const AppSettings saved = AppSettings::load(res(), data());
    EXPECT_TRUE(saved.use_network_manager);
    EXPECT_EQ(saved.network_manager_hostname, start.network_manager_hostname);
    EXPECT_TRUE(saved.do_master_search_broadcast);
    EXPECT_FALSE(saved.use_custom_cache_directory_path);
    // Turning off the custom folder clears only the switch. The path stays, so the user finds it
    // again when turning it back on.
    EXPECT_EQ(saved.cache_directory_path, start.cache_directory_path);
    EXPECT_TRUE(saved.use_custom_render_directory_path);
    EXPECT_EQ(saved.render_directory_path, start.render_directory_path);
    EXPECT_EQ(saved.png_bit_depth, 8);
    EXPECT_EQ(saved.jpeg_image_quality, 80);
    EXPECT_EQ(saved.exr_bit_depth, 16);
    EXPECT_EQ(saved.exr_compression_method, "None");
    // Untouched by the dialog.
    EXPECT_EQ(saved.allow_gpu_as_slave, false);
    EXPECT_EQ(saved.master_listen_address, "10.1.2.3");
    EXPECT_EQ(saved.master_allowed_hosts, start.master_allowed_hosts);
    // An ASSERT, because the next lines read the first device.
    ASSERT_EQ(saved.selected_opencl_devices.size(), 1u);
    EXPECT_EQ(saved.selected_opencl_devices[0].device_name.toStdString(), "dev");
    EXPECT_EQ(saved.selected_opencl_devices[0].id, 3);
}

// The settings loader reads a method it does not know, in whatever case, as "PIZ"; the dialog
// shows and saves that.
TEST_F(MainOptionsDialogTest, ALowerCaseCompressionMethodShowsAndSavesAsPiz)
{
    AppSettings start = AppSettings::load(res(), data());
    start.exr_compression_method = "piz";
    // The lower-case name has to be in the file before the dialog opens, since the dialog reads
    // the settings as it is built.
    start.save(settingsXml());
    const auto d = open();
    EXPECT_EQ(d->exrCompressionDropdown->currentData().toString(), "PIZ");
    ok(*d);
    // Read back through the loader, as the program itself would see it at its next start.
    EXPECT_EQ(AppSettings::load(res(), data()).exr_compression_method, "PIZ");
}

TEST_F(MainOptionsDialogTest, CancelAndResetThenCancelLeaveBothFilesAsTheyWere)
{
    // The values differ from the defaults in both stores, so a Cancel that wrote defaults would
    // change the bytes.
    AppSettings start = AppSettings::load(res(), data());
    start.png_bit_depth = 16;
    start.jpeg_image_quality = 77;
    start.exr_compression_method = "ZIP";
    start.save(settingsXml());
    prefs.setValue("theme", "zeta");
    prefs.setValue("gl_max_tex_res", 64);
    const std::string prefs_before = prefsBytes();
    const std::string xml_before = guitest::readFileBytes(settingsXml());
    // Two failed reads would also compare equal, so the file must have content.
    ASSERT_FALSE(prefs_before.empty());

    {
        // The dialog is destroyed at the end of this block, before the files are compared, so the
        // check covers its destruction as well as Cancel.
        const auto d = open();
        d->askOnQuitCheckBox->setChecked(false);
        d->GLMaxTextureResSpinBox->setValue(1024);
        // Picks another of the three themes and wraps at the end: index 2 gives (2 + 1) % 3 = 0.
        d->themeCombo->setCurrentIndex((d->themeCombo->currentIndex() + 1) % 3);
        d->useNetworkManagerCheckBox->setChecked(true);
        cancel(*d);
    }
    EXPECT_EQ(prefsBytes(), prefs_before);
    EXPECT_EQ(guitest::readFileBytes(settingsXml()), xml_before);

    {
        const auto d = open();
        // Reset changes only the controls. Nothing may reach the settings file before OK, which
        // the comparison after Cancel shows.
        d->imageSavingOptionsResetButton->click();
        EXPECT_TRUE(d->png8BitOption->isChecked());
        EXPECT_EQ(d->jpegImageQualitySpin->value(), 95);
        EXPECT_EQ(d->jpegImageQualitySlider->value(), 95);
        // 32 bits, where the defaults file gives 16: the reset values are not those of that file.
        EXPECT_TRUE(d->exr32BitOption->isChecked());
        EXPECT_EQ(d->exrCompressionDropdown->currentData().toString(), "PIZ");
        cancel(*d);
    }
    EXPECT_EQ(prefsBytes(), prefs_before);
    EXPECT_EQ(guitest::readFileBytes(settingsXml()), xml_before);
}

// A change in either control has to reach the other. Both directions are tried, since each needs
// its own connection.
TEST_F(MainOptionsDialogTest, TheJpegSliderAndSpinBoxAgreeAndTheSpinBoxIsSaved)
{
    const auto d = open();
    d->jpegImageQualitySlider->setValue(81);
    EXPECT_EQ(d->jpegImageQualitySpin->value(), 81);
    d->jpegImageQualitySpin->setValue(99);
    EXPECT_EQ(d->jpegImageQualitySlider->value(), 99);
    // Out of range both ways, clamped.
    d->jpegImageQualitySpin->setValue(20);
    // The spin box was given 20 and both controls stop at 75, the lowest quality the slider
    // allows.
    EXPECT_EQ(d->jpegImageQualitySlider->value(), 75);
    ok(*d);
    EXPECT_EQ(AppSettings::load(res(), data()).jpeg_image_quality, 75);
}

// A settings file that does not read: its reader's message, the dialog with the defaults, and
// Cancel leaves the file as it was.
TEST_F(MainOptionsDialogTest, AnUnreadableSettingsFileIsReportedAndLeftAlone)
{
    // Neither element is closed, so the text ends in the middle of the document and cannot be
    // parsed.
    const std::string broken = "<?xml version=\"1.0\"?><settings><use_network_manager>";
    std::ofstream(settingsXml()) << broken;
    // The message comes up while the dialog is being built, so its answer has to be ready first.
    guitest::DialogCloser closer;
    closer.answer(QMessageBox::AcceptRole);
    const auto d = open();
    ASSERT_EQ(closer.seen().size(), 1u);
    EXPECT_EQ(closer.seen()[0].kind, "QErrorMessage");
    EXPECT_TRUE(closer.seen()[0].text.startsWith("Error: ")) << str(closer.seen()[0].text);
    // The prefix "Error: " is 7 characters long, so a size above 10 means that a message from the
    // reader follows it.
    EXPECT_GT(closer.seen()[0].text.size(), 10);
    // The record's own defaults.
    EXPECT_TRUE(d->png8BitOption->isChecked());
    EXPECT_EQ(d->jpegImageQualitySpin->value(), 95);
    // The defaults file would give 16 here. 32 shows that a failed read falls back to the record
    // itself.
    EXPECT_TRUE(d->exr32BitOption->isChecked());
    EXPECT_EQ(d->exrCompressionDropdown->currentData().toString(), "PIZ");
    EXPECT_FALSE(d->useNetworkManagerCheckBox->isChecked());
    cancel(*d);
    // Compared byte by byte: a dialog that could not read the file must not replace it with
    // defaults the user never chose.
    EXPECT_EQ(guitest::readFileBytes(settingsXml()), broken);
}

TEST_F(MainOptionsDialogTest, ClearCacheRemovesTheCacheFoldersOnly)
{
    // The folder used for the cache while the settings name no custom one.
    const std::string cache = data() + "/cache";
    const char* const folders[] = {"app_diffr_cache", "client_network_cache", "server_network_cache",
                                   "tree_cache", "program_cache"};
    for (const char* f : folders)
    {
        // Each cache folder gets a file one level further down, so a removal that handles only
        // empty or flat folders would fail.
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(cache + "/" + f + "/inner")));
        std::ofstream(cache + "/" + f + "/inner/x.bin") << "x";
    }
    // A folder and a file beside the caches, which have to survive: only the named folders are
    // cleared, not everything under the cache path.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(cache + "/other")));
    std::ofstream(cache + "/keep.txt") << "keep";
    const auto d = open();
    {
        // Each click gets a closer of its own, so seen() counts only the messages of that click.
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        d->clearCachePushButton->click();
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].title, "Cleared Cache.");
        EXPECT_EQ(closer.seen()[0].text, "Cache has been cleared.");
    }
    for (const char* f : folders)
        EXPECT_FALSE(FileUtils::fileExists(cache + "/" + f)) << f;
    EXPECT_TRUE(FileUtils::fileExists(cache + "/other"));
    EXPECT_EQ(guitest::readFileBytes(cache + "/keep.txt"), "keep");

    // A custom cache folder left empty is refused, not taken as the working folder.
    AppSettings s = AppSettings::load(res(), data());
    // The dialog has been open since before this change, so the refusal below shows that the
    // button reads the settings file when it is clicked, not the values loaded at the start.
    s.use_custom_cache_directory_path = true;
    s.cache_directory_path.clear();
    s.save(settingsXml());
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        d->clearCachePushButton->click();
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].text, "Error: Cache directory path is empty.");
    }
}

TEST_F(MainOptionsDialogTest, RevealHandsTheSavedRenderFolderToTheFileBrowser)
{
    AppSettings s = AppSettings::load(res(), data());
    s.use_custom_render_directory_path = true;
    // The space in the name checks that the path reaches the opener in one piece.
    s.render_directory_path = data() + "/my renders";
    s.save(settingsXml());
    // The folder is made in advance, so the test does not depend on what happens when it is
    // absent.
    QDir().mkpath(QString::fromStdString(s.render_directory_path));

    // Stays in place until the end of the test, since the click and the wait below both depend on
    // it.
    const guitest::RecordingOpener opener;
    const std::string& record = opener.recordPath();

    const auto d = open();
    // The unsaved field does not count: the saved settings name the folder.
    d->renderDirFileSelectWidget->setFilename("/elsewhere");
    d->showRenderFolderPushButton->click();
    // The opener may finish after click() has returned, so the record is polled for up to 15
    // seconds.
    guitest::waitUntil([&] { return !guitest::readFileBytes(record).empty(); }, 15000, "the opener");
    // The exact text, with one line end, also shows that the opener was given this path once and
    // nothing else.
    EXPECT_EQ(guitest::readFileBytes(record), s.render_directory_path + "\n");
}

TEST_F(MainOptionsDialogTest, ALoopbackManagerHostIsWarnedAbout)
{
    struct Row
    {
        const char* typed;
        bool warns;
    };
    const Row rows[] = {{"LocalHost", true},  {"127.0.0.1", true},      {"127.0.0.2", false},
                        {"localhost.", false}, {"render.example", false}, {"", false}};
    const auto d = open();
    for (const Row& row : rows)
    {
        guitest::DialogCloser closer;
        // An answer is prepared only where a message is expected. In the other rows the count of
        // zero shows that none came up.
        if (row.warns)
            closer.answer(QMessageBox::AcceptRole);
        d->networkManagerHostnameLineEdit->setText(QString::fromUtf8(row.typed));
        // setText does not emit editingFinished, which normally follows Enter or the loss of
        // focus, so the signal is raised by name to start the check.
        QMetaObject::invokeMethod(d->networkManagerHostnameLineEdit, "editingFinished");
        ASSERT_EQ(closer.seen().size(), row.warns ? 1u : 0u) << row.typed;
        // The field keeps what was typed.
        EXPECT_EQ(str(d->networkManagerHostnameLineEdit->text()), row.typed);
        if (!row.warns)
            continue;
        EXPECT_EQ(closer.seen()[0].title, "Warning");
        // The message quotes the name in lower case, so "LocalHost" appears as "localhost" there
        // while the field keeps its capitals.
        EXPECT_EQ(str(closer.seen()[0].text),
                  "You have set the Network Manager hostname to \"" +
                      str(QString(row.typed).toLower()) + "\".");
        EXPECT_EQ(closer.seen()[0].informative_text,
                  "This will prevent slaves running on other machines from connecting to this "
                  "master.");
    }
}

} // namespace
