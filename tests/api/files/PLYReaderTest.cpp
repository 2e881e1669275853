/*
 * Drives the PLY reader through its callback interface and checks what the callbacks receive, how
 * many instances registration reports and when a read fails. record() turns a callback into one
 * text line in a Recorder, so a whole read compares as a list of strings, while sinkError()
 * collects messages through the global g_error_sink. readAll() ties these together in the order
 * the reader needs: open, header, callback registration, body, close. The well-formed binary
 * inputs come from Python's struct module, so their bytes don't depend on the C++ code being
 * tested.
 */
#include "api/files/PLYReader.h"
#include "tests/foundation/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace
{

// Every callback as one line: its idata, instance, list length, entry index and value.
struct Recorder
{
    std::vector<std::string> calls;
    std::vector<std::string> errors;
    // Number of recorded calls at which record() returns 0 to stop the read; a negative value lets
    // it run on. With 2, the first call returns 1 and the second returns 0.
    int abort_after = -1;
};

// The user data given at registration is the Recorder, and idata tells which registration the call
// belongs to. The line is stored before the abort check, so the call that stops the read is
// recorded too.
int record(p_ply_argument argument)
{
    void* pdata;
    long idata;
    ply_get_argument_user_data(argument, &pdata, &idata);
    p_ply_element element;
    long instance;
    ply_get_argument_element(argument, &element, &instance);
    long length, value_index;
    // A scalar property reports length 1 and index 0. A list first reports its own length with
    // index -1, then its entries from index 0.
    ply_get_argument_property(argument, nullptr, &length, &value_index);
    Recorder& r = *(Recorder*)pdata;
    std::ostringstream line;
    // Seventeen significant digits tell any two doubles apart, so a float widened to double shows
    // its rounding: 1e-3 stored as a float prints as 0.0010000000474974513.
    line.precision(17);
    line << idata << " " << instance << " " << length << " " << value_index << " "
         << ply_get_argument_value(argument);
    r.calls.push_back(line.str());
    return r.abort_after < 0 || (int)r.calls.size() < r.abort_after;
}

// The error callback gets the reader handle and the text but no Recorder, so the target is passed
// through this global. Whoever sets it has to clear it before the Recorder goes out of scope,
// since it is a plain pointer.
Recorder* g_error_sink = nullptr;
void sinkError(p_ply, const char* message)
{
    if (g_error_sink)
        g_error_sink->errors.push_back(message);
}

// Opens the bytes with errors collected in r, reads the header and registers the callbacks
// (element, property, idata); 0 when the header fails.
int readAll(const std::string& bytes, Recorder& r,
            const std::vector<std::tuple<const char*, const char*, long>>& callbacks,
            std::vector<long>* counts = nullptr)
{
    g_error_sink = &r;
    // The size is passed explicitly because a binary body may contain zero bytes.
    p_ply ply = ply_open_from_memory(bytes.data(), bytes.size(), sinkError, 0, nullptr);
    int ok = ply_read_header(ply);
    if (ok)
    {
        for (const auto& cb : callbacks)
        {
            // Registration follows the header because it looks up the elements and properties
            // declared there. It returns the number of instances, and an unknown name gives 0
            // without counting as an error.
            const long n =
                ply_set_read_cb(ply, std::get<0>(cb), std::get<1>(cb), record, &r, std::get<2>(cb));
            if (counts)
                counts->push_back(n);
        }
        ok = ply_read(ply);
    }
    // Reached after a refused header or a failed body as well, so the reader is closed on those
    // paths too.
    ply_close(ply);
    g_error_sink = nullptr;
    return ok;
}

// The same small mesh in the three storages, written by Python's struct module.
const char* const WRITER = R"PY(
import struct, sys
storage, out = sys.argv[1], sys.argv[2]
verts = [(0.5, -1.25, 3.0, -7), (1e-3, 2.0, -0.0, 100)]
faces = [[0, 1, 0, 1], []]
edges = [(1, 0)]
head = ("ply\nformat %s 1.0\ncomment made by a test\n"
        "element vertex 2\nproperty float x\nproperty double y\nproperty float32 z\n"
        "property char confidence\n"
        "element face 2\nproperty list uchar int vertex_indices\n"
        "element edge 1\nproperty ushort a\nproperty uint32 b\nend_header\n") % storage
with open(out, "wb") as f:
    f.write(head.encode())
    if storage == "ascii":
        for v in verts: f.write(("%r %r %r %d\n" % v).encode())
        for fc in faces: f.write((" ".join(str(x) for x in [len(fc)] + fc) + "\n").encode())
        for e in edges: f.write(("%d %d\n" % e).encode())
    else:
        e = "<" if storage == "binary_little_endian" else ">"
        for v in verts: f.write(struct.pack(e + "fdfb", *v))
        for fc in faces: f.write(struct.pack(e + "B%di" % len(fc), len(fc), *fc))
        for ed in edges: f.write(struct.pack(e + "HI", *ed))
)PY";

} // namespace

