#pragma once

#include <string>
#include <vector>

// Adds saved raw images of one render together: the films pixel by pixel, the
// sample counts and the render times, and writes output_path (in place) with
// the first file's other header fields. Width, height and supersampling factor
// must agree; the films must have the same shape. Throws Vestra::Exception:
// "List of images to merge must have length one or greater.", "Width mismatch in
// file <path>", "Height mismatch in file <path>", "Supersampling factor mismatch
// in file <path>", the film merge's messages, or a raw image reader's or
// writer's message. Nothing is written unless every input was read and added.
void mergeVriBuffers(const std::vector<std::string>& paths, const std::string& output_path);
