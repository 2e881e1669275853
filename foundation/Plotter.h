#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Line charts drawn by the external program gnuplot: the data and a script are written to a
// private temporary folder, gnuplot runs the script and writes a PNG, and the folder is removed.
namespace Plotter
{

// One curve; the name is its title in the legend.
struct DataSet
{
    std::string name;
    std::vector<std::pair<float, float>> points;
};

struct PlotOptions
{
    int32_t width = 800;
    int32_t height = 600;
    bool log_x = false;
    bool log_y = false;
    bool polar = false; // fixed ranges, no axis labels
    bool x_range_set = false;
    double x_min = 0;
    double x_max = 1;
    bool y_range_set = false;
    double y_min = 0;
    double y_max = 1;
    std::vector<float> vertical_markers;   // green vertical lines at these x
    std::vector<float> horizontal_markers; // green horizontal lines at these y
};

// Writes a PNG chart to path. Texts may hold any bytes: they are quoted so that gnuplot shows them
// as they are and never runs commands from them. Throws Vestra::Exception when a file cannot be
// written, when gnuplot cannot be started, or when it fails (a bad script, an unwritable output
// path).
void plot(const std::string& path, const std::string& title, const std::string& x_label,
          const std::string& y_label, const std::vector<DataSet>& data, const PlotOptions& options);

} // namespace Plotter
