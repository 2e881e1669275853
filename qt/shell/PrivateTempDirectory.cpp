/*
 * Keeps one path for the whole process behind a mutex; clearing it stores an empty string, and get
 * returns a copy made while the lock is held.
 */
#include "qt/shell/PrivateTempDirectory.h"

#include <mutex>

namespace
{

std::mutex& pathMutex()
{
    static std::mutex m;
    return m;
}

std::string& storedPath()
{
    static std::string path;
    return path;
}

} // namespace

namespace PrivateTempDirectory
{

void set(const std::string& path)
{
    std::lock_guard<std::mutex> lock(pathMutex());
    storedPath() = path;
}

void clear()
{
    set(std::string());
}

std::string get()
{
    std::lock_guard<std::mutex> lock(pathMutex());
    return storedPath();
}

} // namespace PrivateTempDirectory
