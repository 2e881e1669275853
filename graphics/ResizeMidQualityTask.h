#pragma once

#include "foundation/Task.h"
#include "graphics/ImageMap.h"

#include <cstddef>

// Resizes a band of destination rows [begin_row, end_row) of a mid-quality
// resize (ImageMap::resizeFiltered): a separable tent filter whose radius is the
// scale on each axis, and at least 1, so shrinking averages the covered source
// pixels and enlarging interpolates linearly. Components are filtered as stored
// (raw integers, converted halves, floats), without removing gamma.
//
// The destination has 3 channels. A source with 1 or 2 channels gives grey:
// channel 0 in all three. A fourth source channel is dropped.
//
// The task holds no reference on either map: the caller keeps both alive until
// every task has finished. Each task writes only its own rows.
template <class V, class VTraits> class ResizeMidQualityTask : public Vestra::Task
{
public:
    ResizeMidQualityTask(int begin_row, int end_row, const ImageMap<V, VTraits>& source,
                         ImageMap<V, VTraits>& destination)
        : begin_row(begin_row), end_row(end_row), source(source), destination(destination)
    {
    }
    ~ResizeMidQualityTask() override {}

    void run(size_t thread_index) override;

    int begin_row;
    int end_row;
    const ImageMap<V, VTraits>& source;
    ImageMap<V, VTraits>& destination;
};

extern template class ResizeMidQualityTask<unsigned char, UInt8ComponentValueTraits>;
extern template class ResizeMidQualityTask<unsigned short, UInt16ComponentValueTraits>;
extern template class ResizeMidQualityTask<half, HalfComponentValueTraits>;
extern template class ResizeMidQualityTask<float, FloatComponentValueTraits>;
