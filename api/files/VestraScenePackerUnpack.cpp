// Unpacking archives: the reading half of VestraScenePacker.
#include "api/files/VestraScenePacker.h"

#include "api/host/ProgressListener.h"
#include "api/files/ZipFile.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/XXH64Hasher.h"

#include <cerrno>
#include <cstdio>
#include <set>
#include <vector>

namespace
{

// Upper limit for one read. readCurrentEntry passes the buffer's size on as an unsigned count and
// gets an int back, so the value must fit both. It must not be zero either, or fread in fileHash
// would return 0 at once and every file would hash as empty.
const size_t COPY_BUFFER_SIZE = 1048576;
// Used for the archive's entries as well as for the files on disk. folderHoldsArchive compares the
// two hashes, so they match only while both sides share this seed.
const uint64_t CHECKSUM_SEED = 1;

// Either separator at the end marks a folder. The empty test comes first because back() on an
// empty string is undefined.
bool isFolderEntry(const std::string& name)
{
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// For clean-up while another error is on its way to the caller. A deletion that fails is
// swallowed, since its exception would otherwise replace the one that tells what went wrong.
void removeQuietly(const std::string& path)
{
    try
    {
        FileUtils::deleteFile(path);
    }
    catch (const FileUtils::FileUtilsExcep&)
    {
    }
}

// A null listener is allowed and means no reports; unpackArchive extracts that way.
void reportProgress(Vestra::ProgressListener* listener, float fraction)
{
    if (listener)
        listener->progress(fraction);
}

// Walks the central directory once and refuses the archive when any entry could write outside
// the folder, or the whole would hold more than the limits allow. Returns the entry count.
// The reader is left on the first entry.
uint64_t checkArchive(ZipReader& zip, const std::string& archive_path)
{
    if (zip.goToFirstEntry() != 0)
        throw VestraScenePackerExcep("Failed to go to first file in zip file '" + archive_path +
                                     "'.");
    std::set<std::string> names;
    uint64_t count = 0;
    uint64_t total_bytes = 0;
    // Only noted during the walk and thrown after it, so an unsafe name, a link or a duplicate
    // further on is reported first.
    bool total_too_large = false;
    // The test below is "size > 200 * compressed" without the multiplication. With 400,000
    // compressed bytes, a size of 80,000,000 gives 79,999,999 / 200 = 399,999 and passes, while
    // 80,000,001 gives 400,000 and is refused. An entry with no compressed bytes is refused as
    // soon as it claims more than the 64 MiB that are free of the ratio.
    std::string inflation_error; // the first entry that inflates too far
    while (true)
    {
        ZipEntryInfo info;
        if (!zip.getEntryInfo(info))
            throw VestraScenePackerExcep("Failed to get file info in '" + archive_path + "'.");
        // name_unreadable is set when the name does not fit the reader's buffer or contains a zero
        // byte. The string in info.name is then not the name the archive holds, so checking its
        // path alone would judge the wrong name.
        if (info.name_unreadable || !FileUtils::isPathSafe(info.name))
            throw VestraScenePackerExcep("Invalid path '" + info.name + "' in '" + archive_path +
                                         "'.");
        if (info.is_symlink)
            throw VestraScenePackerExcep("Symbolic link '" + info.name + "' in '" + archive_path +
                                         "' is not allowed.");
        // Two entries of one name would share one file: extractZip would keep the first and skip
        // the second, and folderHoldsArchive would then compare that file with both checksums.
        if (!names.insert(info.name).second)
            throw VestraScenePackerExcep("Entry '" + info.name + "' occurs more than once in '" +
                                         archive_path + "'.");
        // Folder entries count here too. Exactly 100,000 entries pass; the next one is refused.
        ++count;
        if (count > VestraScenePacker::MAX_ARCHIVE_ENTRIES)
            throw VestraScenePackerExcep("Too many entries in zip file '" + archive_path + "'.");
        if (!isFolderEntry(info.name))
        {
            // total_bytes never exceeds the limit, so the subtraction cannot wrap, whatever size
            // an entry claims. With 5 GiB counted, 3 GiB are left: an entry of 4 GiB sets the flag
            // and is not added, one of exactly 3 GiB still fits.
            if (info.uncompressed_size > VestraScenePacker::MAX_UNPACKED_BYTES - total_bytes)
                total_too_large = true;
            else
                total_bytes += info.uncompressed_size;
            // Divided rather than multiplied, so that no claimed size can overflow.
            if (inflation_error.empty() &&
                info.uncompressed_size > VestraScenePacker::MAX_RATIO_FREE_ENTRY_BYTES &&
                (info.uncompressed_size - 1) / VestraScenePacker::MAX_INFLATION_RATIO >=
                    info.compressed_size)
                inflation_error =
                    "Entry '" + info.name + "' in zip file '" + archive_path + "' inflates " +
                    StringUtils::toString(info.compressed_size) + " bytes to " +
                    StringUtils::toString(info.uncompressed_size) + ", more than " +
                    StringUtils::toString(VestraScenePacker::MAX_INFLATION_RATIO) + " times.";
        }

        const int result = zip.goToNextEntry();
        if (result == ZipReader::END_OF_LIST)
            break;
        if (result != 0)
            throw VestraScenePackerExcep("Failed to go to next file in zip file '" + archive_path +
                                         "'.");
    }
    // The whole archive is judged before its entries: a bomb of many entries is too large
    // as a whole, whichever of them inflates furthest.
    if (total_too_large)
        throw VestraScenePackerExcep("Unpacked size of zip file '" + archive_path +
                                     "' is too large.");
    if (!inflation_error.empty())
        throw VestraScenePackerExcep(inflation_error);
    // The walk ended at the end of the list, and the callers open the current entry straight away,
    // so the reader has to be put back to the start.
    if (zip.goToFirstEntry() != 0)
        throw VestraScenePackerExcep("Failed to go to first file in zip file '" + archive_path +
                                     "'.");
    // At least 1, because the loop counts an entry before it can end. extractZip relies on that
    // when it divides by the count.
    return count;
}

// Opens the current entry and reads its information.
ZipEntryInfo openCurrentEntry(ZipReader& zip, const std::string& archive_path)
{
    // The entry stays open for the caller, who closes it before stepping on. If an exception comes
    // first, ZipReader's destructor closes it.
    if (!zip.openEntry())
        throw VestraScenePackerExcep("Failed to go to open file in '" + archive_path + "'.");
    ZipEntryInfo info;
    if (!zip.getEntryInfo(info))
        throw VestraScenePackerExcep("Failed to get file info in '" + archive_path + "'.");
    return info;
}

// Feeds the current entry's bytes, in pieces of at most the buffer's size, to sink.
template <class Sink>
void readCurrentEntry(ZipReader& zip, const ZipEntryInfo& info, std::vector<uint8_t>& buffer,
                      const std::string& archive_path, Sink sink)
{
    // The size the directory claims sets the amount read, so sink never gets more than
    // checkArchive counted for the entry. An empty entry makes no call to sink at all.
    uint64_t remaining = info.uncompressed_size;
    while (remaining > 0)
    {
        const unsigned want =
            static_cast<unsigned>(remaining < buffer.size() ? remaining : buffer.size());
        const int got = zip.readEntry(buffer.data(), want);
        // Zero is a failure as well: bytes are still due, so the data ended before the claimed
        // size, and going on would loop forever.
        if (got <= 0)
            throw VestraScenePackerExcep("Failed to read file data in '" + archive_path + "'.");
        sink(buffer.data(), static_cast<size_t>(got));
        remaining -= static_cast<uint64_t>(got);
    }
}

// minizip compares the CRC when an entry that was read to its end is closed, so damaged data may
// show up only here, after all its bytes have been handed on.
void closeCurrentEntry(ZipReader& zip, const std::string& archive_path)
{
    if (!zip.closeEntry())
        throw VestraScenePackerExcep("Failed to go to close file in '" + archive_path + "'.");
}

// Steps to the next entry; false at the end of the list.
bool nextEntry(ZipReader& zip, const std::string& archive_path)
{
    const int result = zip.goToNextEntry();
    if (result == ZipReader::END_OF_LIST)
        return false;
    if (result != 0)
        throw VestraScenePackerExcep("Failed to go to next file in zip file '" + archive_path +
                                     "'.");
    return true;
}

void closeArchive(ZipReader& zip, const std::string& archive_path)
{
    // Closing explicitly lets a failure be reported; the destructor, which closes the archive when
    // an exception cuts the work short, ignores the result.
    if (!zip.close())
        throw VestraScenePackerExcep("Failed to close zip file '" + archive_path + "'.");
}

// XXH64 of a whole file, read in pieces; an empty file has the hash of no bytes.
uint64_t fileHash(const std::string& path, std::vector<uint8_t>& buffer)
{
    FILE* f = FileUtils::openFile(path, "rb");
    if (!f)
        throw Vestra::Exception("Failed to open file '" + path + "'");
    XXH64Hasher hasher(CHECKSUM_SEED);
    size_t got;
    while ((got = fread(buffer.data(), 1, buffer.size(), f)) > 0)
        hasher.update(buffer.data(), got);
    // fread returns 0 at the end of the file and on an error alike, so the stream is asked which
    // it was, and before fclose ends its life.
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed)
        throw Vestra::Exception("Failed to read file '" + path + "'");
    return hasher.digest();
}

// True when every file entry has a file of the same content below folder. Additional files there
// do not matter, and with an empty sums any folder that can be listed matches.
bool folderHoldsArchive(const std::string& folder,
                        const std::vector<std::pair<std::string, uint64_t>>& sums,
                        std::vector<uint8_t>& buffer)
{
    // Listing the folder fails, as it should, when the candidate is not a folder.
    FileUtils::getFilesInDir(folder);
    for (const auto& sum : sums)
    {
        // Asked by path rather than looked up in the folder's listing, so that entries in
        // subfolders are found too.
        if (!FileUtils::fileExists(folder + "/" + sum.first))
            return false;
        // A file that cannot be opened or read counts as different, so unpackArchive moves on to
        // the next name instead of failing.
        try
        {
            if (fileHash(folder + "/" + sum.first, buffer) != sum.second)
                return false;
        }
        catch (const Vestra::Exception&)
        {
            return false;
        }
    }
    return true;
}

} // namespace

