// The local material library with 10^4 rows: one insertMaterial (which loads the material file
// to fill an empty name, then inserts) and a full SELECT read row by row, as the local database
// window lists the library.

#include "api/files/MaterialFile.h"
#include "api/scene/SceneNodeMaterial.h"
#include "api/scene/SceneNodeRoot.h"
#include "qt/material_editor/MaterialLibrary.h"
#include "qt/shell/PrivateTempDirectory.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace
{

// Builds a throwaway material library on disk and times two operations on it. Setup packs one
// material, unpacks it into the library and bulk-fills the table through the same connection. Each
// benchmark constructs its own instance before its timed loop, so neither setup nor teardown is
// measured.
struct Library
{
    Library()
    {
        // Set through a static call rather than held by this object, so the destructor has to
        // clear it.
        PrivateTempDirectory::set(temp.path().toStdString());
        Vestra::Reference<Vestra::SceneNodeRoot> root = new Vestra::SceneNodeRoot();
        Vestra::Reference<Vestra::SceneNodeMaterial> node = new Vestra::SceneNodeMaterial();
        node->setName("Bench");
        root->addNode(node);
        const std::string packed = work.path().toStdString() + "/bench.pvrm";
        Vestra::saveMaterialFile(packed, node, 0);
        const std::string entry = unpackMaterialToLibrary(app.path().toStdString(), packed, "",
                                                          "Bench", "", "");
        // Drops the directory prefix plus one separator, leaving a path of the form
        // 'Bench/bench.vrm'; entry must start with that directory.
        relative = entry.substr(getMaterialsDir(app.path().toStdString()).size() + 1);
        db = getMaterialDatabase(app.path().toStdString());
        QSqlQuery fill(db);
        // The recursion last extends from i = 9998, so it yields 1 to 9999, all inserted by one
        // statement.
        if (!fill.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                       "i < 9999) INSERT INTO materials (name, description, material_path, "
                       "preview_path, user_name) SELECT 'material ' || i, 'a description', "
                       "'Bench/bench.vrm', 'Bench/thumb.jpg', 'user' FROM n"))
            std::abort();
    }
    ~Library()
    {
        // Members outlive the destructor body, so this handle is released by hand before the
        // connection is closed; the temporary directories are removed only afterwards.
        db = QSqlDatabase();
        closeMaterialDatabase();
        PrivateTempDirectory::clear();
    }

    QTemporaryDir app;
    QTemporaryDir work;
    QTemporaryDir temp;
    std::string relative;
    QSqlDatabase db;
};

} // namespace

static void BM_MaterialLibraryInsert(benchmark::State& state)
{
    Library library;
    const std::string app = library.app.path().toStdString();
    // Rows accumulate across iterations, so later inserts meet a slightly larger table.
    for (auto _ : state)
        insertMaterial(app, "", "", "", library.relative, "", library.db);
}
BENCHMARK(BM_MaterialLibraryInsert)->Unit(benchmark::kMillisecond);

static void BM_MaterialLibrarySelectAll(benchmark::State& state)
{
    Library library;
    for (auto _ : state)
    {
        QSqlQuery all(library.db);
        // Must precede exec; it spares the driver from caching rows already passed.
        all.setForwardOnly(true);
        if (!all.exec("SELECT * FROM materials"))
            std::abort();
        int64_t rows = 0;
        // SELECT * makes these indexes depend on the table's column order.
        while (all.next())
            rows += all.value(1).toString().size() + all.value(3).toString().size();
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_MaterialLibrarySelectAll)->Unit(benchmark::kMillisecond);
