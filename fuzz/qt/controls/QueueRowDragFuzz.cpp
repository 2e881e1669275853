// A dragged render-queue row's payload may come from another running program: any bytes. Each
// input is decoded as the payload, then dropped (a move onto the empty area, which appends) on
// the model of a queue of five items whose second is current. Nothing may crash; the decoded row
// is the last whole big-endian integer, or -1 when there is none; a drop is accepted exactly
// when it names no row or a row of the queue; an accepted row moves to the end and the others
// keep their order; the current item stays current.

#include "driver/RenderQueue.h"
#include "qt/controls/RenderQueueModel.h"

#include <QMimeData>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

void check(bool condition)
{
    if (!condition)
        abort();
}

std::string order(RenderQueue& queue)
{
    std::string out;
    for (size_t i = 0; i < queue.size(); ++i)
        out += queue.getItem(i)->scene_path;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    int32_t expected = -1;
    if (size >= 4)
    {
        const uint8_t* p = data + (size / 4 - 1) * 4;
        expected = int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
                           uint32_t(p[3]));
    }
    const int32_t row = decodeQueueRow(bytes);
    check(row == expected);

    RenderQueue queue;
    for (const char* name : {"a", "b", "c", "d", "e"})
        queue.addScene(name, 0, -1, -1);
    queue.advance();
    RenderQueueItem* current = queue.getCurrentItem();
    RenderQueueModel model(&queue, nullptr);
    QMimeData mime;
    mime.setData(kQueueItemMimeType, bytes);
    const bool accepted = model.dropMimeData(&mime, Qt::MoveAction, -1, -1, QModelIndex());
    check(accepted == (row == -1 || (row >= 0 && row < 5)));
    check(queue.size() == 5);
    check(queue.getCurrentItem() == current);
    check(queue.getItem(size_t(queue.getCurrentIndex())) == current);
    std::string expected_order = "abcde";
    if (accepted && row >= 0)
    {
        const char moved = expected_order[size_t(row)];
        expected_order.erase(size_t(row), 1);
        expected_order += moved;
    }
    check(order(queue) == expected_order);
    return 0;
}
