/*
 * Runs a child program with its standard input and output on pipes and turns its output into
 * time-stamped lines. All reading goes through readSome, which waitForLine, collectFor and finish
 * call in loops: it appends to partial and moves each completed line to lines. Output is gathered
 * only during those calls, so a line's time is when it was read, and linesContaining and allText
 * see only what has been read so far.
 */
#include "tests/networking/HelperProcess.h"

#include "foundation/Clock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

HelperProcess::HelperProcess(const std::vector<std::string>& argv)
    : pid(-1), stdin_fd(-1), stdout_fd(-1), finished(false), exit_status(-1)
{
    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps these ends out of other programs the process starts; a stray copy of the
    // write end would stop the child from seeing its input end. The copies made by dup2 do not
    // carry the flag.
    if (pipe2(in_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
    {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        throw std::runtime_error("pipe2 failed");
    }

    // Everything the child needs is made before the fork: after it, a child of a threaded
    // process may only make async-signal-safe calls.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();

    pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come, so a changed
        // parent id ends the child here.
        if (getppid() != parent)
            _exit(127);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        // A failed exec does not reach the constructor's caller as an exception; it shows as ended
        // output and exit status 127.
        execv(args[0], args.data());
        _exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    stdin_fd = in_pipe[1];
    stdout_fd = out_pipe[0];
}

HelperProcess::~HelperProcess()
{
    finish();
}

bool HelperProcess::readSome(double wait_s)
{
    if (stdout_fd < 0)
        return false;
    pollfd p = {};
    p.fd = stdout_fd;
    p.events = POLLIN;
    // The added millisecond keeps a short wait from becoming a busy poll: 0.0004 s truncates to 0
    // and becomes 1. A zero or negative wait polls once without blocking.
    const int rc = poll(&p, 1, wait_s > 0 ? (int)(wait_s * 1000.0) + 1 : 0);
    if (rc <= 0)
        return true;
    char buf[4096];
    const ssize_t n = ::read(stdout_fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
    {
        ::close(stdout_fd);
        stdout_fd = -1;
        return false;
    }
    const double now = Clock::getMonotonicSeconds();
    partial.append(buf, (size_t)n);
    size_t end;
    // With "ab" in partial, reading "c\nd\ne" yields the lines "abc" and "d", both with the same
    // time, and leaves "e".
    while ((end = partial.find('\n')) != std::string::npos)
    {
        lines.push_back(Line{now, partial.substr(0, end)});
        partial.erase(0, end + 1);
    }
    return true;
}

int HelperProcess::waitForLine(const std::string& text, double timeout_s, size_t from)
{
    const double give_up = Clock::getMonotonicSeconds() + timeout_s;
    while (true)
    {
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].text.find(text) != std::string::npos)
                return (int)i;
        const double remaining = give_up - Clock::getMonotonicSeconds();
        if (remaining <= 0)
            return -1;
        if (!readSome(remaining))
        {
            // The output has ended: look once more at what the last read brought.
            for (size_t i = from; i < lines.size(); ++i)
                if (lines[i].text.find(text) != std::string::npos)
                    return (int)i;
            return -1;
        }
    }
}

void HelperProcess::collectFor(double seconds)
{
    const double until = Clock::getMonotonicSeconds() + seconds;
    size_t before;
    do
    {
        before = lines.size() + partial.size();
        const double remaining = until - Clock::getMonotonicSeconds();
        if (!readSome(remaining > 0 ? remaining : 0))
            return;
        // Past the time, go on only while reads still bring something.
    } while (Clock::getMonotonicSeconds() < until || lines.size() + partial.size() != before);
}

std::vector<size_t> HelperProcess::linesContaining(const std::string& text) const
{
    std::vector<size_t> found;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].text.find(text) != std::string::npos)
            found.push_back(i);
    return found;
}

std::string HelperProcess::allText() const
{
    std::string s;
    for (const Line& l : lines)
        s += l.text + "\n";
    return s + partial;
}

int HelperProcess::finish(double timeout_s)
{
    // The child can be reaped only once, so the first result is kept for later calls and for the
    // destructor.
    if (finished)
        return exit_status;
    finished = true;
    if (stdin_fd >= 0)
    {
        ::close(stdin_fd);
        stdin_fd = -1;
    }
    const double give_up = Clock::getMonotonicSeconds() + timeout_s;
    // Draining the output lets a child blocked on a full pipe go on and exit. The wait below
    // shares this deadline, so timeout_s covers both.
    while (readSome(give_up - Clock::getMonotonicSeconds()) &&
           Clock::getMonotonicSeconds() < give_up)
    {
    }

    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, WNOHANG)) == 0 && Clock::getMonotonicSeconds() < give_up)
        usleep(10000);
    if (r == 0)
    {
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        exit_status = -1;
    }
    else if (r == pid && WIFEXITED(status))
        exit_status = WEXITSTATUS(status);
    else
        exit_status = -1;
    if (stdout_fd >= 0)
    {
        ::close(stdout_fd);
        stdout_fd = -1;
    }
    return exit_status;
}
