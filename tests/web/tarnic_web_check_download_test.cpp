/*
 * Tests the web manager's firmware and tool checks and its downloads against the fixture's web
 * simulator. Each test makes a manager, starts a check or download, and waits for the recording
 * delegate to hold the expected number of results. It then inspects those results, the info
 * records the manager keeps, and the requests the simulator logged. Faults set on the simulator,
 * for one path or for every path with "*", produce error statuses, odd bodies, stalls and
 * redirects. A download has an address only after a successful check, so most download tests run a
 * check first.
 */
#include "web_manager_fixture.h"

#include "web/tarnic_web_action.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>

namespace strido {
namespace {

using Result = RecordingWebDelegate::Result;

class WebCheckTest : public WebManagerFixture {
protected:
    // Kind 1 is checked on one path and every other kind on the second; the callers here pass only
    // 1 or 2.
    static std::string firmwarePath(int kind) {
        return kind == 1 ? "/app/checkFwVersion" : "/vendor/CheckHalvexFwVersion";
    }
};

TEST_F(WebCheckTest, FirmwareCheckAsksTheRightPathAndReadsTheVerdict) {
    struct Row {
        const char* name;
        int kind;
        const char* watchVersion;
        bool upgrade;
    };
    // The server versions are set to 2.1.0 and 4.0 below, so each kind has one older watch version
    // that needs an upgrade and one equal version that does not.
    const Row rows[] = {
        {"first kind, newer firmware", 1, "2.0.0", true},
        {"first kind, same firmware", 1, "2.1.0", false},
        {"second kind, newer firmware", 2, "3.9", true},
        {"second kind, same firmware", 2, "4.0", false},
    };
    sim_.setFirmwareVersion(1, "2.1.0");
    sim_.setFirmwareVersion(2, "4.0");
    makeManager();
    // The manager signs in first, so each query carries the gid from the login.
    manager_->loginTarnicWeb(kAccount, kPassword);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Results are cleared and the request count is noted for each row, so each row checks only
        // its own call.
        delegate_.results.clear();
        const auto before = sim_.requestsTo(firmwarePath(row.kind)).size();

        manager_->checkFirmwareVersion(row.kind, "8", row.watchVersion, "1.07");
        ASSERT_TRUE(waitForResults(1));
        EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebFWCheckDone, 0}}));

        const auto& info = manager_->tarnicNewFWInfo();
        EXPECT_EQ(info.eDeviceNmae, row.kind);
        EXPECT_EQ(info.bNeedUpgrade, row.upgrade);
        // The offered version is always the server's, whatever version the watch reports.
        EXPECT_EQ(info.fwNewVerion, row.kind == 1 ? "2.1.0" : "4.0");

        const auto sent = sim_.requestsTo(firmwarePath(row.kind));
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().method, "GET");
        // timeZone and bootVer come from the call's arguments, apVer from the settings' tool
        // version, and fwVer from the watch version.
        EXPECT_EQ(sent.back().target, firmwarePath(row.kind) + "?gid=" + gid_ + "&timeZone=8&apVer=" +
                                          settings_->toolVersion() + "&fwVer=" + row.watchVersion +
                                          "&bootVer=1.07&lang=ja_JP");
    }
}

TEST_F(WebCheckTest, FirmwareCheckForAnUnknownKindSendsNothing) {
    makeManager();
    // Kind 0 is neither 1 nor 2, so the manager must send no request and give no result for it.
    manager_->checkFirmwareVersion(0, "8", "1.0", "1.0");
    // The tool check that follows is the marker: once it reported, the firmware check had its chance.
    manager_->checkMacToolVersion();
    ASSERT_TRUE(waitForResults(1));
    // Running the loop a little longer lets a late firmware result still show up in results.
    loop_.runFor(0.2);
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebToolCheckDone, 0}}));
    EXPECT_EQ(manager_->tarnicNewFWInfo().eDeviceNmae, 0);
    EXPECT_TRUE(sim_.requestsTo("/app/checkFwVersion").empty());
    EXPECT_TRUE(sim_.requestsTo("/vendor/CheckHalvexFwVersion").empty());
}

