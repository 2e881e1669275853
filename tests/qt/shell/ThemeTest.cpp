/*
 * Checks how themes are parsed and loaded, how constants reach the style sheets, how bad names and
 * files are refused, and how the installed themes look on real widgets. A typical test writes a
 * small theme into a scratch resources folder, loads it, and compares the returned sheet, the
 * colours or the exception text. Colours and the current theme are reached through static calls
 * and outlive a test, so the fixture resets the two background colours and a test that changes the
 * current theme restores it itself.
 */
#include "qt/shell/Theme.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/QtMessageRecorder.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

namespace
{

struct ThemeState
{
    std::string name, dir;
    QString background, background2, border;
};

ThemeState currentState()
{
    return {Theme::getCurrentThemeName(), Theme::getCurrentThemeDir(),
            Theme::getBackgroundColourString(), Theme::getBackgroundColour2String(),
            Theme::getBorderColourString()};
}

// The state before any test could change it: taken while the program starts.
const ThemeState initial_state = currentState();

// A literal's bytes, NUL bytes inside included.
template <size_t N> std::string bytes(const char (&text)[N])
{
    // N counts the terminating NUL, so N - 1 leaves it off. The literal "x\0/../../etc" gives 12
    // bytes, where a string built from the bare pointer would stop after x.
    return std::string(text, N - 1);
}

// Turns the outcome of f into text, so tables can hold expected errors as plain strings.
// Exceptions of types other than Vestra::Exception pass through to the caller.
template <class F> std::string errorOf(F f)
{
    try
    {
        f();
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "(no error)";
}

// The two constants loadTheme insists on. The closing newline matters, since some tests append
// further definitions.
const std::string valid_constants = "backgroundColour = rgb(1, 2, 3)\n"
                                    "backgroundColour2 = rgb(4, 5, 6)\n";

class ThemeTest : public ::testing::Test
{
protected:
    // Also called by hand between the rows of a table test. The colours match the program's
    // defaults; the border colour and the current theme are not reset here.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Theme::setBackgroundColour(QColor(50, 50, 50));
        Theme::setBackgroundColour2(QColor(38, 38, 38));
    }

    // Writes a theme folder under the scratch resources folder; a null file is not written.
    std::string writeTheme(const std::string& name, const char* constants, const char* css,
                           const char* mac_css = nullptr, size_t constants_size = 0)
    {
        const std::string theme_dir = resources() + "/config/themes/" + name;
        QDir().mkpath(QString::fromStdString(theme_dir));
        // A constants_size of 0 means the text ends at its first NUL. Text with NUL bytes inside
        // needs its size passed, or the file is cut short.
        if (constants)
            write(theme_dir + "/constants.txt",
                  std::string(constants, constants_size ? constants_size : strlen(constants)));
        if (css)
            write(theme_dir + "/theme.css", css);
        if (mac_css)
            write(theme_dir + "/theme_mac.css", mac_css);
        return theme_dir;
    }

    static void write(const std::string& path, const std::string& bytes)
    {
        FileUtils::writeEntireFile(path, bytes);
    }

    std::string resources() const { return dir.path().toStdString() + "/res"; }

    // Qt replaces the X's with a unique suffix and deletes the folder with the fixture object, so
    // tests do not see one another's themes.
    QTemporaryDir dir{guitest::programFolder() + "/theme_XXXXXX"};
};

} // namespace

// A plain TEST that reads the snapshot, not the live values: the fixture's SetUp would overwrite
// the colours, and other tests may have run first.
TEST(ThemeInitialStateTest, BeforeAnyThemeTheDefaultsHold)
{
    EXPECT_EQ("default", initial_state.name);
    EXPECT_EQ("", initial_state.dir);
    EXPECT_EQ("rgb(50, 50, 50)", initial_state.background.toStdString());
    EXPECT_EQ("rgb(38, 38, 38)", initial_state.background2.toStdString());
    EXPECT_EQ("rgb(80, 80, 80)", initial_state.border.toStdString());
}

TEST_F(ThemeTest, CurrentThemeIsRecordedWithoutLoading)
{
    Theme::setCurrentTheme("dark", "/nowhere/config/themes/dark");
    EXPECT_EQ("dark", Theme::getCurrentThemeName());
    EXPECT_EQ("/nowhere/config/themes/dark", Theme::getCurrentThemeDir());
    // Loading another theme leaves the record alone.
    writeTheme("other", valid_constants.c_str(), "");
    Theme::loadTheme(resources(), "other");
    EXPECT_EQ("dark", Theme::getCurrentThemeName());
    // SetUp does not reset the current theme, so the test restores the default itself.
    Theme::setCurrentTheme("default", "");
}

