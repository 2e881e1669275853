/*
 * Tests writing, reading and merging of VRI files, which hold a render's header followed by its
 * film layers and maps. Films are written to a scratch directory and read back, either by VriIO or
 * by a separate Python script that knows the layout on its own, so an error shared by our writer
 * and reader would still show. Other files are assembled byte by byte, or cut short, to pin down
 * the exact error messages. The merge tests feed several written files to mergeVriBuffers and
 * check the sums, the header that is kept and the refusals.
 */
#include "renderer/film/VriIO.h"

#include "foundation/Exception.h"
#include "foundation/FileInStream.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/MergeVriBuffers.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/renderer/film/FilmTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <cstdio>
#include <string>
#include <vector>

using namespace FilmTestSupport;

namespace
{

// The trailing space matters: callers append the subcommand, \"dump\" or \"write\", and its
// arguments directly.
const std::string kPython =
    "/usr/bin/python3 " VESTRA_SOURCE_DIR "/tests/renderer/film/vri_reference.py ";
// VriIO::read and VriIO::readHeaderOnly put this before the message of the underlying error.
// VriIO::readHeader works on a stream, knows no file, and throws the message without it.
const std::string kReadPrefix = "Error while reading VRI from file: ";

// Header values for a written file; a test changes just the fields it is about. The sizes are
// independent of the film's own image sizes, so a header of 5 by 3 may go with a 2 by 2 film. The
// default strings take 16 and 43 bytes, which matters to the tests that reason about file offsets.
struct WriteArgs
{
    uint32_t width = 5, height = 3, ss = 1, seed = 77;
    double samples = 12345.678901, render_time = 3.25e-3;
    std::string scene_path = "/scenes/room.vrs";
    std::string scene_data = "<scenedata><renderer_settings/></scenedata>";
};

void writeVri(const LayerBuffers& film, const std::string& path, const WriteArgs& a)
{
    VriIO::write(film, a.width, a.height, a.ss, path, a.seed, a.samples, a.render_time,
                 a.scene_path, a.scene_data);
}

// Gives two digits per byte, high half first, in memory order. Doubles and pixels are compared
// through this so that a single differing bit shows, with no rounding from decimal printing. On a
// little-endian machine the double 1.0 becomes 000000000000f03f.
std::string hex(const void* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    const unsigned char* c = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
    {
        s += digits[c[i] >> 4];
        s += digits[c[i] & 15];
    }
    return s;
}

std::string hex(const std::string& s)
{
    return hex(s.data(), s.size());
}

// What the Python reader must print for a file written from film and a.
std::string expectedDump(const LayerBuffers& film, const WriteArgs& a)
{
    std::string d;
    // The writer produces version 8, whatever newer versions the reader accepts. The lines follow
    // the order of the fields in the file.
    d += "version 8\n";
    d += "sample_count " + hex(&a.samples, 8) + "\n";
    d += "width " + std::to_string(a.width) + "\n";
    d += "height " + std::to_string(a.height) + "\n";
    d += "supersample " + std::to_string(a.ss) + "\n";
    d += "render_time " + hex(&a.render_time, 8) + "\n";
    d += "seed " + std::to_string(a.seed) + "\n";
    d += "scene_path " + hex(a.scene_path) + "\n";
    d += "scene_data " + hex(a.scene_data) + "\n";
    d += "stream_version 1\n";
    d += "chunk layers " + std::to_string(film.layers.size()) + "\n";
    for (const LayerRecord& l : film.layers)
        d += "image " + hex(l.name) + " 1 " + std::to_string(l.image.width()) + " " +
             std::to_string(l.image.height()) + " " +
             hex(l.image.getData(), l.image.dataSizeBytes()) + "\n";
    // A map of width 0 counts as absent and gets no line, so the dump of a film without maps goes
    // from its images straight to \"end\". getDataSize counts floats, hence the factor of 4, while
    // the image's dataSizeBytes above is already in bytes.
    auto map = [&](const char* tag, const ImageMapFloat& m)
    {
        if (m.width() == 0)
            return;
        d += std::string("map ") + tag + " 1 " + std::to_string(m.width()) + " " +
             std::to_string(m.height()) + " " + std::to_string(m.channelCount()) + " " +
             hex(m.getData(), m.getDataSize() * 4) + "\n";
    };
    map("alpha", film.alpha);
    map("spectral", film.spectral);
    d += "end\n";
    return d;
}

// 0 when writing with the process's file size limit set to limit bytes fails
// with the writer's message, 1 when it succeeds, 2 for any other message.
int writeUnderSizeLimit(const LayerBuffers& film, const std::string& path, rlim_t limit)
{
    // By default, exceeding the limit raises SIGXFSZ, which ends the process. With the signal
    // ignored, the write fails with an error instead, and that is the path the writer has to
    // report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit r;
    r.rlim_cur = limit;
    r.rlim_max = limit;
    setrlimit(RLIMIT_FSIZE, &r);
    try
    {
        writeVri(film, path, WriteArgs());
    }
    catch (const Vestra::Exception& e)
    {
        return e.what() == "Error while writing VRI to file: Write to file failed." ? 0 : 2;
    }
    return 1;
}

// Turns the outcome into a string, so that success and each failure can be checked with one
// comparison. The film and header that were read are dropped.
std::string readError(const std::string& path)
{
    LayerBuffers film;
    VriHeader header;
    try
    {
        VriIO::read(path, film, header);
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "(no error)";
}

std::string headerOnlyError(const std::string& path)
{
    VriHeader header;
    try
    {
        VriIO::readHeaderOnly(path, header);
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "(no error)";
}

// Builds a header by hand, independently of VriIO::write, so that it can carry a bad magic number,
// version or length. The fields after the version are 1.5 samples, width 3, height 2,
// supersampling 1, render time 2.5 and seed 9, then the path. Scene data exists only from version
// 8 on.
Bytes header(uint32_t magic, uint32_t version, const std::string& path, const std::string& data)
{
    Bytes b;
    b.u32(magic).u32(version).f64(1.5).u32(3).u32(2).u32(1).f64(2.5).u32(9).str(path);
    if (version >= 8)
        b.str(data);
    return b;
}

// The smallest film the reader accepts: stream version 1, a \"layers\" chunk with a count of 0,
// and the end code 101. It follows a header when the whole file has to read without error.
Bytes emptyFilm()
{
    return Bytes().u32(1).u32(100).str("layers").u32(0).u32(101);
}

} // namespace

TEST(VriIO, WriteThenReadIsBitExact)
{
    ExternalTool::ScratchDir dir;
    LayerBuffers film;
    makeFilm(film, {7, 5, 2, 2, true, true, 4}, 21);
    WriteArgs a;
    // The header says 3 by 1 while the film is built as 7 by 5. Both must come back as written,
    // since neither is derived from or checked against the other.
    a.width = 3;
    a.height = 1;
    a.ss = 1;
    a.scene_path = ""; // an empty path has a zero length field
    const std::string path = dir.file("a.vri");
    writeVri(film, path, a);

    LayerBuffers back;
    VriHeader h;
    // Version 8 files carry scene data, so this text must be replaced by what the file holds.
    h.scene_data = "left over";
    VriIO::read(path, back, h);
    EXPECT_TRUE(sameBits(&h.sample_count, &a.samples, 8));
    EXPECT_TRUE(sameBits(&h.render_time, &a.render_time, 8));
    EXPECT_EQ(h.width, 3u);
    EXPECT_EQ(h.height, 1u);
    EXPECT_EQ(h.supersample_factor, 1u);
    EXPECT_EQ(h.seed, 77u);
    EXPECT_EQ(h.scene_path, "");
    EXPECT_EQ(h.scene_data, a.scene_data);
    EXPECT_TRUE(sameLayers(back.layers, film.layers));
    EXPECT_TRUE(sameMap(back.alpha, film.alpha));
    EXPECT_TRUE(sameMap(back.spectral, film.spectral));
    // Region images are not part of raw image files.
    EXPECT_EQ(back.getNumRegionLayers(), 0u);
    EXPECT_FALSE(back.hasRegionAlpha());
}

TEST(VriIO, PythonReaderOfTheLayoutReadsOurFiles)
{
    ExternalTool::ScratchDir dir;
    struct Case
    {
        FilmShape shape;
        const char* scene_path;
    };
    // The cases cover a film with maps, one without any, and one with no layers at all, as well as
    // a path of zero length.
    const Case cases[] = {
        {{4, 3, 2, 1, true, true, 3}, "/scenes/room.vrs"},
        {{2, 2, 1, 0, false, false, 0}, ""},
        {{1, 1, 0, 0, true, false, 0}, "x"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        LayerBuffers film;
        // The increment of n happens in the file name below, so each film gets its own seed, 30 to
        // 32, and its own file.
        makeFilm(film, c.shape, 30 + n);
        WriteArgs a;
        a.scene_path = c.scene_path;
        const std::string path = dir.file("f" + std::to_string(n++) + ".vri");
        writeVri(film, path, a);
        const ExternalTool::Result r = ExternalTool::run(kPython + "dump " + path);
        ASSERT_EQ(r.exit_status, 0) << r.output;
        EXPECT_EQ(r.output, expectedDump(film, a));
    }
}

TEST(VriIO, ReadsFilesOfEveryAcceptedVersionFromThePythonWriter)
{
    ExternalTool::ScratchDir dir;
    // Version 7 predates the scene data field, and version 9 is newer than the writer's but is
    // still read with the layout of version 8.
    for (int version : {7, 8, 9})
    {
        const std::string path = dir.file("v" + std::to_string(version) + ".vri");
        ASSERT_EQ(ExternalTool::run(kPython + "write " + path + " " + std::to_string(version))
                      .exit_status,
                  0);
        LayerBuffers film;
        VriHeader h;
        h.scene_data = "as the caller left it";
        VriIO::read(path, film, h);
        EXPECT_EQ(h.sample_count, 1234.5678) << version;
        EXPECT_EQ(h.width, 3u);
        EXPECT_EQ(h.height, 2u);
        EXPECT_EQ(h.supersample_factor, 1u);
        EXPECT_EQ(h.render_time, 0.1);
        EXPECT_EQ(h.seed, 42u);
        EXPECT_EQ(h.scene_path, "scenes/a.vrs");
        // For version 7 the reader doesn't touch scene_data, so a caller that reuses a header
        // object keeps the old text unless it clears it first.
        EXPECT_EQ(h.scene_data, version >= 8 ? "<scenedata/>" : "as the caller left it");
        ASSERT_EQ(film.getNumLayers(), 1u);
        EXPECT_EQ(film.layers[0].name, "main");
        // In a 3 by 2 image, pixel (2, 1) has index 5, and its blue is float 5 * 3 + 2 = 17 of the
        // data. The expected value is 17 * 0.5 - 1 = 7.5.
        EXPECT_EQ(film.layers[0].image.getPixel(2, 1).b, 17 * 0.5f - 1);
        EXPECT_EQ(film.alpha.getPixel(1, 1)[0], 1.f);

        VriHeader only;
        VriIO::readHeaderOnly(path, only);
        EXPECT_EQ(only.seed, 42u);
    }
}

TEST(VriIO, BadHeadersGiveTheirMessages)
{
    ExternalTool::ScratchDir dir;
    struct Case
    {
        const char* what;
        Bytes bytes;
        std::string message; // "" when the file must be accepted
    };
    const std::string long_path(100000, 'p');
    // The checks run in file order: magic, version, then the string lengths. The first few cases
    // can therefore end right after the version and still get their own message instead of one
    // about the end of the file.
    std::vector<Case> cases;
    // These are the bytes of the accepted magic number 0x03F8707D in reverse order.
    cases.push_back({"big-endian magic", Bytes().u32(0x7D70F803).u32(8),
                     "Invalid Image File: magic number invalid"});
    cases.push_back(
        {"zero magic", Bytes().u32(0).u32(8), "Invalid Image File: magic number invalid"});
    cases.push_back({"version 6", Bytes().u32(0x03F8707D).u32(6),
                     "Invalid Image File: version 6 is too old, current version is 8"});
    cases.push_back({"version 0", Bytes().u32(0x03F8707D).u32(0),
                     "Invalid Image File: version 0 is too old, current version is 8"});
    // This case sits exactly on the path limit and must be accepted. It needs a film after the
    // header because readError reads the whole file.
    cases.push_back({"path of 100000 bytes",
                     Bytes().raw(header(0x03F8707D, 8, long_path, "").data).raw(emptyFilm().data),
                     ""});
    // The path is present in full, so the error can only come from the length check and not from
    // running out of data.
    cases.push_back({"path of 100001 bytes",
                     Bytes().raw(header(0x03F8707D, 8, long_path + "p", "").data),
                     "String length too long (length=100001)"});
    cases.push_back({"scene data of 1000001 bytes",
                     Bytes().raw(header(0x03F8707D, 8, "", std::string(1000001, 'd')).data),
                     "String length too long (length=1000001)"});
    cases.push_back({"empty file", Bytes(), "Read past end of file."});
    cases.push_back({"magic only", Bytes().u32(0x03F8707D), "Read past end of file."});

    int n = 0;
    for (const Case& c : cases)
    {
        const std::string path =
            dir.write("h" + std::to_string(n++) + ".vri", c.bytes.data.data(), c.bytes.data.size());
        const std::string expected = c.message.empty() ? "(no error)" : kReadPrefix + c.message;
        EXPECT_EQ(readError(path), expected) << c.what;
        EXPECT_EQ(headerOnlyError(path), expected) << c.what;

        // The header reader on its own throws the bare message.
        BufferInStream in;
        load(in, c.bytes.data);
        VriHeader h;
        try
        {
            VriIO::readHeader(in, h);
            // Reached only when readHeader didn't throw, which is right just for the case without
            // a message.
            EXPECT_TRUE(c.message.empty()) << c.what;
        }
        catch (const Vestra::Exception& e)
        {
            // The same shortage of data is worded by the stream that notices it, so a buffer
            // stream says \"buffer\" where the file stream says \"file\".
            EXPECT_EQ(e.what(), c.message == "Read past end of file." ? "Read past end of buffer."
                                                                      : c.message)
                << c.what;
        }
    }
}

TEST(VriIO, EveryCutFileIsRefusedAndTheHeaderStillReads)
{
    ExternalTool::ScratchDir dir;
    LayerBuffers film;
    makeFilm(film, {3, 2, 2, 0, true, false, 2}, 40);
    WriteArgs a;
    const std::string full = dir.file("full.vri");
    writeVri(film, full, a);
    const std::vector<uint8_t> bytes = ExternalTool::readBytes(full);
    // The fixed fields take 40 bytes and the path's length field 4 more, then come the path,
    // another 4-byte length and the scene data. With the default strings this is 44 + 16 + 4 + 43
    // = 107.
    const size_t header_size = 44 + a.scene_path.size() + 4 + a.scene_data.size();
    // Tries each length from the empty file to one byte short of the whole. A cut at exactly
    // header_size leaves a complete header and no film, so reading only the header already
    // succeeds there.
    for (size_t n = 0; n < bytes.size(); ++n)
    {
        const std::string path = dir.write("cut.vri", bytes.data(), n);
        EXPECT_EQ(readError(path), kReadPrefix + "Read past end of file.") << n;
        EXPECT_EQ(headerOnlyError(path),
                  n < header_size ? kReadPrefix + "Read past end of file." : "(no error)")
            << n;
    }
}

TEST(VriIO, DamagedFilmStillGivesTheHeader)
{
    ExternalTool::ScratchDir dir;
    Bytes b = header(0x03F8707D, 8, "p", "d");
    // The 1 is a valid stream version, so the reader gets as far as the chunk code and rejects the
    // 7.
    b.u32(1).u32(7); // an unknown chunk code
    const std::string path = dir.write("bad.vri", b.data.data(), b.data.size());
    EXPECT_EQ(readError(path), kReadPrefix + "Unknown chunk type '7'");
    VriHeader h;
    // Only the header is read here, so damage that follows it goes unnoticed and the render's
    // settings can still be recovered.
    VriIO::readHeaderOnly(path, h);
    EXPECT_EQ(h.scene_data, "d");
    EXPECT_EQ(h.render_time, 2.5);
}

TEST(VriIO, FileErrors)
{
    ExternalTool::ScratchDir dir;
    const std::string missing = dir.file("missing.vri");
    EXPECT_EQ(readError(missing), kReadPrefix + "Failed to open file '" + missing + "'");
    EXPECT_EQ(headerOnlyError(missing), kReadPrefix + "Failed to open file '" + missing + "'");

    LayerBuffers film;
    makeFilm(film, {2, 2, 1, 0, false, false, 0}, 50);
    // The parent directories don't exist, so opening the file for writing fails.
    const std::string unwritable = dir.file("no/such/dir.vri");
    try
    {
        writeVri(film, unwritable, WriteArgs());
        ADD_FAILURE();
    }
    catch (const Vestra::Exception& e)
    {
        EXPECT_EQ(e.what(), "Error while writing VRI to file: Failed to open file '" + unwritable +
                                "' for writing.");
    }
}

// What the writer accepts, the reader must read back: a render is resumed from it.
TEST(VriIO, WriterAndReaderAgreeOnTheStringLimits)
{
    ExternalTool::ScratchDir dir;
    LayerBuffers film;
    makeFilm(film, {2, 2, 1, 0, false, false, 0}, 52);
    const std::string path = dir.file("limit.vri");

    // Both strings sit exactly on their limits, and this write must succeed and read back
    // unchanged.
    WriteArgs at_limit;
    at_limit.scene_path = std::string(100000, 'p');
    at_limit.scene_data = std::string(1000000, 'd');
    writeVri(film, path, at_limit);
    LayerBuffers back;
    VriHeader h;
    VriIO::read(path, back, h);
    EXPECT_EQ(h.scene_path, at_limit.scene_path);
    EXPECT_EQ(h.scene_data, at_limit.scene_data);
    EXPECT_TRUE(sameLayers(back.layers, film.layers));
    // Kept to compare with the file after each refused write to the same path.
    const std::vector<uint8_t> good_file = ExternalTool::readBytes(path);

    const struct
    {
        std::string scene_path, scene_data, message;
    } cases[] = {
        {std::string(100001, 'p'), "",
         "Scene path of 100001 bytes is longer than the 100000 allowed."},
        {"", std::string(1000001, 'd'),
         "Scene data of 1000001 bytes is longer than the 1000000 allowed."},
    };
    for (const auto& c : cases)
    {
        WriteArgs a;
        a.scene_path = c.scene_path;
        a.scene_data = c.scene_data;
        std::string got = "(no exception)";
        try
        {
            writeVri(film, path, a);
        }
        catch (const Vestra::Exception& e)
        {
            got = e.what();
        }
        EXPECT_EQ(got, "Error while writing VRI to file: " + c.message);
        // Refused before the earlier file was touched.
        EXPECT_EQ(ExternalTool::readBytes(path), good_file);
    }
}

TEST(VriIO, AFileCutShortWhenClosedIsReported)
{
    // The whole file fits in the stream's buffer, so nothing fails until the
    // last flush on closing; a file size limit cuts it there, as a full disk
    // would. Run in a child process, which alone gets the limit.
    ExternalTool::ScratchDir dir;
    const std::string path = dir.file("cut.vri");
    LayerBuffers film;
    makeFilm(film, {2, 2, 1, 0, false, false, 0}, 51);
    // 150 bytes lies beyond the 107-byte header but short of the whole file, so the cut falls in
    // the film. The child's exit status carries the result, where 0 means that the writer reported
    // the failed write with the expected message.
    EXPECT_EXIT(std::exit(writeUnderSizeLimit(film, path, 150)), ::testing::ExitedWithCode(0), "");

    // Without the limit the same file is written whole.
    writeVri(film, path, WriteArgs());
    LayerBuffers back;
    VriHeader h;
    VriIO::read(path, back, h);
    EXPECT_TRUE(sameLayers(back.layers, film.layers));
}

TEST(MergeVriBuffers, SumsFilmsSamplesAndTimes)
{
    ExternalTool::ScratchDir dir;
    LayerBuffers f1, f2, f3;
    const FilmShape shape = {4, 4, 2, 0, true, false, 2};
    makeFilm(f1, shape, 60);
    makeFilm(f2, shape, 61);
    makeFilm(f3, shape, 62);
    WriteArgs a1, a2, a3;
    // The second file differs in seed and scene path as well, to show that these come from the
    // first input and are not compared.
    a2.samples = 100;
    a2.render_time = 7;
    a2.seed = 5;
    a2.scene_path = "other";
    a3.samples = 0.5;
    a3.render_time = 0.25;
    writeVri(f1, dir.file("1.vri"), a1);
    writeVri(f2, dir.file("2.vri"), a2);
    writeVri(f3, dir.file("3.vri"), a3);
    mergeVriBuffers({dir.file("1.vri"), dir.file("2.vri"), dir.file("3.vri")}, dir.file("out.vri"));

    LayerBuffers sum;
    VriHeader h;
    VriIO::read(dir.file("out.vri"), sum, h);
    // The expected sum adds in the order of the inputs. Floating-point addition depends on its
    // order, and the comparison is exact, so a merge that added the files in another order could
    // fail here.
    EXPECT_EQ(h.sample_count, a1.samples + 100 + 0.5);
    EXPECT_EQ(h.render_time, a1.render_time + 7 + 0.25);
    EXPECT_EQ(h.seed, a1.seed);
    EXPECT_EQ(h.scene_path, a1.scene_path);
    EXPECT_EQ(h.scene_data, a1.scene_data);
    EXPECT_EQ(h.width, a1.width);
    // Two layers of 4 by 4 pixels, checked on red alone. As with the sample counts, the additions
    // have to run from the first file to the last.
    for (size_t z = 0; z < 2; ++z)
        for (size_t i = 0; i < 16; ++i)
            EXPECT_EQ(sum.layers[z].image.getPixel(i).r, f1.layers[z].image.getPixel(i).r +
                                                             f2.layers[z].image.getPixel(i).r +
                                                             f3.layers[z].image.getPixel(i).r);
    EXPECT_EQ(sum.alpha.getData()[9],
              f1.alpha.getData()[9] + f2.alpha.getData()[9] + f3.alpha.getData()[9]);
    // Index 31 is the last float of a 4 by 4 map with 2 channels, so a sum that stopped early
    // would show.
    EXPECT_EQ(sum.spectral.getData()[31],
              f1.spectral.getData()[31] + f2.spectral.getData()[31] + f3.spectral.getData()[31]);
}

TEST(MergeVriBuffers, OneFileIsRewrittenUnchanged)
{
    ExternalTool::ScratchDir dir;
    LayerBuffers film;
    makeFilm(film, {3, 3, 2, 0, true, false, 0}, 70);
    writeVri(film, dir.file("in.vri"), WriteArgs());
    mergeVriBuffers({dir.file("in.vri")}, dir.file("out.vri"));
    // Comparing raw bytes covers the header as well: with one input, the sample count, time, seed
    // and strings must all pass through the merge unaltered.
    EXPECT_EQ(ExternalTool::readBytes(dir.file("out.vri")),
              ExternalTool::readBytes(dir.file("in.vri")));
}

TEST(MergeVriBuffers, MismatchesAreRefusedAndNothingIsWritten)
{
    ExternalTool::ScratchDir dir;
    LayerBuffers film, three_layers;
    makeFilm(film, {3, 3, 2, 0, false, false, 0}, 80);
    makeFilm(three_layers, {3, 3, 3, 0, false, false, 0}, 81);
    writeVri(film, dir.file("base.vri"), WriteArgs());
    // These three files hold the same film as base.vri and differ from it in one header field
    // each, so the refusal must come from comparing headers, not image sizes.
    WriteArgs wide, tall, ss;
    wide.width = 6;
    tall.height = 4;
    ss.ss = 2;
    writeVri(film, dir.file("wide.vri"), wide);
    writeVri(film, dir.file("tall.vri"), tall);
    writeVri(film, dir.file("ss.vri"), ss);
    writeVri(three_layers, dir.file("three.vri"), WriteArgs());

    struct Case
    {
        std::vector<std::string> inputs;
        std::string message;
    };
    const std::string base = dir.file("base.vri");
    // The tall file comes third, which shows that inputs after the second are checked too. The
    // layer count message names no file, and a missing input keeps the message of the failed read.
    const Case cases[] = {
        {{}, "List of images to merge must have length one or greater."},
        {{base, dir.file("wide.vri")}, "Width mismatch in file " + dir.file("wide.vri")},
        {{base, base, dir.file("tall.vri")}, "Height mismatch in file " + dir.file("tall.vri")},
        {{base, dir.file("ss.vri")}, "Supersampling factor mismatch in file " + dir.file("ss.vri")},
        {{base, dir.file("three.vri")}, "Num layers differs"},
        {{base, dir.file("gone.vri")},
         kReadPrefix + "Failed to open file '" + dir.file("gone.vri") + "'"},
    };
    for (const Case& c : cases)
    {
        try
        {
            mergeVriBuffers(c.inputs, dir.file("out.vri"));
            ADD_FAILURE() << c.message;
        }
        catch (const Vestra::Exception& e)
        {
            EXPECT_EQ(e.what(), c.message);
        }
        // access returns 0 when the file exists. The merge must therefore finish reading and
        // checking its inputs before it creates the output. The cases share one output path, so a
        // file left by one would make the later ones fail as well.
        EXPECT_NE(access(dir.file("out.vri").c_str(), F_OK), 0) << c.message;
    }
}
