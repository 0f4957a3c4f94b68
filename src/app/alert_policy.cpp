/*
 * Gives the desktop front end its AlertPolicy: each question is shown as the window's own alert,
 * and the pressed button decides the answer.
 */
#include "app/alert_policy.h"

#include "app/window_view.h"

#include <utility>

namespace strido {
namespace {

class AskTheUser : public AlertPolicy {
public:
    void ask(WindowView& window, const Alert& alert, AlertQuestion, AnswerHandler answered) override {
        window.showAlert(alert, [answered = std::move(answered)](int returnCode) {
            // Only the first button answers yes; any other return code answers no.
            answered(returnCode == NSAlertFirstButtonReturn);
        });
    }
};

}  // namespace

AlertPolicy& askTheUser() {
    // Holds nothing: one for the whole program.
    static AskTheUser policy;
    return policy;
}

}  // namespace strido
