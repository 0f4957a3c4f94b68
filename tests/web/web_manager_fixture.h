#pragma once

#include "core/event_loop.h"
#include "settings/strido_run_setting_mgr.h"
#include "text_files.h"
#include "tools/websim/web_service_simulator.h"
#include "web/tarnic_web_delegate.h"
#include "web/tarnic_web_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace strido {

// Writes down everything the web manager reports.
class RecordingWebDelegate : public TarnicWebDelegate {
public:
    using Result = std::pair<int, int>;

    void actionResultOfTarnicWeb(int action, int errorCode) override { results.emplace_back(action, errorCode); }
    void uploadProgress(std::int64_t bytes) override {
        uploadedBytes += bytes;
        ++uploadCalls;
    }
    void downloadProgress(std::int64_t bytes) override {
        downloadedBytes += bytes;
        ++downloadCalls;
    }
    void uploadResult(const TarnicWebUploadResult& result) override {
        ++uploadResults;
        lastUpload = result;
    }

    std::vector<Result> results;
    std::int64_t uploadedBytes = 0;
    int uploadCalls = 0;
    std::int64_t downloadedBytes = 0;
    int downloadCalls = 0;
    int uploadResults = 0;
    TarnicWebUploadResult lastUpload;
};

// A web manager with its own application folder and settings, pointed at a web service simulator on
// loopback through the engineering server overrides, with a real event loop as the main loop.
class WebManagerFixture : public ::testing::Test {
protected:
    static constexpr const char* kAccount = "runner@stridorun.example";
    static constexpr const char* kPassword = "pa\"ss\\word";
    // What the simulator offers unless a test says otherwise: newer than any watch or tool in the tests.
    static constexpr const char* kNewFirmware = "5.0";
    static constexpr const char* kNewTool = "9.0.0";

    void SetUp() override;
    void TearDown() override;

    // Creates settings and manager for the given servers (both the simulator's by default).
    void makeManager(const std::string& accountServer = {}, const std::string& runServer = {});
    // Starts the simulator over HTTPS with a CA made now and trusted through CURL_CA_BUNDLE.
    bool startHttpsSimulator();

    // Runs the main loop until the delegate holds `count` results (or `count` upload results).
    bool waitForResults(std::size_t count, double timeoutSeconds = 60.0);
    bool waitForUploadResult(double timeoutSeconds = 120.0);
    bool waitFor(const std::function<bool()>& done, double timeoutSeconds = 60.0);

    std::string folderFile(const std::string& name) const;

    std::string tempDir_;
    EventLoop loop_;
    WebServiceSimulator sim_;
    std::string gid_;
    std::unique_ptr<StridoRunSettingMgr> settings_;
    std::unique_ptr<TarnicWebManager> manager_;
    RecordingWebDelegate delegate_;
};

}  // namespace strido
