#include "renderer/camera/PostProDiffraction.h"

#include "graphics/Image4f.h"

void PostProDiffraction::apply(PrintOutput&, const Image4f& input, Image4f& output, TaskManager&)
{
    // No kernel has been prepared: the diffracted image is the image itself.
    output = input;
}
