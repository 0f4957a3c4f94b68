// What a screen reader finds: every window, in every state the screenshot tool renders and in every
// language, walked through its accessibility tree. A button, link or field without a name is one a
// screen-reader user cannot find.
#include "desktop_view_fixture.h"
#include "lang/tarnic_language.h"
#include "scoped_env.h"
#include "tools/screenshots/nameless_controls.h"
#include "tools/screenshots/window_states.h"

#include <QWidget>

#include <string>
#include <vector>

namespace strido::test {
namespace {

// The window states run their jobs against simulators of their own, on the network and a
// pseudo-terminal: nothing stands in for the request layer's transport meanwhile.
class AccessibleNamesTest : public DesktopViewFixture {
public:
    AccessibleNamesTest() : DesktopViewFixture(DesktopHome::Transport::Http) {}
};

// A window has the same controls in each of its states but for its alert's buttons and what is enabled:
// each window's start, its busy state and one alert of each set of buttons stand for the others, which
// the screenshot test brings about (each through a job of its own, a sign-in at least, which adds up
// over four languages) and in which the screenshot tool itself refuses a control without a name.
bool walked(const std::string& name) {
    for (const char* state : {"login-01-start", "login-04-signing-in", "login-05-tool-offer", "login-11-server-fail",
                              "login-15-not-answering", "sync-01-start", "sync-07-erase-confirm", "sync-08-erasing",
                              "sync-09-erased", "preference-01-start", "preference-03-tool-offer",
                              "preference-04-tool-latest", "progress-sync-01-start", "progress-sync-07-no-answer",
                              "progress-fw-05-write-failed"}) {
        if (name.rfind(state, 0) == 0) return true;
    }
    return false;
}

// A language a test, so that the four walks, which wait mostly on the simulators, run side by side.
class AccessibleNamesInLanguage : public AccessibleNamesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AccessibleNamesInLanguage, EveryControlOfEveryWindowInEveryStateHasAName) {
    const char* language = GetParam();
    ScopedEnv languageEnv("LANGUAGE", language);
    const int states = forEachWindowState(language, walked, [&](const std::string& name, ShellWindow& window) {
        SCOPED_TRACE(name);
        const ControlNames names = controlNamesOf(window);
        // Every window has at least its close button and one other control.
        EXPECT_GE(names.controls, 2);
        EXPECT_TRUE(names.nameless.empty()) << ::testing::PrintToString(names.nameless);
        // The close button's picture has no words: its name is the strings table's, in this language.
        const auto* close = window.currentView() != nullptr ? window.currentView()->closeButton() : nullptr;
        EXPECT_TRUE(close != nullptr && close->accessibleName().toStdString() == TarnicLanguage::get("Close"));
        return !HasFatalFailure();
    });
    EXPECT_EQ(states, 15);
}

INSTANTIATE_TEST_SUITE_P(Languages, AccessibleNamesInLanguage, ::testing::Values("en", "ja", "zh-Hans", "zh-Hant"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace strido::test
