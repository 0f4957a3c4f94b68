// stridorun: the desktop application.
#include "app/strido_run_app_delegate.h"
#include "core/main_loop.h"
#include "settings/app_language.h"
#include "ui/application_font.h"
#include "ui/qt_main_loop.h"
#include "ui/shell_window.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("stridorun");
    QApplication::setApplicationDisplayName("StridoRun");
    QApplication::setDesktopFileName("stridorun");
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
