#pragma once

#include <cstdint>

class MasterBuffer;

// The local driver's book-keeping of one finished GPU pass, in two halves around the live
// update that may run between them.
//
// accountGPUPass, under the film's image and sample-count mutexes (taken here): folds the pass
// images into the accumulation (copied on the first pass after a reset, else added; the sample
// total of a copied pass replaces, an added one adds), chooses the tile edge and the samples per
// pixel of the next passes (2^20 samples per tile at full resolution, one sample per pixel in
// 1024-pixel tiles while previewing), sets the samples per second from pass_seconds and restarts
// the film's pass timer, and about once a second (adaptation_seconds above 1) moves the preview
// level so that a preview pass takes 0.02 to 0.04 s: an average below 0.01 s refines it twice,
// below 0.02 s once, above 0.04 s coarsens it once, always within 0 to 3; the adaptation timer
// then restarts. Counts the pass. num_layers: the world's light layers. Throws Vestra::Exception
// (from the fold) when the film's images do not match, before anything changed.
void accountGPUPass(MasterBuffer& film, uint32_t num_layers, double pass_seconds,
                    double adaptation_seconds);

// The block size of the next pass, under both mutexes: a preview pass halves the block size (to
// 1 once half would not exceed the supersample factor), and that pass replaces this one; at
// full resolution the passes from now on add, and the pass images are zeroed. Then the tile
// queue is built again.
void advanceGPUPreview(MasterBuffer& film);
