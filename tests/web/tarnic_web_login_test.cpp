/*
 * Tests the web manager's login and logout, and the guards around its requests. It covers how each
 * server answer maps to a result pair, time-outs for stalled and trickling servers, refusal of an
 * untrusted certificate, keeping passwords out of the log, and calling back no delegate or manager
 * that has gone. The blocking login reports before it returns. The background login and the checks
 * report through the main loop, so those tests wait for results.
 */
#include "web_manager_fixture.h"

#include "core/log.h"
#include "web/tarnic_web_action.h"

#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace strido {
namespace {

using Result = RecordingWebDelegate::Result;

class WebLoginTest : public WebManagerFixture {};

TEST_F(WebLoginTest, LoginSendsJsonCredentialsAndKeepsTheGid) {
    makeManager();
    manager_->loginTarnicWeb(kAccount, kPassword);

    // Synchronous: the result is in before the call returns.
    ASSERT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebLoginOK, TarnicWebNoError}}));
    EXPECT_TRUE(manager_->isLogin());
    EXPECT_EQ(manager_->loginInfo().gid, gid_);
    EXPECT_EQ(manager_->loginInfo().name, kAccount);
    EXPECT_EQ(manager_->loginInfo().passwd, kPassword);

    const auto sent = sim_.requestsTo("/ultima/aaa/login");
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Content-Type"), "text/json");
    EXPECT_EQ(sent[0].header("User-Agent"), "StridoRun MacOS " + settings_->toolVersion());
    // Parsing without exceptions turns a body that is not JSON into a discarded value, which fails
    // the comparison instead of throwing.
    const auto body = nlohmann::json::parse(sent[0].body, nullptr, false);
    EXPECT_EQ(body, (nlohmann::json{{"username", kAccount}, {"password", kPassword}}));
}

TEST_F(WebLoginTest, LoginOutcomesMapToActionAndErrorCodes) {
    struct Row {
        const char* name;
        std::string password;
        WebSimFault fault;
        Result expected;
        bool loggedIn;
        // gidRead marks the rows whose answer carries the gid.
        bool gidRead = false;
    };
    WebSimFault serverError;
    serverError.status = 500;
    WebSimFault notJson;
    notJson.notJson = true;
    WebSimFault challenged;
    challenged.status = 401;
    challenged.challenge = true;
    WebSimFault unchallenged;
    unchallenged.status = 401;
    WebSimFault gzipped;
    gzipped.encoding = WebSimFault::Encoding::Gzip;

    // A wrong password gives 403. A 401 with a challenge is a login failure, but a 401 without one
    // becomes a connection failure with -1.
    const Row rows[] = {
        {"right password", kPassword, {}, {TarnicWebLoginOK, 0}, true, true},
        {"gzip-encoded answer", kPassword, gzipped, {TarnicWebLoginOK, 0}, true, true},
        {"wrong password", "nope", {}, {TarnicWebLoginFail, 403}, false},
        {"server error", kPassword, serverError, {TarnicWebLoginFail, 500}, false},
        {"200 that is not JSON still signs in", kPassword, notJson, {TarnicWebLoginOK, 0}, true},
        {"401 with a challenge", kPassword, challenged, {TarnicWebLoginFail, 401}, false},
        {"401 without a challenge", kPassword, unchallenged, {TarnicWebConnectFail, -1}, false},
    };
    makeManager();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Start each row from a signed-in session so that a failure visibly ends it.
        sim_.clearFaults();
        manager_->loginTarnicWeb(kAccount, kPassword);
        ASSERT_TRUE(manager_->isLogin());
        sim_.setFault("/ultima/aaa/login", row.fault);
        delegate_.results.clear();

        manager_->loginTarnicWeb(kAccount, row.password);
        ASSERT_EQ(delegate_.results, (std::vector<Result>{row.expected}));
        EXPECT_EQ(manager_->isLogin(), row.loggedIn);
        if (row.gidRead || !row.loggedIn) {
            // Read from the answer, or kept from the session before when the login failed.
            EXPECT_EQ(manager_->loginInfo().gid, gid_);
        }
    }
    // A 200 without a JSON object leaves no gid behind.
    sim_.clearFaults();
    // The notJson row did not check the gid; here, starting from a session that had one, it is
    // shown to be cleared.
    sim_.setFault("/ultima/aaa/login", notJson);
    manager_->loginTarnicWeb(kAccount, kPassword);
    EXPECT_EQ(manager_->loginInfo().gid, "");
}

