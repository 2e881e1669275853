// The menu's pack and unpack tools: the dialogs they ask with, the folders they remember, the
// progress dialog and the result they report; archives that must be refused.

#include "qt/shell/ScenePacking.h"

#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/ImageCheck.h"
#include "tests/qt/support/RunProgram.h"
#include "tests/qt/support/TinyScene.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QProgressDialog>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Gives each test its own folder, a parent for the dialogs and a store without remembered folders.
// The answer functions run inside the dialogs and leave their notes in proposed, filter and
// progress, which a test reads once the tool has returned.
class ScenePackingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // QSettings outlives a test, so a folder remembered by an earlier one would change what
        // the dialogs propose.
        for (const char* key : {"mainwindow/lastVRSOpenedDir", "mainwindow/lastPVRSSavedDir",
                                "mainwindow/lastPVRSOpenedDir"})
            settings.remove(key);
    }
    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }
    std::string makeDir(const std::string& name) const
    {
        // mkpath also succeeds when the folder already exists.
        QDir(dir.path()).mkpath(QString::fromStdString(name));
        return path(name);
    }

    // A file dialog's answer that notes what it proposed (the file, the filter) first.
    std::function<void(QWidget*)> fileAnswer(const std::string& answer)
    {
        // The answer is captured by value because the function runs later, when the dialog opens.
        // An ASSERT in here leaves only this function, not the test.
        return [this, answer](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(fd, nullptr);
            // value(0) gives an empty string when the dialog proposes nothing. Both notes must be
            // taken before selectFile() changes the selection.
            proposed = fd->selectedFiles().value(0);
            filter = fd->selectedNameFilter();
            fd->selectFile(QString::fromStdString(answer));
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog*>(fd)->accept();
        };
    }
    // The answer to the result box or message: notes the progress dialog's value first.
    std::function<void(QWidget*)> resultAnswer()
    {
        return [this](QWidget* w) {
            // The -1 stays when the parent has no progress dialog. It also replaces the value of
            // an earlier run, so a test cannot pass on a stale 1000.
            progress = -1;
            for (QProgressDialog* p : parent.findChildren<QProgressDialog*>())
                progress = p->value();
            static_cast<QDialog*>(w)->accept();
        };
    }

    QTemporaryDir dir{guitest::programFolder() + "/packing_XXXXXX"};
    // The pack and unpack tools use the same store, so a test can plant a remembered folder here
    // or read back the one a tool has saved.
    QSettings settings{"Brume Technologies", "Vestra Renderer"};
    QWidget parent;
    QString proposed, filter;
    int progress = 0;
};

} // namespace

TEST_F(ScenePackingTest, APackedSceneUnpacksIntoAFolderNamedAfterIt)
{
    const std::string scene = guitest::TinyScene().write(dir.path().toStdString(), "house.vrs");
    const std::string saved_dir = makeDir("archives");
    // Planted so that the save dialog has a folder to propose; the file proposed in it is "house",
    // without an extension.
    settings.setValue("mainwindow/lastPVRSSavedDir", QString::fromStdString(saved_dir));
    {
        guitest::DialogCloser closer;
        // The answers are used in the order in which the dialogs open: the scene to pack, the
        // archive to write, the result box.
        closer.answerFile(QString::fromStdString(scene));
        closer.answerWith(fileAnswer(saved_dir + "/house.pvrs"));
        closer.answerWith(resultAnswer());
        packSceneFromFile(&parent);
        ASSERT_EQ(closer.seen().size(), 3u);
        EXPECT_EQ(closer.seen()[1].title, "Save File");
        EXPECT_EQ(closer.seen()[2].text, "Packed Vestra Scene successfully saved.");
        EXPECT_EQ(closer.seen()[2].title, "Packed Vestra Scene successfully saved.");
    }
    EXPECT_EQ(proposed.toStdString(), saved_dir + "/house");
    EXPECT_EQ(filter, "Packed Vestra Scene (*.pvrs)");
    // Read while the result box was open, so the progress dialog still existed then and stood at
    // its final value.
    EXPECT_EQ(progress, 1000);
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix:
    // the signature that opens a zip file.
    EXPECT_EQ(guitest::readFileBytes(saved_dir + "/house.pvrs").rfind("PK\x03\x04", 0), 0u);
    // SetUp removed this key, so the value can only come from the run above.
    EXPECT_EQ(settings.value("mainwindow/lastVRSOpenedDir").toString(), dir.path());
    EXPECT_EQ(settings.value("mainwindow/lastPVRSSavedDir").toString().toStdString(), saved_dir);

    const std::string target = makeDir("D");
    {
        guitest::DialogCloser closer;
        // Unpacking asks for the archive first and then for the folder. It creates a subfolder
        // named after the archive, so house.pvrs chosen with D ends up in D/house.
        closer.answerFile(QString::fromStdString(saved_dir + "/house.pvrs"));
        closer.answerFile(QString::fromStdString(target));
        closer.answerWith(resultAnswer());
        unpackSceneInteractive(&parent);
        ASSERT_EQ(closer.seen().size(), 3u);
        EXPECT_EQ(closer.seen()[2].title, "Unpacking successful.");
        EXPECT_EQ(closer.seen()[2].text.toStdString(), "Unpacked to '" + target + "/house'.");
    }
    EXPECT_EQ(progress, 1000);
    EXPECT_EQ(settings.value("mainwindow/lastPVRSOpenedDir").toString().toStdString(), saved_dir);
    // The archive's scene file, as it was packed.
    const QStringList unpacked = QDir(QString::fromStdString(target + "/house")).entryList(QDir::Files);
    ASSERT_FALSE(unpacked.isEmpty());
    // The name of the scene file inside the archive is left open; only its extension is checked.
    bool has_scene = false;
    for (const QString& name : unpacked)
        has_scene = has_scene || name.endsWith(".vrs");
    EXPECT_TRUE(has_scene) << unpacked.join(", ").toStdString();
}