TEST(PLYReaderTest, CallbacksRunInFileOrderForEveryStorage)
{
    // All properties of one vertex come before the next vertex. The face [0, 1, 0, 1] gives five
    // calls, the first being "4 0 4 -1 4" for its length, and the empty face gives just "4 1 0 -1
    // 0". Edge property a has no callback, so its value 1 doesn't appear, yet it must be skipped
    // correctly to reach b.
    const std::vector<std::string> expected = {
        "0 0 1 0 0.5",
        "1 0 1 0 -1.25",
        "2 0 1 0 3",
        "3 0 1 0 -7",
        "0 1 1 0 0.0010000000474974513",
        "1 1 1 0 2",
        "2 1 1 0 -0",
        "3 1 1 0 100",
        "4 0 4 -1 4",
        "4 0 4 0 0",
        "4 0 4 1 1",
        "4 0 4 2 0",
        "4 0 4 3 1",
        "4 1 0 -1 0",
        "5 0 1 0 0",
    };
    ExternalTool::ScratchDir dir;
    const std::string writer = dir.write("writer.py", WRITER);
    for (const char* storage : {"ascii", "binary_little_endian", "binary_big_endian"})
    {
        SCOPED_TRACE(storage);
        const std::string out = dir.file(std::string(storage) + ".ply");
        ASSERT_EQ(
            ExternalTool::run("/usr/bin/python3 " + writer + " " + storage + " " + out).exit_status,
            0);
        const std::vector<uint8_t> bytes = ExternalTool::readBytes(out);
        Recorder r;
        std::vector<long> counts;
        ASSERT_EQ(readAll(std::string(bytes.begin(), bytes.end()), r,
                          {{"vertex", "x", 0},
                           {"vertex", "y", 1},
                           {"vertex", "z", 2},
                           {"vertex", "confidence", 3},
                           {"face", "vertex_indices", 4},
                           {"edge", "b", 5},
                           {"edge", "c", 6},
                           {"triangle", "x", 7}},
                          &counts),
                  1)
            << (r.errors.empty() ? "" : r.errors[0]);
        EXPECT_EQ(r.calls, expected);
        // Two vertices, two faces and one edge; then 0 for property c, which edge lacks, and 0 for
        // the triangle element, which the file lacks.
        EXPECT_EQ(counts, (std::vector<long>{2, 2, 2, 2, 2, 1, 0, 0}));
        EXPECT_TRUE(r.errors.empty());
    }
}

// Each integer sits at an end of its type's range, so a wrong sign or width changes it: 255 read
// as a signed byte would be -1. The value 0.1 is stored as a float and as a double to show the two
// precisions.
TEST(PLYReaderTest, BinaryTypesKeepTheirValuesInBothByteOrders)
{
    ExternalTool::ScratchDir dir;
    const std::string script = dir.write("types.py", R"PY(
import struct, sys
names = ["int8", "uchar", "short", "uint16", "int", "uint", "float", "float64"]
codes = "bBhHiIfd"
values = [-128, 255, -32768, 65535, -2147483648, 4294967295, 0.1, 0.1]
for order, storage in (("<", "binary_little_endian"), (">", "binary_big_endian")):
    head = "ply\nformat %s 1.0\nelement e 1\n" % storage
    head += "".join("property %s p%d\n" % (n, i) for i, n in enumerate(names))
    head += "end_header\n"
    with open(sys.argv[1] + "/" + storage + ".ply", "wb") as f:
        f.write(head.encode() + struct.pack(order + codes, *values))
)PY");
    ASSERT_EQ(ExternalTool::run("/usr/bin/python3 " + script + " " + dir.path()).exit_status, 0);
    for (const char* storage : {"binary_little_endian", "binary_big_endian"})
    {
        SCOPED_TRACE(storage);
        const std::vector<uint8_t> bytes =
            ExternalTool::readBytes(dir.file(std::string(storage) + ".ply"));
        Recorder r;
        std::vector<std::tuple<const char*, const char*, long>> cbs;
        static const char* names[] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"};
        // The index doubles as idata, so the first number of a recorded line names the property.
        for (long i = 0; i < 8; ++i)
            cbs.emplace_back("e", names[i], i);
        ASSERT_EQ(readAll(std::string(bytes.begin(), bytes.end()), r, cbs), 1);
        EXPECT_EQ(r.calls, (std::vector<std::string>{
                               "0 0 1 0 -128", "1 0 1 0 255", "2 0 1 0 -32768", "3 0 1 0 65535",
                               "4 0 1 0 -2147483648", "5 0 1 0 4294967295",
                               "6 0 1 0 0.10000000149011612", "7 0 1 0 0.10000000000000001"}));
    }
}

