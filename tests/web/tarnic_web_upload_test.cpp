#include "web_manager_fixture.h"

#include "core/log.h"
#include "tools/watchsim/memory_image.h"
#include "web/tarnic_web_action.h"
#include "web/web_answer.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

namespace strido {
namespace {

using Result = RecordingWebDelegate::Result;
constexpr const char* kUploadPath = "/activity/uploadFile";
constexpr const char* kValidatePath = "/api/account/validate";

class WebUploadTest : public WebManagerFixture {
protected:
    // A fetched activity memory whose run index marks runs 3 and 10 for upload.
    void writeDlBin() {
        const Bytes image = makeMemoryImage(MemoryImageOptions{});
        test::writeText(folderFile("dl.bin"), std::string(image.begin(), image.end()));
    }

    void signIn() {
        manager_->loginTarnicWeb(kAccount, kPassword);
        ASSERT_TRUE(manager_->isLogin());
        delegate_.results.clear();
    }

    // Log lines written while the test runs.
    void captureLog() {
        previousSink_ = Log::setSink([this](const std::string& line) { logLines_.push_back(line); });
        capturing_ = true;
    }
    void TearDown() override {
        if (capturing_) Log::setSink(previousSink_);
        WebManagerFixture::TearDown();
    }

    std::vector<std::string> logLines_;
    Log::Sink previousSink_;
    bool capturing_ = false;
};

TEST_F(WebUploadTest, UploadPacksValidatesAndReportsTheInsertedRuns) {
    makeManager();
    writeDlBin();
    signIn();

    manager_->uploadWatchData();
    ASSERT_TRUE(waitForUploadResult());
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebValidateOK, 0}}));

    const auto validate = sim_.requestsTo(kValidatePath);
    ASSERT_EQ(validate.size(), 1U);
    EXPECT_EQ(validate[0].header("Content-Type"), "text/json");
    EXPECT_EQ(nlohmann::json::parse(validate[0].body, nullptr, false),
              (nlohmann::json{{"email", kAccount}, {"password", kPassword}}));

    const auto upload = sim_.lastUpload();
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->status, 200) << upload->error;
    EXPECT_EQ(upload->account, kAccount);
    EXPECT_EQ(upload->fileKey, "files[]");
    EXPECT_EQ(upload->fileName, "dl.bin.gz");
    EXPECT_EQ(upload->dlBinSize, 8388608U);
    EXPECT_EQ(upload->insertedRuns, (std::vector<int>{3, 10}));
    // Exactly one cookie: the session the validate answer set.
    EXPECT_EQ(upload->cookieHeader.rfind("STRIDOSID=", 0), 0U) << upload->cookieHeader;
    EXPECT_EQ(upload->cookieHeader.find(';'), std::string::npos) << upload->cookieHeader;
    EXPECT_EQ(sim_.requestsTo(kUploadPath).back().target, "/activity/uploadFile?type=kelvarowatch");

    EXPECT_EQ(delegate_.lastUpload.found, upload->found);
    EXPECT_EQ(delegate_.lastUpload.insertedCount, 2U);
    EXPECT_EQ(delegate_.lastUpload.lastActionUrl, upload->actionUrls.back());

    // The archive stays behind, holds "dl.bin" unchanged and is what was sent.
    const auto archive = folderFile("dl.bin.gz");
    EXPECT_EQ(manager_->uploadBinSize(), std::filesystem::file_size(archive));
    EXPECT_EQ(manager_->uploadBinSize(), upload->archiveSize);
    const std::string check = "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                              "sys.exit(0 if z.namelist() == ['dl.bin'] and z.read('dl.bin') == "
                              "open(sys.argv[2], 'rb').read() else 1)\" '" +
                              archive + "' '" + folderFile("dl.bin") + "'";
    EXPECT_EQ(std::system(check.c_str()), 0);

    // Progress counts body bytes: something, and never more than the archive plus the multipart frame.
    EXPECT_GT(delegate_.uploadedBytes, 0);
    EXPECT_LE(delegate_.uploadedBytes, static_cast<std::int64_t>(manager_->uploadBinSize()) + 512);
}

TEST_F(WebUploadTest, OnlyTheLastValidateCookieTravels) {
    sim_.setValidateCookies(WebServiceSimulator::CookieMode::Several);
    makeManager();
    writeDlBin();
    signIn();
    manager_->uploadWatchData();
    ASSERT_TRUE(waitForUploadResult());
    const auto upload = sim_.lastUpload();
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->status, 200) << upload->error;
    EXPECT_EQ(upload->cookieHeader.rfind("STRIDOSID=", 0), 0U) << upload->cookieHeader;
    EXPECT_EQ(upload->cookieHeader.find(';'), std::string::npos) << upload->cookieHeader;
}

