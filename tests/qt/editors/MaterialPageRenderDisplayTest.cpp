// The material page in the main window: a node chosen in the scene-graph panel shows the page,
// an edit on the page during a render reaches the node and the film, and Nk data files resolve
// from the installed stand-ins (a missing one stops the render with the loader's message).

#include "api/host/Lock.h"
#include "api/scene/SceneNodeMaterial.h"
#include "qt/controls/SceneGraphWidget.h"
#include "qt/controls/SignalBlocking.h"
#include "qt/editors/MaterialControl.h"
#include "qt/editors/PropertyEditor.h"
#include "qt/mainwindow/MainWindow.h"
#include "qt/shell/ErrorDialog.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/MasterBuffer.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/RenderTestAccess.h"
#include "tests/qt/support/TinyRender.h"
#include "tests/qt/support/TinyScene.h"
#include "tests/qt/support/Wait.h"

#include <QActionGroup>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace
{

// Replaces only the first occurrence. Text without `from` fails the test but comes back unchanged;
// the guard matters because EXPECT_NE does not return, and std::string::replace throws when given
// npos as its position.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The mean of r + g + b over 3 x 3 film pixels of the box's front face, per sample of the film
// (the film holds sums over its samples).
double boxMean(const Vestra::Reference<Vestra::RenderBuffer>& buffer)
{
    MasterBuffer& film = *buffer->getFilm();
    ::Lock image_lock(film.imageMutex);
    const Image& image = film.getLayerBuffers().layers[0].image;
    // The image includes the margin, so film pixel (7, 8) is stored at (7 + margin, 8 + margin).
    const int margin = int(film.getMargin());
    double sum = 0;
    for (int y = 8; y < 11; ++y)
        for (int x = 7; x < 10; ++x)
        {
            const Colour3f& c = image.getPixel(size_t(x + margin), size_t(y + margin));
            sum += double(c.r) + c.g + c.b;
        }
    // Nine pixels that each hold r + g + b = 96 after 64 samples give 864 / 9 / 64 = 1.5. The
    // floor of 1 avoids a division by zero on a film without samples.
    return sum / 9 / std::max(1.0, film.getFullSampleTotal());
}

class MaterialPageRenderTest : public guitest::TinyRenderFixture
{
protected:
    Vestra::Reference<Vestra::SceneNodeRoot> root()
    {
        return MainWindowTestAccess::loadedScene(*window).root;
    }

    // Searches only the top-level rows and clicks the first match. The click goes to the viewport
    // because visualRect() is in viewport coordinates. When no row matches, the test is marked
    // failed but carries on.
    void clickRowNamed(MainWindow& w, const QString& name)
    {
        QTreeView* tree = w.sceneGraphWidget->sceneGraphTreeView;
        QAbstractItemModel* model = tree->model();
        for (int row = 0; row < model->rowCount(); ++row)
        {
            const QModelIndex index = model->index(row, 0);
            if (index.data().toString() == name)
            {
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  tree->visualRect(index).center());
                return;
            }
        }
        ADD_FAILURE() << "no row " << name.toStdString();
    }
};

} // namespace

