/*
 * Times SceneParser::parseSceneFile on three kinds of generated scene: a mesh of a million
 * triangles embedded in the XML, a chain of fifty includes, and one large OBJ file named by one or
 * a hundred meshes. Each benchmark writes its input into a BenchDir before the loop, then parses
 * it with a new parser in each pass, so nothing held in a parser object carries over. The
 * directory is removed when the benchmark returns.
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

// Owns a temporary directory, created with the object and deleted with everything in it. It must
// not be copied, since the destructor of each copy would remove the same directory.
struct BenchDir
{
    BenchDir()
    {
        char templ[] = "/tmp/vestra_parser_bench_XXXXXX";
        if (mkdtemp(templ) == nullptr)
            abort();
        path = templ;
        write("inifile.xml", "<config><renderer_settings/></config>");
    }
    ~BenchDir() { std::filesystem::remove_all(path); }
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string p = path + "/" + name;
        // The temporary stream closes at the end of the statement, so the text is written out
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string path;
};

// An "embedded_2" grid of n x n quads split into 2 n^2 triangles.
std::string embeddedGrid(int n)
{
    std::string s = "<scene><mesh><name>grid</name><embedded_2>";
    s.reserve(size_t(n + 1) * (n + 1) * 40 + size_t(n) * n * 2 * 40);
    char buf[96];
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
        {
            std::snprintf(buf, sizeof(buf), "<v p=\"%d %d 0\"/>", x, y);
            s += buf;
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            // Vertex indices start at 0 here and a row holds n + 1 of them. For n = 708 the first
            // quad gives a = 0, b = 1, c = 709, d = 710. With six-digit indices the two elements
            // take 70 characters, within the 96 of buf.
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            std::snprintf(buf, sizeof(buf),
                          "<t v=\"%d %d %d\" m=\"0\"/><t v=\"%d %d %d\" m=\"0\"/>", a, b, d, a, d,
                          c);
            s += buf;
        }
    return s + "</embedded_2></mesh></scene>";
}

void BM_EmbeddedMillionTriangles(benchmark::State& state)
{
    BenchDir dir;
    const std::string scene = dir.write("grid.vrs", embeddedGrid(708)); // 1002528 triangles
    for (auto _ : state)
    {
        Vestra::SceneParser parser;
        benchmark::DoNotOptimize(parser.parseSceneFile(
            Vestra::String(scene), {Vestra::String(dir.path), Vestra::String(dir.path)},
            Vestra::String()));
    }
}
BENCHMARK(BM_EmbeddedMillionTriangles)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ChainOfFiftyIncludes(benchmark::State& state)
{
    BenchDir dir;
    // File i0 includes i1 and so on up to i49, which includes nothing and ends the chain. The
    // fifty meshes share uid 5 but have names of their own.
    for (int i = 0; i < 50; ++i)
        dir.write("i" + std::to_string(i) + ".xml",
                  "<scenedata><mesh><name>m" + std::to_string(i) +
                      "</name><uid>5</uid><embedded_2><v p='0 0 0'/><v p='1 0 0'/><v p='0 1 "
                      "0'/><t v='0 1 2' m='0'/></embedded_2></mesh>" +
                      (i < 49 ? "<include><pathname>i" + std::to_string(i + 1) +
                                    ".xml</pathname></include>"
                              : std::string()) +
                      "</scenedata>");
    const std::string scene =
        dir.write("s.vrs", "<scene><include><pathname>i0.xml</pathname></include></scene>");
    for (auto _ : state)
    {
        Vestra::SceneParser parser;
        benchmark::DoNotOptimize(parser.parseSceneFile(
            Vestra::String(scene), {Vestra::String(dir.path), Vestra::String(dir.path)},
            Vestra::String()));
    }
}
BENCHMARK(BM_ChainOfFiftyIncludes)->Unit(benchmark::kMillisecond);

// An OBJ grid of n x n quads split into 2 n^2 triangles.
std::string objGrid(int n)
{
    std::string s;
    s.reserve(size_t(n + 1) * (n + 1) * 24 + size_t(n) * n * 2 * 32);
    char buf[96];
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
        {
            std::snprintf(buf, sizeof(buf), "v %d %d 0\n", x, y);
            s += buf;
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            // OBJ indices start at 1, so for n = 708 the first quad is a = 1, b = 2, c = 710, d =
            // 711.
            const int a = y * (n + 1) + x + 1, b = a + 1, c = a + n + 1, d = c + 1;
            std::snprintf(buf, sizeof(buf), "f %d %d %d\nf %d %d %d\n", a, b, d, a, d, c);
            s += buf;
        }
    return s;
}

// One 1M-triangle OBJ named by state.range(0) mesh elements: the file is read once, so 100
// elements should cost about what one does.
void BM_OneOBJNamedByManyMeshes(benchmark::State& state)
{
    BenchDir dir;
    dir.write("grid.obj", objGrid(708)); // 1002528 triangles
    std::string text = "<scene>";
    // The elements differ in name alone; each points at the same grid.obj by a relative path.
    for (int i = 0; i < state.range(0); ++i)
        text += "<mesh><name>m" + std::to_string(i) +
                "</name><scale>1</scale><external><path>grid.obj</path></external></mesh>";
    const std::string scene = dir.write("s.vrs", text + "</scene>");
    for (auto _ : state)
    {
        Vestra::SceneParser parser;
        benchmark::DoNotOptimize(parser.parseSceneFile(
            Vestra::String(scene), {Vestra::String(dir.path), Vestra::String(dir.path)},
            Vestra::String()));
    }
}
BENCHMARK(BM_OneOBJNamedByManyMeshes)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace
