/*
 * Tests how the Sobol direction-number table is loaded from data/dirdata.bin, kept for the
 * process, refused when damaged and freed again, and checks the committed file against a checksum,
 * a regenerating script and Boost. The table is process-wide state, so the fixture frees it before
 * each test and puts the staged one back afterwards. Loader tests write a variant of the file
 * below a scratch directory, load from there and compare the exception message and the table
 * pointer. Tests of the data walk the records word by word, each record's degree telling where the
 * next one begins.
 */
#include "foundation/Exception.h"
#include "foundation/SobolDirectionNumbers.h"

#include "ExternalTool.h"
#include "SobolTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const uint64_t TABLE_BYTES = uint64_t{SOBOL_TABLE_NUM_WORDS} * 4;

std::string sourceDataFile()
{
    return std::string(VESTRA_SOURCE_DIR) + "/data/dirdata.bin";
}

// Reads the words in the host's byte order. The division drops up to three trailing bytes, so
// SizeOfTheFile asserts the exact byte count separately.
std::vector<uint32_t> readWords(const std::string& path)
{
    const std::vector<uint8_t> bytes = ExternalTool::readBytes(path);
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// Word offset of record k (k >= 1) in the table.
size_t recordOffset(const std::vector<uint32_t>& words, uint32_t k)
{
    // A record is 3 + s words long, with s in its second word, so its offset is found by walking.
    // Record 1 is {2, 1, 0, 1} and takes 4 words, record 2 is {3, 2, 1, 1, 3} and takes 5, so
    // record 3 starts at word 9.
    size_t pos = 0;
    for (uint32_t r = 1; r < k; ++r)
        pos += 3 + words[pos + 1];
    return pos;
}

// A base directory holding data/dirdata.bin with the given bytes.
struct DataDir
{
    ExternalTool::ScratchDir dir;
    explicit DataDir(const void* bytes, size_t size)
    {
        // The subdirectory has to exist before the file is written into it. The loader is given
        // the scratch directory itself as its base.
        mkdir(dir.file("data").c_str(), 0700);
        dir.write("data/dirdata.bin", bytes, size);
    }
};

// Turns the outcome of a load into a string, so that success and the exact error text are compared
// in the same way. Exceptions of other types pass through and fail the test in GoogleTest.
std::string loadMessage(const std::string& base)
{
    try
    {
        loadSobolDirectionNumbers(base);
    }
    catch (const Vestra::Exception& e)
    {
        return e.what();
    }
    return "no exception";
}

class SobolDirectionNumbersTest : public ::testing::Test
{
protected:
    // A load returns without reading while a table is held, so each test has to start without one.
    void SetUp() override { freeSobolDirectionNumbers(); }
    void TearDown() override
    {
        // Freeing comes first because a test may leave a table loaded from a scratch directory,
        // which a further load would keep.
        freeSobolDirectionNumbers();
        SobolTestSupport::ensureLoaded();
    }
};

TEST_F(SobolDirectionNumbersTest, StagedFileLoadsAndEqualsTheCommittedFile)
{
    SobolTestSupport::ensureLoaded();
    const uint32_t* table = getSobolDirectionNumbers();
    ASSERT_NE(table, nullptr);
    const std::vector<uint32_t> words = readWords(sourceDataFile());
    ASSERT_EQ(words.size(), SOBOL_TABLE_NUM_WORDS);
    EXPECT_EQ(std::memcmp(table, words.data(), TABLE_BYTES), 0);
    // The first records of the Joe-Kuo set: {d, s, a, m...}.
    const uint32_t expected[] = {2, 1, 0, 1, 3, 2, 1, 1, 3, 4, 3, 1, 1, 3, 1, 5, 3, 2, 1, 1, 1};
    // These 21 words are four records of 4, 5, 6 and 6 words. They pin the content itself, which
    // the comparison above cannot do if both files are wrong alike.
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i)
        EXPECT_EQ(table[i], expected[i]) << "word " << i;
}

// The records fill all but the last word, which is padding the loader insists on.
TEST_F(SobolDirectionNumbersTest, CommittedFileHoldsExactlyTheRecordsAndOnePaddingWord)
{
    const std::vector<uint32_t> words = readWords(sourceDataFile());
    ASSERT_EQ(words.size(), SOBOL_TABLE_NUM_WORDS);
    size_t pos = 0;
    for (uint32_t k = 1; k <= SOBOL_MAX_DIMENSIONS; ++k)
    {
        // The first record is for dimension 2, so record k describes dimension k + 1. The
        // assertions are fatal because a wrong s would send pos to an arbitrary word, perhaps
        // beyond the vector.
        ASSERT_EQ(words[pos], k + 1) << "record " << k;
        const uint32_t s = words[pos + 1];
        ASSERT_GE(s, 1u);
        ASSERT_LE(s, 18u);
        pos += 3 + s;
    }
    EXPECT_EQ(pos, SOBOL_TABLE_NUM_WORDS - 1);
    EXPECT_EQ(words.back(), 0u);
}