TEST_F(WebUploadTest, WithoutValidateCookieTheUploadHasNoCookieAndIsRefused) {
    sim_.setValidateCookies(WebServiceSimulator::CookieMode::None);
    makeManager();
    writeDlBin();
    signIn();
    manager_->uploadWatchData();
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebValidateOK, 0}, {TarnicWebUploadFail, 403}}));
    const auto sent = sim_.requestsTo(kUploadPath);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_FALSE(sent[0].hasHeader("Cookie"));
    EXPECT_EQ(delegate_.uploadResults, 0);
}

TEST_F(WebUploadTest, ValidateRefusalStopsTheSequence) {
    makeManager();
    writeDlBin();
    // The failed login still leaves its password in the session, and the validate uses it.
    manager_->loginTarnicWeb(kAccount, "not-the-password");
    delegate_.results.clear();

    manager_->uploadWatchData();
    ASSERT_TRUE(waitForResults(1));
    loop_.runFor(0.2);
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebValidateFail, 403}}));
    EXPECT_TRUE(sim_.requestsTo(kUploadPath).empty());
}

// Only the service's own answer says the runs arrived: a page of a network in between, an empty or a
// broken answer is an upload failure, so the runs stay marked on the watch.
TEST_F(WebUploadTest, AnswersThatAreNotTheServicesAreUploadFailures) {
    makeManager();
    writeDlBin();
    signIn();
    const struct {
        const char* name;
        std::string body;
    } rows[] = {
        {"a captive portal's page", "<html><body>Sign in to the hotel network</body></html>"},
        {"an empty body", ""},
        {"a number past any double", R"({"found":1e999999,"inserted":[]})"},
        {"an object without the fields", R"({"status":"ok"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        delegate_.results.clear();
        WebSimFault answer;
        answer.status = 200;
        answer.body = row.body;
        sim_.setFault(kUploadPath, answer);
        manager_->uploadWatchData();
        ASSERT_TRUE(waitForResults(2));
        EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebValidateOK, 0},
                                                          {TarnicWebUploadFail, TarnicWebNotAnUploadAnswer}}));
        EXPECT_EQ(delegate_.uploadResults, 0);
    }
}

TEST_F(WebUploadTest, FoundRunsWithNothingInsertedReachTheDelegateAsSent) {
    makeManager();
    writeDlBin();
    signIn();
    WebSimFault answer;
    answer.status = 200;
    answer.body = R"({"found":3,"inserted":[]})";
    sim_.setFault(kUploadPath, answer);
    manager_->uploadWatchData();
    ASSERT_TRUE(waitForUploadResult());
    EXPECT_EQ(delegate_.lastUpload.found, 3);
    EXPECT_EQ(delegate_.lastUpload.insertedCount, 0U);
    EXPECT_EQ(delegate_.lastUpload.lastActionUrl, "");
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebValidateOK, 0}}));
}

TEST_F(WebUploadTest, TimeOutsOfValidateAndUploadUseTheUploadErrorCode) {
    makeManager();
    writeDlBin();
    signIn();
    manager_->setTimeOuts({1.0, 1.0});
    captureLog();

    WebSimFault stall;
    stall.stallSeconds = 10;
    stall.times = 1;
    sim_.setFault(kValidatePath, stall);
    manager_->uploadWatchData();
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(delegate_.results.back(), (Result{TarnicWebTimeOut, TarnicWebUploadTransportError}));

    sim_.setFault(kUploadPath, stall);
    manager_->uploadWatchData();
    ASSERT_TRUE(waitForResults(3));
    EXPECT_EQ(delegate_.results[1], (Result{TarnicWebValidateOK, 0}));
    EXPECT_EQ(delegate_.results[2], (Result{TarnicWebTimeOut, TarnicWebUploadTransportError}));
    ASSERT_GE(logLines_.size(), 4U);
    EXPECT_EQ(logLines_.back(), "error code=2");
}

TEST_F(WebUploadTest, MissingArchiveFailsAtOnce) {
    makeManager();
    manager_->startToUploadBinFile({});
    // Reported before the call returned, without running the loop.
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebConnectFail, TarnicWebUploadTransportError}}));
    EXPECT_EQ(manager_->uploadBinSize(), 0U);
    loop_.runFor(0.2);
    EXPECT_EQ(delegate_.results.size(), 1U);
    EXPECT_TRUE(sim_.requestsTo(kUploadPath).empty());
}

// A "dl.bin" far larger than any fetch (a sparse file here) is refused before it is read to be packed,
// and nothing is sent.
TEST_F(WebUploadTest, ADlBinFarLargerThanAnyFetchIsNotPacked) {
    makeManager();
    test::writeText(folderFile("dl.bin"), "");
    std::filesystem::resize_file(folderFile("dl.bin"), std::uint64_t{4} << 30);
    manager_->uploadWatchData();
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebUploadFail, TarnicWebPackError}}));
    loop_.runFor(0.2);
    EXPECT_TRUE(sim_.requestsTo(kUploadPath).empty());
    EXPECT_FALSE(std::filesystem::exists(folderFile("dl.bin.gz")));
}

