// One displaced quad traced by eight threads at once, each with its own ThreadContext: every
// thread gets, bit for bit, the distances, coordinates and normals one thread gets.
#include "tests/renderer/shaders/DisplacedQuadSupport.h"

#include "renderer/base/ThreadContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

using namespace DisplacedQuadTestSupport;

namespace
{

struct Answer
{
    double t;
    HitInfo hit;
    Vec4f pos, normal;
    float error;
};

// The distances must match first, so once a.t is known to be negative both answers are misses, and
// trace left their positions, normals and errors unfilled. The vectors are compared as bytes,
// which tells 0.0 from -0.0, where == would not.
bool sameAnswer(const Answer& a, const Answer& b)
{
    if (a.t != b.t)
        return false;
    if (a.t < 0.0)
        return true;
    return a.hit.sub_elem_coords.x == b.hit.sub_elem_coords.x &&
           a.hit.sub_elem_coords.y == b.hit.sub_elem_coords.y && a.error == b.error &&
           std::memcmp(&a.pos, &b.pos, sizeof(Vec4f)) == 0 &&
           std::memcmp(&a.normal, &b.normal, sizeof(Vec4f)) == 0;
}

Answer trace(const DisplacedQuad& quad, const Ray& ray, ThreadContext& tc)
{
    Answer a{};
    a.t = quad.traceRay(ray, tc, a.hit, 1e30);
    if (a.t >= 0.0)
        quad.getPosAndGeomNormal(a.hit, a.pos, a.error, a.normal);
    return a;
}

} // namespace

TEST(DisplacedQuadThreadTest, EightThreadsTracingOneQuadGetOneThreadsAnswers)
{
    const RefPtr<DisplacedQuad> quad =
        makeQuad("def evalDisplacement(opaque env, vec2 p) float : 0.5 * noise01(p * 0.7)\n"
                 "def getBounds(opaque env, vec2 lo, vec2 hi) vec2 : vec2(-0.25, 0.75)\n",
                 6.f, 6.f);
    // The grid has to be built before any trace, since a quad without one answers every ray with a
    // miss. The threads then share this one quad through a const reference.
    build(*quad, cameraAt(-3.f, -3.f, 4.f));

    const int threads = 8, rays_per_thread = 150;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    std::vector<std::vector<Ray>> rays(threads);
    std::vector<std::vector<Answer>> expected(threads), got(threads);
    ThreadContext single;
    int hits = 0;
    // The rays are stored as they are drawn, so the threads later trace the very same ones.
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < rays_per_thread; ++i)
        {
            rays[size_t(t)].push_back(rayOf(6.f * u(rng), 6.f * u(rng), 2.f + u(rng), u(rng) - 0.5f,
                                            u(rng) - 0.5f, -1.f));
            expected[size_t(t)].push_back(trace(*quad, rays[size_t(t)].back(), single));
            hits += expected[size_t(t)].back().t >= 0.0 ? 1 : 0;
        }
    // Two equal misses count as the same answer, so more than half of the 1200 rays must hit for
    // the comparison to mean anything.
    EXPECT_GT(hits, threads * rays_per_thread / 2);

    std::vector<std::thread> pool;
    // The outer vector of got already has its eight elements, so each thread grows only its own
    // inner vector and no lock is needed. The index t is captured by value because the loop goes
    // on changing it.
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(
            [&, t]
            {
                ThreadContext tc;
                for (const Ray& ray : rays[size_t(t)])
                    got[size_t(t)].push_back(trace(*quad, ray, tc));
            });
    for (std::thread& th : pool)
        th.join();
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < rays_per_thread; ++i)
            ASSERT_TRUE(sameAnswer(expected[size_t(t)][size_t(i)], got[size_t(t)][size_t(i)]))
                << t << " " << i;
}
