/*
 * Reads the command line once, left to right, before any window system exists. The first
 * --version, --help or -h prints to out and ends with 0. Toolkit options are skipped, together
 * with their value when they take one. The first unknown argument prints a line to err and ends
 * with 2. optionName strips the dashes and any "=value", so both spellings of a toolkit option are
 * looked up in the same tables through listed.
 */
#include "ui/desktop_arguments.h"

#include "settings/tool_version.h"

#include <cstring>
#include <string>

namespace strido {
namespace {

constexpr const char* kUsage =
    "Usage: stridorun [--help] [--version]\n"
    "The StridoRun desktop application: signs in to your StridoRun account, syncs the activities of a\n"
    "Tarnic watch on its USB cable, and updates the watch's firmware and this program.\n"
    "For scripts and machines without a display, use stridorun-cli (stridorun-cli --help).\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the program's version and exit\n"
    "The window toolkit's own options (-platform, -display, -style and others) are passed on to it.\n";

// The toolkit's options that take a value, and those that stand alone; either with one or two dashes.
constexpr const char* kToolkitOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "display", "geometry", "style", "stylesheet", "session", "name", "title", "qmljsdebugger"};
// These take no value, so nothing after them is skipped.
constexpr const char* kToolkitFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The option's name without its dashes and any "=value"; empty for something that is not an option.
std::string optionName(const char* argument) {
    std::string text = argument;
    // A lone "-" or a word with no dash gives an empty name, which is in neither table, so answer
    // reports it as unknown.
    if (text.size() < 2 || text[0] != '-') return {};
    // "--style=fusion" becomes "style=fusion" and then "style"; "-platform" becomes "platform".
    text.erase(0, text[1] == '-' ? 2 : 1);
    return text.substr(0, text.find('='));
}

template <std::size_t N>
bool listed(const std::string& name, const char* const (&names)[N]) {
    for (const char* candidate : names) {
        if (name == candidate) return true;
    }
    return false;
}

}  // namespace

std::optional<int> DesktopArguments::answer(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    // argv[0] is the program itself, so the scan starts at 1.
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // Arguments are handled in order: "--bogus --version" stops with 2 before the version is
        // reached.
        if (std::strcmp(argument, "--version") == 0) {
            std::fprintf(out, "stridorun %s\n", kToolVersion);
            return 0;
        }
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            std::fputs(kUsage, out);
            return 0;
        }
        const std::string name = optionName(argument);
        if (listed(name, kToolkitFlags)) continue;
        if (listed(name, kToolkitOptionsWithValue)) {
            // "-style fusion" takes the next argument; "--style=fusion" carries its own.
            if (std::strchr(argument, '=') == nullptr) ++i;
            continue;
        }
        std::fprintf(err, "stridorun: unknown argument \"%s\"; see stridorun --help\n", argument);
        return 2;
    }
    // Nothing was answered here: main goes on to build the QApplication, which reads the toolkit
    // options itself.
    return std::nullopt;
}

}  // namespace strido
