// stridorun-screenshots: renders every window in every interface language and in each of its states
// (the login window at start, with the China server chosen, signing in; the sync window's memory
// display and erase; each progress-window mode at start, middle and end; every alert) into PNG files,
// for a person to look at. Not a test: scripts/screenshots.sh runs it in a real X server.
#include "ui/application_font.h"
#include "ui/latin_face.h"
#include "ui/qt_main_loop.h"
#include "ui/shell_window.h"
#include "window_states.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: stridorun-screenshots OUTPUT_FOLDER [FILE_SUFFIX]\n");
        return 2;
    }
    QApplication application(argc, argv);
    const QString output = QString::fromLocal8Bit(argv[1]);
    const QString suffix = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QDir().mkpath(output);
    // No service is asked anything: the windows are set up without the launch checks.
    setenv("STRIDORUN_NO_KEYRING", "1", 1);

    strido::QtMainLoop loop;
    int written = 0;
    bool failed = false;
    for (const char* language : {"en", "ja", "zh-Hans", "zh-Hant"}) {
        setenv("LANGUAGE", language, 1);
        strido::LatinFace::addFor(language);
        QApplication::setFont(strido::applicationFont(language, 13));
        written += strido::forEachWindowState(loop, language, [&](const std::string& name, strido::ShellWindow& shell) {
            const QString file = QString("%1/%2%3.png").arg(output, QString::fromStdString(name), suffix);
            if (shell.grab().save(file)) return true;
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            failed = true;
            return false;
        });
        if (failed) return 1;
    }
    std::printf("%d screenshots in %s\n", written, qPrintable(output));
    return 0;
}
