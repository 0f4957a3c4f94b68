#include "cli/console_window_view.h"

#include "cli/console_alert_policy.h"
#include "core/event_loop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace strido {
namespace {

// The rows cover a message whose figures are followed by a second line (both are dropped), a
// message with no figures (kept whole), a multibyte message ending in figures, and the empty
// string, which stays empty.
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
    // Streaming the message names the failing row, since the rows carry no names of their own.
    for (const auto& row : rows) EXPECT_EQ(ConsoleWindowView::barLabel(row.message), row.label) << row.message;
}

class ConsoleWindowViewTest : public ::testing::Test {
protected:
    // Flushing first makes the view's buffered writes reach the file. Rewinding means every call
    // returns everything printed so far, not only what came since the last call.
    std::string printed() {
        std::fflush(out_.get());
        std::rewind(out_.get());
        std::string text;
        for (int c; (c = std::fgetc(out_.get())) != EOF;) text += static_cast<char>(c);
        return text;
    }

    EventLoop loop_;
    // fclose is the deleter, so the temporary file is closed when the fixture ends or when out_ is
    // reset.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out_{std::tmpfile(), std::fclose};
};

// A message with a bar update after it is the bar's label; one without is printed when the bar goes.
TEST_F(ConsoleWindowViewTest, MessagesPrintOnceAndTheBarCarriesTheOnesItCounts) {
    ConsoleWindowView view(loop_, out_.get());
    view.setMessage("Connecting to your watch");
    // The repeat must not print a second line: the expected text has "Connecting to your watch"
    // once.
    view.setMessage("Connecting to your watch");
    view.setBarHidden(false);
    // With the bar shown, this message becomes the bar's label: barLabel gives "Reading", and
    // setProgress(100, 50) adds 50 / 100 = 50%, so the line reads "Reading: 50%".
    view.setMessage("Reading 50 percent");
    view.setProgress(100, 50);
    view.setMessage("Reading 100 percent");
    view.setProgress(100, 100);
    // No setProgress follows this message, yet the expected text still prints it, before the "See"
    // line for the address.
    view.setMessage("Upload complete");
    view.openUrl("http://127.0.0.1/a/1");
    view.setBarHidden(true);
    // With an empty title, only the message and its one button in brackets are printed. The
    // callback is null, so nobody is told of the answer.
    view.showAlert(Alert{"", "Update failed", {"OK"}}, nullptr);
    EXPECT_EQ(printed(),
              "Connecting to your watch\nReading: 50%\nReading: 100%\nUpload complete\nSee http://127.0.0.1/a/1\n"
              "Update failed [OK]\n");
}

TEST_F(ConsoleWindowViewTest, AnAlertIsPrintedAndAcknowledgedOnTheNextPass) {
    int answered = 0;
    ConsoleWindowView view(loop_, out_.get());
    view.showAlert(Alert{"Warning", "No watch found.", {"OK"}}, [&](int code) { answered = code; });
    // A zero right after showAlert shows the answer is not given inside the caller's own call.
    EXPECT_EQ(answered, 0) << "answered inside the controller's own call";
    EXPECT_TRUE(view.answering());
    // runUntil drives loop_ until the answer arrives, giving up after 1.0, so a view that never
    // answers fails the test instead of hanging it.
    ASSERT_TRUE(loop_.runUntil([&] { return answered != 0; }, 1.0));
    EXPECT_EQ(answered, NSAlertFirstButtonReturn);
    EXPECT_FALSE(view.answering());
    // A title is joined to the message by ": ", and the chosen button is printed in brackets.
    EXPECT_EQ(printed(), "Warning: No watch found. [OK]\n");
}

// The command's options answer the windows' questions: each row sets the options, asks its questions in
// turn and sees the answers, the retries announced and the alerts as printed with their answers.
TEST_F(ConsoleWindowViewTest, ThePolicyAnswersFromTheCommandsOptions) {
    // Offer questions are shown with the two-button offer; write retries use writeFailed, which
    // has only OK.
    const Alert offer{"New firmware", "Update it now?", {"OK", "Cancel"}};
    const Alert writeFailed{"", "Update failed", {"OK"}};
    struct Asked {
        AlertQuestion question;
        bool answer;
    };
    const struct {
        const char* name;
        std::optional<bool> takeOffers;  // nothing: as a command that sets nothing
        // When empty, retryWrites is never called, leaving the policy's own default for retries.
        std::optional<int> retries;
        std::vector<Asked> asked;
        // The retry numbers the policy passes to the retryWrites callback, in the order it calls
        // it.
        std::vector<int> announced;
        const char* printed;
    } rows[] = {
        {"nothing set: offers taken, writes retried, no erase", {}, {},
         {{AlertQuestion::TakeFirmwareUpdate, true}, {AlertQuestion::ResumeFirmwareUpdate, true},
          {AlertQuestion::EraseMemory, false}, {AlertQuestion::RetryFirmwareWrite, true},
          {AlertQuestion::RetryFirmwareWrite, true}},
         {},
         "New firmware: Update it now? [OK]\nNew firmware: Update it now? [Cancel]\nUpdate failed [OK]\n"},
        {"a check declines every offer", false, {},
         {{AlertQuestion::TakeToolUpdate, false}, {AlertQuestion::TakeFirmwareUpdate, false},
          {AlertQuestion::ResumeFirmwareUpdate, false}},
         {},
         "New firmware: Update it now? [Cancel]\n"},
        {"two retries, then no", {}, 2,
         {{AlertQuestion::RetryFirmwareWrite, true}, {AlertQuestion::RetryFirmwareWrite, true},
          {AlertQuestion::RetryFirmwareWrite, false}, {AlertQuestion::RetryFirmwareWrite, false}},
         {1, 2},
         "Update failed [OK]\nUpdate failed\n"},
        {"no retries: the first failure ends it, the offer still taken", true, 0,
         {{AlertQuestion::TakeFirmwareUpdate, true}, {AlertQuestion::RetryFirmwareWrite, false}},
         {},
         "New firmware: Update it now? [OK]\nUpdate failed\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Resetting closes the previous row's file, so printed() sees only this row's output.
        out_.reset(std::tmpfile());
        ConsoleAlertPolicy policy;
        std::vector<int> announced;
        if (row.takeOffers) policy.takeOffers(*row.takeOffers);
        if (row.retries) policy.retryWrites(*row.retries, [&](int retry) { announced.push_back(retry); });
        ConsoleWindowView view(loop_, out_.get());
        for (const Asked& asked : row.asked) {
            std::optional<bool> answer;
            // RetryFirmwareWrite is the only question asked with writeFailed; every other question
            // gets the offer alert.
            const bool offers = asked.question != AlertQuestion::RetryFirmwareWrite;
            policy.ask(view, offers ? offer : writeFailed, asked.question, [&](bool yes) { answer = yes; });
            EXPECT_FALSE(answer.has_value()) << "answered inside the controller's own call";
            // Each answer must come from a pass of loop_, not from inside ask, before the next
            // question is asked.
            ASSERT_TRUE(loop_.runUntil([&] { return answer.has_value(); }, 1.0));
            EXPECT_EQ(*answer, asked.answer);
        }
        EXPECT_EQ(announced, row.announced);
        EXPECT_EQ(printed(), row.printed);
    }
}

}  // namespace
}  // namespace strido
