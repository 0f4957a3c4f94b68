// A request the manager replaces itself ends in silence; only a real failure is reported as one.
#include "web_manager_fixture.h"

#include "text_files.h"
#include "tools/watchsim/memory_image.h"
#include "web/tarnic_web_action.h"

#include <functional>

namespace strido {
namespace {

using Result = RecordingWebDelegate::Result;

class WebReplacedRequestTest : public WebManagerFixture {
protected:
    void writeDlBin() {
        const Bytes image = makeMemoryImage(MemoryImageOptions{});
        test::writeText(folderFile("dl.bin"), std::string(image.begin(), image.end()));
    }
};

bool isFailure(const Result& result) {
    switch (result.first) {
    case TarnicWebConnectFail:
    case TarnicWebTimeOut:
    case TarnicWebLoginFail:
    case TarnicWebFWCheckFail:
    case TarnicWebToolCheckFail:
    case TarnicWebValidateFail:
    case TarnicWebUploadFail: return true;
    default: return false;
    }
}

// The service holds its answer to the first request; the second one starts meanwhile. Whatever the first
// was, nothing is reported for it that reads as a failure, and the second one's answer comes through.
TEST_F(WebReplacedRequestTest, AReplacedRequestReportsNoFailure) {
    struct Held {
        const char* name;
        const char* path;
        std::function<void(TarnicWebManager&)> start;
    };
    const Held held[] = {
        {"tool check", "/app/checkPcClientVersion", [](TarnicWebManager& m) { m.checkMacToolVersion(); }},
        {"firmware check", "/app/checkFwVersion", [](TarnicWebManager& m) { m.checkFirmwareVersion(1, "8", "1.0", "1.0"); }},
        {"validate", "/api/account/validate", [](TarnicWebManager& m) { m.uploadWatchData(); }},
        {"upload", "/activity/uploadFile", [](TarnicWebManager& m) { m.uploadWatchData(); }},
    };
    struct Next {
        const char* name;
        std::function<void(TarnicWebManager&)> start;
        // What the next request's answer leads to.
        std::function<bool(const RecordingWebDelegate&)> answered;
    };
    const auto has = [](int action) {
        return [action](const RecordingWebDelegate& d) {
            for (const auto& r : d.results) {
                if (r.first == action) return true;
            }
            return false;
        };
    };
    const Next next[] = {
        {"sign-in", [](TarnicWebManager& m) { m.loginTarnicWebInBackground(kAccount, kPassword); }, has(TarnicWebLoginOK)},
        {"check", [](TarnicWebManager& m) { m.checkMacToolVersion(); }, has(TarnicWebToolCheckDone)},
        {"new sync", [](TarnicWebManager& m) { m.uploadWatchData(); },
         [](const RecordingWebDelegate& d) { return d.uploadResults == 1; }},
    };
    for (const Held& h : held) {
        for (const Next& n : next) {
            SCOPED_TRACE(std::string(h.name) + " held, then " + n.name);
            sim_.clearFaults();
            makeManager();
            writeDlBin();
            manager_->loginTarnicWeb(kAccount, kPassword);
            ASSERT_TRUE(manager_->isLogin());
            delegate_.results.clear();
            delegate_.uploadResults = 0;
            WebSimFault stall;
            stall.stallSeconds = 4;
            stall.times = 1;
            sim_.setFault(h.path, stall);
            const std::size_t before = sim_.requestsTo(h.path).size();
            h.start(*manager_);
            ASSERT_TRUE(waitFor([&] { return sim_.requestsTo(h.path).size() > before; }));

            n.start(*manager_);
            ASSERT_TRUE(waitFor([&] { return n.answered(delegate_); }));
            // An upload is not replaced by a sign-in or a check: it runs on, and its answer is no failure.
            loop_.runFor(0.2);
            for (const auto& result : delegate_.results) {
                EXPECT_FALSE(isFailure(result)) << result.first << ", " << result.second;
            }
            // Going away ends whatever still runs without a word.
            const auto reported = delegate_.results.size();
            manager_.reset();
            loop_.runFor(0.1);
            EXPECT_EQ(delegate_.results.size(), reported);
        }
    }
}

// A request that could not reach the service is still a failure, reported as such.
TEST_F(WebReplacedRequestTest, ARealConnectionFailureIsStillReported) {
    makeManager();
    sim_.stop();
    manager_->checkMacToolVersion();
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebConnectFail, TarnicWebTransportError}}));
}

// Once another delegate takes the manager (a window moved on), an earlier request's answer reaches
// neither the old delegate nor the new one.
TEST_F(WebReplacedRequestTest, AnAnswerAfterTheDelegateChangedIsDropped) {
    makeManager();
    WebSimFault stall;
    stall.stallSeconds = 1;
    sim_.setFault("/app/checkPcClientVersion", stall);
    manager_->checkMacToolVersion();
    ASSERT_TRUE(waitFor([&] { return !sim_.requestsTo("/app/checkPcClientVersion").empty(); }));
    RecordingWebDelegate later;
    manager_->setDelegate(&later);
    ASSERT_TRUE(waitFor([&] { return manager_->runWatchRequest()->complete(); }, 30.0));
    loop_.runFor(0.2);
    EXPECT_TRUE(delegate_.results.empty());
    EXPECT_TRUE(later.results.empty());
    // The same manager still answers the new delegate's own requests.
    sim_.clearFaults();
    manager_->checkMacToolVersion();
    ASSERT_TRUE(waitFor([&] { return !later.results.empty(); }));
    EXPECT_EQ(later.results, (std::vector<Result>{{TarnicWebToolCheckDone, 0}}));
}

}  // namespace
}  // namespace strido
