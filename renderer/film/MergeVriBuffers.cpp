/*
 * Two passes keep a bad set of inputs cheap to reject: the first reads just the headers and
 * compares each with that of the first file, before pixel data is loaded. The second uses the
 * first image as the running total and adds the others to it one at a time. The single write comes
 * last, so an exception from a read or an add leaves the output path untouched.
 */
#include "renderer/film/MergeVriBuffers.h"

#include "foundation/Exception.h"
#include "renderer/film/LayerBuffers.h"
#include "renderer/film/VriIO.h"

void mergeVriBuffers(const std::vector<std::string>& paths, const std::string& output_path)
{
    if (paths.empty())
        throw Vestra::Exception("List of images to merge must have length one or greater.");

    std::vector<VriHeader> headers(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        VriIO::readHeaderOnly(paths[i], headers[i]);
    for (size_t i = 1; i < paths.size(); ++i)
    {
        if (headers[i].width != headers[0].width)
            throw Vestra::Exception("Width mismatch in file " + paths[i]);
        if (headers[i].height != headers[0].height)
            throw Vestra::Exception("Height mismatch in file " + paths[i]);
        if (headers[i].supersample_factor != headers[0].supersample_factor)
            throw Vestra::Exception("Supersampling factor mismatch in file " + paths[i]);
    }

    LayerBuffers sum;
    VriHeader first;
    VriIO::read(paths[0], sum, first);
    double samples = first.sample_count;
    double render_time = first.render_time;
    for (size_t i = 1; i < paths.size(); ++i)
    {
        // Scoped to the loop body, so one input's buffers are released before the next is read.
        LayerBuffers other;
        VriHeader header;
        VriIO::read(paths[i], other, header);
        sum.add(other);
        samples += header.sample_count;
        render_time += header.render_time;
    }

    VriIO::write(sum, first.width, first.height, first.supersample_factor, output_path, first.seed,
                 samples, render_time, first.scene_path, first.scene_data);
}
