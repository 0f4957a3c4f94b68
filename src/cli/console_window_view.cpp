/*
 * Turns a window's calls into terminal lines. While the bar is shown, a message waits in pending_
 * and is printed by flush() only if no bar update comes first. Each printed line first ends the
 * progress display's line. An alert with a handler is answered with its first button on a later
 * loop pass, guarded by the life token.
 */
#include "cli/console_window_view.h"

#include "core/utf8_text.h"

namespace strido {

ConsoleWindowView::ConsoleWindowView(MainLoop& loop, std::FILE* out)
    : loop_(loop), out_(out), progress_(out), lastActivity_(loop.now()) {}

// The token is ended first, so an answer still scheduled finds it dead and returns instead of
// using this destroyed view; then any waiting message is printed.
ConsoleWindowView::~ConsoleWindowView() {
    life_.end();
    flush();
}

void ConsoleWindowView::touch() { lastActivity_ = loop_.now(); }

void ConsoleWindowView::printLine(const std::string& text) {
    progress_.finish();
    // A line equal to the last one printed is dropped, though the bar above has still been ended.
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

void ConsoleWindowView::setMessage(const std::string& text) {
    touch();
    message_ = text;
    // An older waiting message is printed before the new text replaces it, so no message is lost
    // unseen.
    flush();
    if (barShown_) {
        pending_ = text;
    } else {
        printLine(text);
    }
}

void ConsoleWindowView::setBarHidden(bool hidden) {
    barShown_ = !hidden;
    if (hidden) {
        progress_.finish();
        flush();
    }
}

void ConsoleWindowView::setProgress(double maxValue, double value) {
    touch();
    // A bar update discards the waiting message because the bar's label, made from message_, now
    // shows it.
    pending_.clear();
    progress_.update(barLabel(message_), value, maxValue);
}

std::string ConsoleWindowView::barLabel(const std::string& message) {
    std::string label = message.substr(0, message.find('\n'));
    // Example: "Writing: 40%\nleft" keeps "Writing: 40%", then "Writing: " before the first digit,
    // and the loop trims it to "Writing".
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
    // The count is raised now and lowered only when the handler runs, so answering() stays true in
    // between.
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
