#include "api/files/ZipFile.h"

#include <ioapi.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const unsigned NAME_BUFFER_SIZE = 2048;
const unsigned HOST_UNIX = 3;
// Made on Unix, by a zip64-capable writer (4.5). With the MS-DOS default, Info-ZIP's unzip
// takes the names for code page 437 and mangles every UTF-8 name it extracts.
const unsigned long VERSION_MADE_BY = (HOST_UNIX << 8) | 45;

// Opens the descriptor that the writer was given in place of a file name, so the archive is
// written into exactly the file its caller created, never into whatever the name points to
// by the time the library gets to it.
voidpf ZCALLBACK openDescriptor(voidpf opaque, const void* /*filename*/, int mode)
{
    int* fd = static_cast<int*>(opaque);
    if (*fd < 0 || (mode & ZLIB_FILEFUNC_MODE_CREATE) == 0)
        return nullptr;
    FILE* f = fdopen(*fd, "wb");
    if (f)
        *fd = -1; // the FILE owns it now
    return f;
}

} // namespace

const int ZipReader::END_OF_LIST = UNZ_END_OF_LIST_OF_FILE;

ZipReader::ZipReader(const std::string& path) : handle(nullptr), entry_open(false)
{
    handle = unzOpen64(path.c_str());
}

ZipReader::~ZipReader()
{
    if (handle)
    {
        if (entry_open)
            unzCloseCurrentFile(handle);
        unzClose(handle);
    }
}

int ZipReader::goToFirstEntry()
{
    return unzGoToFirstFile(handle);
}

int ZipReader::goToNextEntry()
{
    return unzGoToNextFile(handle);
}

bool ZipReader::getEntryInfo(ZipEntryInfo& info_out)
{
    unz_file_info64 info;
    char name[NAME_BUFFER_SIZE];
    if (unzGetCurrentFileInfo64(handle, &info, name, NAME_BUFFER_SIZE, nullptr, 0, nullptr, 0) !=
        UNZ_OK)
        return false;

    // The library leaves the buffer unterminated when the name fills it.
    const bool fits = info.size_filename < NAME_BUFFER_SIZE;
    if (!fits)
        name[NAME_BUFFER_SIZE - 1] = '\0';
    info_out.name = name;
    info_out.name_unreadable = !fits || info_out.name.size() != info.size_filename;
    info_out.uncompressed_size = info.uncompressed_size;
    info_out.compressed_size = info.compressed_size;
    const unsigned host = static_cast<unsigned>(info.version >> 8) & 0xFFu;
    const unsigned mode = static_cast<unsigned>(info.external_fa >> 16);
    info_out.is_symlink = host == HOST_UNIX && (mode & S_IFMT) == S_IFLNK;
    return true;
}

bool ZipReader::openEntry()
{
    if (unzOpenCurrentFile(handle) != UNZ_OK)
        return false;
    entry_open = true;
    return true;
}

int ZipReader::readEntry(void* buffer, unsigned max_bytes)
{
    return unzReadCurrentFile(handle, buffer, max_bytes);
}

bool ZipReader::closeEntry()
{
    entry_open = false;
    return unzCloseCurrentFile(handle) == UNZ_OK;
}

bool ZipReader::close()
{
    if (entry_open)
    {
        unzCloseCurrentFile(handle);
        entry_open = false;
    }
    const int result = unzClose(handle);
    handle = nullptr;
    return result == UNZ_OK;
}

ZipWriter::ZipWriter(int fd_) : handle(nullptr), fd(fd_)
{
    zlib_filefunc64_def funcs;
    fill_fopen64_filefunc(&funcs);
    funcs.zopen64_file = openDescriptor;
    funcs.opaque = &fd;
    handle = zipOpen2_64("archive", APPEND_STATUS_CREATE, nullptr, &funcs);
}

ZipWriter::~ZipWriter()
{
    if (handle)
        zipClose(handle, nullptr);
    if (fd >= 0)
        ::close(fd);
}

bool ZipWriter::openNewEntry(const std::string& name, int level)
{
    return zipOpenNewFileInZip4_64(handle, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, level, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, VERSION_MADE_BY, 0x800,
                                   1) == ZIP_OK;
}

bool ZipWriter::writeEntry(const void* data, unsigned num_bytes)
{
    return zipWriteInFileInZip(handle, data, num_bytes) == ZIP_OK;
}

bool ZipWriter::closeEntry()
{
    return zipCloseFileInZip(handle) == ZIP_OK;
}

bool ZipWriter::close()
{
    const int result = zipClose(handle, nullptr);
    handle = nullptr;
    return result == ZIP_OK;
}
