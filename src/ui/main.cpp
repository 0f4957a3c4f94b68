// stridorun: the desktop application.
#include "app/strido_run_app_delegate.h"
#include "core/main_loop.h"
#include "settings/app_language.h"
#include "settings/tool_version.h"
#include "ui/application_font.h"
#include "ui/qt_main_loop.h"
#include "ui/shell_window.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    // Answered before any window system is needed, so it works on a machine without a display too; the
    // version is the one the tool check sends to the web service.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("stridorun %s\n", strido::kToolVersion);
            return 0;
        }
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName("stridorun");
    QApplication::setApplicationDisplayName("StridoRun");
    // The desktop entry's name: the window's application id on Wayland, so the desktop pairs it with its
    // entry and icon; on X11 the entry's StartupWMClass names the window class, "stridorun".
    QApplication::setDesktopFileName("org.stridorun.StridoRun");
    QApplication::setFont(strido::applicationFont(strido::preferredAppLanguage(), 13));

    strido::QtMainLoop loop;
    int status = 0;
    {
        strido::ShellWindow shell;
        strido::StridoRunAppDelegate delegate(loop, shell);
        delegate.applicationDidFinishLaunching();
        status = QApplication::exec();
        delegate.applicationWillTerminate();
    }
    return status;
}