TEST_F(SobolDirectionNumbersTest, ChecksumMatchesTheCommittedOne)
{
    std::ifstream f(std::string(VESTRA_SOURCE_DIR) + "/data/dirdata.bin.sha256");
    std::string expected;
    f >> expected;
    ASSERT_EQ(expected.size(), 64u);
    for (const std::string& path :
         {sourceDataFile(), SobolTestSupport::resourceDir() + "/data/dirdata.bin"})
    {
        const ExternalTool::Result r = ExternalTool::run("sha256sum '" + path + "'");
        ASSERT_EQ(r.exit_status, 0) << path;
        // sha256sum prints the 64 hex digits first and the path after them.
        EXPECT_EQ(r.output.substr(0, 64), expected) << path;
    }
}

// A fresh machine regenerates the same bytes from Debian's SciPy data.
TEST_F(SobolDirectionNumbersTest, ScriptRegeneratesTheCommittedBytes)
{
    const std::string npz =
        "/usr/lib/python3/dist-packages/scipy/stats/_sobol_direction_numbers.npz";
    struct stat st;
    if (stat(npz.c_str(), &st) != 0)
        GTEST_SKIP() << "python3-scipy is not installed";
    ExternalTool::ScratchDir dir;
    const ExternalTool::Result r =
        ExternalTool::run("/usr/bin/python3 '" + std::string(VESTRA_SOURCE_DIR) +
                          "/scripts/make_dirdata.py' --out '" + dir.file("dirdata.bin") + "'");
    ASSERT_EQ(r.exit_status, 0);
    EXPECT_EQ(ExternalTool::readBytes(dir.file("dirdata.bin")),
              ExternalTool::readBytes(sourceDataFile()));
}

// Records 1 ... 3666 against Boost's copy of the same Joe-Kuo data, a separate transcription.
TEST_F(SobolDirectionNumbersTest, RecordsEqualBoostsTable)
{
    const std::string header = "/usr/include/boost/random/detail/sobol_table.hpp";
    std::ifstream f(header);
    if (!f)
        GTEST_SKIP() << "libboost1.74-dev is not installed";
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();

    // Collects the numbers of the first braced list after marker. Commas become spaces so that
    // stream extraction can split the values. A missing marker gives an empty vector, which the
    // size assertions below report.
    auto numbersAfter = [&](const std::string& marker)
    {
        std::vector<uint32_t> values;
        size_t pos = text.find(marker);
        if (pos == std::string::npos)
            return values;
        pos = text.find('{', pos) + 1;
        const size_t end = text.find('}', pos);
        std::string body = text.substr(pos, end - pos);
        for (char& c : body)
            if (c == ',')
                c = ' ';
        std::istringstream in(body);
        uint32_t v;
        while (in >> v)
            values.push_back(v);
        return values;
    };
    const std::vector<uint32_t> polys = numbersAfter("sobol_a[num_polynomials]");
    const std::vector<uint32_t> minit = numbersAfter("sobol_minit[max_degree * num_polynomials]");
    ASSERT_EQ(polys.size(), 3666u);
    ASSERT_EQ(minit.size(), 15u * 3666u);

    const std::vector<uint32_t> words = readWords(sourceDataFile());
    size_t pos = 0;
    for (uint32_t k = 1; k <= 3666; ++k)
    {
        const uint32_t poly = polys[k - 1];
        // The degree is the position of the highest set bit, and a holds the bits between the two
        // outer ones. For poly = 11, binary 1011, clz gives 28, so s = 3 and a = (11 >> 1) & 3 =
        // 1. For s = 1 the mask is 0, and so is a.
        const uint32_t s = 31 - static_cast<uint32_t>(__builtin_clz(poly));
        ASSERT_EQ(words[pos + 1], s) << "record " << k;
        ASSERT_EQ(words[pos + 2], (poly >> 1) & ((1u << (s - 1)) - 1)) << "record " << k;
        for (uint32_t i = 0; i < 15; ++i)
        {
            // Boost keeps 15 slots per polynomial whatever its degree, with zeros after the first
            // s, whereas a record holds just s integers.
            const uint32_t boost_m = minit[15 * (k - 1) + i];
            if (i < s)
                ASSERT_EQ(words[pos + 3 + i], boost_m) << "record " << k << " m" << i + 1;
            else
                ASSERT_EQ(boost_m, 0u);
        }
        pos += 3 + s;
    }
}