// The rows fix the grammar: a line that does not start like a name is skipped, while one that does
// must have = after the name on the same line.
TEST_F(ThemeTest, ConstantsTable)
{
    struct Case
    {
        std::string text;
        // Keys carry their dollar signs, so a key is exactly the text to be replaced in a style
        // sheet.
        std::map<std::string, std::string> constants;
        std::string error;
    };
    using M = std::map<std::string, std::string>;
    // In the second row b loses the blanks around its value but keeps the one inside, and c is
    // defined as empty. References in values are not expanded here, a repeated name takes its last
    // value, and 9a and -b are ignored without an error.
    const Case cases[] = {
        {"", M{}, ""},
        {"# comment\n// another\n\n\t\ta = 1\n  \tb=two words \t\nc =\n",
         M{{"$a$", "1"}, {"$b$", "two words"}, {"$c$", ""}}, ""},
        // A lone CR ends an ignored line; in a definition it is part of the value until trimmed.
        {"#x\ry = 1\r", M{{"$y$", "1"}}, ""},
        {"_a_9 = $b$ and more", M{{"$_a_9$", "$b$ and more"}}, ""},
        {"a = 1\na = 2", M{{"$a$", "2"}}, ""},
        {"9a = 1\n-b = 2", M{}, ""},
        {"a = 1\nb", M{}, "Expected '="},
        {"a b = 1", M{}, "Expected '="},
        {"a\n= 1", M{}, "Expected '="},
        {bytes("a\0 = 1"), M{}, "Expected '="},
        {"a: 1", M{}, "Expected '="},
    };
    for (const Case& c : cases)
    {
        std::map<std::string, std::string> parsed;
        const std::string error = errorOf([&] { parsed = Theme::parseConstants(c.text); });
        if (c.error.empty())
        {
            EXPECT_EQ("(no error)", error) << c.text;
            EXPECT_EQ(c.constants, parsed) << c.text;
        }
        else
            EXPECT_EQ(c.error, error) << c.text;
    }
}

TEST_F(ThemeTest, ColourTable)
{
    struct Case
    {
        std::string text;
        std::string result; // the colour's text, or the error
    };
    // Blanks are accepted before the bracket and inside it but not before rgb, and text after the
    // closing bracket is ignored. The last two rows lie one past the ends of a 32-bit int,
    // 2147483647 and -2147483648, and must fail instead of wrapping round.
    const Case cases[] = {
        {"rgb( 10 ,20 ,30 )", "rgb(10, 20, 30)"},
        {"rgb\t(\n1,\r2 , 3\n)", "rgb(1, 2, 3)"},
        {"rgb(+1, 2, 3) and then anything", "rgb(1, 2, 3)"},
        {"rgb(10 20 30)", "Expected ','"},
        {"rgb(10, 20)", "Expected ','"},
        {"rgb(10, 20,)", "Failed to parse integer"},
        {"rgb(,1,2)", "Failed to parse integer"},
        {"rgb(", "Failed to parse integer"},
        {"rgb(1, 2, 3", "Expected ')'"},
        {"rgb(1, 2, 3 4)", "Expected ')'"},
        {"(10, 20, 30)", "Expected 'rgb'"},
        {"RGB(10, 20, 30)", "Expected 'rgb'"},
        {" rgb(10, 20, 30)", "Expected 'rgb'"},
        {"", "Expected 'rgb'"},
        {"rgb 1, 2, 3", "Expected '('"},
        {"rgb(2147483648, 0, 0)", "Failed to parse integer"},
        {"rgb(0, -2147483649, 0)", "Failed to parse integer"},
    };
    for (const Case& c : cases)
    {
        std::string result;
        const std::string error = errorOf(
            [&]
            {
                // The colour goes through the theme's background because that getter supplies the
                // text to compare; +1 comes back as 1.
                const QColor colour = Theme::parseColour(c.text);
                EXPECT_EQ(255, colour.alpha()) << c.text;
                Theme::setBackgroundColour(colour);
                result = Theme::getBackgroundColourString().toStdString();
            });
        // On failure result is still empty and the error text takes its place, so one column
        // serves both outcomes.
        EXPECT_EQ(c.result, error == "(no error)" ? result : error) << c.text;
    }
}

