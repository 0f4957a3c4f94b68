#pragma once

#include "app/window_view.h"
#include "cli/progress_display.h"
#include "core/life_token.h"
#include "core/main_loop.h"

#include <cstdio>
#include <map>
#include <string>

namespace strido {

// A window on the terminal: the controller's message line is printed as it changes, its bar is the
// command line's progress bar (labelled with the message it belongs to), alerts are printed and
// acknowledged with their first button (a question is answered by the command's alert policy, which
// shows the alert here with the button of its answer). Pictures, links, spinners and the rest have no
// terminal form and are dropped.
class ConsoleWindowView : public WindowView {
public:
    // Alerts are answered on the loop's next pass, as a click on them would be.
    ConsoleWindowView(MainLoop& loop, std::FILE* out);
    ~ConsoleWindowView() override;

    // Prints a message still waiting to be shown; a command calls it when the job has ended.
    void flush();
    // The last time anything was shown, on the loop's clock.
    double lastActivity() const { return lastActivity_; }
    // Whether an answered alert's handler has yet to run.
    bool answering() const { return answersPending_ > 0; }

    void setText(const std::string& outlet, const std::string& text) override;
    std::string text(const std::string& outlet) const override;
    void setPlaceholder(const std::string&, const std::string&) override {}
    void setHidden(const std::string& outlet, bool hidden) override;
    void setEnabled(const std::string&, bool) override {}
    void setImage(const std::string&, const std::string&) override {}
    void setButtonImages(const std::string&, const std::string&, const std::string&) override {}
    void setHyperlink(const std::string&, const HyperlinkText&) override {}
    void setProgress(const std::string& outlet, double maxValue, double value) override;
    void setColorWell(const std::string&, double, const CalibratedColor&) override {}
    void setIgnoresMouseEvents(bool) override {}
    void startSpinner(const std::string&) override {}
    void stopSpinner(const std::string&) override {}
    void beginSheet(const std::string&) override {}
    void endSheet(const std::string&) override {}
    void showAlert(const Alert& alert, AlertHandler handler) override;
    void openUrl(const std::string& url) override;
    void showWindow() override {}

    // What a bar's label keeps of its message: the first line, up to the figures that change.
    static std::string barLabel(const std::string& message);

private:
    void touch();
    void printLine(const std::string& text);

    MainLoop& loop_;
    std::FILE* out_;
    ProgressDisplay progress_;
    std::map<std::string, std::string> texts_;
    bool barShown_ = false;
    // A message shown while the bar is up waits: when a bar update follows, the bar's label shows it.
    std::string pending_;
    std::string lastPrinted_;
    double lastActivity_ = 0;
    int answersPending_ = 0;
    // A closed window takes no answer.
    LifeToken life_;
};

}  // namespace strido
