// stridorun: the desktop application.
#include "app/strido_run_app_delegate.h"
#include "core/main_loop.h"
#include "core/termination_signals.h"
#include "http/http_request.h"
#include "settings/app_language.h"
#include "settings/tool_version.h"
#include "ui/application_font.h"
#include "ui/desktop_arguments.h"
#include "ui/latin_face.h"
#include "ui/qt_main_loop.h"
#include "ui/shell_window.h"
#include "ui/termination_signal_notifier.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    // Answered before any window system is needed, so they work on a machine without a display too; the
    // version is the one the tool check sends to the web service.
    if (const auto status = strido::DesktopArguments::answer(argc, argv, stdout, stderr)) return *status;
    QApplication application(argc, argv);
    // The launch checks go out as soon as the first window is set up: libcurl loads meanwhile on the
    // network thread. Only now, once Qt has loaded its own plugins, as the loader takes one at a time.
    strido::HTTPRequest::prepareNetwork();
    QApplication::setApplicationName("stridorun");
    QApplication::setApplicationDisplayName("StridoRun");
    // The desktop entry's name: the window's application id on Wayland, so the desktop pairs it with its
    // entry and icon; on X11 the entry's StartupWMClass names the window class, "stridorun".
    QApplication::setDesktopFileName("org.stridorun.StridoRun");
    const std::string language = strido::preferredAppLanguage();
    strido::LatinFace::addFor(language);
    QApplication::setFont(strido::applicationFont(language, 13));

    strido::QtMainLoop loop;
    int status = 0;
    {
        strido::ShellWindow shell;
        strido::StridoRunAppDelegate delegate(loop, shell);
        delegate.applicationDidFinishLaunching();
        strido::TerminationSignalNotifier stopOnSignal([&delegate](int signal) { delegate.terminateAfterJob(signal); });
        status = QApplication::exec();
        delegate.applicationWillTerminate();
    }
    // Ended by a signal, in order: the status says which, as a shell reports it.
    const int signal = strido::TerminationSignals::received();
    return signal != 0 ? 128 + signal : status;
}