TEST(PLYReaderTest, BadFilesFailWithAMessage)
{
    const std::string vertex_header = "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\n"
                                      "end_header\n";
    // With header_ok false, ply_read_header() must refuse the file; with true, it accepts the
    // header and ply_read() fails on the body. A count of 99999999999999999999 exceeds a signed
    // 64-bit integer and stops at the header, while 4000000000000000000 fits and fails only when
    // the values run out.
    const struct
    {
        const char* name;
        std::string bytes;
        bool header_ok;
    } cases[] = {
        {"empty", "", false},
        {"not ply", "plx\nformat ascii 1.0\nend_header\n", false},
        {"no format", "ply\nelement vertex 1\nproperty float x\nend_header\n", false},
        {"bad storage", "ply\nformat binary 1.0\nend_header\n", false},
        {"bad version", "ply\nformat ascii 2.0\nend_header\n", false},
        {"no end", "ply\nformat ascii 1.0\nelement vertex 1\n", false},
        {"property first", "ply\nformat ascii 1.0\nproperty float x\nend_header\n", false},
        {"bad type", "ply\nformat ascii 1.0\nelement v 1\nproperty real x\nend_header\n", false},
        {"float list length",
         "ply\nformat ascii 1.0\nelement f 1\nproperty list float int i\nend_header\n", false},
        {"bad count", "ply\nformat ascii 1.0\nelement v -1\nend_header\n", false},
        {"huge count", "ply\nformat ascii 1.0\nelement v 99999999999999999999\nend_header\n",
         false},
        {"unknown keyword", "ply\nformat ascii 1.0\nvertex 3\nend_header\n", false},
        {"short ascii body", vertex_header + "1\n", true},
        {"junk value", vertex_header + "1 2x\n", true},
        {"short binary body",
         "ply\nformat binary_little_endian 1.0\nelement v 1\nproperty int x\nend_header\n\1\2",
         true},
        {"out of range", "ply\nformat ascii 1.0\nelement v 1\nproperty uchar x\nend_header\n256\n",
         true},
        {"negative list length",
         "ply\nformat ascii 1.0\nelement f 1\nproperty list char int i\nend_header\n-1\n", true},
        {"list longer than the data",
         "ply\nformat binary_big_endian 1.0\nelement f 1\nproperty list uint int i\n"
         "end_header\n\xff\xff\xff\xff\0\0\0\1",
         true},
        // Counts far beyond the data end the read when the data runs out.
        {"huge count with data",
         "ply\nformat ascii 1.0\nelement v 4000000000000000000\nproperty float x\n"
         "end_header\n1 2 3\n",
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Recorder r;
        g_error_sink = &r;
        p_ply ply = ply_open_from_memory(c.bytes.data(), c.bytes.size(), sinkError, 0, nullptr);
        // readAll() folds header and body into one result, so the steps are spelled out here to
        // tell the two failures apart.
        const int header = ply_read_header(ply);
        EXPECT_EQ(header, c.header_ok ? 1 : 0);
        if (header)
        {
            // At most one of these two matches a case's element, and the other finds nothing. The
            // cases with element f get no callback at all, so their bad lists must be caught while
            // being skipped.
            ply_set_read_cb(ply, "v", "x", record, &r, 0);
            ply_set_read_cb(ply, "vertex", "x", record, &r, 0);
            EXPECT_EQ(ply_read(ply), 0);
        }
        ply_close(ply);
        g_error_sink = nullptr;
        // One failure gives exactly one message: the reader may neither stay silent nor report
        // again on the way out, closing included.
        EXPECT_EQ(r.errors.size(), 1u);
    }
}

// Visiting 4000000000000000000 instances would in practice never finish, so the reader has to pass
// over an element without properties in one go. The CRLF line endings also check that the carriage
// return doesn't end up in names or values.
TEST(PLYReaderTest, ElementsWithoutPropertiesCostNothingWhateverTheirCount)
{
    Recorder r;
    ASSERT_EQ(readAll("ply\r\nformat ascii 1.0\r\nelement nothing 4000000000000000000\r\n"
                      "element v 1\r\nproperty float x\r\nend_header\r\n2.5\r\n",
                      r, {{"v", "x", 0}}),
              1);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"0 0 1 0 2.5"}));
}

TEST(PLYReaderTest, ACallbackReturningZeroEndsTheRead)
{
    // Three values are available, and the refusal at the second keeps the third from being
    // delivered. The stop counts as a failed read with a message, not as a quiet early success.
    Recorder r;
    r.abort_after = 2;
    EXPECT_EQ(readAll("ply\nformat ascii 1.0\nelement v 3\nproperty float x\nend_header\n1 2 3\n",
                      r, {{"v", "x", 0}}),
              0);
    EXPECT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.errors.size(), 1u);
}

TEST(PLYReaderTest, OpeningAMissingFileReportsAndGivesNull)
{
    Recorder r;
    g_error_sink = &r;
    EXPECT_EQ(ply_open("/nonexistent/x.ply", sinkError, 0, nullptr), nullptr);
    g_error_sink = nullptr;
    // ASSERT rather than EXPECT, because the next line indexes the list.
    ASSERT_EQ(r.errors.size(), 1u);
    // rfind with position 0 is a starts-with test, so whatever follows the path isn't compared.
    EXPECT_EQ(r.errors[0].rfind("Failed to open file '/nonexistent/x.ply'", 0), 0u);
}