TEST_F(WebCheckTest, CheckAnswersFillOrEmptyTheRecords) {
    makeManager();
    struct Row {
        const char* name;
        std::string body;
        bool upgrade;
        const char* version;
        const char* url;
    };
    // Every answer has status 200, so even unusable bodies end in FWCheckDone; only the record
    // differs. "upgrade":1 counts as an upgrade, but a string does not. Null, wrong-typed or
    // missing fields and a non-JSON body all leave empty text and no upgrade.
    const Row rows[] = {
        {"all fields", R"({"newVersion":"5.0","upgrade":1,"url":"http://x/fw","changeLog":"http://x/c"})", true,
         "5.0", "http://x/fw"},
        {"no upgrade and no url", R"({"newVersion":"5.0","upgrade":false})", false, "5.0", ""},
        {"nulls and wrong types", R"({"newVersion":null,"upgrade":"yes","url":42})", false, "", ""},
        {"not JSON", "<html>maintenance</html>", false, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The fault replaces the answer on this path, row by row.
        WebSimFault answer;
        answer.status = 200;
        answer.body = row.body;
        sim_.setFault("/app/checkFwVersion", answer);
        delegate_.results.clear();
        manager_->checkFirmwareVersion(1, "8", "1.0", "1.0");
        ASSERT_TRUE(waitForResults(1));
        EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebFWCheckDone, 0}}));
        const auto& info = manager_->tarnicNewFWInfo();
        EXPECT_EQ(info.bNeedUpgrade, row.upgrade);
        EXPECT_EQ(info.fwNewVerion, row.version);
        EXPECT_EQ(info.downloadUrl, row.url);
    }
}

TEST_F(WebCheckTest, FailedChecksReportTheStatusAndKeepTheRecords) {
    makeManager();
    // The first pair of checks succeeds and fills both records, which the failures below must
    // leave untouched.
    manager_->checkFirmwareVersion(1, "8", "0.1", "1.0");
    ASSERT_TRUE(waitForResults(1));
    manager_->checkMacToolVersion();
    ASSERT_TRUE(waitForResults(2));
    const auto fwBefore = manager_->tarnicNewFWInfo();
    const auto toolBefore = manager_->tarnicNewToolInfo();
    ASSERT_FALSE(fwBefore.downloadUrl.empty());
    ASSERT_FALSE(toolBefore.zipUrl.empty());
    delegate_.results.clear();

    WebSimFault error;
    error.status = 500;
    // The body has the fields a good answer would carry, so this shows that a 500 is not read even
    // when its body parses.
    error.body = R"({"newVersion":"9","number":"9"})";
    sim_.setFault("*", error);
    manager_->checkFirmwareVersion(1, "8", "0.1", "1.0");
    ASSERT_TRUE(waitForResults(1));
    manager_->checkMacToolVersion();
    ASSERT_TRUE(waitForResults(2));
    // The second value of each result is the HTTP status.
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebFWCheckFail, 500}, {TarnicWebToolCheckFail, 500}}));
    EXPECT_EQ(manager_->tarnicNewFWInfo().fwNewVerion, fwBefore.fwNewVerion);
    EXPECT_EQ(manager_->tarnicNewFWInfo().downloadUrl, fwBefore.downloadUrl);
    EXPECT_EQ(manager_->tarnicNewToolInfo().version, toolBefore.version);
    EXPECT_EQ(manager_->tarnicNewToolInfo().zipUrl, toolBefore.zipUrl);
}

TEST_F(WebCheckTest, ToolCheckReadsTheNewestTool) {
    makeManager();
    manager_->checkMacToolVersion();
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebToolCheckDone, 0}}));
    const auto& tool = manager_->tarnicNewToolInfo();
    EXPECT_EQ(tool.version, kNewTool);
    EXPECT_FALSE(tool.downloadUrl.empty());
    EXPECT_FALSE(tool.zipUrl.empty());

    // Exactly one GET is expected, carrying the running tool's version and the language.
    const auto sent = sim_.requestsTo("/app/checkPcClientVersion");
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].target, "/app/checkPcClientVersion?version=" + settings_->toolVersion() + "&lang=ja_JP");

    // An answer without "url" means no newer tool.
    WebSimFault answer;
    answer.status = 200;
    // With number but no url, both addresses come back empty, replacing those from the first
    // check.
    answer.body = R"({"number":"1.0.0"})";
    sim_.setFault("/app/checkPcClientVersion", answer);
    manager_->checkMacToolVersion();
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(manager_->tarnicNewToolInfo().downloadUrl, "");
    EXPECT_EQ(manager_->tarnicNewToolInfo().zipUrl, "");
}

