// A drop's URL list is outside input: any bytes as the payload's "text/uri-list". Reading it
// may not crash or throw; a local file always has a path, and its extension is the text after
// the path's last ".".

#include "foundation/StringUtils.h"
#include "qt/mainwindow/DroppedFile.h"
#include "qt/shell/QtUtils.h"

#include <QByteArray>
#include <QMimeData>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QMimeData payload;
    payload.setData("text/uri-list", QByteArray(reinterpret_cast<const char*>(data), int(size)));
    const DroppedFile dropped = readDroppedFile(payload);
    if (dropped.kind == DroppedFile::LocalFile)
    {
        if (dropped.path.isEmpty())
            abort();
        if (dropped.extension != StringUtils::getExtension(QtUtils::toStdString(dropped.path)))
            abort();
    }
    else if (!dropped.path.isEmpty() || !dropped.extension.empty())
        abort();
    return 0;
}
