/*
 * Draws data sets to a PNG by writing a gnuplot script and running gnuplot on it. plot hands its
 * arguments to doPlot, which makes a private temporary folder, writes one text file per data set
 * and then the script, and passes the script to runPlotter. Titles, labels, data set names and
 * paths enter the script through quoted or quotedPath, because gnuplot would otherwise interpret
 * characters in them. The folder has to outlast the gnuplot run, which reads both the script and
 * the data from it.
 */
#include "foundation/Plotter.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"
#include "foundation/StringUtils.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <locale>
#include <sstream>

namespace Plotter
{

namespace
{

// A gnuplot double-quoted string that reads back as s. Inside double quotes gnuplot still runs
// backquoted text as a shell command and ends the string at an unescaped quote, so quotes and
// backslashes are escaped, and backquotes and control characters (line breaks would end the
// command) are written as octal escapes.
std::string quoted(const std::string& s)
{
    static const char digits[] = "01234567";
    std::string out = "\"";
    for (const char ch : s)
    {
        // Where char is signed, bytes from 0x80 up would be negative, pass the c < 0x20 test and
        // index digits out of range.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '"')
        {
            out += '\\';
            out += ch;
        }
        else if (c == '`' || c < 0x20 || c == 0x7F)
        {
            out += '\\';
            // Always three octal digits, so that a digit following in s is not read as part of the
            // escape: a line feed (10) becomes \012 and a backquote (96) becomes \140.
            out += digits[c >> 6];
            out += digits[(c >> 3) & 7];
            out += digits[c & 7];
        }
        else
        {
            out += ch;
        }
    }
    out += '"';
    return out;
}

// A file name for gnuplot. A name starting with "|" (output) or "<" (data) would make gnuplot
// pipe through a shell command; "./" in front names the same file without that meaning.
std::string quotedPath(const std::string& path)
{
    // Leading blanks are skipped for the test only, so " |x" is caught too and becomes "./ |x",
    // blanks kept.
    const size_t first = path.find_first_not_of(" \t");
    if (first != std::string::npos && (path[first] == '|' || path[first] == '<'))
        return quoted("./" + path);
    return quoted(path);
}

// Default stream output (six significant digits), independent of the global locale.
template <class T> std::string streamText(T x)
{
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << x;
    return s.str();
}

// A folder of this call's own, so that no other user or run can plant or race for its files.
class PrivateTempDir
{
public:
    PrivateTempDir()
    {
        std::string base = PlatformUtils::getTempDirPath();
        for (char& c : base)
            if (c == '\\')
                c = '/';
        std::string templ = base + "/vestra_plot_XXXXXX";
        // mkdtemp replaces the six X characters in place and creates the folder, so templ holds
        // the real name afterwards. If it fails, the constructor throws and the destructor never
        // runs, so nothing is deleted.
        if (!mkdtemp(templ.data()))
            throw Vestra::Exception("Could not create a temporary folder in '" + base +
                                    "': " + PlatformUtils::getLastErrorString());
        path_ = templ;
    }
    ~PrivateTempDir()
    {
        try
        {
            // A destructor is noexcept by default, so a deletion error that escaped here would end
            // the process.
            FileUtils::deleteDirectoryRecursive(path_);
        }
        catch (const FileUtils::FileUtilsExcep&)
        {
            // Leftover files in a private folder harm no one.
        }
    }
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void runPlotter(const std::string& script_path)
{
    const int status = PlatformUtils::execute({"gnuplot", script_path});
    // The value is a raw wait status, not an exit code: on Linux, exit status 1 arrives as 256.
    // The macros must decode it before it is compared or reported.
    if (WIFEXITED(status))
    {
        if (WEXITSTATUS(status) != 0)
            throw Vestra::Exception("Plotting program 'gnuplot' failed with exit status " +
                                    StringUtils::toString(int32_t(WEXITSTATUS(status))) + ".");
    }
    else if (WIFSIGNALED(status))
    {
        throw Vestra::Exception("Plotting program 'gnuplot' was ended by signal " +
                                StringUtils::toString(int32_t(WTERMSIG(status))) + ".");
    }
}

void doPlot(const std::string& path, const std::string& title, const std::string& x_label,
            const std::string& y_label, const std::vector<DataSet>& data,
            const PlotOptions& options)
{
    // Declared first so that it is destroyed last, after runPlotter has waited for gnuplot to end,
    // and also when a later step throws.
    const PrivateTempDir dir;
    const std::string base = dir.path() + "/plotdata";

    std::vector<std::string> data_paths;
    for (size_t i = 0; i < data.size(); ++i)
    {
        std::string text;
        for (const std::pair<float, float>& p : data[i].points)
            text += StringUtils::floatToString(p.first) + " " +
                    StringUtils::floatToString(p.second) + "\n";
        // The index keeps the names distinct even when data sets share a name: plotdata0.txt,
        // plotdata1.txt and so on. The plot command below finds each file by the same index.
        data_paths.push_back(base + StringUtils::toString(uint64_t(i)) + ".txt");
        FileUtils::writeEntireFileTextMode(data_paths.back(), text);
    }

    std::string s;
    s += "set terminal pngcairo size " + StringUtils::toString(options.width) + "," +
         StringUtils::toString(options.height) + "\n";
    s += "set output " + quotedPath(path) + "\n";
    if (options.polar)
    {
        // Gives the upper half of a disc of radius 0.5: x from -0.5 to 0.5 and y from 0 to 0.5,
        // hence the height-to-width ratio of 0.5.
        const std::string half = streamText(0.5);
        s += "set polar\n";
        s += "set grid polar\n";
        s += "set view equal xy\n";
        s += "set size ratio 0.5\n";
        s += "set xrange [-" + half + ":" + half + "]\n";
        s += "set yrange [0:" + half + "]\n";
        s += "set xtics " + half + "\n";
    }
    for (const float a : options.vertical_markers)
    {
        const std::string x = StringUtils::floatToString(a);
        s += "set arrow from " + x + " ,0 to " + x + ",1 nohead lc rgb 'green' \n";
    }
    for (const float b : options.horizontal_markers)
    {
        const std::string y = StringUtils::floatToString(b);
        s += "set arrow from 0," + y + " to 1," + y + " nohead lc rgb 'green' \n";
    }
    s += "set grid x y\n";
    // Comes after the polar block because the last range set wins in gnuplot, so a range given by
    // the caller replaces the polar one.
    if (options.x_range_set)
        s += "set xrange [" + streamText(options.x_min) + ":" + streamText(options.x_max) + "]\n";
    if (options.y_range_set)
        s += "set yrange [" + streamText(options.y_min) + ":" + streamText(options.y_max) + "]\n";
    s += "set style data lines\n";
    if (!options.polar)
    {
        s += "set xlabel " + quoted(x_label) + "\n";
        s += "set ylabel " + quoted(y_label) + "\n";
    }
    s += "set title " + quoted(title) + "\n";
    if (options.log_x)
        s += "set logscale x\n";
    if (options.log_y)
        s += "set logscale y\n";
    // All curves belong to one plot command on a single line, separated by commas with none after
    // the last; a second plot command would start a new picture.
    s += "plot ";
    for (size_t i = 0; i < data.size(); ++i)
    {
        s += quotedPath(data_paths[i]) + " using 1:2 title " + quoted(data[i].name) + " ";
        if (i + 1 < data.size())
            s += ",";
    }
    s += "\n";

    const std::string script_path = dir.path() + "/plot.txt";
    {
        std::ofstream script(FileUtils::toFileStreamPath(script_path));
        script << s;
        // Closing flushes the buffered text, so a write error such as a full disk shows in the
        // stream state before gnuplot is started.
        script.close();
        if (!script)
            throw Vestra::Exception("Write to '" + script_path + "' failed.");
    }

    runPlotter(script_path);
}

} // namespace

void plot(const std::string& path, const std::string& title, const std::string& x_label,
          const std::string& y_label, const std::vector<DataSet>& data, const PlotOptions& options)
{
    // Turns the helpers' unrelated exception classes into Vestra::Exception, so callers need to
    // catch just that one for file, process and gnuplot failures.
    try
    {
        doPlot(path, title, x_label, y_label, data, options);
    }
    catch (const FileUtils::FileUtilsExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
    catch (const PlatformUtils::PlatformUtilsExcep& e)
    {
        throw Vestra::Exception(e.what());
    }
}

} // namespace Plotter
