// How the options dialog's four tabs and the about dialog look with an empty preferences store
// and the installed defaults, against small reference pictures (half size).

#include "qt/shell/AboutDialog.h"
#include "qt/shell/MainOptionsDialog.h"
#include "qt/shell/Theme.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/Wait.h"

#include <QDir>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

namespace
{

// Per channel at most 8 steps apart, at most 1 % of the pixels over that: text anti-aliasing
// may move by a step between runs of the font rasteriser.
const int kTolerance = 8;
const double kOutlierFraction = 0.01;

// With VESTRA_UPDATE_GOLDENS set, the picture goes to expectMatchesGolden and the outlier count
// below is skipped.
void expectLooksLike(QWidget* widget, const QString& name)
{
    const QImage full = guitest::grab(widget);
    const QImage actual = full.scaled(full.width() / 2, full.height() / 2, Qt::IgnoreAspectRatio,
                                      Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32);
    if (qEnvironmentVariableIsSet("VESTRA_UPDATE_GOLDENS"))
    {
        guitest::expectMatchesGolden(actual, name, kTolerance);
        return;
    }
    const QImage golden = QImage(guitest::goldenDir() + "/" + name + ".png").convertToFormat(QImage::Format_ARGB32);
    // A picture that could not be loaded is a null image of size 0 x 0 and stops here, before
    // golden.pixel() is asked for coordinates it does not have. The assertion leaves only this
    // helper, so the loop over the tabs goes on to its next picture.
    ASSERT_EQ(actual.size(), golden.size()) << name.toStdString();
    int over = 0;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
        {
            const QRgb a = actual.pixel(x, y), g = golden.pixel(x, y);
            // A pixel counts once however many of its channels differ, and a difference of exactly
            // 8 still passes.
            if (std::abs(qRed(a) - qRed(g)) > kTolerance || std::abs(qGreen(a) - qGreen(g)) > kTolerance ||
                std::abs(qBlue(a) - qBlue(g)) > kTolerance || std::abs(qAlpha(a) - qAlpha(g)) > kTolerance)
                ++over;
        }
    // A picture of 400 x 300 has 120000 pixels, so up to 1200 of them may be over the tolerance
    // before the pair is handed to expectImagesNear.
    if (over > kOutlierFraction * actual.width() * actual.height())
        guitest::expectImagesNear(actual, golden, kTolerance, QRect(), name);
}

class OptionsLooksDisplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The working directory belongs to the whole process and the theme is shared too, so both
        // are noted here and put back in TearDown.
        previous_dir = QDir::currentPath();
        QDir::setCurrent(guitest::resourcesDir());
        theme = Theme::getCurrentThemeName();
        theme_dir = Theme::getCurrentThemeDir();
        Theme::setCurrentTheme("default", "");
    }
    void TearDown() override
    {
        Theme::setCurrentTheme(theme, theme_dir);
        QDir::setCurrent(previous_dir);
    }
    QString previous_dir;
    std::string theme, theme_dir;
    // Qt replaces the X's with a unique suffix and removes the folder when the fixture is
    // destroyed.
    QTemporaryDir app_data{guitest::programFolder() + "/data_XXXXXX"};
};

TEST_F(OptionsLooksDisplayTest, TheFourOptionsTabs)
{
    QSettings prefs("Brume Technologies", "Vestra Renderer");
    // The dialog holds a pointer to prefs, which is declared first and therefore destroyed last.
    MainOptionsDialog d(&prefs, guitest::resourcesDir().toStdString(), app_data.path().toStdString());
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d, guitest::minimum_wait_ms));
    const char* const names[4] = {"options_interface", "options_network", "options_opengl",
                                  "options_image_saving"};
    for (int i = 0; i < 4; ++i)
    {
        d.tabWidget->setCurrentIndex(i);
        // The events posted by the tab switch must run before the grab.
        guitest::runEventLoopOnce();
        expectLooksLike(&d, names[i]);
    }
}

TEST_F(OptionsLooksDisplayTest, TheAboutDialog)
{
    AboutDialog d{Vestra::SceneNodeRef()};
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d, guitest::minimum_wait_ms));
    guitest::runEventLoopOnce();
    expectLooksLike(&d, "about_dialog");
}

} // namespace
