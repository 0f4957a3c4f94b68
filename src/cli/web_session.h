#pragma once

#include "cli/outcome.h"
#include "cli/progress_display.h"
#include "cli/command_loop.h"
#include "web/tarnic_web_delegate.h"
#include "web/tarnic_web_manager.h"
#include "web/tarnic_web_upload_result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace strido {

class StridoRunSettingMgr;
struct TarnicDeviceInfo;

// What the web service answered to an upload.
struct UploadAnswer {
    TarnicWebUploadResult result;

    // What the upload added, in one or two lines ready to print.
    std::string summary() const;
};

// The one line and exit status for a web manager's failed action and its error code (an HTTP status or
// a TarnicWebErrorCode).
Outcome webFailure(const TarnicWebManager& manager, int action, int errorCode);

// Drives the web manager for the command line: each operation waits for its outcome and turns the
// manager's action and error codes into one Outcome.
class WebSession : public TarnicWebDelegate {
public:
    WebSession(const CommandLoop& loop, TarnicWebManager& manager);
    ~WebSession() override;

    Outcome login(const std::string& account, const std::string& password);
    // Signs in with the account and password the settings store keeps.
    Outcome loginStored(StridoRunSettingMgr& settings);
    Outcome checkTool();
    Outcome checkFirmware(const TarnicDeviceInfo& watch);
    Outcome upload(ProgressDisplay& progress, UploadAnswer& answer);

    void actionResultOfTarnicWeb(int action, int errorCode) override;
    void uploadProgress(std::int64_t bytes) override;
    void uploadResult(const TarnicWebUploadResult& result) override;

private:
    struct Result {
        int action;
        int errorCode;
    };

    std::optional<Result> awaitResult(std::initializer_list<int> actions, double seconds);
    Outcome failure(const Result& result) const { return webFailure(manager_, result.action, result.errorCode); }

    const CommandLoop& loop_;
    TarnicWebManager& manager_;
    std::optional<Result> lastResult_;
    std::optional<UploadAnswer> uploadAnswer_;
    std::int64_t uploaded_ = 0;
    ProgressDisplay* progress_ = nullptr;
};

}  // namespace strido