TEST_F(ThemeTest, ColoursComeFromTheConstants)
{
    writeTheme("t", "backgroundColour = rgb(10, 20, 30)\nbackgroundColour2 = rgb(40,50,60)\n", "");
    EXPECT_EQ("", Theme::loadTheme(resources(), "t"));
    EXPECT_EQ("rgb(10, 20, 30)", Theme::getBackgroundColourString().toStdString());
    EXPECT_EQ("rgb(40, 50, 60)", Theme::getBackgroundColour2String().toStdString());
    EXPECT_EQ(QColor(40, 50, 60, 255), Theme::getBackgroundColour2());
    EXPECT_EQ("rgb(80, 80, 80)", Theme::getBorderColourString().toStdString());
}

// Loading sets the first colour, then the second, then reads the sheet, and undoes nothing when a
// later step throws. With a valid backgroundColour and backgroundColour2 = rgb(4, 5), the first
// ends as rgb(1, 2, 3) and the second stays rgb(38, 38, 38).
TEST_F(ThemeTest, MissingConstantsAndLaterFailuresKeepTheColoursSoFar)
{
    struct Case
    {
        const char* constants;
        const char* css; // null: no theme.css
        std::string error;
        const char* background;
        const char* background2;
    };
    const Case cases[] = {
        {"backgroundColour2 = rgb(4, 5, 6)\n", "",
         "Expected constant $backgroundColour$ to be defined.", "rgb(50, 50, 50)",
         "rgb(38, 38, 38)"},
        {"backgroundColour = rgb(1, 2, 3)\n", "",
         "Expected constant $backgroundColour2$ to be defined.", "rgb(1, 2, 3)", "rgb(38, 38, 38)"},
        {"backgroundColour = rgb(1, 2, 3)\nbackgroundColour2 = rgb(4, 5)\n", "", "Expected ','",
         "rgb(1, 2, 3)", "rgb(38, 38, 38)"},
        {"backgroundColour = 1, 2, 3\nbackgroundColour2 = rgb(4, 5, 6)\n", "", "Expected 'rgb'",
         "rgb(50, 50, 50)", "rgb(38, 38, 38)"},
        {valid_constants.c_str(), nullptr, "(file error)", "rgb(1, 2, 3)", "rgb(4, 5, 6)"},
    };
    // Gives each row its own folder, t0 to t4, so the last row cannot pick up a theme.css written
    // by an earlier one.
    int n = 0;
    for (const Case& c : cases)
    {
        // The rows assume the starting colours, which the row before may have changed.
        SetUp();
        const std::string name = "t" + std::to_string(n++);
        const std::string theme_dir = writeTheme(name, c.constants, c.css);
        std::string expected = c.error;
        if (expected == "(file error)")
            expected = errorOf(
                [&]
                {
                    try
                    {
                        std::string data;
                        // Makes the same read fail that loadTheme will, to get the wording for
                        // this path and system.
                        FileUtils::readEntireFile(theme_dir + "/theme.css", data);
                    }
                    catch (const FileUtils::FileUtilsExcep& e)
                    {
                        // errorOf catches Vestra::Exception, so the file error is rethrown as one
                        // with its text unchanged.
                        throw Vestra::Exception(e.what());
                    }
                });
        EXPECT_EQ(expected, errorOf([&] { Theme::loadTheme(resources(), name); })) << name;
        EXPECT_EQ(c.background, Theme::getBackgroundColourString().toStdString()) << name;
        EXPECT_EQ(c.background2, Theme::getBackgroundColour2String().toStdString()) << name;
    }
}

TEST_F(ThemeTest, AMissingConstantsFileGivesTheFileUtilitiesMessage)
{
    const std::string theme_dir = writeTheme("empty", nullptr, "");
    const std::string path = theme_dir + "/constants.txt";
    std::string expected;
    try
    {
        FileUtils::readEntireFileTextModeToString(path);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        expected = e.what();
    }
    // Position 0 means the message begins with this text. This also catches a read that did not
    // throw, since expected would then be empty.
    ASSERT_EQ(0u, expected.find("Could not open '" + path + "' for reading: ")) << expected;
    EXPECT_EQ(expected, errorOf([&] { Theme::loadTheme(resources(), "empty"); }));
}

TEST_F(ThemeTest, StyleSheetsAreReadAsBytesAndTheMacSheetAsText)
{
    writeTheme("plain", valid_constants.c_str(), "A { x: 1; }\r\nB { }\r\n");
    EXPECT_EQ("A { x: 1; }\r\nB { }\r\n", Theme::loadTheme(resources(), "plain"));
    writeTheme("both", valid_constants.c_str(), "A { }\r\n", "C { }\r\nD { }");
    // The mac sheet follows the main one with nothing between them. The main sheet's CR LF is
    // kept, while the mac sheet's has become a plain LF.
    EXPECT_EQ("A { }\r\nC { }\nD { }", Theme::loadTheme(resources(), "both"));
}

