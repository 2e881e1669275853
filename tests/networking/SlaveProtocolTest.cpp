// The slave's end of the conversation over an in-memory socket: the opening, the scene taken
// into the cache, the get-files answers, the node-update documents and the cache names. Every
// row gives the master's bytes and checks what the slave sent, logged and left on disk.

#include "api/scene/PathMap.h"
#include "api/scene/SceneNode.h"
#include "foundation/Exception.h"
#include "foundation/FileChecksum.h"
#include "foundation/FileUtils.h"
#include "foundation/LogMessage.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/XXH64Hasher.h"
#include "networking/CachedFileName.h"
#include "networking/ClientRenderThread.h"
#include "networking/MasterDiscoveredMessage.h"
#include "foundation/KillThreadMessage.h"
#include "networking/NetworkProtocol.h"
#include "networking/Networking.h"
#include "tests/foundation/ExternalTool.h"
#include "tests/networking/BufferSocket.h"
#include "tests/networking/FakePeers.h"
#include "tests/networking/SlaveRig.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

std::vector<unsigned char> bytesOf(const WireBytes& w)
{
    return w.bytes();
}

// Seed 1 has to agree with the seed behind the slave's own check. The row in which a scene is
// received passes only if this digest equals the one the slave works out, so another seed here
// would turn that row into a checksum error.
uint64_t hashOf(const std::string& bytes)
{
    XXH64Hasher h(1);
    h.update(bytes.data(), bytes.size());
    return h.digest();
}

// Gives the space a process without privileges may still use: f_bavail leaves out the blocks
// reserved for root and counts in units of f_frsize, not f_bsize. A failed statvfs gives 0, which
// merely widens the range that expectRefusal accepts.
uint64_t freeBytes(const std::string& dir)
{
    struct statvfs s;
    if (statvfs(dir.c_str(), &s) != 0)
        return 0;
    // Both factors are widened before the product, which would wrap at 4 GiB in a 32-bit type.
    return (uint64_t)s.f_bavail * (uint64_t)s.f_frsize;
}

// The refusal text for a download of size bytes into dir: the free space the slave saw lies
// between two readings of the test's, and the rest of the text is fixed.
void expectRefusal(const std::string& message, const std::string& what, uint64_t size,
                   uint64_t free_before, uint64_t free_after)
{
    const std::string head =
        "Refusing " + what + " of " + std::to_string(size) + " B: the cache folder has ";
    const std::string tail = " B free, and 1 GiB of it is kept free.";
    // A failed ASSERT returns from this helper only, so the caller goes on with the rest of its
    // row.
    ASSERT_EQ(message.substr(0, head.size()), head) << message;
    // Strictly greater, so at least one character is left between head and tail. It also keeps the
    // subtractions below from wrapping on a short message.
    ASSERT_GT(message.size(), head.size() + tail.size()) << message;
    ASSERT_EQ(message.substr(message.size() - tail.size()), tail) << message;
    const std::string number =
        message.substr(head.size(), message.size() - head.size() - tail.size());
    // stoull skips leading blanks and stops at the first character that is no digit, so "12x"
    // would pass as 12. Building the message again from the parsed value and comparing the whole
    // text catches such leftovers.
    const uint64_t seen = std::stoull(number);
    EXPECT_EQ(message, head + std::to_string(seen) + tail);
    // Other programs may free or fill space during the call, so either reading can be the larger
    // one; hence min and max instead of a fixed order.
    EXPECT_GE(seen, std::min(free_before, free_after));
    EXPECT_LE(seen, std::max(free_before, free_after));
}

// Every regular file under dir, as paths relative to it, sorted.
std::vector<std::string> filesUnder(const std::string& dir)
{
    std::vector<std::string> out;
    // The iterator below throws on a folder that does not exist. A folder that was never made
    // therefore counts as one without files, which the failure rows rely on.
    if (!std::filesystem::exists(dir))
        return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out.push_back(std::filesystem::relative(e.path(), dir).string());
    // Directory iteration has no fixed order, and callers compare the list as a whole.
    std::sort(out.begin(), out.end());
    return out;
}

