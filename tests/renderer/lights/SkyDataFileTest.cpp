/*
 * Checks that sky tables survive a trip through their file formats and that damaged input is
 * refused with the exact message expected. For the error cases, small helpers build a file image
 * in memory: a header of six 32-bit words, the scrambled payload words, then plain floats for the
 * sun and ground spectra. The image goes straight to the parser, and the outcome comes back as a
 * string, so good and bad images share one comparison. The remaining tests use real paths, with
 * scratch files under /tmp that they delete themselves.
 */
#include "renderer/lights/SkyDataFile.h"

#include "foundation/BufferCompression.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringScrambler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
// The process id keeps test processes that run at the same time apart; within one process the
// caller must choose distinct names.
std::string tempPath(const std::string& name)
{
    return "/tmp/vestra_skyfile_" + std::to_string(getpid()) + "_" + name;
}

// Sky values start at -3.0 for i = 0 and never exceed 0.37 * 100 - 3 = 34.0. Negative numbers and
// fractions with no exact binary form are among them, so a lossy conversion would show in a
// bitwise comparison.
SkyDataFile smallFile(uint32_t xres, uint32_t yres, uint32_t nw)
{
    SkyDataFile f;
    f.xres = xres;
    f.yres = yres;
    f.nw = nw;
    f.sky.resize(size_t(xres) * yres * nw);
    for (size_t i = 0; i < f.sky.size(); ++i)
        f.sky[i] = 0.37f * static_cast<float>(i * i % 101) - 3.0f;
    for (uint32_t k = 0; k < nw; ++k)
    {
        f.sun_spectrum.push_back(1e13f + static_cast<float>(k));
        f.ground_irradiance.push_back(0.5f * static_cast<float>(k) + 0.25f);
    }
    return f;
}

void put(std::string& s, uint32_t v)
{
    // The lowest byte goes first whatever the host's own order, so 0x11AA0077 becomes 77 00 AA 11.
    for (int b = 0; b < 4; ++b)
        s.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
}

// A file image with the given header values and a payload of the given bytes.
std::string fileBytes(uint32_t magic, uint32_t version, uint32_t xres, uint32_t yres,
                      uint32_t nw, const std::string& payload, int extra_floats)
{
    std::string s;
    put(s, magic);
    put(s, version);
    put(s, xres);
    put(s, yres);
    put(s, nw);
    const std::vector<uint32_t> words = StringScrambler::scramble(payload);
    // This counts scrambled words, not payload bytes, and sits at bytes 20 to 23 after five
    // earlier words. The tests that patch the count depend on that offset.
    put(s, static_cast<uint32_t>(words.size()));
    for (uint32_t w : words)
        put(s, w);
    for (int i = 0; i < extra_floats; ++i)
        put(s, 0x3f800000u);
    return s;
}

std::string compressedTable(size_t floats)
{
    std::vector<float> table(floats, 1.5f);
    std::vector<uint8_t> out;
    compressBuffer(table.data(), floats * 4, out);
    return std::string(out.begin(), out.end());
}

// A payload that declares a decompressed size of s but carries only the two opening bytes of a
// zlib stream. Size checks can be tested with it, because a bad s must be reported before the
// missing data is.
std::string sizeOnly(uint32_t s)
{
    std::string p;
    put(p, s);
    return p + "\x78\x9c";
}

// Returns the parser's message, or "no error" if it accepts the bytes. An exception of another
// type is not caught here and fails the calling test.
std::string errorOf(const std::string& bytes)
{
    SkyDataFile out;
    try
    {
        parseSkyDataFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
    }
    catch (Vestra::Exception& e)
    {
        return e.what();
    }
    return "no error";
}
} // namespace

TEST(SkyDataFileTest, WrittenFilesReadBackBitForBit)
{
    // Three different dimensions, so that two of them swapped in the header cannot go unnoticed.
    const SkyDataFile f = smallFile(5, 3, 7);
    const std::string path = tempPath("round.sky");
    writeSkyDataFile(f, path);
    // The writer must leave no file of this name behind once it has returned.
    EXPECT_FALSE(FileUtils::fileExists(path + ".tmp"));
    SkyDataFile g;
    readSkyDataFile(path, g);
    EXPECT_EQ(g.xres, 5u);
    EXPECT_EQ(g.yres, 3u);
    EXPECT_EQ(g.nw, 7u);
    // Fatal on a mismatch, because the memcmp below reads as many bytes from g as f holds.
    ASSERT_EQ(g.sky.size(), f.sky.size());
    EXPECT_EQ(std::memcmp(g.sky.data(), f.sky.data(), f.sky.size() * 4), 0);
    EXPECT_EQ(g.sun_spectrum, f.sun_spectrum);
    EXPECT_EQ(g.ground_irradiance, f.ground_irradiance);
    FileUtils::deleteFile(path);
}

