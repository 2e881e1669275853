#pragma once

#include "foundation/RefCounted.h"

class Image4f;
class PrintOutput;
class TaskManager;

// Aperture diffraction applied to the summed film before tone mapping. Until a
// diffraction kernel has been prepared it passes the image through unchanged.
class PostProDiffraction : public RefCounted
{
public:
    PostProDiffraction() {}
    virtual ~PostProDiffraction() {}

    // Writes the diffraction-convolved input into output (same size). Never
    // throws: on failure it prints "Error while performing aperture
    // diffraction: " and the message to the console and to print_output, and
    // output becomes a copy of input.
    virtual void apply(PrintOutput& print_output, const Image4f& input, Image4f& output,
                       TaskManager& task_manager);
};
