/*
 * Opens the log for appending and flushes each header line, so that both reach the file even if
 * the program ends abruptly soon after.
 */
#include "qt/shell/GuiLogFile.h"

#include "foundation/Clock.h"
#include "foundation/FileUtils.h"
#include "foundation/PlatformUtils.h"

std::string openGuiLogFile(std::ofstream& log, const std::string& app_data_dir)
{
    const std::string path = FileUtils::join(app_data_dir, "log.txt");
    // Binary mode writes each "\n" unchanged on every platform.
    log.open(path, std::ios::out | std::ios::app | std::ios::binary);
    log << "=============================Vestra Started"
           "=======================================\n"
        << std::flush;
    log << Clock::getAscTime() << ", Vestra Renderer, pid " << PlatformUtils::getProcessID()
        << "\n"
        << std::flush;
    return path;
}