TEST_F(WebLoginTest, UnreachableServerIsAConnectionFailure) {
    // A port that was just free and has nobody listening.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the system choose a free port, which getsockname reads back. The
    // socket never listens and is closed, so connections to that port are refused.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string deadServer = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    close(probe);

    // Both the account server and the run server point at the dead port.
    makeManager(deadServer, deadServer);
    manager_->loginTarnicWeb(kAccount, kPassword);
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebConnectFail, TarnicWebTransportError}}));
    EXPECT_FALSE(manager_->isLogin());
}

// The login carries a body that goes out in one write, so its first buffer is never seen through:
// it times out after half as long again as its time-out (1.5 x 35 s by default).
TEST_F(WebLoginTest, StalledLoginTimesOutAfterOneAndAHalfTimesItsTimeOut) {
    makeManager();
    EXPECT_EQ(manager_->timeOuts().accountAndCheck, 35.0);
    // With a 1 s time-out the login must take at least 1.5 s and still end well before the 8 s
    // stall.
    manager_->setTimeOuts({1.0, 1.0});
    WebSimFault stall;
    stall.stallSeconds = 8;
    sim_.setFault("/ultima/aaa/login", stall);

    const auto start = std::chrono::steady_clock::now();
    manager_->loginTarnicWeb(kAccount, kPassword);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebTimeOut, TarnicWebTransportError}}));
    EXPECT_FALSE(manager_->isLogin());
    EXPECT_GE(elapsed, 1.5);
    EXPECT_LT(elapsed, 7.0) << "the stall of 8 s must not be waited out";
}

TEST_F(WebLoginTest, LoginThatCannotBeBuiltInTheRequestLayerIsRefusedWith403) {
    makeManager();
    // Code 6 as the request layer gives it for a request it cannot build.
    auto request = FormDataRequest::requestWithURL(sim_.baseUrl() + "/ultima/aaa/login");
    request->addFile("/nonexistent/part", "file");
    ASSERT_TRUE(request->error());
    ASSERT_EQ(request->error()->code, InternalErrorWhileBuildingRequestType);
    manager_->loginTarnicWebConnectionFailed(*request);
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebLoginFail, 403}}));
    EXPECT_FALSE(manager_->isLogin());
}

TEST_F(WebLoginTest, TricklingServerMeetsTheOverallDeadline) {
    // A byte every half second keeps the idle time-out at bay for ever; the deadline still ends it.
    makeManager();
    TarnicWebManager::TimeOuts timeOuts;
    timeOuts.accountAndCheck = 2.0;
    timeOuts.accountAndCheckDeadline = 3.0;
    manager_->setTimeOuts(timeOuts);
    WebSimFault trickle;
    trickle.trickleBytes = 1;
    trickle.trickleInterval = 0.5;
    sim_.setFault("/ultima/aaa/login", trickle);

    manager_->loginTarnicWeb(kAccount, kPassword);
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebTimeOut, TarnicWebTransportError}}));
    EXPECT_FALSE(manager_->isLogin());
    // The error text names the 3 s deadline, which shows that the overall limit ended the login
    // and not the 2 s idle time-out.
    ASSERT_TRUE(manager_->runWatchRequest()->error());
    EXPECT_NE(manager_->runWatchRequest()->error()->localizedDescription().find("longer than its limit of 3 seconds"),
              std::string::npos) << manager_->runWatchRequest()->error()->localizedDescription();
}

TEST_F(WebLoginTest, BackgroundLoginReportsThroughTheLoopWithTheSameCodes) {
    makeManager();
    // A wrong password goes first and the right one second, so both codes are shown arriving
    // through the loop just as the blocking login gives them.
    manager_->loginTarnicWebInBackground(kAccount, "wrong-password");
    // The call returns at once; the answer arrives on the main loop.
    EXPECT_TRUE(delegate_.results.empty());
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebLoginFail, 403}}));

    manager_->loginTarnicWebInBackground(kAccount, kPassword);
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(delegate_.results.back(), (Result{TarnicWebLoginOK, TarnicWebNoError}));
    EXPECT_TRUE(manager_->isLogin());
    EXPECT_EQ(manager_->loginInfo().gid, gid_);
}

TEST_F(WebLoginTest, LogoutForgetsTheSession) {
    makeManager();
    manager_->loginTarnicWeb(kAccount, kPassword);
    ASSERT_TRUE(manager_->isLogin());

    manager_->logoutTarnicWeb();
    EXPECT_FALSE(manager_->isLogin());
    EXPECT_EQ(manager_->loginInfo().name, "");
    EXPECT_EQ(manager_->loginInfo().passwd, "");
    EXPECT_EQ(manager_->loginInfo().gid, "");
}