TEST_F(WebCheckTest, StalledChecksTimeOutWithTheTransportCode) {
    makeManager();
    // Both time-outs are 1 s, far below the 8 s stall, so both checks time out with the transport
    // code instead of an HTTP status.
    manager_->setTimeOuts({1.0, 1.0});
    WebSimFault stall;
    stall.stallSeconds = 8;
    sim_.setFault("*", stall);
    manager_->checkFirmwareVersion(1, "8", "0.1", "1.0");
    ASSERT_TRUE(waitForResults(1));
    manager_->checkMacToolVersion();
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebTimeOut, TarnicWebTransportError},
                                                       {TarnicWebTimeOut, TarnicWebTransportError}}));
}

TEST_F(WebCheckTest, ChinaServersAreAskedWhenChosen) {
    makeManager();
    // The China choice is switched on after the manager exists, so the server is picked for each
    // request as it is made.
    settings_->setChinaVer(true);
    // The China servers are not served here: the login fails within its short time-out.
    manager_->setTimeOuts({1.0, 1.0});
    manager_->loginTarnicWeb(kAccount, kPassword);
    // runWatchRequest is the manager's latest request, which can still be inspected after it
    // fails.
    ASSERT_TRUE(manager_->runWatchRequest());
    EXPECT_EQ(manager_->runWatchRequest()->url(), settings_->stridoChinaUrl() + "/ultima/aaa/login");
    manager_->checkFirmwareVersion(1, "8", "0.1", "1.0");
    // rfind at position 0 checks only for a prefix, because the query after ? varies.
    EXPECT_EQ(manager_->runWatchRequest()->url().rfind(settings_->runChinaUrl() + "/app/checkFwVersion?", 0), 0U)
        << manager_->runWatchRequest()->url();
    manager_->checkMacToolVersion();
    ASSERT_TRUE(manager_->runWatchRequest());
    EXPECT_EQ(manager_->runWatchRequest()->url().rfind(settings_->runChinaUrl() + "/app/checkPcClientVersion", 0), 0U)
        << manager_->runWatchRequest()->url();
    // The validate goes to the account server; both requests end unanswered with the manager.
    test::writeText(folderFile("dl.bin"), std::string(100, 'd'));
    // uploadWatchData starts from dl.bin in the application folder.
    manager_->uploadWatchData();
    // The validate follows the packing, which runs off the main thread.
    const std::string validate = settings_->stridoChinaUrl() + "/api/account/validate";
    EXPECT_TRUE(waitFor([&] { return manager_->runWatchRequest()->url() == validate; }, 30.0))
        << manager_->runWatchRequest()->url();
    test::writeText(folderFile("dl.bin.gz"), "an archive");
    manager_->startToUploadBinFile({});
    ASSERT_TRUE(manager_->runWatchUpload());
    EXPECT_EQ(manager_->runWatchUpload()->url(), settings_->runChinaUrl() + "/activity/uploadFile?type=kelvarowatch");
}

class WebDownloadTest : public WebManagerFixture {};