namespace
{

// VestraConsole's render of a tiny scene, at the tiny scene's seed, to png_path.
guitest::ProgramResult renderWithConsole(const std::string& scene_path, const std::string& png_path)
{
    // The arguments come from TinyScene, so each render in these tests uses the same settings and
    // differs only in its two paths.
    QStringList args;
    for (const std::string& a : guitest::TinyScene().consoleArguments(scene_path, png_path))
        args << QString::fromStdString(a);
    guitest::ProgramOptions options;
    // Two minutes, given in milliseconds.
    options.timeout_ms = 120000;
    return guitest::runProgram(VESTRA_CONSOLE_PROGRAM, args, options);
}

// One common pixel format lets pictures be compared directly. A file that cannot be read gives a
// null image.
QImage argb(const std::string& png_path)
{
    return QImage(QString::fromStdString(png_path)).convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST_F(ScenePackingTest, AnUnpackedSceneRendersAsTheOriginal)
{
    // The box's albedo is a texture in a folder beside the scene.
    QImage texture(8, 8, QImage::Format_RGB32);
    // A strong red, far from the greyish constant colour it replaces, so that a lost texture
    // changes the picture.
    texture.fill(qRgb(230, 40, 20));
    makeDir("textures");
    ASSERT_TRUE(texture.save(QString::fromStdString(path("textures/red.png"))));
    std::string text = guitest::TinyScene().text();
    const std::string albedo =
        "<albedo><constant><rgb><rgb>0.7 0.6 0.5</rgb><gamma>1</gamma></rgb></constant></albedo>";
    const size_t at = text.find(albedo);
    // If TinyScene's text no longer contains this albedo, the test stops here instead of letting
    // replace() throw on an invalid position.
    ASSERT_NE(at, std::string::npos);
    // The path is relative to the scene's folder, so the scene depends on the textures folder
    // beside it.
    text.replace(at, albedo.size(), "<albedo><texture><path>textures/red.png</path></texture></albedo>");
    const std::string scene = path("house.vrs");
    {
        // The block closes the file before the console program reads it.
        std::ofstream f(scene, std::ios::binary);
        f << text;
    }
    // Rendered before anything is packed or moved, as the reference for the comparison below.
    const guitest::ProgramResult original = renderWithConsole(scene, path("original.png"));
    ASSERT_EQ(original.exit_status, 0) << original.describe();

    {
        guitest::DialogCloser closer;
        closer.answerFile(QString::fromStdString(scene));
        closer.answerFile(QString::fromStdString(path("house.pvrs")));
        closer.answer(QMessageBox::AcceptRole);
        packSceneFromFile(&parent);
        ASSERT_EQ(closer.seen().size(), 3u);
        // An ASSERT because every later step needs the archive.
        ASSERT_EQ(closer.seen()[2].text, "Packed Vestra Scene successfully saved.");
    }
    const std::string target = makeDir("D");
    {
        guitest::DialogCloser closer;
        closer.answerFile(QString::fromStdString(path("house.pvrs")));
        closer.answerFile(QString::fromStdString(target));
        closer.answer(QMessageBox::AcceptRole);
        unpackSceneInteractive(&parent);
        ASSERT_EQ(closer.seen().size(), 3u);
        ASSERT_EQ(closer.seen()[2].title, "Unpacking successful.");
    }
    // The original's texture goes away: the unpacked scene must bring its own.
    ASSERT_TRUE(QDir(dir.path()).rename("textures", "moved_away"));
    // Stays empty when the folder holds no .vrs file, which the check below reports before a
    // render is tried.
    std::string unpacked_scene;
    for (const QString& name : QDir(QString::fromStdString(target + "/house")).entryList(QDir::Files))
        if (name.endsWith(".vrs"))
            unpacked_scene = target + "/house/" + name.toStdString();
    ASSERT_FALSE(unpacked_scene.empty());
    const guitest::ProgramResult unpacked = renderWithConsole(unpacked_scene, path("unpacked.png"));
    ASSERT_EQ(unpacked.exit_status, 0) << unpacked.describe();
    // The tolerance is 0: both renders use the same seed, so a correct copy of the scene must give
    // the same pixels.
    guitest::expectImagesNear(argb(path("unpacked.png")), argb(path("original.png")), 0);

    // Without its texture the original renders otherwise (or not at all), so the comparison
    // above sees a scene that lost its texture.
    const guitest::ProgramResult without = renderWithConsole(scene, path("without.png"));
    // A failed render is accepted as well, since it also shows that the scene needs its texture.
    if (without.exit_status == 0)
        EXPECT_NE(argb(path("without.png")), argb(path("original.png")));
}

TEST_F(ScenePackingTest, TheProgressBarOnlyRises)
{
    // 100 MB that do not compress: the packer reports its start (0) a good while before the
    // texture's end, so the dialog polls at least once in between.
    guitest::writeRandomFile(path("big.png"), 100);
    std::string text = guitest::TinyScene().text();
    // rfind picks the last closing tag, so the new material becomes the last element inside the
    // scene.
    text.insert(text.rfind("</scene>"), "<material><uid>9001</uid><name>t</name><diffuse><albedo><texture><path>"
                                        "big.png</path></texture></albedo></diffuse></material>\n");
    {
        std::ofstream f(path("textured.vrs"), std::ios::binary);
        f << text;
    }
    // The dialog's values as the event loop sees them.
    std::vector<int> values;
    // A timer with interval 0 fires whenever the event loop has nothing else to do, so it samples
    // the dialog while the tool keeps that loop running.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Only changes are stored: the samples 0, 0, 400, 400, 1000 become 0, 400, 1000. A step
        // back is stored too, and then the sort check below fails.
        for (QProgressDialog* p : parent.findChildren<QProgressDialog*>())
            if (values.empty() || values.back() != p->value())
                values.push_back(p->value());
    });
    // Must start before the call below, which returns only after the result box has been answered.
    watch.start(0);
    {
        guitest::DialogCloser closer;
        closer.answer(QMessageBox::AcceptRole);
        // With both paths passed in, no file dialog opens and the result box is the only one seen.
        packSceneInteractive(&parent, path("textured.vrs"), path("textured.pvrs"), "Scene");
        ASSERT_EQ(closer.seen().size(), 1u);
        EXPECT_EQ(closer.seen()[0].text, "Packed Vestra Scene successfully saved.");
    }
    // An empty list would count as sorted, and back() must not be called on one.
    ASSERT_FALSE(values.empty());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << ::testing::PrintToString(values);
    EXPECT_EQ(values.back(), 1000);
}