TEST(SkyDataFileTest, BadFilesAreRejectedWithTheirCause)
{
    // Four floats, 16 bytes, which fits 2 x 2 x 1. The xres 1 case keeps the product at 1 * 4 * 1
    // = 4, so the size agrees and only the dimension itself can be at fault; 3 x 2 x 1 would need
    // 24 bytes and does not agree.
    const std::string table = compressedTable(2 * 2 * 1);
    // Each bad image departs from the good one to reach one check. Size 6 is not a whole number of
    // floats, while 100000004 is one but lies over the limit. The last argument counts the floats
    // after the payload: one sun and one ground value for a single bin, so passing 1 cuts off the
    // ground.
    const struct
    {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"good", fileBytes(0x11AA0077u, 2, 2, 2, 1, table, 2), "no error"},
        {"magic", fileBytes(0x11AA0078u, 2, 2, 2, 1, table, 2), "Invalid magic number."},
        {"version 1", fileBytes(0x11AA0077u, 1, 2, 2, 1, table, 2), "Invalid version 1"},
        {"size 0", fileBytes(0x11AA0077u, 2, 2, 2, 1, sizeOnly(0), 2),
         "decompressed_sz_bytes is invalid."},
        {"size 6", fileBytes(0x11AA0077u, 2, 2, 2, 1, sizeOnly(6), 2),
         "decompressed_sz_bytes is invalid."},
        {"size above 10^8", fileBytes(0x11AA0077u, 2, 2, 2, 1, sizeOnly(100000004u), 2),
         "decompressed_sz_bytes is invalid."},
        {"17 bins", fileBytes(0x11AA0077u, 2, 1, 4, 17, compressedTable(4 * 17), 34),
         "Invalid table dimensions."},
        {"size against dimensions", fileBytes(0x11AA0077u, 2, 3, 2, 1, table, 2),
         "Invalid table dimensions."},
        {"xres 1", fileBytes(0x11AA0077u, 2, 1, 4, 1, table, 2), "Invalid table dimensions."},
        {"no ground", fileBytes(0x11AA0077u, 2, 2, 2, 1, table, 1), "Unexpected end of file."},
        {"bad stream", fileBytes(0x11AA0077u, 2, 2, 2, 1, sizeOnly(16), 2),
         "Decompression failed."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.bytes), c.message) << c.name;

    // Word counts of 0 and above 10^8.
    for (uint32_t n : {0u, 100000001u})
    {
        std::string s = fileBytes(0x11AA0077u, 2, 2, 2, 1, table, 2);
        // Copies n in host byte order, which matches put() only on a little-endian machine.
        s.replace(20, 4, std::string(reinterpret_cast<const char*>(&n), 4));
        EXPECT_EQ(errorOf(s), "num_dwords invalid") << n;
    }
    // A word count beyond the file is refused before anything of its size is allocated.
    std::string s = fileBytes(0x11AA0077u, 2, 2, 2, 1, table, 2);
    // Below 10^8, so the count passes the range check tested above and must be caught against the
    // file's length. Honouring it would take about 400 MB.
    const uint32_t n = 99999999u;
    s.replace(20, 4, std::string(reinterpret_cast<const char*>(&n), 4));
    EXPECT_EQ(errorOf(s), "Unexpected end of file.");
    // Three bytes cannot hold even the first word. The explicit length is needed because the
    // literal contains a zero byte.
    EXPECT_EQ(errorOf(std::string("\x77\x00\xaa", 3)), "Unexpected end of file.");
}

TEST(SkyDataFileTest, FileProblemsNameThePath)
{
    SkyDataFile out;
    try
    {
        readSkyDataFile("/nonexistent/skydata_0.sky", out);
        ADD_FAILURE();
    }
    catch (Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "Failed to read file '/nonexistent/skydata_0.sky'");
    }
    // Pass 0 takes the normal writer and pass 1 the raw one; ADD_FAILURE is reached only if the
    // writer did not throw.
    for (int raw = 0; raw < 2; ++raw)
        try
        {
            if (raw)
                writeRawSkyDataFile(smallFile(2, 2, 1), "/nonexistent/x.raw_sky_data");
            else
                writeSkyDataFile(smallFile(2, 2, 1), "/nonexistent/x.sky");
            ADD_FAILURE();
        }
        catch (Vestra::Exception& e)
        {
            EXPECT_EQ(e.what(), std::string("Failed to write to file '/nonexistent/x.") +
                                    (raw ? "raw_sky_data'" : "sky'"));
        }
}

TEST(SkyDataFileTest, RawFilesHoldTheTableAndTheSun)
{
    const SkyDataFile f = smallFile(4, 3, 2);
    const std::string path = tempPath("t.raw_sky_data");
    writeRawSkyDataFile(f, path);
    std::string bytes;
    FileUtils::readEntireFile(path, bytes);
    // Twelve bytes precede the floats: 4 * 3 * 2 = 24 for the table and 2 for the sun, 116 bytes
    // in all. Ground irradiance has no room in this format.
    EXPECT_EQ(bytes.size(), 12u + 4u * (24u + 2u));
    SkyDataFile g;
    readRawSkyDataFile(path, g);
    EXPECT_EQ(std::memcmp(g.sky.data(), f.sky.data(), f.sky.size() * 4), 0);
    EXPECT_EQ(g.sun_spectrum, f.sun_spectrum);
    FileUtils::deleteFile(path);
}

// The staged files as an outside reader sees them: header, sun and ground read with Python's
// struct, and the ground irradiance against a quadrature of the table.
TEST(SkyDataFileTest, StagedFilesReadByAnIndependentReader)
{
    for (int i : {30})
    {
        const std::string sky = PlatformUtils::getResourceDirectoryPath() +
                                "/data/skydata/skydata_" + std::to_string(i) + ".sky";
        SkyDataFile f;
        readSkyDataFile(sky, f);
        EXPECT_EQ(f.xres, 40u);
        EXPECT_EQ(f.yres, 40u);
        EXPECT_EQ(f.nw, 16u);
        const std::string raw = tempPath(std::to_string(i) + ".raw_sky_data");
        writeRawSkyDataFile(f, raw);
        // VESTRA_SOURCE_DIR must be a string literal, since it is joined to its neighbours at
        // compile time. The script reports failure through its exit status; its standard output is
        // discarded.
        const std::string command = "/usr/bin/python3 " VESTRA_SOURCE_DIR
                                    "/tests/renderer/lights/check_sky_file.py " +
                                    sky + " " + raw + " > /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        FileUtils::deleteFile(raw);
    }
}