std::string expectedDescription()
{
    PlatformUtils::CPUInfo info;
    PlatformUtils::getCPUInfo(info);
    // strnlen stops at the end of the array, so a brand that fills proc_brand without a
    // terminating zero is not read past its end.
    return Networking::getInstance().getHostName() + " - " +
           std::string(info.proc_brand, strnlen(info.proc_brand, sizeof(info.proc_brand)));
}

} // namespace

TEST(SlaveProtocolTest, TheOpeningChecksEveryAnswerOfTheMaster)
{
    const std::string version_text = "  (client protocol version: 16)";
    struct Row
    {
        std::string name;
        WireBytes master;
        std::string error; // empty: the opening succeeds
        size_t sent_codes; // how many of hello and version the slave sent
    };
    // A full opening is the hello 1337, the acceptance 0, the scene hash and the sequence number
    // in 64 bits each, and the seed in 32. Answers 1 and 2 are refusals with a text of their own;
    // another value, such as 5, is quoted in the error. The last row ends after 4 of the 8 bytes
    // of the sequence number.
    const Row rows[] = {
        {"normal answers",
         WireBytes().u32(1337).u32(0).u64(0xFEDCBA9876543210ull).u64(7).u32(0x80000001u), "", 2},
        {"a wrong hello", WireBytes().u32(1338), "Invalid hello response", 1},
        {"a slave too old", WireBytes().u32(1337).u32(1),
         "Server doesn't accept protocol version, client protocol too old." + version_text, 2},
        {"a slave too new", WireBytes().u32(1337).u32(2),
         "Server doesn't accept protocol version, client protocol too new." + version_text, 2},
        {"an unknown answer", WireBytes().u32(1337).u32(5),
         "Unknown protocol acceptance response from server: 5", 2},
        {"a master gone before the hello", WireBytes(), "Connection Closed.", 1},
        {"a master gone in the identity", WireBytes().u32(1337).u32(0).u64(1).u32(9),
         "Connection Closed.", 2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        SlaveRig rig;
        // The socket hands out the master's bytes and collects what the slave writes in out.
        // Reading past the end throws "Connection Closed.", which is how the rows play a master
        // that goes away.
        BufferSocket socket(bytesOf(row.master));
        std::string error;
        SceneIdentity id{};
        try
        {
            id = rig.slave->runOpening(socket);
        }
        catch (const MySocketExcep& e)
        {
            error = e.what();
        }
        EXPECT_EQ(error, row.error);
        WireBytes sent;
        sent.u32(1337);
        // The version goes out only after a correct hello came back, so a wrong or absent hello
        // leaves 1337 as the sole code sent.
        if (row.sent_codes == 2)
            sent.u32(16);
        // The description follows the acceptance and goes out before the identity has been read
        // whole. The row cut off inside the identity therefore expects it although the opening
        // fails.
        if (row.error.empty() || row.name == "a master gone in the identity")
            sent.str(expectedDescription());
        EXPECT_EQ(socket.out, sent.bytes());
        if (row.error.empty())
        {
            EXPECT_EQ(id.hash, 0xFEDCBA9876543210ull);
            EXPECT_EQ(id.sequence_number, 7u);
            // The seed travels as an unsigned word and keeps its bit pattern: 0x80000001 arrives
            // as -2147483647. A seed with the top bit clear would not show a wrong conversion.
            EXPECT_EQ(id.seed, (int32_t)0x80000001u);
            // The opening must stop right after the seed, because the next bytes on the connection
            // belong to the scene transfer.
            EXPECT_EQ(socket.bytesLeft(), 0u);
        }
        EXPECT_TRUE(rig.lines().empty());
    }
}

TEST(SlaveProtocolTest, TheSceneIsKeptOnlyWhenItArrivedWholeWithItsChecksum)
{
    const std::string scene = "<scene><!-- sent by the master --></scene>\n";
    const uint64_t hash = hashOf(scene);
    // 2^62 bytes, 4 EiB, is more than a disk has free, so the refusal does not depend on the
    // machine that runs the test. Only the size is announced; no such amount of data is ever
    // supplied.
    const uint64_t huge = uint64_t(1) << 62;
    struct Row
    {
        std::string name;
        bool cached_before;
        WireBytes master;
        uint64_t announced_hash;
        std::string error;
        std::vector<std::string> lines; // "@" stands for the cached scene's path
        size_t left_unread;             // bytes of the master the slave must not have read
    };
    // The unread counts show how far the slave got. With a cached scene it leaves all 16 bytes of
    // "whatever follows". A size of 0 and one beyond the free space are turned down after the 8
    // bytes of the size, before a transfer is logged. A wrong checksum shows only after the whole
    // scene was read, so the transfer line appears without its "Done.".
    const Row rows[] = {
        {"a scene in the cache",
         true,
         WireBytes().raw("whatever follows"),
         hash,
         "",
         {"Scene already present on slave."},
         16},
        {"a scene received",
         false,
         WireBytes().u64(scene.size()).raw(scene),
         hash,
         "",
         {"Transferring scene from master (" + std::to_string(scene.size()) + " B)...", "\tDone.",
          "Saving scene to '@'...", "\tDone."},
         0},
        {"a scene with another checksum",
         false,
         WireBytes().u64(scene.size()).raw(scene),
         hash + 1,
         "Received scene does not match its checksum.",
         {"Transferring scene from master (" + std::to_string(scene.size()) + " B)..."},
         0},
        {"a scene of no bytes",
         false,
         WireBytes().u64(0).raw(scene),
         hash,
         "Invalid scene_file_size",
         {},
         scene.size()},
        {"a scene cut short",
         false,
         WireBytes().u64(scene.size()).raw(scene.substr(0, 10)),
         hash,
         "Connection Closed.",
         {"Transferring scene from master (" + std::to_string(scene.size()) + " B)..."},
         0},
        {"a scene larger than the free space",
         false,
         WireBytes().u64(huge).raw(scene),
         hash,
         "refusal",
         {},
         scene.size()},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        SlaveRig rig;
        const std::string cached = rig.slave->getCachedScenePath(row.announced_hash);
        EXPECT_EQ(cached,
                  FileUtils::join(rig.app.path(), "cache/client_network_cache/" +
                                                      std::to_string(row.announced_hash) + ".vrs"));
        if (row.cached_before)
        {
            FileUtils::createDirsForPath(cached);
            // The slave finds a cached scene by its file name, which holds the hash, so this text
            // need not match the announced hash. Being different from the scene, it lets the
            // content check below tell a kept copy from a fresh transfer.
            FileUtils::writeEntireFile(cached, std::string("the copy"));
        }
        BufferSocket socket(bytesOf(row.master));
        // This reading and the one after the call enclose the moment at which the slave looks at
        // the free space itself.
        const uint64_t free_before = freeBytes(rig.app.path());
        std::string error, path;
        try
        {
            path = rig.slave->receiveScene(socket, row.announced_hash);
        }
        catch (const MySocketExcep& e)
        {
            error = e.what();
        }
        const uint64_t free_after = freeBytes(rig.app.path());
        // "refusal" is a marker, not the text: the real message holds the free space at that
        // moment, which the table cannot know.
        if (row.error == "refusal")
            expectRefusal(error, "a scene", huge, free_before, free_after);
        else
            EXPECT_EQ(error, row.error);
        // The slave's whole part in this step is one word, 1 for a scene it has and 0 for one it
        // needs. It is sent before the size is read, and nothing follows it on failure, not even
        // an error code.
        EXPECT_EQ(socket.out, bytesOf(WireBytes().u32(row.cached_before ? 1 : 0)));
        EXPECT_EQ(socket.bytesLeft(), row.left_unread);

        std::vector<std::string> expected_lines;
        for (std::string line : row.lines)
        {
            // The path lies in the rig's own folder, which is made anew for each row, so the table
            // can hold only the "@".
            const size_t at = line.find('@');
            if (at != std::string::npos)
                line.replace(at, 1, cached);
            expected_lines.push_back(line);
        }
        EXPECT_EQ(rig.lines(), expected_lines);

        // Only a whole scene with its checksum is in the cache, under its hash; nothing else is
        // left behind.
        const std::string cache = FileUtils::join(rig.app.path(), "cache");
        if (row.error.empty())
        {
            EXPECT_EQ(path, cached);
            EXPECT_EQ(filesUnder(cache),
                      std::vector<std::string>{"client_network_cache/" +
                                               std::to_string(row.announced_hash) + ".vrs"});
            std::string content;
            FileUtils::readEntireFile(cached, content);
            EXPECT_EQ(content, row.cached_before ? "the copy" : scene);
        }
        else
            EXPECT_EQ(filesUnder(cache), std::vector<std::string>());
    }
}

TEST(SlaveProtocolTest, EachFileAnswerIsStoredOrReportedAndOnlyWholeFilesReplaceACopy)
{
    const std::string path = "/master/textures/wood.png";
    const std::string fresh = "the master's bytes";
    const uint64_t huge = uint64_t(1) << 62;
    const std::string up_to_date = "\tFile '" + path + "' is up-to-date.";
    const std::string downloading = "\tDownloading file '" + path + "', size: ";
    struct Row
    {
        std::string name;
        std::string copy_before; // "-": no copy
        WireBytes master;
        std::string error;
        std::vector<std::string> lines; // between the count line and the closing line
        // An empty string here means a file of zero bytes, which is why a missing file needs the
        // "-". The row with an empty file relies on the difference.
        std::string copy_after;         // "-": no copy
        size_t left_unread;
    };
    // Answer 2001 is followed by a 64-bit size and the bytes, while the others are a bare code.
    // 2000 and 2002 keep the copy and let the download go on; 2003 and unknown codes end it with
    // an exception. Unlike a scene, a file may have size 0. The download line is logged before the
    // space check, so the refused file has one too.
    const Row rows[] = {
        {"a copy up to date", "old", WireBytes().u32(2000), "", {up_to_date}, "old", 0},
        {"no copy, the file follows",
         "-",
         WireBytes().u32(2001).u64(fresh.size()).raw(fresh),
         "",
         {downloading + std::to_string(fresh.size()) + " B", "\t\tDone."},
         fresh,
         0},
        {"an old copy, the file follows",
         "old",
         WireBytes().u32(2001).u64(fresh.size()).raw(fresh),
         "",
         {downloading + std::to_string(fresh.size()) + " B", "\t\tDone."},
         fresh,
         0},
        {"an empty file follows",
         "-",
         WireBytes().u32(2001).u64(0),
         "",
         {downloading + "0 B", "\t\tDone."},
         "",
         0},
        {"the master cannot open it",
         "old",
         WireBytes().u32(2002),
         "",
         {"\tWarning: Server could not open file '" + path + "' for reading, can't download."},
         "old",
         0},
        {"the master denies it",
         "old",
         WireBytes().u32(2003).raw(fresh),
         "Server denied access to file '" + path + "'.",
         {},
         "old",
         fresh.size()},
        {"an unknown answer",
         "-",
         WireBytes().u32(4242),
         "GetFiles: Unknown protocol message 4242",
         {},
         "-",
         0},
        {"a file cut short",
         "old",
         WireBytes().u32(2001).u64(fresh.size()).raw("the"),
         "Connection Closed.",
         {downloading + std::to_string(fresh.size()) + " B"},
         "old",
         0},
        {"a file larger than the free space",
         "old",
         WireBytes().u32(2001).u64(huge).raw(fresh),
         "refusal",
         {downloading + std::to_string(huge) + " B"},
         "old",
         fresh.size()},
        {"no answer", "old", WireBytes(), "Connection Closed.", {}, "old", 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        SlaveRig rig;
        const std::string dir = rig.sceneDir();
        FileUtils::createDirIfDoesNotExist(FileUtils::join(rig.app.path(), "cache"));
        FileUtils::createDirIfDoesNotExist(dir);
        // The slave keeps a file under a name made from the master's path. Writing the old copy
        // under the same name is what makes the slave find it.
        const std::string local = FileUtils::join(dir, getCachedFilenameForPath(path));
        if (row.copy_before != "-")
            FileUtils::writeEntireFile(local, row.copy_before);

        // Taken before the call, since the download may replace the file, while the request
        // carries the checksum of the old copy.
        const uint64_t copy_checksum =
            row.copy_before != "-" ? FileChecksum::fileChecksum(local) : 0;
        BufferSocket socket(bytesOf(row.master));
        Vestra::PathMap map;
        const uint64_t free_before = freeBytes(dir);
        std::string error;
        try
        {
            rig.slave->downloadDependencies(socket, {path}, map, dir);
        }
        catch (const MySocketExcep& e)
        {
            error = e.what();
        }
        const uint64_t free_after = freeBytes(dir);
        if (row.error == "refusal")
            expectRefusal(error, "a file", huge, free_before, free_after);
        else
            EXPECT_EQ(error, row.error);

        // The request: the path, whether a copy is there and its checksum.
        const bool have = row.copy_before != "-";
        // This holds for the failing rows as well: the request is complete before the first answer
        // is read, so even a master that never answers has received all of it.
        EXPECT_EQ(socket.out, bytesOf(WireBytes()
                                          .u32(3006)
                                          .u32(1)
                                          .str(path)
                                          .u32(have ? 1 : 0)
                                          .u64(have ? copy_checksum : 0)));

        std::vector<std::string> expected = {"Downloading dependencies.  num files to get: 1"};
        expected.insert(expected.end(), row.lines.begin(), row.lines.end());
        if (row.error.empty())
            expected.push_back("Done downloading node dependencies.");
        EXPECT_EQ(rig.lines(), expected);
        EXPECT_EQ(socket.bytesLeft(), row.left_unread);
        // The path is mapped whatever the answer was, even when the download throws. An entry in
        // the map is therefore no proof that the local file exists.
        EXPECT_EQ(map.size(), 1u);

        if (row.copy_after == "-")
            EXPECT_EQ(filesUnder(dir), std::vector<std::string>());
        else
        {
            // Exactly one file also means that an interrupted or refused download leaves no
            // partial file beside the old copy.
            EXPECT_EQ(filesUnder(dir), std::vector<std::string>{getCachedFilenameForPath(path)});
            std::string content;
            FileUtils::readEntireFile(local, content);
            EXPECT_EQ(content, row.copy_after);
        }
    }
}

TEST(SlaveProtocolTest, ARequestListsEveryPathOnceAndAnEmptyOneReadsNothing)
{
    SlaveRig rig;
    const std::string dir = rig.app.path();
    {
        BufferSocket socket(bytesOf(WireBytes().raw("not read")));
        Vestra::PathMap map;
        rig.slave->downloadDependencies(socket, {}, map, dir);
        // An empty list is still announced with a count of 0. The slave then expects no answer, so
        // the 8 bytes of "not read" stay in the socket.
        EXPECT_EQ(socket.out, bytesOf(WireBytes().u32(3006).u32(0)));
        EXPECT_EQ(socket.bytesLeft(), 8u);
        EXPECT_EQ(rig.lines(),
                  (std::vector<std::string>{"Downloading dependencies.  num files to get: 0",
                                            "Done downloading node dependencies."}));
    }
    {
        // Paths that differ in their folder only, with and without an extension, relative and
        // absolute, and the empty path: each has a cache file of its own in the folder.
        const std::vector<std::string> paths = {"/a/tex.png", "/b/tex.png", "tex.png",
                                                "../tex.png", "/c/noext",   ""};
        WireBytes answers;
        // Each path gets a byte of its own, 'A' to 'F' in request order; "tex.png" at index 2 gets
        // 'C'. Answers carry no path, so a file stored under the wrong name shows by its content.
        for (size_t i = 0; i < paths.size(); ++i)
            answers.u32(2001).u64(1).raw(std::string(1, (char)('A' + i)));
        BufferSocket socket(bytesOf(answers));
        Vestra::PathMap map;
        rig.slave->downloadDependencies(socket, paths, map, dir);
        WireBytes request;
        request.u32(3006).u32((uint32_t)paths.size());
        for (const std::string& p : paths)
            request.str(p).u32(0).u64(0);
        EXPECT_EQ(socket.out, request.bytes());
        // As many files as paths means that no two of them share a cache name, although four end
        // in the same "tex.png".
        EXPECT_EQ(filesUnder(dir).size(), paths.size());
        for (size_t i = 0; i < paths.size(); ++i)
        {
            const std::string local = FileUtils::join(dir, getCachedFilenameForPath(paths[i]));
            // The key is the path exactly as the master wrote it, with "../" and the empty path
            // unchanged; the value is the full local path, not just the file name.
            const Vestra::String* mapped = map.find(Vestra::String(paths[i]));
            ASSERT_NE(mapped, nullptr) << paths[i];
            EXPECT_EQ(mapped->toStdString(), local) << paths[i];
            std::string content;
            FileUtils::readEntireFile(local, content);
            EXPECT_EQ(content, std::string(1, (char)('A' + i))) << paths[i];
        }
    }
}

TEST(SlaveProtocolTest, CacheNamesArePlainFileNamesThatAgreeWithPythonXxhash)
{
    // The explicit length keeps the zero byte and the "g" after it; without it the string would
    // end after 8 characters.
    const std::string nul_path("/tex.p/n\0g", 10);
    struct Row
    {
        std::string path;
        std::string extension; // of the name; "-" for the name "empty"
    };
    // The extension is what follows the last dot in the whole path, slashes included, reduced to
    // ASCII letters and digits and cut to 16 characters. "/dotted.dir/file" thus gives "dir/file"
    // and then "dirfile", and "../../etc/passwd" gives "etcpasswd". Case is kept, as in "JPG".
    const Row rows[] = {
        {"", "-"},
        {"/textures/wood.png", "png"},
        {"C:\\art\\Wood.JPG", "JPG"},
        {"relative/file.exr", "exr"},
        {"/no/extension", ""},
        {"/dotted.dir/file", "dirfile"},
        {"../../etc/passwd", "etcpasswd"},
        {"/a/..", ""},
        {"/a/b.", ""},
        {"/", ""},
        {nul_path, "png"},
        {"/f." + std::string(4096, 'e'), std::string(16, 'e')},
        {"/f.t-x_t", "txt"},
        {"/f.\xc3\xbcml", "ml"},
        {"/f.tar.gz", "gz"},
    };
    ExternalTool::ScratchDir dir;
    std::string hex_lines;
    for (const Row& row : rows)
    {
        std::string hex;
        // unsigned char matters: a byte such as 0xc3 would be negative as a signed char, and c >>
        // 4 would index before the digits. Hex carries zero bytes and bytes beyond ASCII through a
        // text file; '/' becomes "2f".
        for (unsigned char c : row.path)
        {
            hex.push_back("0123456789abcdef"[c >> 4]);
            hex.push_back("0123456789abcdef"[c & 15]);
        }
        hex_lines += (hex.empty() ? "-" : hex) + "\n";
    }
    const std::string list = dir.write("paths.txt", hex_lines);
    const ExternalTool::Result python =
        ExternalTool::run("/usr/bin/python3 " + std::string(VESTRA_SOURCE_DIR) +
                          "/tests/networking/cached_file_names.py " + list);
    ASSERT_EQ(python.exit_status, 0) << python.output;
    const std::vector<std::string> expected = StringUtils::split(python.output, '\n');
    // The output ends with a line break, so splitting leaves one empty piece at the end: 15 rows
    // give 16 pieces.
    ASSERT_EQ(expected.size(), sizeof(rows) / sizeof(rows[0]) + 1) << python.output;

    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(i);
        const std::string name = getCachedFilenameForPath(row.path);
        EXPECT_EQ(name, expected[i]);
        if (row.extension == "-")
            EXPECT_EQ(name, "empty");
        else
        {
            // The hash is all decimal digits, so the first dot is the separator. It is there even
            // without an extension: "/no/extension" gives the digits and a final dot.
            const size_t dot = name.find('.');
            ASSERT_NE(dot, std::string::npos) << name;
            EXPECT_EQ(name.substr(dot + 1), row.extension);
            const std::string hash = name.substr(0, dot);
            EXPECT_FALSE(hash.empty());
            EXPECT_EQ(hash.find_first_not_of("0123456789"), std::string::npos) << name;
        }
        // One plain name in the folder.
        EXPECT_EQ(name.find_first_of(std::string("/\\\0", 3)), std::string::npos) << name;
        // These two would name the folder itself and its parent instead of a file in it.
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        // The largest 64-bit number, 18446744073709551615, has 20 digits; a dot and at most 16
        // characters of extension make 37.
        EXPECT_LE(name.size(), 20u + 1u + 16u);
    }
}

TEST(SlaveProtocolTest, NodeUpdateDocumentsAreCheckedAndParsedWithTheirDirtyFlags)
{
    const std::string white =
        "<material><uid>101</uid><name>white</name><diffuse><albedo><constant><rgb><rgb>0.5 0.5 "
        "0.5</rgb><gamma>1</gamma></rgb></constant></albedo></diffuse></material>";
    const std::string red =
        "<material><uid>102</uid><name>red</name><diffuse><albedo><constant><rgb><rgb>0.9 0.1 "
        "0.1</rgb><gamma>1</gamma></rgb></constant></albedo></diffuse></material>";
    const auto wrapped = [](const std::string& node)
    { return "<node_update>\n" + node + "\n</node_update>\n"; };
    // Each dirty_flags element stands before its node. The second value is 2^32 + 1: it is read as
    // 64 bits and kept in 32, which leaves 1. Nodes without the element, as in the next document,
    // get 0.
    const std::string two_flags = "<update>\n<dirty_flags>5</dirty_flags>\n" + wrapped(white) +
                                  "<dirty_flags>4294967297</dirty_flags>\n" + wrapped(red) +
                                  "</update>\n";
    const std::string no_flags = "<update>\n" + wrapped(red) + "</update>\n";

    struct Row
    {
        std::string name;
        WireBytes master;
        std::string error;
        std::vector<uint32_t> flags; // of the nodes parsed
        size_t left_unread;
    };
    // A message is a sequence number, a count and that many strings. In the first row red comes in
    // both documents and gives two nodes, so the list is in order of arrival and not merged by
    // uid. A count above 4096 is refused before any document is read: the row near 2^64 supplies
    // none, and a read would have ended in "Connection Closed." instead. On the wire a string
    // takes one byte more than its text, hence the size() + 1 and the single byte left after
    // 1000001 characters.
    const Row rows[] = {
        {"two documents", WireBytes().u64(9).u64(2).str(two_flags).str(no_flags), "", {5, 1, 0}, 0},
        {"no documents", WireBytes().u64(3).u64(0), "", {}, 0},
        {"a root of any name",
         WireBytes().u64(1).u64(1).str("<x>" + wrapped(white) + "</x>"),
         "",
         {0},
         0},
        {"more documents than allowed",
         WireBytes().u64(1).u64(4097).str(no_flags),
         "Node update message with 4097 documents, more than 4096.",
         {},
         no_flags.size() + 1},
        {"a count near 2^64",
         WireBytes().u64(1).u64(~uint64_t(0)),
         "Node update message with 18446744073709551615 documents, more than 4096.",
         {},
         0},
        {"a document that is no XML",
         WireBytes().u64(1).u64(1).str("<update>"),
         "Error parsing XML",
         {},
         0},
        {"an empty document", WireBytes().u64(1).u64(1).str(""), "Error parsing XML", {}, 0},
        {"dirty flags that are no number",
         WireBytes().u64(1).u64(1).str("<u><dirty_flags>x1</dirty_flags></u>"),
         "Failed to convert 'x1' to an uint64: Invalid character 'x'",
         {},
         0},
        {"a node the parser refuses",
         WireBytes().u64(1).u64(1).str("<u>" + wrapped("<material><uid>3</uid></material>") +
                                       "</u>"),
         "could not find element 'name'.  (In element 'u / node_update / material'):\n"
         "<material>\n\t<uid>3</uid>\n</material>\n",
         {},
         0},
        {"a wrapper without a node",
         WireBytes().u64(1).u64(1).str("<u><node_update/></u>"),
         "Unknown element type: ''  (In element ''):\n",
         {},
         0},
        {"a document without an element",
         WireBytes().u64(1).u64(1).str("<!-- no element -->"),
         "Error parsing XML",
         {},
         0},
        {"a document longer than a million bytes",
         WireBytes().u64(1).u64(1).str(std::string(1000001, ' ')),
         "String too long",
         {},
         1},
        {"documents cut short",
         WireBytes().u64(1).u64(2).str(no_flags),
         "Connection Closed.",
         {},
         0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        BufferSocket socket(bytesOf(row.master));
        uint64_t sequence = 0;
        std::vector<Vestra::SceneNodeRef> nodes;
        std::string error;
        try
        {
            // Both socket and parser exceptions can leave this call. The rows compare only the
            // text, so they do not tell which of the two types was thrown.
            ClientRenderThread::readNodeUpdateDocuments(socket, "/scene/dir", sequence, nodes);
        }
        catch (const MySocketExcep& e)
        {
            error = e.what();
        }
        catch (const Vestra::Exception& e)
        {
            error = e.what();
        }
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(socket.bytesLeft(), row.left_unread);
        EXPECT_TRUE(socket.out.empty());
        // On an error the list is not looked at: a document before the faulty one may already have
        // added its nodes, as when the second of two is cut off.
        if (row.error.empty())
        {
            std::vector<uint32_t> flags;
            for (const Vestra::SceneNodeRef& n : nodes)
                flags.push_back(n->getDirtyFlags());
            EXPECT_EQ(flags, row.flags);
        }
    }
}

TEST(SlaveProtocolTest, QueuedMessagesNameTheNextMasterUntilAKill)
{
    SlaveRig rig;
    ClientRenderThread& slave = *rig.slave;
    EXPECT_EQ(slave.getMasterHost(), "");
    EXPECT_EQ(slave.getMasterPort(), 0);
    // An empty queue is no reason to stop: the call returns true without waiting for a message.
    EXPECT_TRUE(slave.checkMessages());

    slave.getMessageQueue().enqueue(
        RefPtr<ThreadMessage>(new MasterDiscoveredMessage("10.0.0.5", 7777)));
    slave.getMessageQueue().enqueue(
        RefPtr<ThreadMessage>(new MasterDiscoveredMessage("10.0.0.6", 7778)));
    // One call works through the whole queue, so the later of the two masters wins and the first
    // is never seen from outside.
    EXPECT_TRUE(slave.checkMessages());
    EXPECT_EQ(slave.getMasterHost(), "10.0.0.6");
    EXPECT_EQ(slave.getMasterPort(), 7778);

    // A kill ends the check; what follows it stays queued for the next.
    slave.getMessageQueue().enqueue(RefPtr<ThreadMessage>(new KillThreadMessage()));
    slave.getMessageQueue().enqueue(
        RefPtr<ThreadMessage>(new MasterDiscoveredMessage("10.0.0.7", 1)));
    EXPECT_FALSE(slave.checkMessages());
    EXPECT_EQ(slave.getMasterHost(), "10.0.0.6");
    EXPECT_TRUE(slave.checkMessages());
    EXPECT_EQ(slave.getMasterHost(), "10.0.0.7");
    EXPECT_EQ(slave.getMasterPort(), 1);
    EXPECT_TRUE(slave.getMessageQueue().empty());

    slave.print("a line");
    slave.print("");
    // An empty string still makes a line of its own.
    EXPECT_EQ(rig.lines(), (std::vector<std::string>{"a line", ""}));
    EXPECT_EQ(slave.getCacheDirectory(), FileUtils::join(rig.app.path(), "cache"));
}
