// stridorun-screenshots: renders every window in every interface language and in each of its states
// (the login window at start, with the China server chosen, signing in; the sync window's memory
// display and erase; each progress-window mode from its start through its transfers to each of its
// ends; every alert) into PNG files, for a person to look at. Each state is brought about as a job
// brings it about, against the watch and web service simulators. A state whose picture is the same as
// another state's of its window shows nothing new: the tool names both and fails. So does a state with
// a control a screen reader finds without a name.
#include "nameless_controls.h"
#include "same_picture_check.h"
#include "ui/application_font.h"
#include "ui/latin_face.h"
#include "ui/shell_window.h"
#include "window_states.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QPixmap>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

// Pages the windows open (an uploaded activity, a change log) go nowhere: no browser is started.
class NoBrowser : public QObject {
    Q_OBJECT
public:
    NoBrowser() {
        QDesktopServices::setUrlHandler("http", this, "open");
        QDesktopServices::setUrlHandler("https", this, "open");
    }
    ~NoBrowser() override {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }
public slots:
    void open(const QUrl&) {}
};

struct Arguments {
    QString output;
    QString suffix;
    std::vector<std::string> languages;
    // Only the states whose names begin with one of these, for a look at one window or a share of the
    // states; all of them when empty.
    std::vector<std::string> only;
};

bool parse(int argc, char* argv[], Arguments& arguments) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--language") == 0 && i + 1 < argc) {
            arguments.languages.emplace_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            arguments.only.emplace_back(argv[++i]);
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            return false;
        } else {
            positional.emplace_back(argv[i]);
        }
    }
    if (positional.empty() || positional.size() > 2) return false;
    arguments.output = QString::fromStdString(positional[0]);
    if (positional.size() == 2) arguments.suffix = QString::fromStdString(positional[1]);
    if (arguments.languages.empty()) arguments.languages = {"en", "ja", "zh-Hans", "zh-Hant"};
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    Arguments arguments;
    if (!parse(argc, argv, arguments)) {
        std::fprintf(stderr, "usage: stridorun-screenshots OUTPUT_FOLDER [FILE_SUFFIX] [--language LANG]... [--only NAME_START]...\n");
        return 2;
    }
    QApplication application(argc, argv);
    NoBrowser noBrowser;
    QDir().mkpath(arguments.output);

    int written = 0;
    int alike = 0;
    int nameless = 0;
    bool failed = false;
    try {
        for (const std::string& language : arguments.languages) {
            setenv("LANGUAGE", language.c_str(), 1);
            strido::LatinFace::addFor(language);
            QApplication::setFont(strido::applicationFont(language, 13));
            strido::SamePictureCheck check;
            const auto wanted = [&](const std::string& name) {
                if (arguments.only.empty()) return true;
                for (const std::string& start : arguments.only) {
                    if (name.rfind(start, 0) == 0) return true;
                }
                return false;
            };
            written += strido::forEachWindowState(language, wanted, [&](const std::string& name, strido::ShellWindow& shell) {
                const QPixmap picture = shell.grab();
                const QString file = QString("%1/%2%3.png").arg(arguments.output, QString::fromStdString(name), arguments.suffix);
                if (!picture.save(file)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                    failed = true;
                    return false;
                }
                if (const auto same = check.add(name, picture.toImage())) {
                    std::fprintf(stderr, "%s shows nothing new: its picture is identical to %s's\n", name.c_str(),
                                 same->c_str());
                    ++alike;
                }
                if (const auto names = strido::controlNamesOf(shell); !names.nameless.empty()) {
                    for (const std::string& control : names.nameless) {
                        std::fprintf(stderr, "%s has a control without a name: %s\n", name.c_str(), control.c_str());
                    }
                    ++nameless;
                }
                return true;
            });
            if (failed) return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "a state could not be brought about: %s\n", error.what());
        return 1;
    }
    if (written == 0) {
        std::fprintf(stderr, "no state's name begins with what --only names\n");
        return 1;
    }
    std::printf("%d screenshots in %s\n", written, qPrintable(arguments.output));
    if (alike > 0) std::fprintf(stderr, "%d state(s) show nothing new\n", alike);
    if (nameless > 0) std::fprintf(stderr, "%d state(s) have a control without a name\n", nameless);
    return alike > 0 || nameless > 0 ? 1 : 0;
}

#include "screenshot_main.moc"