TEST_F(WebLoginTest, UntrustedCertificateIsRefused) {
    ASSERT_TRUE(startHttpsSimulator());
    // Forget the test authority: the simulator's certificate is now from nobody the client trusts.
    unsetenv("CURL_CA_BUNDLE");
    makeManager();
    manager_->loginTarnicWeb(kAccount, kPassword);
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebConnectFail, TarnicWebTransportError}}));
    // The simulator logs nothing, because the connection ends before the request is sent.
    EXPECT_TRUE(sim_.requestsTo("/ultima/aaa/login").empty());
}

TEST_F(WebLoginTest, NothingSecretReachesTheLog) {
    std::string logged;
    // setSink returns the earlier sink, which is put back right after the two logins.
    const auto previous = Log::setSink([&](const std::string& line) { logged += line + "\n"; });
    makeManager();
    // Both a failing and a succeeding login are logged, so neither path may print its password.
    manager_->loginTarnicWeb(kAccount, "wrong-secret-password");
    manager_->loginTarnicWeb(kAccount, kPassword);
    Log::setSink(previous);
    EXPECT_EQ(logged.find("wrong-secret-password"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(kPassword), std::string::npos) << logged;
}

TEST_F(WebLoginTest, NobodyIsCalledBackOnceGone) {
    makeManager();
    WebSimFault stall;
    // A 3 s stall on every path keeps each check running while its delegate or manager goes away.
    stall.stallSeconds = 3;
    sim_.setFault("*", stall);

    // A delegate that goes away while its check runs is never called.
    {
        RecordingWebDelegate shortLived;
        manager_->setDelegate(&shortLived);
        manager_->checkMacToolVersion();
    }
    // Once shortLived is gone, the manager reports no delegate, and the check runs to completion
    // with nobody to tell.
    EXPECT_EQ(manager_->delegate(), nullptr);
    ASSERT_TRUE(waitFor([&] { return manager_->runWatchRequest()->complete(); }, 30.0));

    // A manager that goes away stops its requests and reports nothing about them.
    manager_->setDelegate(&delegate_);
    manager_->checkFirmwareVersion(1, "8", "1.0", "1.0");
    // The request handle is kept so it can be watched after the manager that made it is destroyed.
    const auto check = manager_->runWatchRequest();
    manager_.reset();
    ASSERT_TRUE(waitFor([&] { return check->complete(); }, 30.0));
    // A short run of the loop lets any queued callback fire, and none may reach the delegate.
    loop_.runFor(0.2);
    EXPECT_TRUE(check->isCancelled());
    EXPECT_TRUE(delegate_.results.empty());
}

TEST_F(WebLoginTest, WithoutApplicationFolderDownloadsFailInsteadOfVanishing) {
    // The data home is a regular file: no application folder can be made below it.
    test::writeText(tempDir_ + "/not-a-folder", "x");
    setenv("XDG_DATA_HOME", (tempDir_ + "/not-a-folder").c_str(), 1);
    // Settings and manager are built anew so that they read the changed XDG_DATA_HOME.
    settings_ = std::make_unique<StridoRunSettingMgr>(nullptr);
    manager_ = std::make_unique<TarnicWebManager>(loop_, *settings_);
    manager_->setDelegate(&delegate_);
    EXPECT_EQ(manager_->applicationFolder(), "");
    EXPECT_EQ(manager_->tarnicNewFWInfo().downLoadFwPath, "");

    manager_->downloadWatchFw();
    manager_->downloadUpdateMacTool();
    // Both downloads report a connection failure with the transport code instead of reporting
    // nothing.
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebConnectFail, TarnicWebTransportError},
                                                       {TarnicWebConnectFail, TarnicWebTransportError}}));
}

TEST(TarnicWebManagerLang, OnlyTheThreeExactCodesHaveTheirOwnTag) {
    // Only exact matches map to their own tag. For example, ja-JP is not ja, so it gets en_US, as
    // do JA, zh-Hant-TW and the empty code.
    const std::pair<const char*, const char*> rows[] = {
        {"zh-Hant", "zh_TW"}, {"zh-Hans", "zh_CN"}, {"ja", "ja_JP"}, {"en", "en_US"},
        {"ja-JP", "en_US"},   {"zh-Hant-TW", "en_US"}, {"", "en_US"}, {"JA", "en_US"},
    };
    for (const auto& [code, tag] : rows) EXPECT_EQ(TarnicWebManager::convertWebLang(code), tag) << code;
}

}  // namespace
}  // namespace strido
