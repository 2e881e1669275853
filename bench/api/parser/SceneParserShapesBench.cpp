/*
 * Times the parse of a generated scene of 100 materials and 100 000 spheres from disk. The scene
 * text is built in memory and written once into a scratch folder, then each iteration reads that
 * file with a new parser. The folder's object outlives the loop and removes everything when the
 * benchmark returns.
 */
#include "api/scene/SceneNodeRoot.h"
#include "api/parser/SceneParser.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace
{

struct ShapesBenchDir
{
    ShapesBenchDir()
    {
        char templ[] = "/tmp/vestra_shapes_bench_XXXXXX";
        if (mkdtemp(templ) == nullptr)
            abort();
        path = templ;
        write("inifile.xml", "<config><renderer_settings/></config>");
    }
    ~ShapesBenchDir() { std::filesystem::remove_all(path); }
    // The stream is a temporary, so it is flushed and closed at the end of its statement, before a
    // caller can open the returned path.
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string path;
};

// 100 materials, then `count` spheres with UIDs of their own, every other one naming an
// earlier material and the rest referring to one by UID.
std::string sphereScene(int count)
{
    const int materials = 100;
    std::string s = "<scene>\n";
    // A sphere takes roughly 150 characters here, so 200 for each leaves room for the materials
    // without regrowth.
    s.reserve(size_t(count) * 200);
    char buf[320];
    for (int m = 0; m < materials; ++m)
    {
        std::snprintf(buf, sizeof(buf),
                      "<material><name>mat%d</name><uid>%d</uid><diffuse/></material>\n", m, m + 1);
        s += buf;
    }
    for (int i = 0; i < count; ++i)
    {
        // Material m has UID m + 1 and sphere UIDs start after the last material's, so nothing
        // collides: i = 101 gives m = 1, UID 202 and material UID 2, which is mat1.
        const int m = i % materials;
        const int uid = materials + 1 + i;
        if (i % 2 == 0)
            std::snprintf(buf, sizeof(buf),
                          "<sphere>\n\t<uid>%d</uid>\n\t<name>s%d</name>\n\t<material_name>mat%d"
                          "</material_name>\n\t<center>%d.5 %d.25 -3</center>\n\t<radius>0.%d"
                          "</radius>\n</sphere>\n",
                          uid, i, m, i % 1000, i / 1000, 1 + i % 9);
        else
            std::snprintf(buf, sizeof(buf),
                          "<sphere>\n\t<uid>%d</uid>\n\t<name>s%d</name>\n\t<material_uid>%d"
                          "</material_uid>\n\t<center>%d.5 %d.25 -3</center>\n\t<radius>0.%d"
                          "</radius>\n</sphere>\n",
                          uid, i, m + 1, i % 1000, i / 1000, 1 + i % 9);
        s += buf;
    }
    return s + "</scene>\n";
}

void BM_HundredThousandSpheres(benchmark::State& state)
{
    ShapesBenchDir dir;
    const std::string scene = dir.write("spheres.vrs", sphereScene(100000));
    for (auto _ : state)
    {
        // Parser and root are locals of the loop body, so releasing them is timed as well.
        Vestra::SceneParser parser;
        Vestra::SceneNodeRootRef root = parser.parseSceneFile(
            Vestra::String(scene), {Vestra::String(dir.path), Vestra::String(dir.path)},
            Vestra::String());
        // A warning or a missing sphere turns the result into an error instead of a time for less
        // work.
        if (!parser.getWarnings().empty() || root->nodes.size() < 100000)
            state.SkipWithError("the scene did not read cleanly");
        benchmark::DoNotOptimize(root);
    }
}
BENCHMARK(BM_HundredThousandSpheres)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