TEST_F(SobolDirectionNumbersTest, SizeOfTheFile)
{
    const std::vector<uint8_t> good = ExternalTool::readBytes(sourceDataFile());
    ASSERT_EQ(good.size(), TABLE_BYTES);
    struct Case
    {
        const char* name;
        size_t size;
        bool loads;
    };
    const Case cases[] = {
        {"empty", 0, false},
        {"one word", 4, false},
        {"one byte short", TABLE_BYTES - 1, false},
        {"exact", TABLE_BYTES, true},
        {"longer", TABLE_BYTES + 1000, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without this the table of the exact case would stay loaded and the longer file would
        // pass unread.
        freeSobolDirectionNumbers();
        // The 0xAB filling gives the longer case a nonzero tail, which the loader has to ignore.
        // The copy is skipped for size 0, where data() may be null.
        std::vector<uint8_t> bytes(c.size, 0xAB);
        if (c.size > 0)
            std::memcpy(bytes.data(), good.data(), std::min(c.size, good.size()));
        DataDir data(bytes.data(), bytes.size());
        if (c.loads)
        {
            EXPECT_EQ(loadMessage(data.dir.path()), "no exception");
            ASSERT_NE(getSobolDirectionNumbers(), nullptr);
            EXPECT_EQ(std::memcmp(getSobolDirectionNumbers(), good.data(), TABLE_BYTES), 0);
        }
        else
        {
            EXPECT_EQ(loadMessage(data.dir.path()), "dirdata.bin file was invalid.");
            EXPECT_EQ(getSobolDirectionNumbers(), nullptr);
        }
    }
}

// Damaged records of the right overall size must not reach the generators.
TEST_F(SobolDirectionNumbersTest, CorruptRecordsAreRefused)
{
    const std::vector<uint32_t> good = readWords(sourceDataFile());
    struct Case
    {
        const char* name;
        uint32_t record;
        uint32_t field; // 1 = s, 2 = a, 3 + i = m_{i+1}
        uint32_t value;
    };
    // Each value breaks one rule. 3 + 0xFFFFFFFF wraps to 2 in 32 bits, so a careless step to the
    // next record would stay inside the table. Record 5 has degree 4, which leaves a three bits, 7
    // at most. An m_i has to be odd and below 2^i: the 5 put into m_2 is odd but not below 4.
    const Case cases[] = {
        {"degree zero", 1, 1, 0},
        {"huge degree", 7, 1, 0xFFFFFFFFu},
        {"degree runs past the end", 21199, 1, 1000},
        {"coefficients too wide", 5, 2, 8},
        {"even initial integer", 3, 3, 2},
        {"initial integer too large", 10, 4, 5},
        {"last needed record", 21199, 3, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        freeSobolDirectionNumbers();
        std::vector<uint32_t> words = good;
        // The offset is worked out while the copy is still undamaged, because the walk relies on
        // the s fields.
        words[recordOffset(words, c.record) + c.field] = c.value;
        DataDir data(words.data(), words.size() * 4);
        EXPECT_EQ(loadMessage(data.dir.path()), "dirdata.bin file was invalid.");
        EXPECT_EQ(getSobolDirectionNumbers(), nullptr);
    }
    // Record 21200 is not needed by any generator, so its content is not judged.
    freeSobolDirectionNumbers();
    std::vector<uint32_t> words = good;
    // Dimensions up to 21200 use records up to 21199. The same zero in m_1 of record 21199 is
    // refused above.
    words[recordOffset(words, 21200) + 3] = 0;
    DataDir data(words.data(), words.size() * 4);
    EXPECT_EQ(loadMessage(data.dir.path()), "no exception");
}

TEST_F(SobolDirectionNumbersTest, MissingFilePassesTheMappingErrorThrough)
{
    ExternalTool::ScratchDir dir;
    EXPECT_EQ(loadMessage(dir.path()), "Failed to open file '" + dir.path() + "/data/dirdata.bin'");
    EXPECT_EQ(getSobolDirectionNumbers(), nullptr);
}

TEST_F(SobolDirectionNumbersTest, SecondLoadDoesNotReadTheFileAgain)
{
    SobolTestSupport::ensureLoaded();
    const uint32_t* table = getSobolDirectionNumbers();
    ASSERT_NE(table, nullptr);

    // Sixteen bytes are far too few for a table, so a load that did read this file would throw, as
    // the last check shows.
    const uint8_t short_file[16] = {};
    DataDir bad(short_file, sizeof(short_file));
    EXPECT_EQ(loadMessage(bad.dir.path()), "no exception");
    ExternalTool::ScratchDir missing;
    EXPECT_EQ(loadMessage(missing.path()), "no exception");
    EXPECT_EQ(getSobolDirectionNumbers(), table);

    // Once freed, the next load reads again.
    freeSobolDirectionNumbers();
    EXPECT_EQ(getSobolDirectionNumbers(), nullptr);
    EXPECT_EQ(loadMessage(bad.dir.path()), "dirdata.bin file was invalid.");
}

TEST_F(SobolDirectionNumbersTest, FreeWithoutTableDoesNothing)
{
    freeSobolDirectionNumbers();
    freeSobolDirectionNumbers();
    EXPECT_EQ(getSobolDirectionNumbers(), nullptr);
}

} // namespace
