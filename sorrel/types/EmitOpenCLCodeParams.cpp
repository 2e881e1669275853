/*
 * Supplies the name check for emitted OpenCL C: a name found in a given set gets a suffix, and a
 * table built on first use lists the words that the language reserves. The two functions are
 * independent; the caller decides which set a name is tested against.
 */
#include "sorrel/types/EmitOpenCLCodeParams.h"

namespace Sorrel
{

std::string makeModifiedName(const std::set<std::string>& names, const std::string& name)
{
    return names.count(name) != 0 ? name + "_MODIFIED_" : name;
}

const std::set<std::string>& openCLReservedWords()
{
    // The lambda runs once, on the first call, even when several threads arrive together; later
    // calls return a reference to the same set.
    static const std::set<std::string> words = []
    {
        // clang-format off
        std::set<std::string> w = {
            "__OPENCL_VERSION__", "__FILE__", "__LINE__", "auto", "enum", "break", "extern",
            "case", "float", "char", "for", "const", "goto", "continue", "if", "default",
            "inline", "do", "int", "double", "long", "else", "register", "restrict", "return",
            "short", "signed", "sizeof", "static", "struct", "switch", "typedef", "union",
            "unsigned", "void", "volatile", "while", "_Bool", "_Complex", "_Imaginary", "half",
            "image2d_t", "image3d_t", "image2d_array_t", "image1d_t", "image1d_buffer_t",
            "image1d_array_t", "image2d_depth_t", "image2d_array_depth_t", "sampler_t",
            "queue_t", "ndrange_t", "clk_event_t", "reserve_id_t", "event_t",
            "cl_mem_fence_flags", "__global", "global", "__local", "local", "__constant",
            "constant", "__private", "private", "__kernel", "kernel", "__read_only", "read_only",
            "__write_only", "write_only", "__read_write", "read_write", "uniform", "pipe"};
        // clang-format on
        for (const char* scalar : {"char", "uchar", "short", "ushort", "int", "uint", "long",
                                   "ulong", "float", "double"})
            for (const char* width : {"2", "3", "4", "8", "16"})
                w.insert(std::string(scalar) + width);
        // By now the loops have added 50 names, ten scalar types by five widths, such as float4
        // and uchar16.
        return w;
    }();
    return words;
}

} // namespace Sorrel
