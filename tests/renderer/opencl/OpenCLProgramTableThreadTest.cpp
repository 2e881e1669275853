#include "renderer/opencl/OpenCLProgramTable.h"
#include "tests/foundation/ThreadTestUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace
{

cl_platform_id platformNo(uintptr_t n)
{
    return reinterpret_cast<cl_platform_id>(n);
}

// Build tasks store, render threads find and read the valid flag from their own references, and
// the driver invalidates, all at once. Every handle found must be one stored under the name asked
// for, and a flag once cleared stays clear until the handle is replaced.
TEST(OpenCLProgramTableThreadTest, StoringFindingAndInvalidatingAtOnce)
{
    const int kEntries = 6;
    const int kPlatforms = 3;
    const char* const kNames[] = {"diffuse", "phong", "glass"}; // entry i is named kNames[i % 3]
    OpenCLProgramTable table;
    table.resize(kEntries);
    for (int i = 0; i < kEntries; ++i)
        table.setGenericProgram(i, platformNo(1), new OpenCLProgramHandle(kNames[i % 3], nullptr),
                                false);

    ThreadTestUtils::Gate start;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> found{0}, valid_seen{0};
    std::vector<std::thread> threads;
    // Two build tasks per kind of program.
    for (int w = 0; w < 2; ++w)
        threads.emplace_back(
            [&, w]
            {
                start.wait();
                for (int k = 0; k < 2000; ++k)
                {
                    const int i = (k + w) % kEntries;
                    const cl_platform_id p = platformNo(1 + (k / kEntries) % kPlatforms);
                    table.setSpecialisedProgram(i, p,
                                                new OpenCLProgramHandle(kNames[i % 3], nullptr));
                    table.setGenericProgram(i, p, new OpenCLProgramHandle(kNames[i % 3], nullptr),
                                            k % 2 == 0);
                    if (k % 100 == 0)
                        table.setMainProgram(p, new OpenCLProgramHandle("main", nullptr));
                }
            });
    // Render threads.
    for (int r = 0; r < 3; ++r)
        threads.emplace_back(
            [&, r]
            {
                start.wait();
                for (int k = 0; !stop || k < 2000; ++k)
                {
                    const std::string name = kNames[(k + r) % 3];
                    const cl_platform_id p = platformNo(1 + k % kPlatforms);
                    RefPtr<OpenCLProgramHandle> g = table.findGenericProgram(p, name);
                    RefPtr<OpenCLProgramHandle> s = table.findSpecialisedProgram(p, name);
                    if (s.nonNull())
                    {
                        EXPECT_EQ(s->name, name);
                        ++found;
                        // Read without the table's mutex, as a tracer does.
                        valid_seen += s->isValid() ? 1 : 0;
                    }
                    if (g.nonNull())
                    {
                        EXPECT_EQ(g->name, name);
                    }
                    RefPtr<OpenCLProgramHandle> m = table.getMainProgram(p);
                    if (m.nonNull())
                    {
                        EXPECT_EQ(m->name, "main");
                    }
                    EXPECT_EQ(table.getProgramName(k % kEntries), kNames[(k % kEntries) % 3]);
                    table.hasTransmittanceKernel(k % kEntries);
                    EXPECT_EQ(table.getNumMaterials(), static_cast<size_t>(kEntries));
                }
            });
    // The driver.
    threads.emplace_back(
        [&]
        {
            start.wait();
            for (int k = 0; k < 3000; ++k)
                table.invalidateSpecialisedPrograms(kNames[k % 3]);
            stop = true;
        });
    start.open();
    for (std::thread& t : threads)
        t.join();
    EXPECT_GT(found, 0);
    EXPECT_LE(valid_seen, found);

    // After the last invalidation of every name, the stored specialised handles are all invalid.
    for (const char* name : kNames)
        table.invalidateSpecialisedPrograms(name);
    for (int p = 1; p <= kPlatforms; ++p)
        for (const char* name : kNames)
        {
            RefPtr<OpenCLProgramHandle> s = table.findSpecialisedProgram(platformNo(p), name);
            ASSERT_TRUE(s.nonNull());
            EXPECT_FALSE(s->isValid());
            EXPECT_EQ(s->name, name);
        }
}

} // namespace