// Substitution makes one pass per key and does not go back, so a value may refer to a later key
// but not to an earlier one.
TEST_F(ThemeTest, ConstantsAreSubstitutedInKeyOrder)
{
    // The first key in byte order, $a$, names the second: both uses end as the colour.
    writeTheme("chain", (valid_constants + "a = $b$\nb = red\n").c_str(), "x: $a$; y: $b$; $a$$b$");
    // First $a$ becomes $b$, giving x: $b$; y: $b$; $b$$b$, and then each $b$ becomes red.
    EXPECT_EQ("x: red; y: red; redred", Theme::loadTheme(resources(), "chain"));
    // The other way round the later key's uses end as the earlier key's literal text.
    writeTheme("reverse", (valid_constants + "a = red\nb = $a$\n").c_str(), "x: $a$; y: $b$");
    EXPECT_EQ("x: red; y: $a$", Theme::loadTheme(resources(), "reverse"));
    // The colour constants are substituted like any other; an unknown key stays as it is.
    writeTheme("colours", valid_constants.c_str(), "$backgroundColour$ $backgroundColour2$ $no$");
    // The closing dollar sign is part of the key, so $backgroundColour$ does not match the start
    // of $backgroundColour2$.
    EXPECT_EQ("rgb(1, 2, 3) rgb(4, 5, 6) $no$", Theme::loadTheme(resources(), "colours"));
}

TEST_F(ThemeTest, ANameThatIsNotOnePlainComponentIsRefusedBeforeAnyFileIsRead)
{
    // Each of these would reach a valid theme folder if it were joined to the path.
    QDir().mkpath(dir.path() + "/etc");
    write(dir.path().toStdString() + "/etc/constants.txt", valid_constants);
    write(dir.path().toStdString() + "/etc/theme.css", "stolen");
    writeTheme("a/b", valid_constants.c_str(), "nested");
    writeTheme("x", valid_constants.c_str(), "x");
    // The last name needs bytes to keep what follows its NUL; as a plain literal it would be x, a
    // theme that exists.
    const std::string names[] = {"../../etc", "a/b",  "",   ".",
                                 "..",        "/etc", "x/", bytes("x\0/../../etc")};
    // The exact message tells a refused name from a failed file read, and it must repeat the whole
    // name, NUL included.
    for (const std::string& name : names)
        EXPECT_EQ("Invalid theme name '" + name + "'.",
                  errorOf([&] { Theme::loadTheme(resources(), name); }))
            << name;
    // Dots inside a name are a plain component.
    writeTheme("high.contrast..2", valid_constants.c_str(), "ok");
    // A check that looked for two dots anywhere in the name would refuse this one.
    EXPECT_EQ("ok", Theme::loadTheme(resources(), "high.contrast..2"));
}

TEST_F(ThemeTest, BadConstantsFilesFailWithAMessage)
{
    // A fixed seed produces the same megabyte on each run, so a failure can be repeated.
    std::mt19937 random(17);
    std::string junk(1 << 20, '\0');
    for (char& c : junk)
        c = static_cast<char>(random());
    // The value ends at the newline, so after 100000 blanks there is still no closing bracket.
    const std::string long_value = "backgroundColour = rgb(1, 2, 3" + std::string(100000, ' ') +
                                   "\nbackgroundColour2 = rgb(1, 2, 3)\n";
    const std::string long_number = "backgroundColour = rgb(" + std::string(100000, '7') +
                                    ", 2, 3)\nbackgroundColour2 = rgb(1, 2, 3)\n";
    const struct
    {
        std::string name;
        std::string constants;
        std::string error; // empty: any message
    } cases[] = {
        {"junk", junk, ""},
        {"nul", bytes("backgroundColour\0 = rgb(1, 2, 3)\nbackgroundColour2 = rgb(1, 2, 3)"),
         "Expected '="},
        {"nul_in_value",
         bytes("backgroundColour = rgb(1,\0 2, 3)\nbackgroundColour2 = rgb(1, 2, 3)"),
         "Failed to parse integer"},
        {"unterminated", "backgroundColour = rgb(\nbackgroundColour2 = rgb(1, 2, 3)\n",
         "Failed to parse integer"},
        {"long_value", long_value, "Expected ')'"},
        {"long_number", long_number, "Failed to parse integer"},
    };
    for (const auto& c : cases)
    {
        // The size is passed because the two nul rows would otherwise be cut at their NUL bytes.
        writeTheme(c.name, c.constants.c_str(), "", nullptr, c.constants.size());
        const std::string error = errorOf([&] { Theme::loadTheme(resources(), c.name); });
        EXPECT_NE("(no error)", error) << c.name;
        if (!c.error.empty())
        {
            EXPECT_EQ(c.error, error) << c.name;
        }
    }
}

