#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A child process whose standard output the test reads line by line, each line stamped with its
// arrival time, and whose standard input the test holds: closing it asks the child to finish.
//
// The child is killed when the thread that started it ends (so a test process that dies takes
// its helpers with it); start helpers from the test's own thread.
class HelperProcess
{
public:
    struct Line
    {
        double time; // Clock::getMonotonicSeconds at arrival
        std::string text;
    };

    // argv[0] is a path. Throws std::runtime_error when the process cannot be started.
    explicit HelperProcess(const std::vector<std::string>& argv);
    // finish, if the test has not.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // The index of the first line at or after `from` that contains text, waiting up to timeout_s
    // for it; -1 if none came.
    int waitForLine(const std::string& text, double timeout_s, size_t from = 0);

    // Collects the lines that arrive within seconds.
    void collectFor(double seconds);

    // Indices of the lines collected so far that contain text.
    std::vector<size_t> linesContaining(const std::string& text) const;

    const std::vector<Line>& getLines() const { return lines; }
    // Every line collected so far, for failure messages.
    std::string allText() const;

    // Closes the child's standard input, collects its last lines and waits up to timeout_s for
    // it to end (then kills it). Returns its exit status, or -1 when it was killed or died of a
    // signal. Later calls return the first result.
    int finish(double timeout_s = 10.0);

    pid_t getPid() const { return pid; }

private:
    // Reads what is available within wait_s; false once the child's output has ended.
    bool readSome(double wait_s);

    pid_t pid;
    int stdin_fd;
    int stdout_fd;
    std::string partial;
    std::vector<Line> lines;
    bool finished;
    int exit_status;
};
