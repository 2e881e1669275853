/*
 * Writes text through a buffered C file. Bytes may wait in the buffer after a write, so a disk
 * error can first show in close; the destructor also closes the file but ignores the result.
 */
#include "api/host/OFStream.h"

#include "api/host/VestraException.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"

#include <cerrno>
#include <locale>
#include <sstream>

namespace Vestra
{

OFStream::OFStream(const String& path_) : path(path_.toStdString()), file(nullptr)
{
    errno = 0;
    file = FileUtils::openFile(path, "wb");
    if (!file)
        open_error = PlatformUtils::getErrorStringForCode(errno);
    else
        std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
}

OFStream::~OFStream()
{
    if (file)
        std::fclose(file);
}

OStream& OFStream::write(const String& text)
{
    writeBytes(text.data(), text.size());
    return *this;
}

OStream& OFStream::write(double x)
{
    std::ostringstream s;
    // Keeps the decimal point a '.' whatever the global locale is.
    s.imbue(std::locale::classic());
    s << x;
    const std::string text = s.str();
    writeBytes(text.data(), text.size());
    return *this;
}

void OFStream::writeBytes(const char* data, size_t n)
{
    if (!file || n == 0)
        return;
    if (std::fwrite(data, 1, n, file) != n)
        throwWriteError(errno);
}

void OFStream::close()
{
    if (!file)
        return;
    std::FILE* f = file;
    // Cleared before anything can throw, so the destructor does not close the file a second time.
    file = nullptr;
    errno = 0;
    const bool flushed = std::fflush(f) == 0;
    // Saved here because fclose, which must run even after a failed flush, may change errno.
    const int flush_err = errno;
    const bool closed = std::fclose(f) == 0;
    const int close_err = errno;
    if (!flushed)
        throwWriteError(flush_err);
    if (!closed)
        throwWriteError(close_err);
}

void OFStream::throwWriteError(int err)
{
    throw VestraException("Failed to write to file '" + path +
                          "': " + PlatformUtils::getErrorStringForCode(err));
}

} // namespace Vestra
