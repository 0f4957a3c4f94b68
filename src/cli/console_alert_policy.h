#pragma once

#include "app/alert_policy.h"

#include <functional>
#include <limits>

namespace strido {

// The command's answers to its windows' questions, from the command's options: nobody sits at a
// command run to click. Until a command says otherwise, every offer is taken and every failed write
// is written again as often as the window allows, which is how a click on each first button goes on;
// an erase is never confirmed by rule. The alert is printed with the button that stands for the answer.
class ConsoleAlertPolicy : public AlertPolicy {
public:
    // Whether an offer of a newer version, or to finish an unfinished update, is taken (the firmware
    // command) or declined (the check command only names it).
    void takeOffers(bool take) { takeOffers_ = take; }
    // A failed firmware write is written again up to `retries` times; `retrying` runs with the number of
    // each retry granted, before it starts.
    void retryWrites(int retries, std::function<void(int retry)> retrying);

    // The options' answer to a question; a retry it grants counts against the retries.
    bool answer(AlertQuestion question);
    void ask(WindowView& window, const Alert& alert, AlertQuestion question, AnswerHandler answered) override;

private:
    bool takeOffers_ = true;
    int writeRetries_ = std::numeric_limits<int>::max();
    int retriesGranted_ = 0;
    std::function<void(int)> retrying_;
};

}  // namespace strido
