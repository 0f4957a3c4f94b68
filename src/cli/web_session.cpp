/*
 * Wraps TarnicWebManager's callback reports for the command line. Each call resets the recorded
 * result, starts the manager's request, and runs the CommandLoop until a result for one of its
 * finishing actions or an upload answer arrives, or a bound passes. The session is the manager's
 * delegate while it lives, and its three callbacks fill the state those waits read. webFailure
 * turns an action and a status into an Outcome with an exit code, and UploadAnswer::summary words
 * a successful upload.
 */
#include "cli/web_session.h"

#include "core/utf8_text.h"
#include "device/tarnic_device_info.h"
#include "settings/strido_run_setting_mgr.h"
#include "web/tarnic_web_action.h"

#include <algorithm>

namespace strido {
namespace {

// The request layer's own time-outs end every request; these only bound the wait should a result
// never be reported.
constexpr double kCheckWaitSeconds = 120.0;
constexpr double kUploadWaitSeconds = 3600.0;

// Statuses by which the service refuses the account itself; any other failed status is the service's fault.
bool refusesTheAccount(int status) { return status == 400 || status == 401 || status == 403; }

}  // namespace

std::string UploadAnswer::summary() const {
    // A count of 0 gives the no-new sentence, 1 gives "1 new activity" and 3 gives "3 new
    // activities". The link line is added only when the answer carries a URL.
    const unsigned int count = result.insertedCount;
    if (count == 0) return "Uploaded; the web service found no new activities.\n";
    std::string text = "Uploaded; " + std::to_string(count) + " new " + (count == 1 ? "activity" : "activities") +
                       " added to your account.\n";
    if (const std::string& url = result.lastActionUrl; !url.empty()) text += "Latest activity: " + Utf8Text::printable(url) + "\n";
    return text;
}

Outcome webFailure(const TarnicWebManager& manager, int action, int errorCode) {
    const std::string status = std::to_string(errorCode);
    // Statuses 400, 401 and 403 turn a login or validation failure into ExitLoginFailed; any other
    // status there is worded as the service's fault.
    const bool accountRefused = refusesTheAccount(errorCode);
    switch (action) {
    case TarnicWebConnectFail:
        // The connect-failure causes are tried in this order: network library, plain HTTP,
        // address, clock, oversized answer. The first one set wins, and the generic sentence comes
        // only when none is set.
        if (!manager.networkLibraryProblem().empty()) return Outcome::failure(ExitWebFailed, manager.networkLibraryProblem());
        if (!manager.plainHTTPRefusal().empty()) {
            return Outcome::failure(ExitWebFailed, manager.plainHTTPRefusal() +
                                                       ". The web service's addresses must start with https://.");
        }
        if (!manager.addressProblem().empty()) {
            return Outcome::failure(ExitWebFailed,
                                    "The web service's address could not be formed. " + manager.addressProblem() + ".");
        }
        if (!manager.clockProblem().empty()) {
            return Outcome::failure(ExitWebFailed, manager.clockProblem() + " `stridorun-cli doctor` shows the offset.");
        }
        if (manager.answerTooLarge()) {
            // The shift gives whole MiB, rounded down; a limit of 16777216 bytes shows as 16.
            return Outcome::failure(ExitWebFailed, "The web service's answer was too large (over " +
                                                       std::to_string(HTTPRequest::kMaxAnswerBytes >> 20) +
                                                       " MiB) and was not taken. Try again later.");
        }
        return Outcome::failure(ExitWebFailed, "Cannot reach the web service. Check the network connection and try again.");
    case TarnicWebTimeOut:
        return Outcome::failure(ExitWebFailed, "The web service did not answer in time. Try again later.");
    case TarnicWebLoginFail:
        if (accountRefused) {
            return Outcome::failure(ExitLoginFailed, "The account name or password was refused (status " + status +
                                                         "). Sign in again with `stridorun-cli login`.");
        }
        return Outcome::failure(ExitWebFailed, "Server error, error code=" + status + ". Try again later.");
    case TarnicWebValidateFail:
        if (accountRefused) {
            return Outcome::failure(ExitLoginFailed, "The web service refused the stored account (status " + status +
                                                         "). Sign in again with `stridorun-cli login`.");
        }
        return Outcome::failure(ExitWebFailed, "The web service failed to check the stored account (status " + status +
                                                   "). Try again later.");
    case TarnicWebUploadFail:
        // A packing error comes from this machine, not the service, so it exits with ExitFailed.
        if (errorCode == TarnicWebPackError) {
            return Outcome::failure(ExitFailed, manager.lastErrorText() +
                                                    ". Nothing was uploaded; free some space and run sync again.");
        }
        if (errorCode == TarnicWebNotAnUploadAnswer) {
            return Outcome::failure(ExitWebFailed,
                                    "The upload was answered with something other than the web service's answer (a "
                                    "sign-in page of the network, or an empty or broken answer), so it is not known to "
                                    "have arrived; the runs stay marked for upload.");
        }
        return Outcome::failure(ExitWebFailed, "The web service refused the upload (status " + status + ").");
    case TarnicWebFWCheckFail:
        return Outcome::failure(ExitWebFailed, "The firmware check failed (status " + status + ").");
    case TarnicWebToolCheckFail:
        return Outcome::failure(ExitWebFailed, "The tool version check failed (status " + status + ").");
    case TarnicWebFWDownloadFail:
        return Outcome::failure(ExitWebFailed, "The firmware download failed (status " + status + ").");
    default:
        // An action not handled above is shown by its number, with the status.
        return Outcome::failure(ExitWebFailed, "The web service reported an error (" + std::to_string(action) +
                                                   ", " + status + ").");
    }
}

WebSession::WebSession(const CommandLoop& loop, TarnicWebManager& manager) : loop_(loop), manager_(manager) {
    manager_.setDelegate(this);
}

WebSession::~WebSession() {
    // Only clears the delegate if it is still this session.
    if (manager_.delegate() == this) manager_.setDelegate(nullptr);
}

std::optional<WebSession::Result> WebSession::awaitResult(std::initializer_list<int> actions, double seconds) {
    std::optional<Result> found;
    loop_.runUntil(
        [&] {
            // Results for actions outside `actions` do not end the wait. The result is returned
            // only if it came before an upload answer or before the bound passed; otherwise the
            // return is empty.
            if (lastResult_ && std::find(actions.begin(), actions.end(), lastResult_->action) != actions.end()) {
                found = lastResult_;
            }
            return found.has_value() || uploadAnswer_.has_value();
        },
        seconds);
    return found;
}

Outcome WebSession::login(const std::string& account, const std::string& password) {
    lastResult_.reset();
    manager_.loginTarnicWeb(account, password);
    // The login runs synchronously; its result is in before the call returns.
    if (lastResult_ && lastResult_->action == TarnicWebLoginOK) return Outcome::success();
    if (lastResult_) return failure(*lastResult_);
    return Outcome::failure(ExitWebFailed, "The sign-in ended without an answer from the web service.");
}

Outcome WebSession::loginStored(StridoRunSettingMgr& settings) {
    const auto account = settings.getAccount();
    const auto password = settings.getPassword();
    // No account, an empty account or no password at all is refused before any request. A stored
    // empty password is still sent.
    if (!account || account->empty() || !password) {
        return Outcome::failure(ExitLoginFailed, "No account is stored. Sign in first: stridorun-cli login --account NAME");
    }
    return login(*account, *password);
}

Outcome WebSession::checkTool() {
    lastResult_.reset();
    manager_.checkMacToolVersion();
    // Connection failure and time-out are in the finishing set, so they end the wait as well as
    // the check's own two results.
    const auto result = awaitResult({TarnicWebToolCheckDone, TarnicWebToolCheckFail, TarnicWebConnectFail,
                                     TarnicWebTimeOut},
                                    kCheckWaitSeconds);
    if (!result) return Outcome::failure(ExitWebFailed, "The tool version check got no answer.");
    return result->action == TarnicWebToolCheckDone ? Outcome::success() : failure(*result);
}

Outcome WebSession::checkFirmware(const TarnicDeviceInfo& watch) {
    lastResult_.reset();
    // The watch's model, time zone, firmware version and boot loader version are passed straight
    // from the device information.
    manager_.checkFirmwareVersion(watch.eDeviceName, watch.timeZone, watch.fwVerion, watch.bootLoaderVersion);
    const auto result = awaitResult({TarnicWebFWCheckDone, TarnicWebFWCheckFail, TarnicWebConnectFail,
                                     TarnicWebTimeOut},
                                    kCheckWaitSeconds);
    if (!result) return Outcome::failure(ExitWebFailed, "The firmware check got no answer.");
    return result->action == TarnicWebFWCheckDone ? Outcome::success() : failure(*result);
}

Outcome WebSession::upload(ProgressDisplay& progress, UploadAnswer& answer) {
    lastResult_.reset();
    uploadAnswer_.reset();
    // The byte count restarts at zero, so each upload's progress counts from the start.
    uploaded_ = 0;
    progress_ = &progress;
    manager_.uploadWatchData();
    // No success action is in this set. A successful upload ends the wait through uploadAnswer_,
    // which the wait's condition also watches.
    const auto result = awaitResult({TarnicWebConnectFail, TarnicWebTimeOut, TarnicWebValidateFail,
                                     TarnicWebUploadFail},
                                    kUploadWaitSeconds);
    progress.finish();
    progress_ = nullptr;
    // An upload answer wins over any failed result recorded in the same wait.
    if (uploadAnswer_) {
        answer = *uploadAnswer_;
        return Outcome::success();
    }
    if (result) return failure(*result);
    return Outcome::failure(ExitWebFailed, "The upload got no answer.");
}

// Each report overwrites the one before, so only the latest is seen by a wait.
void WebSession::actionResultOfTarnicWeb(int action, int errorCode) { lastResult_ = Result{action, errorCode}; }

void WebSession::uploadProgress(std::int64_t bytes) {
    // Reports are added up as they come, and the bar's total is the manager's upload size.
    uploaded_ += bytes;
    if (progress_ != nullptr) {
        progress_->update("Uploading", static_cast<double>(uploaded_), static_cast<double>(manager_.uploadBinSize()));
    }
}

void WebSession::uploadResult(const TarnicWebUploadResult& result) {
    // Storing the answer is what ends upload()'s wait as a success.
    uploadAnswer_ = UploadAnswer{result};
}

}  // namespace strido