void VestraScenePacker::extractZip(const std::string& archive_path, const std::string& destination,
                                   Vestra::ProgressListener* listener)
{
    reportProgress(listener, 0.f);
    ZipReader zip(archive_path);
    if (!zip.isOpen())
        throw VestraScenePackerExcep("Failed to open zip file at '" + archive_path + "'.");

    // Must come before the loop: it refuses a bad archive while nothing is written yet, and it
    // leaves the reader on the first entry.
    const uint64_t n = checkArchive(zip, archive_path);
    std::vector<uint8_t> buffer(COPY_BUFFER_SIZE);
    uint64_t k = 0;
    while (true)
    {
        const ZipEntryInfo info = openCurrentEntry(zip, archive_path);
        // The entry's information is read from the archive anew in this pass, so the very name
        // that forms the target path is checked.
        if (info.name_unreadable || !FileUtils::isPathSafe(info.name))
            throw VestraScenePackerExcep("Invalid path '" + info.name + "' in '" + archive_path +
                                         "'.");
        const std::string target = FileUtils::join(destination, info.name);
        bool out_written = false;
        // A folder entry writes nothing itself; folders are made for the files that lie in them.
        if (!isFolderEntry(target))
        {
            try
            {
                FileUtils::createDirsForPath(target);
            }
            catch (const FileUtils::FileUtilsExcep& e)
            {
                throw VestraScenePackerExcep(e.what());
            }
            // "x": a name that exists in any form, a dangling link included, is kept as it is
            // and never written through.
            FILE* out =
                FileUtils::fileExists(target) ? nullptr : FileUtils::openFile(target, "wbx");
            // out is also null when the file was there already or appeared between the test and
            // the open (EEXIST); both mean "keep it". The last test covers the first case, where
            // no open took place and errno says nothing about this file.
            if (!out && errno != EEXIST && !FileUtils::fileExists(target))
                throw VestraScenePackerExcep("Failed to open file '" + target + "' for writing.");
            if (out)
            {
                // Tells a file created by this call from one that was kept, so that a failing
                // closeEntry below never removes a file that was there before.
                out_written = true;
                // A short write does not stop the reading. The flag is looked at after the file is
                // closed, so one place removes the file for failed writes and a failed close.
                bool write_failed = false;
                try
                {
                    readCurrentEntry(zip, info, buffer, archive_path,
                                     [&](const uint8_t* data, size_t size)
                                     {
                                         if (fwrite(data, 1, size, out) != size)
                                             write_failed = true;
                                     });
                }
                catch (...)
                {
                    fclose(out);
                    removeQuietly(target);
                    throw;
                }
                // Buffered bytes may reach the disk only now, so a full disk can first show up
                // here although every fwrite succeeded.
                if (fclose(out) != 0)
                    write_failed = true;
                if (write_failed)
                {
                    removeQuietly(target);
                    throw VestraScenePackerExcep("Error while writing to file '" + target + "'.");
                }
            }
        }
        if (!zip.closeEntry())
        {
            // The entry's data did not match its checksum: what was written of it is not the
            // file the archive holds.
            if (out_written)
                removeQuietly(target);
            throw VestraScenePackerExcep("Failed to go to close file in '" + archive_path + "'.");
        }
        if (!nextEntry(zip, archive_path))
            break;
        ++k;
        // k is the number of entries finished so far: with n = 4 the reports are 0.25, 0.5 and
        // 0.75, after the 0 at the start.
        reportProgress(listener, static_cast<float>(k) / static_cast<float>(n));
    }
    closeArchive(zip, archive_path);
}