TEST_F(ScenePackingTest, TheKindFollowsTheExtensionAndOthersEndSilently)
{
    // The upper-case extension must still be recognised as a queue, which shows in the filter and
    // in the result message.
    const std::string queue = path("X.VRQ");
    {
        std::ofstream f(queue);
        f << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<render_queue>\n</render_queue>\n";
    }
    // The first run: no folder remembered, the bare name proposed.
    {
        guitest::DialogCloser closer;
        closer.answerFile(QString::fromStdString(queue));
        closer.answerWith(fileAnswer(path("X.pvrq")));
        closer.answerWith(resultAnswer());
        packSceneFromFile(&parent);
        ASSERT_EQ(closer.seen().size(), 3u);
        EXPECT_EQ(closer.seen()[2].text, "Packed Vestra Queue successfully saved.");
    }
    // Only the file name is compared: with no folder remembered, the test does not fix which one
    // the dialog proposes.
    EXPECT_EQ(QFileInfo(proposed).fileName(), "X");
    EXPECT_EQ(filter, "Packed Vestra Queue (*.pvrq)");
    EXPECT_EQ(guitest::readFileBytes(path("X.pvrq")).rfind("PK\x03\x04", 0), 0u);

    // Another extension: the folder is remembered, nothing else happens.
    {
        std::ofstream f(path("notes.txt"));
        f << "text";
    }
    // The queue run above stored this same folder. Without the removal, the check at the end would
    // pass even if this run remembered nothing.
    settings.remove("mainwindow/lastVRSOpenedDir");
    {
        guitest::DialogCloser closer;
        closer.answerWith([&](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(fd, nullptr);
            // The filter would hide the file; the path typed is what counts.
            fd->selectFile(QString::fromStdString(path("notes.txt")));
            static_cast<QDialog*>(fd)->accept();
        });
        packSceneFromFile(&parent);
        // Just the open dialog: no save dialog, no message and no error box followed.
        EXPECT_EQ(closer.seen().size(), 1u);
    }
    EXPECT_EQ(settings.value("mainwindow/lastVRSOpenedDir").toString(), dir.path());
}

