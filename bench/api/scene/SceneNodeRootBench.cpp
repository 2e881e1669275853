/*
 * Measures a scene root in three ways: adding nodes and finding them by UID, saving to a file, and
 * writing XML to memory. The nodes are tone-mapping nodes throughout, which need no geometry or
 * materials set up here. The first benchmark builds a new root for each iteration, while the two
 * writers build one before the loop and write it repeatedly.
 */
#include "api/host/BufferOStream.h"
#include "api/scene/SceneNodeRoot.h"
#include "api/scene/SceneNodeTonemapping.h"
#include "api/scene/XMLWriter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

// 10^5 nodes added to a fresh root, then each looked up by UID.
void BM_AddAndFindNodes(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<Vestra::SceneNodeRef> nodes;
        nodes.reserve(n);
        for (int i = 0; i < n; ++i)
            nodes.emplace_back(new Vestra::SceneNodeTonemapping(1.0));
        // Held by plain pointer so that its deletion can be placed in the untimed part below
        // instead of at the end of a scope.
        Vestra::SceneNodeRoot* root = new Vestra::SceneNodeRoot();
        state.ResumeTiming();

        for (const auto& node : nodes)
            root->addNode(node);
        size_t found = 0;
        // The loop asks for UIDs 1 to n although none is set here, so it relies on the root
        // numbering added nodes from 1.
        for (Vestra::SceneNodeUID id = 1; id <= static_cast<Vestra::SceneNodeUID>(n); ++id)
            found += root->findNode(id) != nullptr;
        benchmark::DoNotOptimize(found);

        state.PauseTiming();
        // The vector still holds its references while the root goes, and clearing it comes next;
        // both stay out of the measured time.
        delete root;
        nodes.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddAndFindNodes)->Arg(100000)->Unit(benchmark::kMillisecond);

// A scene file of 10^4 tone-mapping nodes written to disk (temporary file and move included).
void BM_WriteSceneFile(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Vestra::SceneNodeRoot root;
    for (int i = 0; i < n; ++i)
    {
        auto* t = new Vestra::SceneNodeTonemapping(0.1 * i, 1.0 / (i + 1), 6.0);
        t->setName(Vestra::String("Tone mapping " + std::to_string(i)));
        root.addNode(Vestra::SceneNodeRef(t));
    }
    char dir_template[] = "/tmp/vestra_bench_XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const Vestra::String path(dir + "/bench.vrs");
    // The path stays the same, so from the second iteration on each save replaces an existing
    // file.
    for (auto _ : state)
        root.writeSceneFile(path, false, nullptr);
    // The file has to go first, since rmdir removes only an empty folder.
    unlink((dir + "/bench.vrs").c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_WriteSceneFile)->Arg(10000)->Unit(benchmark::kMillisecond);

// One large node-update text built in memory.
void BM_WriteXMLStringOneMegabyte(benchmark::State& state)
{
    Vestra::SceneNodeRoot root;
    for (int i = 0; i < 5000; ++i)
        root.addNode(Vestra::SceneNodeRef(new Vestra::SceneNodeTonemapping(0.1 * i)));
    size_t bytes = 0;
    for (auto _ : state)
    {
        // A new stream each time, so the size read below is that of one text and not a running
        // total.
        Vestra::BufferOStream s;
        Vestra::XMLWriteOptions options;
        root.writeXML(s, 0, options);
        bytes = s.getText().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteXMLStringOneMegabyte)->Unit(benchmark::kMillisecond);

} // namespace