void VestraScenePacker::computeZipChecksums(const std::string& archive_path,
                                            std::vector<std::pair<std::string, uint64_t>>& sums_out)
{
    ZipReader zip(archive_path);
    if (!zip.isOpen())
        throw VestraScenePackerExcep("Failed to open zip file at '" + archive_path + "'.");

    // The count is not needed here, but the checks are, and so is the reader's place on the first
    // entry, where the loop begins.
    checkArchive(zip, archive_path);
    std::vector<uint8_t> buffer(COPY_BUFFER_SIZE);
    XXH64Hasher hasher(CHECKSUM_SEED);
    do
    {
        const ZipEntryInfo info = openCurrentEntry(zip, archive_path);
        if (info.name_unreadable || !FileUtils::isPathSafe(info.name))
            throw VestraScenePackerExcep("Invalid path '" + info.name + "' in '" + archive_path +
                                         "'.");
        if (!isFolderEntry(info.name))
        {
            // One hasher serves all entries; without the reset a digest would also cover the
            // entries before it.
            hasher.reset(CHECKSUM_SEED);
            readCurrentEntry(zip, info, buffer, archive_path,
                             [&](const uint8_t* data, size_t size) { hasher.update(data, size); });
            // Closed before the sum is stored, so an entry that fails its CRC adds nothing. Sums
            // of earlier entries stay in sums_out when a later one throws.
            closeCurrentEntry(zip, archive_path);
            sums_out.emplace_back(info.name, hasher.digest());
        }
        else
            closeCurrentEntry(zip, archive_path);
    } while (nextEntry(zip, archive_path));
    closeArchive(zip, archive_path);
}

