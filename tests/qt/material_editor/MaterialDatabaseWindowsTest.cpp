// The main window's two material database windows: the local one (mode 0) over the window's own
// library and the online one (mode 1) at the preference's address, each shown by its action,
// which lists every material.

#include "qt/material_editor/MaterialDBDialog.h"

#include "qt/material_editor/MaterialLibrary.h"
#include "qt/material_editor/MaterialListNode.h"
#include "qt/shell/PrivateTempDirectory.h"
#include "tests/qt/material_editor/MaterialDbFixtures.h"
#include "tests/qt/support/MainWindowFixture.h"
#include "tests/qt/support/Wait.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace materialdbtest;

namespace
{

class MaterialDatabaseWindowsTest : public guitest::MainWindowFixture
{
};

} // namespace

TEST_F(MaterialDatabaseWindowsTest, EachActionShowsItsWindowListingEveryMaterial)
{
    Catalogue catalogue;
    catalogue.add(3, "Web gold", "from the service", "ann", "three.png", imageBytes(Qt::red, "PNG"));
    guitest::MaterialDbStandin standin(catalogue.path());
    MainWindow& w = openWindow();
    ASSERT_FALSE(PrivateTempDirectory::get().empty());
    const std::string packed = PrivateTempDirectory::get() + "/local.pvrm";
    writePackedMaterial(packed, "Local oak");
    const std::string path =
        unpackMaterialToLibrary(app_data.path(), packed, "", "Local oak", "mine", "bo");

    auto* local = static_cast<MaterialDBDialog*>(MainWindowTestAccess::localMaterialDatabase(w));
    auto* online = static_cast<MaterialDBDialog*>(MainWindowTestAccess::onlineMaterialDatabase(w));
    w.actionLocal_Material_Database->trigger();
    EXPECT_TRUE(local->isVisible());
    EXPECT_EQ(local->windowTitle(), "Local Material Database");
    ASSERT_EQ(local->rows().size(), 1u);
    MaterialListNode* row = local->rows()[0];
    EXPECT_EQ(row->form().nameEdit->text(), "Local oak");
    // The row's actions name the file in the window's own library.
    std::string added;
    QObject::connect(local, &MaterialDBDialog::addMaterialToScene, [&](std::string p) { added = p; });
    QObject::disconnect(local, SIGNAL(addMaterialToScene(std::string)), &w,
                        SLOT(addMaterialToScene(std::string)));
    row->form().addToSceneButton->click();
    EXPECT_EQ(added, path);

    w.actionOnline_Material_Database->trigger();
    EXPECT_TRUE(online->isVisible());
    EXPECT_EQ(online->windowTitle(), "Online Material Database");
    ASSERT_TRUE(guitest::waitUntil(
        [&] { return online->statusbar->currentMessage() == "Found 1 matching material."; }, 20000,
        "the online window's list"));
    ASSERT_EQ(online->rows().size(), 1u);
    EXPECT_EQ(online->rows()[0]->form().nameEdit->text(), "Web gold");
    const std::vector<QJsonObject> searches =
        requestsTo(standin, "/materials/materials/search.xml");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].value("query").toObject().value("q").toArray(), QJsonArray{""});

    // A second trigger only raises the shown window: no new search.
    w.actionOnline_Material_Database->trigger();
    EXPECT_EQ(requestsTo(standin, "/materials/materials/search.xml").size(), 1u);
    local->close();
    online->close();
}
