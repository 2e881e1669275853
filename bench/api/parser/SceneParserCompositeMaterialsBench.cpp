// A scene of 100 000 blend materials, each naming two earlier materials, read through the
// whole scene-file path: every name is looked up while the material-name map grows to hold
// all of them.

#include "api/scene/SceneNodeRoot.h"
#include "api/parser/SceneParser.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

const int BLENDS = 100000;
const int BASES = 1000;

std::string name(int i)
{
    return "material " + std::to_string(i);
}

void writeFile(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0)
        abort();
}

// The blends name diffuse materials spread over the whole set of bases rather than each other,
// so no chain of references builds up and the cost is the reading and the lookups alone.
struct BlendScene
{
    BlendScene()
    {
        char templ[] = "/tmp/vestra_bench_blends_XXXXXX";
        if (!mkdtemp(templ))
            abort();
        dir = templ;
        scene = dir + "/blends.vrs";
        writeFile(dir + "/inifile.xml", "<config><renderer_settings/></config>");
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<scene>\n";
        for (int i = 0; i < BASES; ++i)
            text += "\t<material>\n\t\t<name>" + name(i) +
                    "</name>\n\t\t<diffuse>\n\t\t\t<albedo>\n\t\t\t\t<constant>\n"
                    "\t\t\t\t\t<uniform>\n\t\t\t\t\t\t<value>0.5</value>\n\t\t\t\t\t</uniform>\n"
                    "\t\t\t\t</constant>\n\t\t\t</albedo>\n\t\t</diffuse>\n\t</material>\n";
        for (int i = 0; i < BLENDS; ++i)
            text += "\t<material>\n\t\t<name>blend " + std::to_string(i) +
                    "</name>\n\t\t<blend>\n\t\t\t<a_name>" + name((i * 7) % BASES) +
                    "</a_name>\n\t\t\t<b_name>" + name((i * 13 + 1) % BASES) +
                    "</b_name>\n\t\t\t<blend>\n\t\t\t\t<constant>0.25</constant>\n"
                    "\t\t\t</blend>\n\t\t\t<step_blend>false</step_blend>\n\t\t</blend>\n"
                    "\t</material>\n";
        text += "</scene>\n";
        writeFile(scene, text);
    }
    ~BlendScene()
    {
        unlink(scene.c_str());
        unlink((dir + "/inifile.xml").c_str());
        rmdir(dir.c_str());
    }

    std::string dir;
    std::string scene;
};

void BM_ParseBlendsByName_100k(benchmark::State& state)
{
    const BlendScene s;
    const Vestra::SceneDirectories dirs{Vestra::String(s.dir), Vestra::String(s.dir)};
    for (auto _ : state)
    {
        Vestra::SceneParser parser;
        const Vestra::SceneNodeRootRef root =
            parser.parseSceneFile(Vestra::String(s.scene), dirs, Vestra::String());
        // The materials plus the background and render settings.
        if (root->nodes.size() != static_cast<size_t>(BASES + BLENDS + 2))
            state.SkipWithError("wrong node count");
        benchmark::DoNotOptimize(root->nodes.size());
    }
    state.SetItemsProcessed(state.iterations() * BLENDS);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ParseBlendsByName_100k)->Unit(benchmark::kMillisecond);

} // namespace
