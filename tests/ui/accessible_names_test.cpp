// What a screen reader finds: every window, in every state the screenshot tool renders and in every
// language, walked through its accessibility tree. A button, link or field without a name is one a
// screen-reader user cannot find.
#include "desktop_view_fixture.h"
#include "lang/tarnic_language.h"
#include "scoped_env.h"
#include "tools/screenshots/window_states.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QWidget>

#include <string>
#include <vector>

namespace strido::test {
namespace {

bool isControl(QAccessibleInterface& node) {
    switch (node.role()) {
    case QAccessible::PushButton:
    case QAccessible::Link:
    case QAccessible::EditableText:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
        return true;
    default:
        break;
    }
    // A link label is a label to Qt's accessibility, but it takes the focus and is used like a button.
    const auto* widget = qobject_cast<const QWidget*>(node.object());
    return widget != nullptr && (widget->focusPolicy() & Qt::TabFocus) != 0;
}

// Every control under `node`, named by its object name and role, that has no name.
void collectNameless(QAccessibleInterface* node, std::vector<std::string>& nameless, int& controls) {
    if (node == nullptr) return;
    if (isControl(*node)) {
        ++controls;
        if (node->text(QAccessible::Name).trimmed().isEmpty()) {
            nameless.push_back(node->object()->objectName().toStdString() + " (role " + std::to_string(node->role()) + ")");
        }
    }
    for (int i = 0; i < node->childCount(); ++i) collectNameless(node->child(i), nameless, controls);
}

// The window states run their jobs against simulators of their own, on the network and a
// pseudo-terminal: nothing stands in for the request layer's transport meanwhile.
class AccessibleNamesTest : public DesktopViewFixture {
public:
    AccessibleNamesTest() : DesktopViewFixture(DesktopHome::Transport::Http) {}
};

// The progress window has the same controls in each of its states: its start, an end with the back
// button and a failed write's alert stand for the others, which the screenshot test brings about.
bool walked(const std::string& name) {
    if (name.rfind("progress-", 0) != 0) return true;
    for (const char* state : {"progress-sync-01-start", "progress-sync-07-no-answer", "progress-fw-05-write-failed"}) {
        if (name.rfind(state, 0) == 0) return true;
    }
    return false;
}

TEST_F(AccessibleNamesTest, EveryControlOfEveryWindowInEveryStateHasAName) {
    int states = 0;
    for (const char* language : {"en", "ja", "zh-Hans", "zh-Hant"}) {
        ScopedEnv languageEnv("LANGUAGE", language);
        states += forEachWindowState(language, walked, [&](const std::string& name, ShellWindow& window) {
            SCOPED_TRACE(name);
            std::vector<std::string> nameless;
            int controls = 0;
            collectNameless(QAccessible::queryAccessibleInterface(&window), nameless, controls);
            // Every window has at least its close button and one other control.
            EXPECT_GE(controls, 2);
            EXPECT_TRUE(nameless.empty()) << ::testing::PrintToString(nameless);
            // The close button's picture has no words: its name is the strings table's, in this language.
            const auto* close = window.currentView() != nullptr ? window.currentView()->closeButton() : nullptr;
            EXPECT_TRUE(close != nullptr && close->accessibleName().toStdString() == TarnicLanguage::get("Close"));
            return !HasFatalFailure();
        });
    }
    EXPECT_GT(states, 4 * 38);
}

}  // namespace
}  // namespace strido::test