TEST_F(WebDownloadTest, DownloadsLandInTheApplicationFolderWithProgress) {
    makeManager();
    // Both target paths are fixed in the application folder as soon as the manager exists, before
    // any check.
    EXPECT_EQ(manager_->tarnicNewFWInfo().downLoadFwPath, folderFile("fw.bin"));
    EXPECT_EQ(manager_->tarnicNewToolInfo().downloadAppPath, folderFile("update-tool.zip"));
    // An earlier file is replaced, not appended to.
    test::writeText(folderFile("fw.bin"), std::string(3'000'000, 'x'));

    // The check comes first, because without a check the manager has no download address.
    manager_->checkFirmwareVersion(1, "8", "1.0", "1.0");
    ASSERT_TRUE(waitForResults(1));
    manager_->downloadWatchFw();
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(delegate_.results.back(), (Result{TarnicWebFWDownloaded, 0}));
    const std::string firmware = sim_.firmwareFile(1);
    ASSERT_FALSE(firmware.empty());
    EXPECT_EQ(test::readText(folderFile("fw.bin")), firmware);
    EXPECT_EQ(delegate_.downloadedBytes, static_cast<std::int64_t>(firmware.size()));
    EXPECT_GT(delegate_.downloadCalls, 0);

    // The count is reset so the tool download's progress is measured on its own.
    delegate_.downloadedBytes = 0;
    manager_->checkMacToolVersion();
    ASSERT_TRUE(waitForResults(3));
    manager_->downloadUpdateMacTool();
    ASSERT_TRUE(waitForResults(4));
    EXPECT_EQ(delegate_.results.back(), (Result{TarnicWebToolDownloaded, 0}));
    const std::string archive = sim_.toolArchive();
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(test::readText(folderFile("update-tool.zip")), archive);
    EXPECT_EQ(delegate_.downloadedBytes, static_cast<std::int64_t>(archive.size()));
}

TEST_F(WebDownloadTest, DownloadFailuresAreReported) {
    makeManager();
    // Both checks give their records an address, and the 404 fault is set only after that, so it
    // hits the downloads alone.
    manager_->checkFirmwareVersion(1, "8", "0.0.1", "1.0");
    ASSERT_TRUE(waitForResults(1));
    manager_->checkMacToolVersion();
    ASSERT_TRUE(waitForResults(2));
    ASSERT_FALSE(manager_->tarnicNewFWInfo().downloadUrl.empty());
    ASSERT_FALSE(manager_->tarnicNewToolInfo().zipUrl.empty());
    delegate_.results.clear();

    WebSimFault missing;
    missing.status = 404;
    missing.body = "no such firmware";
    sim_.setFault("*", missing);
    manager_->downloadWatchFw();
    ASSERT_TRUE(waitForResults(1));
    manager_->downloadUpdateMacTool();
    ASSERT_TRUE(waitForResults(2));
    // Each download reports its own failure together with the HTTP status.
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebFWDownloadFail, 404}, {TarnicWebToolDownloadFail, 404}}));
    // The error page has replaced the file; the windows do not use it after a failure.
    EXPECT_EQ(test::readText(folderFile("fw.bin")), "no such firmware");
}

TEST_F(WebDownloadTest, DownloadWithoutAddressOrWithAStallFails) {
    makeManager();
    // No check has run, so there is no address and the download fails before any request is made.
    manager_->downloadWatchFw();
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(delegate_.results.back(), (Result{TarnicWebConnectFail, TarnicWebTransportError}));

    // The default time-out is lowered for the whole request layer, so the download gives up on the
    // 8 s stall after 1 s.
    HTTPRequest::setDefaultTimeOutSeconds(1.0);
    manager_->checkMacToolVersion();
    ASSERT_TRUE(waitForResults(2));
    WebSimFault stall;
    stall.stallSeconds = 8;
    sim_.setFault("*", stall);
    manager_->downloadUpdateMacTool();
    ASSERT_TRUE(waitForResults(3));
    EXPECT_EQ(delegate_.results.back(), (Result{TarnicWebTimeOut, TarnicWebTransportError}));
}

TEST_F(WebDownloadTest, HttpsChecksAndDownloadsWithATrustedAuthority) {
    // startHttpsSimulator switches the simulator to HTTPS, and the manager reaches it because the
    // test authority is trusted.
    ASSERT_TRUE(startHttpsSimulator());
    makeManager();
    manager_->loginTarnicWeb(kAccount, kPassword);
    manager_->checkFirmwareVersion(2, "8", "0.1", "1.0");
    // The login and the check each report, so two results are awaited before the download starts.
    ASSERT_TRUE(waitForResults(2));
    manager_->downloadWatchFw();
    ASSERT_TRUE(waitForResults(3));
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebLoginOK, 0}, {TarnicWebFWCheckDone, 0},
                                                       {TarnicWebFWDownloaded, 0}}));
    // The check's download address points back at the HTTPS simulator itself.
    EXPECT_EQ(manager_->tarnicNewFWInfo().downloadUrl.rfind("https://127.0.0.1:", 0), 0U);
    EXPECT_EQ(test::readText(folderFile("fw.bin")), sim_.firmwareFile(2));
}