TEST_F(WebUploadTest, SecondUploadQuietlyCancelsTheFirst) {
    makeManager();
    writeDlBin();
    signIn();
    WebSimFault stall;
    stall.stallSeconds = 30;
    stall.times = 1;
    sim_.setFault(kUploadPath, stall);

    manager_->uploadWatchData();
    // The first upload has reached the server, which holds its answer back.
    ASSERT_TRUE(waitFor([&] { return sim_.requestsTo(kUploadPath).size() == 1; }));
    manager_->uploadWatchData();
    ASSERT_TRUE(waitForUploadResult());
    // The first upload is the manager's to drop: no failure is reported for it.
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebValidateOK, 0}, {TarnicWebValidateOK, 0}}));
    EXPECT_EQ(sim_.lastUpload()->status, 200);
    EXPECT_EQ(delegate_.uploadResults, 1);
}

TEST_F(WebUploadTest, UploadOverHttpsWithATrustedAuthority) {
    ASSERT_TRUE(startHttpsSimulator());
    makeManager();
    writeDlBin();
    signIn();
    manager_->uploadWatchData();
    ASSERT_TRUE(waitForUploadResult());
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebValidateOK, 0}}));
    ASSERT_TRUE(sim_.lastUpload());
    EXPECT_EQ(sim_.lastUpload()->dlBinSize, 8388608U);
    EXPECT_EQ(delegate_.lastUpload.insertedCount, 2U);
}

