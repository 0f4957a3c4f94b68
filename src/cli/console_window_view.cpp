#include "cli/console_window_view.h"

#include "core/utf8_text.h"

namespace strido {
namespace {

constexpr const char* kMessage = "msgLable";
constexpr const char* kBar = "progressBar";

}  // namespace

ConsoleWindowView::ConsoleWindowView(MainLoop& loop, std::FILE* out)
    : loop_(loop), out_(out), progress_(out), lastActivity_(loop.now()) {}

ConsoleWindowView::~ConsoleWindowView() {
    life_.end();
    flush();
}

void ConsoleWindowView::touch() { lastActivity_ = loop_.now(); }

void ConsoleWindowView::printLine(const std::string& text) {
    progress_.finish();
    if (text == lastPrinted_) return;
    lastPrinted_ = text;
    // The texts may carry what the watch or the web service sent, set apart for a window's sake.
    std::fprintf(out_, "%s\n", Utf8Text::printable(Utf8Text::withoutIsolation(text)).c_str());
    std::fflush(out_);
}

void ConsoleWindowView::flush() {
    if (pending_.empty()) return;
    printLine(pending_);
    pending_.clear();
}

void ConsoleWindowView::setText(const std::string& outlet, const std::string& text) {
    touch();
    texts_[outlet] = text;
    if (outlet != kMessage) return;
    flush();
    if (barShown_) {
        pending_ = text;
    } else {
        printLine(text);
    }
}

std::string ConsoleWindowView::text(const std::string& outlet) const {
    const auto found = texts_.find(outlet);
    return found == texts_.end() ? std::string() : found->second;
}

void ConsoleWindowView::setHidden(const std::string& outlet, bool hidden) {
    if (outlet != kBar) return;
    barShown_ = !hidden;
    if (hidden) {
        progress_.finish();
        flush();
    }
}

void ConsoleWindowView::setProgress(const std::string& outlet, double maxValue, double value) {
    touch();
    if (outlet != kBar) return;
    pending_.clear();
    progress_.update(barLabel(text(kMessage)), value, maxValue);
}

std::string ConsoleWindowView::barLabel(const std::string& message) {
    std::string label = message.substr(0, message.find('\n'));
    label = label.substr(0, label.find_first_of("0123456789"));
    // Whatever led up to the figures: spaces and a colon, in either width.
    for (bool trimmed = true; trimmed && !label.empty();) {
        trimmed = false;
        if (label.back() == ' ' || label.back() == ':') {
            label.pop_back();
            trimmed = true;
        } else if (label.size() >= 3 && label.compare(label.size() - 3, 3, "\xEF\xBC\x9A") == 0) {
            label.resize(label.size() - 3);
            trimmed = true;
        }
    }
    return label;
}

void ConsoleWindowView::showAlert(const Alert& alert, AlertHandler handler) {
    touch();
    flush();
    progress_.finish();
    std::string text = alert.messageText.empty() ? alert.informativeText : alert.messageText + ": " + alert.informativeText;
    if (!alert.buttons.empty()) text += " [" + alert.buttons.front() + "]";
    printLine(text);
    if (!handler) return;
    ++answersPending_;
    loop_.schedule(0.0, [this, life = life_.watch(), handler = std::move(handler)] {
        if (!life.alive()) return;
        --answersPending_;
        handler(NSAlertFirstButtonReturn);
    });
}

void ConsoleWindowView::openUrl(const std::string& url) {
    flush();
    printLine("See " + url);
}

}  // namespace strido
