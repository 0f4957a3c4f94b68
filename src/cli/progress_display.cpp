#include "cli/progress_display.h"

#include <unistd.h>

#include <algorithm>

namespace strido {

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
        constexpr int width = 40;
        const int filled = percent * width / 100;
        std::fprintf(out_, "\r%-24s [%s%s] %3d%%", label.c_str(), std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(width - filled), '.').c_str(), percent);
        barDrawn_ = true;
    } else {
        if (percent / 10 == lastShown_ / 10 && lastShown_ >= 0) return;
        std::fprintf(out_, "%s: %d%%\n", label.c_str(), percent);
    }
    lastShown_ = percent;
    std::fflush(out_);
}

void ProgressDisplay::finish() {
    if (barDrawn_) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
    barDrawn_ = false;
}

}  // namespace strido