// Takes a reference mean from a first render that halts by sample count, then edits the material
// through the page during a second render and compares the two means. Dividing by the sample total
// in boxMean() makes renders of different lengths comparable.
TEST_F(MaterialPageRenderTest, ChoosingUniformOnTheColourRowDuringTheRenderBrightensTheBox)
{
    guitest::TinyScene tiny;
    tiny.background = guitest::TinyScene::Background::Constant;
    tiny.halt_spp = 64; // enough that the render is seen rendering before it halts
    // Starts from an equal 0.5 in the three channels, so that the change to uniform has room to
    // brighten the box.
    MainWindow& w = openTiny(tiny, replaced(tiny.text(), "0.7 0.6 0.5", "0.5 0.5 0.5"));
    const auto first = renderToHalt();
    ASSERT_TRUE(first.halted);
    const double before = boxMean(first.film);

    clickRowNamed(w, QString::fromStdString(tiny.material_name));
    auto* page = dynamic_cast<MaterialControl*>(w.propertyEditor->getCurrentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->materialNameEdit->text(), QString::fromStdString(tiny.material_name));

    // The next render runs for a time, so that the edit lands while it renders.
    setSpinValueBlockingSignals(w.numHaltSpp, 0);
    setSpinValueBlockingSignals(w.numHaltTime, 2);
    RenderTestAccess::startRendering(w);
    ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() == MainWindow::Rendering; }, 15000,
                                   "the render's start"));
    auto* node = dynamic_cast<Vestra::SceneNodeMaterial*>(page->getNode().getPointer());
    ASSERT_NE(node, nullptr);
    // Holding a reference keeps the old material alive, so a new one cannot be allocated at the
    // same address and the pointer comparison below is meaningful.
    const Vestra::MaterialRef old_material = node->material;
    int handed = -1;
    // Reads the flags at the moment the signal is emitted. As `handed` starts at -1, a later value
    // of 1 shows both that the signal came and which flags it came with.
    QObject::connect(page, &BaseNodeEditor::nodeChanged,
                     [&] { handed = page->getUIMaterial()->getChangeFlags(); });
    QActionGroup* kinds = page->albedoChannel->findChild<QActionGroup*>("alignmentGroup");
    ASSERT_NE(kinds, nullptr);
    // The action is found by its visible text. trigger() runs the connected slots before it
    // returns, so `handed` can be checked straight after the loop.
    for (QAction* a : kinds->actions())
        if (a->text() == "Uniform")
            a->trigger();
    EXPECT_EQ(handed, 1);
    {
        // The inner scope releases the scene mutex before the long wait below, so the test does
        // not hold it while the render goes on.
        Vestra::Lock lock(root()->getMutex());
        EXPECT_NE(node->material.getPointer(), old_material.getPointer());
    }
    // Being stopped is not enough: the image saver must have finished too before the film is read.
    ASSERT_TRUE(guitest::waitUntil(
        [&] {
            return w.getState() == MainWindow::Stopped &&
                   RenderTestAccess::imageSaver(w)->isSavingDone();
        },
        20000, "the halt"));
    const double after = boxMean(RenderTestAccess::renderBuffer(w));
    std::printf("box film mean: RGB 0.5 %.4g, uniform 1 %.4g\n", before, after);
    // The factor is below the doubling from 0.5 to 1, which leaves slack for noise: a mean of 0.6
    // before needs at least 0.9 after.
    EXPECT_GE(after, 1.5 * before);
}

// The data file element is inserted right after the opening phong tag. A positive mean shows that
// light reached the box's pixels, not just that the render halted.
TEST_F(MaterialPageRenderTest, APhongBoxRendersFromTheGoldStandIn)
{
    guitest::TinyScene tiny;
    tiny.material_type = "phong";
    // Enough samples that the render is seen rendering before it halts.
    tiny.halt_spp = 64;
    MainWindow& w = openTiny(tiny, replaced(tiny.text(), "<phong>", "<phong><nk_data>nkdata/au.nk</nk_data>"));
    const auto render = renderToHalt();
    ASSERT_TRUE(render.halted);
    EXPECT_GT(boxMean(render.film), 0.0);
    EXPECT_EQ(w.getState(), MainWindow::Stopped);
}

TEST_F(MaterialPageRenderTest, AnNkFileThatIsNotShippedStopsTheRenderWithItsName)
{
    guitest::TinyScene tiny;
    tiny.material_type = "phong";
    MainWindow& w = openTiny(tiny, replaced(tiny.text(), "<phong>", "<phong><nk_data>nkdata/zrsi2.nk</nk_data>"));
    guitest::DialogCloser closer;
    QString shown;
    // Registered before the render starts, so the answer is ready whenever the dialog opens. The
    // ASSERT inside leaves only the lambda: with another kind of dialog, `shown` stays empty and
    // the check for the file name fails as well.
    closer.answerWith(
        [&](QWidget* dialog)
        {
            auto* error = dynamic_cast<ErrorDialog*>(dialog);
            ASSERT_NE(error, nullptr) << dialog->metaObject()->className();
            // The text is copied out before the dialog is accepted, so the checks below do not
            // depend on the dialog still existing.
            shown = error->textBrowser->toPlainText();
            error->accept();
        });
    RenderTestAccess::startRendering(w);
    ASSERT_TRUE(guitest::waitUntil([&] { return !closer.seen().empty(); }, 20000,
                                   "the loader's message"));
    // Indexing the first entry is valid because the wait above ends the test if no dialog was
    // seen.
    EXPECT_EQ(closer.seen()[0].title, "A problem occurred with the scene.");
    EXPECT_TRUE(shown.contains("zrsi2.nk", Qt::CaseInsensitive)) << shown.toStdString();
    // Once the message is dismissed, the window must reach the stopped state without further input
    // and stay open.
    ASSERT_TRUE(guitest::waitUntil([&] { return w.getState() == MainWindow::Stopped; }, 10000,
                                   "the stop"));
    EXPECT_TRUE(w.isVisible());
}
