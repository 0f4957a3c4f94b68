// stridorun-screenshots: renders every window in every interface language and in each of its states
// (the login window at start, with the China server chosen, signing in; the sync window's memory
// display and erase; each progress-window mode at start, middle and end; every alert) into PNG files,
// for a person to look at. Not a test: scripts/screenshots.sh runs it in a real X server.
#include "app/login_alerts.h"
#include "app/strido_run_app_delegate.h"
#include "app/strido_run_loging_window_controller.h"
#include "core/main_loop.h"
#include "lang/tarnic_language.h"
#include "ui/application_font.h"
#include "ui/qt_main_loop.h"
#include "ui/qt_window_view.h"
#include "ui/shell_window.h"
#include "window_states.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using strido::Alert;
namespace alerts = strido::login_alerts;

struct State {
    const char* name;
    std::function<void(strido::StridoRunLogingWindowController&, strido::WindowView&)> apply;
};

void showAlert(strido::WindowView& view, const Alert& alert) { view.showAlert(alert, nullptr); }

// The longest alert the program can be made to show: a text of thousands of words in the window's
// language. It must scroll, with its buttons on the window.
Alert longestAlert() {
    using strido::TarnicLanguage;
    std::string text;
    while (text.size() < 60000) text += TarnicLanguage::get("CheckDeviceRetryUpgradeFWFail") + " ";
    return Alert{TarnicLanguage::get("Warning"), text, {TarnicLanguage::get("OK"), TarnicLanguage::get("Cancel")}};
}

const std::vector<State>& states() {
    static const std::vector<State> all = {
        {"01-start", [](auto&, auto&) {}},
        {"02-typed", [](auto&, auto& v) {
             v.setText("accountTextField", "runner@stridorun.example");
             v.setText("passWordTextField", "demo-password");
         }},
        {"03-china-server", [](auto& c, auto&) { c.intAndChinaBtnFun(); }},
        {"04-signing-in", [](auto&, auto& v) {
             v.setText("accountTextField", "runner@stridorun.example");
             v.setText("passWordTextField", "demo-password");
             v.startSpinner("autoLoginProgress");
             v.beginSheet("autoLoginPanel");
         }},
        {"05-tool-offer", [](auto&, auto& v) { showAlert(v, alerts::toolUpdateOffer("1.2.0")); }},
        {"06-firmware-offer", [](auto&, auto& v) { showAlert(v, alerts::firmwareUpdateOffer("1.00.21")); }},
        {"07-refused-400", [](auto&, auto& v) { showAlert(v, alerts::signInRefused(400)); }},
        {"08-refused-401", [](auto&, auto& v) { showAlert(v, alerts::signInRefused(401)); }},
        {"09-refused-403", [](auto&, auto& v) { showAlert(v, alerts::signInRefused(403)); }},
        {"10-refused-500", [](auto&, auto& v) { showAlert(v, alerts::signInRefused(500)); }},
        {"11-server-fail", [](auto& c, auto&) { c.showNetWorkFail(); }},
        {"12-server-timeout", [](auto& c, auto&) { c.showNetWorkTimeOut(); }},
        {"13-more-device", [](auto& c, auto&) { c.showMoreDevice(); }},
        {"14-resume-offer", [](auto&, auto& v) { showAlert(v, alerts::resumeFirmwareUpdateOffer("KB42")); }},
        {"15-not-answering", [](auto& c, auto&) { c.showNoDeviceMsg(); }},
        {"16-no-device", [](auto& c, auto&) { c.showNoDevice(); }},
        {"17-longest-alert", [](auto&, auto& v) { showAlert(v, longestAlert()); }},
        {"18-tool-offer-of-5000-words", [](auto&, auto& v) {
             std::string version;
             for (int i = 0; i < 5000; ++i) version += "word ";
             showAlert(v, alerts::toolUpdateOffer(version));
         }},
    };
    return all;
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

}  // namespace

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
    for (const char* language : {"en", "ja", "zh-Hans", "zh-Hant"}) {
        setenv("LANGUAGE", language, 1);
        QApplication::setFont(strido::applicationFont(language, 13));
        for (const State& state : states()) {
            strido::ShellWindow shell;
            strido::StridoRunAppDelegate delegate(loop, shell);
            delegate.createServices();
            strido::StridoRunLogingWindowController controller(delegate, strido::kLoginWindowNib, false);
            controller.showWindow();
            settle();
            state.apply(controller, controller.window());
            settle();
            const QString file = QString("%1/login-%2-%3%4.png").arg(output, language, state.name, suffix);
            if (!shell.grab().save(file)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                return 1;
            }
            ++written;
        }
        for (const strido::WindowState& state : strido::windowStates()) {
            strido::ShellWindow shell;
            strido::StridoRunAppDelegate delegate(loop, shell);
            delegate.createServices();
            delegate.handOver(state.window);
            settle();
            state.apply(delegate);
            settle();
            const QString file = QString("%1/%2-%3%4.png").arg(output, QString::fromStdString(state.file), language, suffix);
            if (!shell.grab().save(file)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                return 1;
            }
            ++written;
        }
    }
    std::printf("%d screenshots in %s\n", written, qPrintable(output));
    return 0;
}
