#include "cli/progress_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace strido {

namespace {

constexpr int kBarWidth = 40;
constexpr int kLabelWidth = 24;
// " [" + "] " + "100%"
constexpr int kBarFrame = 8;
constexpr int kNarrowestBar = 10;

// The terminal's width in columns; 80 when it does not say.
int terminalColumns(std::FILE* out) {
    winsize size{};
    if (::ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

ProgressDisplay::ProgressDisplay(std::FILE* out) : out_(out), terminal_(isatty(fileno(out)) == 1) {}

void ProgressDisplay::update(const std::string& label, double current, double maximum) {
    const int percent = maximum > 0 ? std::clamp(static_cast<int>(current / maximum * 100.0), 0, 100) : 0;
    if (label != lastLabel_) {
        finish();
        lastShown_ = -1;
        lastLabel_ = label;
    }
    if (terminal_) {
        if (percent == lastShown_) return;
        // A line longer than the terminal wraps, and every redraw would then leave a line behind: the
        // bar narrows, and past that the label is cut, so that the whole line fits.
        const int columns = terminalColumns(out_) - 1;
        const int labelLength = std::max(kLabelWidth, static_cast<int>(displayLength(label)));
        const int width = std::clamp(columns - labelLength - kBarFrame, kNarrowestBar, kBarWidth);
        const std::string shown = cutToColumns(label, static_cast<std::size_t>(std::max(0, columns - width - kBarFrame)));
        const int filled = percent * width / 100;
        std::fprintf(out_, "\r%-*s [%s%s] %3d%%", kLabelWidth, shown.c_str(),
                     std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(width - filled), '.').c_str(), percent);
        barDrawn_ = true;
    } else {
        if (percent / 10 == lastShown_ / 10 && lastShown_ >= 0) return;
        std::fprintf(out_, "%s: %d%%\n", label.c_str(), percent);
    }
    lastShown_ = percent;
    std::fflush(out_);
}

std::size_t ProgressDisplay::displayLength(const std::string& text) {
    // Every character but a UTF-8 continuation byte takes one column here.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string ProgressDisplay::cutToColumns(const std::string& text, std::size_t columns) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen++ == columns) return text.substr(0, i);
    }
    return text;
}

void ProgressDisplay::finish() {
    if (barDrawn_) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
    barDrawn_ = false;
}

}  // namespace strido