TEST_F(ThemeTest, TheInstalledThemesLoadAndQtTakesTheirStyleSheetsWithoutAWarning)
{
    const QString resources_dir = guitest::resourcesDir();
    // Style sheets name their images relative to the resources folder, the GUI's working folder.
    const QString previous_dir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(resources_dir));
    for (const char* name : {"default", "dark"})
    {
        std::string sheet;
        ASSERT_EQ("(no error)",
                  errorOf([&] { sheet = Theme::loadTheme(resources_dir.toStdString(), name); }))
            << name;
        EXPECT_EQ(std::string::npos, sheet.find('$')) << name << ": a constant left over";
        // Every image the sheet names is installed.
        const QRegularExpression url("url\\(([^)]*)\\)");
        // Counted so that a pattern matching nothing cannot pass unnoticed.
        int images = 0;
        for (auto m = url.globalMatch(QString::fromStdString(sheet)); m.hasNext(); ++images)
        {
            const QString path = m.next().captured(1);
            EXPECT_TRUE(QFile::exists(path)) << name << ": " << path.toStdString();
        }
        EXPECT_GT(images, 0) << name;

        // Made before the sheet is applied, so warnings from parsing it are caught as well as
        // those from painting.
        guitest::QtMessageRecorder messages;
        qApp->setStyleSheet(QString::fromStdString(sheet));
        // Local to the loop and owner of the widgets below, so each theme gets a fresh set.
        QMainWindow window;
        window.menuBar()->addMenu("&File")->addAction("Open");
        window.addToolBar("tools")->addAction("Render");
        window.statusBar()->showMessage("Ready");
        auto* dock = new QDockWidget("Scene", &window);
        auto* tree = new QTreeWidget;
        tree->setHeaderLabels({"Name", "Type"});
        auto* item = new QTreeWidgetItem(tree, {"root", "node"});
        new QTreeWidgetItem(item, {"child", "node"});
        tree->expandAll();
        dock->setWidget(tree);
        window.addDockWidget(Qt::LeftDockWidgetArea, dock);
        auto* tabs = new QTabWidget;
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        auto* group = new QGroupBox("Group");
        auto* group_layout = new QVBoxLayout(group);
        group_layout->addWidget(new QLabel("Label"));
        group_layout->addWidget(new QLineEdit("text"));
        auto* combo = new QComboBox;
        combo->addItems({"one", "two"});
        group_layout->addWidget(combo);
        group_layout->addWidget(new QSpinBox);
        group_layout->addWidget(new QDoubleSpinBox);
        auto* check = new QCheckBox("Check");
        check->setChecked(true);
        group_layout->addWidget(check);
        group_layout->addWidget(new QRadioButton("Radio"));
        group_layout->addWidget(new QSlider(Qt::Horizontal));
        auto* progress = new QProgressBar;
        progress->setValue(40);
        group_layout->addWidget(progress);
        auto* small = new QPushButton("x");
        // Style sheet selectors can test a dynamic property. It is set before the window is shown,
        // so it is there when the rules are first matched to the button.
        small->setProperty("smallButton", "true");
        group_layout->addWidget(small);
        group_layout->addWidget(new QPushButton("Push"));
        layout->addWidget(group);
        auto* scroll = new QScrollArea;
        auto* tall = new QLabel("tall");
        // Much taller than the 600-pixel window, so the scroll area has to draw its scroll bar.
        tall->setMinimumHeight(2000);
        scroll->setWidget(tall);
        layout->addWidget(scroll);
        tabs->addTab(page, "Page");
        tabs->addTab(new QWidget, "Other");
        window.setCentralWidget(tabs);
        window.resize(800, 600);
        window.show();
        // Painting applies every rule that reaches a widget.
        const QImage shot = window.grab().toImage();
        EXPECT_FALSE(shot.isNull());
        EXPECT_TRUE(messages.warnings().isEmpty())
            << name << ": " << messages.warnings().join("\n").toStdString();
        // The sheet belongs to the whole application, so it is cleared before the next theme and
        // the tests that follow.
        qApp->setStyleSheet(QString());
    }
    QDir::setCurrent(previous_dir);
}