// The validate's session cookie travels with the upload only where the cookie rules let it: the account
// server is the HTTPS simulator on 127.0.0.1, the run server a second one named in each row.
TEST_F(WebUploadTest, TheSessionCookieGoesOnlyWhereItsRulesAllow) {
    ASSERT_TRUE(startHttpsSimulator());
    WebServiceSimulator plainRun;
    ASSERT_TRUE(plainRun.start());
    const std::string plainPort = std::to_string(plainRun.port());
    const struct {
        const char* name;
        WebServiceSimulator::CookieMode cookie;
        std::string runServer;  // empty: the HTTPS simulator itself
        bool cookieSent;
    } rows[] = {
        {"https validate, upload to plain http on another name", WebServiceSimulator::CookieMode::One,
         "http://localhost:" + plainPort, false},
        {"host-only cookie, the same host on another port", WebServiceSimulator::CookieMode::One,
         "http://127.0.0.1:" + plainPort, true},
        {"Secure cookie, upload over plain http", WebServiceSimulator::CookieMode::Secure,
         "http://127.0.0.1:" + plainPort, false},
        {"Secure cookie, upload over https", WebServiceSimulator::CookieMode::Secure, "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim_.setValidateCookies(row.cookie);
        makeManager({}, row.runServer);
        writeDlBin();
        signIn();
        const auto seenBefore = plainRun.requestsTo(kUploadPath).size();
        manager_->uploadWatchData();
        const bool toSimulator = row.runServer.empty();
        ASSERT_TRUE(toSimulator ? waitForUploadResult() : waitForResults(2));
        const auto sent = toSimulator ? sim_.requestsTo(kUploadPath) : plainRun.requestsTo(kUploadPath);
        ASSERT_EQ(sent.size(), toSimulator ? 1U : seenBefore + 1);
        EXPECT_EQ(sent.back().hasHeader("Cookie"), row.cookieSent);
        if (toSimulator) {
            // The cookie was the session: the upload was taken under the account.
            ASSERT_TRUE(sim_.lastUpload());
            EXPECT_EQ(sim_.lastUpload()->status, 200) << sim_.lastUpload()->error;
        } else {
            // The plain server knows no session either way: it refuses, and the manager reports that.
            EXPECT_EQ(delegate_.results.back(), (Result{TarnicWebUploadFail, 403}));
        }
    }
    plainRun.stop();
}

// Random bytes (which deflate cannot shrink), so the archive is far larger than what the sockets hold.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// A second fetch packs the archive again while the first upload is still sending it: the server must
// get exactly the archive that was packed for it (or a clean failure), never a mix of the two.
TEST_F(WebUploadTest, RepackingDuringASlowUploadSendsExactlyTheFirstArchive) {
    constexpr std::size_t kPauseAfterBytes = 1 << 20;
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false;
    bool released = false;
    bool firstUploadAnswered = false;
    int validations = 0;
    std::vector<std::string> uploadedFiles;
    const auto waitUntil = [&](std::unique_lock<std::mutex>& lock, const bool& flag) {
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return flag; });
    };

    httplib::Server server;
    server.Post(kValidatePath, [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        if (++validations > 1) {
            // The second sequence waits until the first upload is answered, then stops here.
            waitUntil(lock, firstUploadAnswered);
            res.status = 403;
            return;
        }
        res.set_header("Set-Cookie", "SID=session; Path=/");
        res.set_content("{}", "application/json");
    });
    server.Post(kUploadPath, [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
        std::string file;
        std::size_t received = 0;
        read([](const httplib::MultipartFormData&) { return true; },
             [&](const char* data, std::size_t length) {
                 file.append(data, length);
                 received += length;
                 std::unique_lock lock(mutex);
                 if (!paused && received >= kPauseAfterBytes) {
                     paused = true;
                     changed.notify_all();
                     waitUntil(lock, released);
                 }
                 return true;
             });
        res.set_content(R"({"found":1,"inserted":[]})", "application/json");
        const std::lock_guard lock(mutex);
        uploadedFiles.push_back(std::move(file));
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    const auto finish = [&] {
        {
            const std::lock_guard lock(mutex);
            released = true;
            firstUploadAnswered = true;
        }
        changed.notify_all();
        server.stop();
        serving.join();
    };
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    makeManager(base, base);
    manager_->loginTarnicWeb(kAccount, kPassword);  // not served here: only the credentials matter
    delegate_.results.clear();
    test::writeText(folderFile("dl.bin"), randomBytes(24 << 20, 1));
    manager_->uploadWatchData();
    const bool reachedPause = waitFor([&] {
        const std::lock_guard lock(mutex);
        return paused;
    });
    // Packed off the main thread: the archive is there once its upload has begun.
    const std::string firstArchive = test::readText(folderFile("dl.bin.gz"));

    test::writeText(folderFile("dl.bin"), randomBytes(24 << 20, 2));
    manager_->uploadWatchData();
    {
        const std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    const bool answered = waitForUploadResult() || waitForResults(2);
    {
        const std::lock_guard lock(mutex);
        firstUploadAnswered = true;
    }
    changed.notify_all();
    waitForResults(2);
    finish();

    ASSERT_TRUE(reachedPause);
    ASSERT_TRUE(answered);
    ASSERT_EQ(uploadedFiles.size(), 1U);
    const auto& sent = uploadedFiles[0];
    EXPECT_EQ(sent.size(), firstArchive.size());
    EXPECT_TRUE(sent == firstArchive) << "the server got bytes of another archive";
    EXPECT_EQ(delegate_.uploadResults, 1);
    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebValidateOK, 0}, {TarnicWebValidateFail, 403}}));
    // The second archive is whole in its place.
    EXPECT_NE(test::readText(folderFile("dl.bin.gz")), firstArchive);
    const std::string check = "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                              "sys.exit(0 if z.read('dl.bin') == open(sys.argv[2], 'rb').read() else 1)\" '" +
                              folderFile("dl.bin.gz") + "' '" + folderFile("dl.bin") + "'";
    EXPECT_EQ(std::system(check.c_str()), 0);
}

// An upload refused with 401 and no challenge is a transport failure whose answer carries cookies: the
// log shows the answer but none of the session's secrets.
TEST_F(WebUploadTest, FailureLogHidesCookiesAndPassword) {
    httplib::Server server;
    server.Post(kValidatePath, [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "SID=validate-cookie-secret; Path=/");
        res.set_content("{}", "application/json");
    });
    server.Post(kUploadPath, [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_header("Set-Cookie", "SID=refusal-cookie-secret; Path=/");
        res.set_content("refused", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    makeManager(base, base);
    writeDlBin();
    manager_->loginTarnicWeb(kAccount, kPassword);  // not served here: only the credentials matter
    delegate_.results.clear();
    captureLog();
    manager_->uploadWatchData();
    const bool done = waitForResults(2);
    server.stop();
    serving.join();
    ASSERT_TRUE(done);

    EXPECT_EQ(delegate_.results, (std::vector<Result>{{TarnicWebValidateOK, 0},
                                                       {TarnicWebConnectFail, TarnicWebUploadTransportError}}));
    // The four lines of the failure: answer text, headers, status line, error code.
    const auto last = std::find(logLines_.begin(), logLines_.end(), "error code=7");
    ASSERT_NE(last, logLines_.end());
    ASSERT_GE(last - logLines_.begin(), 3);
    EXPECT_EQ(*(last - 3), "refused");
    EXPECT_NE((last - 2)->find("Set-Cookie"), std::string::npos) << *(last - 2);
    EXPECT_NE((last - 1)->find("401"), std::string::npos) << *(last - 1);
    for (const auto& line : logLines_) {
        EXPECT_EQ(line.find("cookie-secret"), std::string::npos) << line;
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace strido
