#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The one place that speaks to minizip. Both classes report the library's results as plain
// values and leave the wording of errors to their callers; their destructors release whatever
// the library still holds, so an exception on the way out leaks no handle.

// What the central directory says about the current entry of a ZipReader.
struct ZipEntryInfo
{
    std::string name;
    uint64_t uncompressed_size = 0;
    uint64_t compressed_size = 0;
    // The name did not fit the name buffer, or holds a zero byte: it cannot be trusted.
    bool name_unreadable = false;
    // Made on a Unix system with the file type bits of a symbolic link.
    bool is_symlink = false;
};

class ZipReader
{
public:
    static const int END_OF_LIST; // the result of goToNextEntry past the last entry

    // Opens the archive for reading; isOpen() tells whether that worked.
    explicit ZipReader(const std::string& path);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool isOpen() const { return handle != nullptr; }

    // 0 on success, else the library's error code.
    int goToFirstEntry();
    int goToNextEntry();

    // Reads the current entry's information without opening it. Names are read into a buffer
    // of 2048 bytes.
    bool getEntryInfo(ZipEntryInfo& info_out);

    bool openEntry();
    // Bytes read (at most max_bytes), 0 at the end of the data, negative on an error.
    int readEntry(void* buffer, unsigned max_bytes);
    // False also when the whole entry was read and its CRC does not match.
    bool closeEntry();

    // False when the library reports an error.
    bool close();

private:
    void* handle;
    bool entry_open;
};

class ZipWriter
{
public:
    // Writes a new archive into fd, a descriptor open for writing at the start of an empty
    // file. The writer owns fd from now on and closes it. isOpen() tells whether that worked.
    explicit ZipWriter(int fd);
    // Abandons an archive that was not closed: the library's handle is released and the file
    // closed, its content left unfinished.
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    bool isOpen() const { return handle != nullptr; }

    // A deflated entry (raw window bits -15, memory level 8, default strategy) at the given
    // zlib level, with a UTF-8 name (flag bit 11), zip64 on, made on Unix, and no date,
    // attributes, extra fields, comment or password.
    bool openNewEntry(const std::string& name, int level);
    bool writeEntry(const void* data, unsigned num_bytes);
    bool closeEntry();

    // Writes the central directory and closes the file; false on any failure.
    bool close();

private:
    void* handle;
    int fd;
};