std::string VestraScenePacker::unpackArchive(const std::string& archive_path,
                                             const std::string& base_dir)
{
    const std::string stem = StringUtils::stripHeadAndTailWhitespace(
        StringUtils::removeDotAndExtension(FileUtils::getFilename(archive_path)));
    // An empty stem would name base_dir itself, and "." or ".." a folder that holds others.
    if (stem.empty() || stem == "." || stem == "..")
        throw VestraScenePackerExcep("Invalid archive name '" + archive_path + "'.");

    std::vector<std::pair<std::string, uint64_t>> sums;
    // Reads the whole archive before any folder is looked at or made, so a damaged one throws here
    // and leaves base_dir as it was.
    computeZipChecksums(archive_path, sums);

    std::vector<uint8_t> buffer(COPY_BUFFER_SIZE);
    const std::string folder = base_dir + "/" + stem;
    // For the stem "room" the names are room, room_1 and so on to room_99, 100 in all. The first
    // free name ends the search: if room holds other files and room_1 is free, the archive goes
    // into room_1 even when room_2 already holds its files.
    for (int k = 0; k <= 99; ++k)
    {
        const std::string candidate = k == 0 ? folder : folder + "_" + StringUtils::toString(k);
        if (!FileUtils::fileExists(candidate))
        {
            try
            {
                extractZip(archive_path, candidate, nullptr);
            }
            catch (...)
            {
                // The folder is new and holds only this failed unpacking: leave nothing of it.
                try
                {
                    FileUtils::deleteDirectoryRecursive(candidate);
                }
                catch (const FileUtils::FileUtilsExcep&)
                {
                }
                throw;
            }
            return candidate;
        }
        // Other contents under this name, an edited file for instance, lead to the next name; the
        // folder itself is left alone.
        if (folderHoldsArchive(candidate, sums, buffer))
            return candidate;
    }
    // Reached when all 100 names are taken by folders that do not match the archive.
    throw VestraScenePackerExcep("Failed to make a directory to unpack archive.");
}
