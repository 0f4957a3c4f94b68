#include "cli/console_window_view.h"

#include "core/event_loop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace strido {
namespace {

TEST(ConsoleWindowView, BarLabelKeepsTheMessageUpToItsFigures) {
    const struct {
        const char* message;
        const char* label;
    } rows[] = {
        {"Reading activity data from your watch: 45%\nAbout 3 s left", "Reading activity data from your watch"},
        {"Uploading your activities\xE2\x80\xA6", "Uploading your activities\xE2\x80\xA6"},
        {"\xE6\xAD\xA3\xE5\x9C\xA8\xE8\xAF\xBB\xE5\x8F\x96\xEF\xBC\x9A" "45%", "\xE6\xAD\xA3\xE5\x9C\xA8\xE8\xAF\xBB\xE5\x8F\x96"},
        {"", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(ConsoleWindowView::barLabel(row.message), row.label) << row.message;
}

class ConsoleWindowViewTest : public ::testing::Test {
protected:
    std::string printed() {
        std::fflush(out_.get());
        std::rewind(out_.get());
        std::string text;
        for (int c; (c = std::fgetc(out_.get())) != EOF;) text += static_cast<char>(c);
        return text;
    }

    EventLoop loop_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out_{std::tmpfile(), std::fclose};
};

// A message with a bar update after it is the bar's label; one without is printed when the bar goes.
TEST_F(ConsoleWindowViewTest, MessagesPrintOnceAndTheBarCarriesTheOnesItCounts) {
    ConsoleWindowView view(loop_, out_.get(), nullptr);
    view.setText("msgLable", "Connecting to your watch");
    view.setText("msgLable", "Connecting to your watch");
    view.setHidden("progressBar", false);
    view.setText("msgLable", "Reading 50 percent");
    view.setProgress("progressBar", 100, 50);
    view.setText("msgLable", "Reading 100 percent");
    view.setProgress("progressBar", 100, 100);
    view.setText("msgLable", "Upload complete");
    view.openUrl("http://127.0.0.1/a/1");
    view.setHidden("progressBar", true);
    view.showAlert(Alert{"", "Update failed", {"OK"}}, nullptr);
    EXPECT_FALSE(view.alertDeclined()) << "answered with its first button";
    EXPECT_EQ(printed(),
              "Connecting to your watch\nReading: 50%\nReading: 100%\nUpload complete\nSee http://127.0.0.1/a/1\n"
              "Update failed [OK]\n");
}

TEST_F(ConsoleWindowViewTest, AnAlertIsPrintedAndAnsweredOnTheNextPass) {
    int answered = 0;
    ConsoleWindowView view(loop_, out_.get(), [](const Alert&) { return NSAlertSecondButtonReturn; });
    view.showAlert(Alert{"New firmware", "Update it now?", {"OK", "Cancel"}}, [&](int code) { answered = code; });
    EXPECT_EQ(answered, 0) << "answered inside the controller's own call";
    EXPECT_TRUE(view.alertDeclined());
    ASSERT_TRUE(loop_.runUntil([&] { return answered != 0; }, 1.0));
    EXPECT_EQ(answered, NSAlertSecondButtonReturn);
    EXPECT_EQ(printed(), "New firmware: Update it now? [Cancel]\n");
}

}  // namespace
}  // namespace strido
