#pragma once

#include "app/alert.h"

#include <functional>

namespace strido {

class WindowView;

// What an alert asks. Its first button says yes; a front end that answers by a rule of its own answers
// the question, never a button the alert may not have.
enum class AlertQuestion {
    RetryFirmwareWrite,    // the firmware write failed: write it again?
    TakeToolUpdate,        // a newer version of this program: download and install it?
    TakeFirmwareUpdate,    // newer firmware for the watch: download and write it?
    ResumeFirmwareUpdate,  // the watch waits in its boot loader with an update unfinished: finish it?
    EraseMemory,           // erase every activity on the watch?
};

// Runs with the answer to an alert's question.
using AnswerHandler = std::function<void(bool yes)>;

// How a front end answers the questions its windows ask: the desktop shows the alert on the window and
// the user's click answers; the command line prints it and answers from the command's options. Either
// way the answer comes on a later pass of the main loop, as a click would.
class AlertPolicy {
public:
    virtual ~AlertPolicy() = default;

    virtual void ask(WindowView& window, const Alert& alert, AlertQuestion question, AnswerHandler answered) = 0;
};

// The desktop's way: the window shows the alert, and its first button says yes.
AlertPolicy& askTheUser();

}  // namespace strido