TEST_F(ScenePackingTest, BadArchivesAreRefusedAndWriteNothingOutside)
{
    // Python's zipfile stores any name it is given.
    const std::string evil = path("evil.pvrs");
    // The archive holds an ordinary scene and an entry whose name climbs one folder up. The rest
    // of the test expects the whole archive to be refused because of that entry.
    const guitest::ProgramResult made = guitest::runProgram(
        VESTRA_PYTHON, {"-c",
                        "import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                        "z.writestr('scene.vrs', '<scene/>')\n"
                        "z.writestr('../escaped.txt', 'out')\n"
                        "z.close()\n",
                        QString::fromStdString(evil)});
    ASSERT_EQ(made.exit_status, 0) << made.describe();
    // A properly packed scene is needed first, so that the second bad archive can be cut from a
    // real one.
    const std::string good = guitest::TinyScene().write(dir.path().toStdString(), "t.vrs");
    {
        guitest::DialogCloser closer;
        closer.answerFile(QString::fromStdString(good));
        closer.answerFile(QString::fromStdString(path("t.pvrs")));
        closer.answer(QMessageBox::AcceptRole);
        packSceneFromFile(&parent);
    }
    const std::string archive = guitest::readFileBytes(path("t.pvrs"));
    // Makes sure that the half written below still has some content and is not just an empty file.
    ASSERT_GT(archive.size(), 40u);
    {
        std::ofstream f(path("truncated.pvrs"), std::ios::binary);
        // A zip file keeps its directory of entries at the end, so the first half has lost it.
        f << archive.substr(0, archive.size() / 2);
    }
    for (const char* name : {"evil.pvrs", "truncated.pvrs"})
    {
        SCOPED_TRACE(name);
        // Each archive gets a folder of its own, such as into_evil.pvrs, so that nothing left by
        // one run can affect the checks of the next.
        const std::string target = makeDir(std::string("into_") + name);
        guitest::DialogCloser closer;
        closer.answerFile(QString::fromStdString(path(name)));
        closer.answerFile(QString::fromStdString(target));
        closer.answerWith(resultAnswer());
        unpackSceneInteractive(&parent);
        ASSERT_EQ(closer.seen().size(), 3u);
        // A failure is reported in the error box, yet it is still the third dialog, after the
        // questions for the archive and the folder.
        EXPECT_EQ(closer.seen()[2].kind, "QErrorMessage");
        // Only the fixed beginning is compared, because the reason that follows depends on the
        // archive.
        EXPECT_TRUE(closer.seen()[2].text.startsWith(
            "Error: An error occurred while unpacking the packed Vestra scene, queue, or material: "))
            << closer.seen()[2].text.toStdString();
        // The bar reaches its end after a failure as well.
        EXPECT_EQ(progress, 1000);
        // Both places are checked because "../" leads to the target folder when it is taken from
        // the archive's subfolder, and to the test's own folder when it is taken from the target.
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(target + "/escaped.txt")));
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("escaped.txt"))));
    }
}