// Plain http to a server beyond this machine carries neither a request nor a download, wherever the
// address came from: nothing is sent, the result is a connection failure, and the manager says why.
TEST_F(WebDownloadTest, PlainHttpBeyondThisMachineIsRefusedWhereverTheAddressCameFrom) {
    // Each row brings this address in by a different route: the settings, a field of a check
    // answer, or a redirect.
    const std::string remote = "http://run.stridorun.example";
    // Makes the simulator answer path with status 200 and the given JSON.
    const auto answerWith = [this](const std::string& path, const nlohmann::json& answer) {
        WebSimFault fault;
        fault.status = 200;
        fault.body = answer.dump();
        sim_.setFault(path, fault);
    };
    const struct {
        const char* name;
        std::function<void()> start;
        // The tool check alone gives one result; rows that check and then download give two.
        int expectedResults;
    } rows[] = {
        {"the settings file's run server",
         [&] {
             // The run server address itself is remote, so the check is refused.
             makeManager({}, remote);
             manager_->checkMacToolVersion();
         },
         1},
        {"the tool check's zipUrl",
         [&] {
             makeManager();
             // url points at the local simulator and only zipUrl is remote, so the check succeeds
             // and the download is refused.
             answerWith("/app/checkPcClientVersion",
                        {{"number", "9.0.0"}, {"url", sim_.baseUrl()}, {"zipUrl", remote + "/update-tool.zip"}});
             manager_->checkMacToolVersion();
             ASSERT_TRUE(waitForResults(1));
             manager_->downloadUpdateMacTool();
         },
         2},
        {"the firmware check's url",
         [&] {
             makeManager();
             answerWith("/app/checkFwVersion", {{"newVersion", "5.0"}, {"upgrade", true}, {"url", remote + "/fw.bin"}});
             manager_->checkFirmwareVersion(1, "8", "1.0", "1.0");
             ASSERT_TRUE(waitForResults(1));
             manager_->downloadWatchFw();
         },
         2},
        {"a redirect of the firmware download",
         [&] {
             makeManager();
             manager_->checkFirmwareVersion(1, "8", "1.0", "1.0");
             ASSERT_TRUE(waitForResults(1));
             WebSimFault redirect;
             redirect.redirectStatus = 302;
             redirect.redirectTo = remote + "/fw.bin";
             // The local firmware address answers with a redirect to the remote host, and
             // following it must be refused too.
             sim_.setFault("*", redirect);
             manager_->downloadWatchFw();
         },
         2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim_.clearFaults();
        delegate_.results.clear();
        // The files are removed before each row, so their absence afterwards proves nothing was
        // written.
        std::filesystem::remove(folderFile("fw.bin"));
        std::filesystem::remove(folderFile("update-tool.zip"));
        row.start();
        // An ASSERT inside start only leaves the lambda, so the fatal failure is checked here to
        // stop the loop.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitForResults(row.expectedResults));
        EXPECT_EQ(delegate_.results.back(), (Result{TarnicWebConnectFail, TarnicWebTransportError}));
        // The refusal text must name the refused host.
        EXPECT_NE(manager_->plainHTTPRefusal().find("run.stridorun.example"), std::string::npos)
            << manager_->plainHTTPRefusal();
        EXPECT_FALSE(std::filesystem::exists(folderFile("fw.bin")));
        EXPECT_FALSE(std::filesystem::exists(folderFile("update-tool.zip")));
    }

    // Another failure clears the reason: the next message is about what happened next.
    sim_.clearFaults();
    makeManager();
    // With the simulator stopped, the next check fails by connection and not by refusal.
    sim_.stop();
    manager_->checkMacToolVersion();
    ASSERT_TRUE(waitForResults(1));
    EXPECT_TRUE(manager_->plainHTTPRefusal().empty()) << manager_->plainHTTPRefusal();
}

}  // namespace
}  // namespace strido
