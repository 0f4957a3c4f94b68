#pragma once

#include "app/progress_view.h"
#include "cli/progress_display.h"
#include "core/life_token.h"
#include "core/main_loop.h"

#include <cstdio>
#include <string>

namespace strido {

// A window on the terminal: the progress window's message line is printed as it changes, its bar is the
// command line's progress bar (labelled with the message it belongs to), alerts are printed and
// acknowledged with their first button (a question is answered by the command's alert policy, which
// shows the alert here with the button of its answer). Pictures, links and the back button have no
// terminal form and are dropped. The other windows print their alerts and addresses through one of
// these too (ConsoleWindow).
class ConsoleWindowView : public ProgressView {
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

    void setBackground(const std::string&) override {}
    void setActivityLink(const HyperlinkText&) override {}
    void showAlert(const Alert& alert, AlertHandler handler) override;
    void openUrl(const std::string& url) override;
    void showWindow() override {}
    void setBackButtonImages(const ButtonImages&) override {}
    void setMessage(const std::string& text) override;
    void setMessageHidden(bool) override {}
    void setBackHidden(bool) override {}
    void setBarHidden(bool hidden) override;
    void setProgress(double maxValue, double value) override;

    // What a bar's label keeps of its message: the first line, up to the figures that change.
    static std::string barLabel(const std::string& message);

private:
    void touch();
    void printLine(const std::string& text);

    MainLoop& loop_;
    std::FILE* out_;
    ProgressDisplay progress_;
    std::string message_;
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
