// The main function of the GUI test programs, in place of GoogleTest's: it gives the program a
// private home and XDG folders, the C locale, the Fusion style and DejaVu Sans, makes the
// application object and guards the tests against dialogs nobody answers. VESTRA_QT_PLATFORM is
// the program's platform ("offscreen" or "xcb"), used when QT_QPA_PLATFORM is not set.

#include "qt/shell/VestraApplication.h"
#include "tests/qt/support/DialogCloser.h"
#include "tests/qt/support/GuiTestEnvironment.h"
#include "tests/qt/support/QtMessageRecorder.h"
#include "tests/qt/support/UrlRecorder.h"

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Debian's Qt is built without frame pointers, so the fast unwinder stops a leak's stack at the
// first Qt frame; the slow one reaches the library that made the allocation, which is what
// tests/lsan.supp names. It costs these programs about two seconds.
//
// Not in the display program: there llvmpipe registers the frames of the shaders it compiles
// with libgcc, whose frame lookup allocates while holding its lock, and the slow unwinder, run
// by that allocation, waits for the same lock for ever. The display program keeps Mesa's driver
// loaded instead (keepMesaDriverLoaded), so that the first frame of its allocations, which the
// fast unwinder always has, still names it at exit.
//
// A network slave in the test process asks for the OpenCL runtime on a thread of its own, and
// PoCL's compiler (LLVM) puts an alternate signal stack of its own there, which the sanitizer
// would unmap as its own when the thread ends: it keeps to the signal stack it finds.
extern "C" const char* __asan_default_options()
{
    return std::strcmp(VESTRA_QT_PLATFORM, "xcb") == 0
               ? "use_sigaltstack=0"
               : "fast_unwind_on_malloc=0:use_sigaltstack=0";
}
#endif
#endif

namespace
{

// Mesa unloads its DRI driver when the last display connection closes, before LeakSanitizer
// reports; the frames of a driver no longer loaded are "<unknown module>" and match no
// suppression. Opening it once more, never to be unloaded, keeps its name.
void keepMesaDriverLoaded()
{
    const char* drivers_dir = std::getenv("LIBGL_DRIVERS_PATH");
    const std::string path =
        std::string(drivers_dir && *drivers_dir ? drivers_dir : "/usr/lib/x86_64-linux-gnu/dri") +
        "/swrast_dri.so";
    dlopen(path.c_str(), RTLD_LAZY | RTLD_NODELETE);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (as the build does to register them with CTest) needs no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform)
        setenv("QT_QPA_PLATFORM", VESTRA_QT_PLATFORM, 1);
    platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    if (std::strncmp(platform, "xcb", 3) == 0 && (!display || !*display))
    {
        std::fprintf(stderr, "DISPLAY is not set: run the GUI tests through scripts/test.sh\n");
        return 1;
    }

    if (std::strncmp(platform, "xcb", 3) == 0)
        keepMesaDriverLoaded();
    guitest::setUpProgramEnvironment();
    guitest::installPlatformMessageFilter();
    int status;
    {
        QLocale::setDefault(QLocale::c());
        VestraApplication app(argc, argv);
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        QApplication::setFont(QFont("DejaVu Sans", 9));
        guitest::UrlRecorder::instance().install();
        guitest::installDialogGuard();
        ::testing::UnitTest::GetInstance()->listeners().Append(new guitest::TestCaseReset);
        status = RUN_ALL_TESTS();
        guitest::removeDialogGuard();
        guitest::UrlRecorder::instance().uninstall();
    }
    guitest::tearDownProgramEnvironment();
    return status;
}
