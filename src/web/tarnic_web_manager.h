#pragma once

#include "core/delegate_ref.h"
#include "core/life_token.h"
#include "core/main_loop.h"
#include "http/form_data_request.h"
#include "http/http_cookie.h"
#include "http/http_request.h"
#include "http/http_request_delegate.h"
#include "web/tarnic_web_delegate.h"
#include "web/tarnic_web_fw_info.h"
#include "web/tarnic_web_login_info.h"
#include "web/tarnic_web_tool_info.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace strido {

class StridoRunSettingMgr;

// Errors: results reach the delegate as (TarnicWebAction, code) pairs, the code a TarnicWebErrorCode when
// this program or the transport failed and the HTTP status when the service refused; lastErrorText() keeps
// the detail in words for the log and the command line. Nothing else reports a web failure.
//
// The client of the web service: sign-in, firmware and tool checks and downloads, and the activity
// upload. One instance lives for the whole run; every operation and every result runs on the main
// thread, and results reach the delegate as (TarnicWebAction, error code) pairs.
class TarnicWebManager : public HTTPRequestDelegate {
public:
    // Inactivity time-outs of the manager's own requests. The defaults are what the service is known to
    // need; a front end on a slow or a fast link may choose others.
    // Idle time-outs (no byte moving) and overall deadlines, in seconds.
    struct TimeOuts {
        double accountAndCheck = 35.0;  // login, validate and the two checks
        double upload = 180.0;
        double accountAndCheckDeadline = 90.0;
        double uploadDeadline = 600.0;
        double downloadDeadline = 900.0;  // firmware file and tool archive
    };

    // The settings store must outlive the manager; it decides the servers, the tool version and the
    // language. The working folder is the application folder as it stands now.
    // Runs on loop; the settings store is the caller's and outlives the manager.
    TarnicWebManager(MainLoop& loop, StridoRunSettingMgr& settingMgr);
    ~TarnicWebManager() override;
    TarnicWebManager(const TarnicWebManager&) = delete;
    TarnicWebManager& operator=(const TarnicWebManager&) = delete;

    // The web service's language tag for an interface language code.
    static std::string convertWebLang(const std::string& code);

    // Signs in synchronously: the result has reached the delegate when this returns.
    void loginTarnicWeb(const std::string& name, const std::string& password);
    // The same sign-in on the network thread: the result reaches the delegate later, on the main thread.
    // A desktop window keeps painting (its spinner turns) while the service answers.
    void loginTarnicWebInBackground(const std::string& name, const std::string& password);
    // Forgets the session; running requests go on.
    void logoutTarnicWeb();
    bool isLogin() const { return isLogin_; }

    // Asks whether the watch needs new firmware. Only device kinds 1 and 2 have a check; for any other
    // kind nothing is sent and nothing is reported.
    void checkFirmwareVersion(int kind, const std::string& time, const std::string& fwVersion,
                              const std::string& bootLoadVersion);
    void checkMacToolVersion();
    // Fetch the files named by the last checks into "fw.bin" and "update-tool.zip".
    void downloadWatchFw();
    void downloadUpdateMacTool();

    // Packs "dl.bin" into "dl.bin.gz" (on a thread of its own), validates the session's account and
    // uploads the archive; every outcome is reported later, on the main thread.
    void uploadWatchData();
    // The upload itself, carrying the last cookie of the validate answer.
    void startToUploadBinFile(const std::vector<HTTPCookie>& cookies);

    // Request outcomes, each for one kind of request, on the main thread.
    void loginTarnicWebConnectionFinished(HTTPRequest& request);
    void loginTarnicWebConnectionFailed(HTTPRequest& request);
    void checkFirmwareVerionConnectionFinished(HTTPRequest& request);
    void checkFirmwareVerionConnectionFailed(HTTPRequest& request);
    void checkToolVerionConnectionFinished(HTTPRequest& request);
    void checkToolVerionConnectionFailed(HTTPRequest& request);
    void requestFwFinished(HTTPRequest& request);
    void requestToolFinished(HTTPRequest& request);
    void downloadFailed(HTTPRequest& request);
    void uploadFileValidateConnectionFinished(HTTPRequest& request);
    void uploadFileValidateConnectionFailed(HTTPRequest& request);
    void uploadFileConnectionFinished(HTTPRequest& request);
    void uploadFileConnectionFailed(HTTPRequest& request);

    // The delegate of every request the manager sends: each report goes to the outcome or progress of
    // the kind of request it comes from.
    void requestFinished(HTTPRequest& request) override;
    void requestFailed(HTTPRequest& request) override;
    void requestDidSendBytes(HTTPRequest& request, std::int64_t bytes) override;
    void requestDidReceiveBytes(HTTPRequest& request, std::int64_t bytes) override;

    TarnicWebDelegate* delegate() const { return delegate_.get(); }
    // A request reports to the delegate it was started for: once another delegate takes the manager
    // (a window moved on), what earlier requests answer is logged and dropped.
    void setDelegate(TarnicWebDelegate* delegate);
    const TarnicWebLoginInfo& loginInfo() const { return loginInfo_; }
    const TarnicWebFWInfo& tarnicNewFWInfo() const { return tarnicNewFWInfo_; }
    const TarnicWebToolInfo& tarnicNewToolInfo() const { return tarnicNewToolInfo_; }
    std::uint64_t uploadBinSize() const { return uploadBinSize_; }
    // Why the last upload could not start, in one line (see TarnicWebPackError).
    const std::string& lastErrorText() const { return lastErrorText_; }
    const std::string& applicationFolder() const { return applicationFolder_; }
    void setApplicationFolder(const std::string& folder) { applicationFolder_ = folder; }
    // Why the address of the last failed request could not be formed; empty when the last failure
    // had another cause. The action reported for it is a connection failure.
    const std::string& addressProblem() const { return addressProblem_; }
    // Whether the last failed request was answered with more than a request takes in (see
    // HTTPRequest::kMaxAnswerBytes): the service was reached, its answer was refused. The action
    // reported for it is a connection failure.
    bool answerTooLarge() const { return answerTooLarge_; }
    // Why the last failed request was refused without sending anything: its address, or a redirect's, is
    // plain http to a server beyond this machine (in words, naming the server); empty when the last
    // failure had another cause. The action reported for it is a connection failure.
    const std::string& plainHTTPRefusal() const { return plainHTTPRefusal_; }
    // Why the last failed request could not use the network library (libcurl missing, too old, or
    // refusing an option), in words; empty when the last failure had another cause. The action reported
    // for it is a connection failure.
    const std::string& networkLibraryProblem() const { return networkLibraryProblem_; }
    // Why the last failed request's handshake failed when this computer's clock is to blame; empty otherwise.
    const std::string& clockProblem() const { return clockProblem_; }
    const TimeOuts& timeOuts() const { return timeOuts_; }
    void setTimeOuts(const TimeOuts& timeOuts) { timeOuts_ = timeOuts; }
    const std::shared_ptr<FormDataRequest>& runWatchRequest() const { return runWatchRequest_; }
    void setRunWatchRequest(std::shared_ptr<FormDataRequest> request) { runWatchRequest_ = std::move(request); }
    const std::shared_ptr<FormDataRequest>& runWatchUpload() const { return runWatchUpload_; }
    void setRunWatchUpload(std::shared_ptr<FormDataRequest> request) { runWatchUpload_ = std::move(request); }

private:
    // What a request of the manager is for.
    enum class Purpose { Login, FirmwareCheck, ToolCheck, FirmwareDownload, ToolDownload, Validate, Upload };
    struct Running {
        std::shared_ptr<HTTPRequest> request;
        Purpose purpose;
        // The delegate's term when the request started; see setDelegate.
        std::uint64_t delegateTerm;
    };

    // Makes the manager the request's delegate, and remembers what it is for until it ends.
    void track(const std::shared_ptr<HTTPRequest>& request, Purpose purpose);
    // What a running request is for; none for a request the manager does not know.
    std::optional<Purpose> purposeOf(const HTTPRequest& request) const;
    // The running request as the manager held it, forgotten from now on; none when it was not known.
    std::optional<Running> endTracking(const HTTPRequest& request);
    // Whether the request was started for the delegate the manager has now.
    bool forCurrentDelegate(const Running& running) const { return running.delegateTerm == delegateTerm_; }
    // Ends a request the manager replaces with a new one: the cancellation is the manager's own doing,
    // not a failure of anything asked for, so it reports nothing.
    void cancelReplaced(const std::shared_ptr<FormDataRequest>& request);
    // Logs the outcome of a request whose delegate has changed since it started.
    void droppedLate(const std::optional<Running>& running) const;

    std::string accountServer() const;
    std::string runServer() const;
    std::string webLang() const;
    std::string folderFile(const char* name) const;

    // A JSON POST to the account server with the common settings of the login and the validate.
    std::shared_ptr<FormDataRequest> makeAccountRequest(const std::string& url, const std::string& body,
                                                        Purpose purpose);
    std::shared_ptr<FormDataRequest> makeLoginRequest(const std::string& name, const std::string& password);
    // A GET to the run server with the common settings of the two checks.
    std::shared_ptr<FormDataRequest> makeCheckRequest(const std::string& url, Purpose purpose);
    void startDownload(const std::string& url, const std::string& destination, Purpose purpose);
    // The packing of "dl.bin" into "dl.bin.gz" ended: the validate starts, or the upload fails.
    void uploadFilePacked(bool packed, const std::string& why);
    void logUploadFailure(const HTTPRequest& request) const;

    void report(int action, int errorCode);
    // A failure inside the request layer: the time-out has its own action, everything else is a
    // connection failure.
    void reportTransportFailure(const HTTPRequest& request, int errorCode);
    // Notes (and logs) which text made a request's address impossible to form, or that it was plain
    // http beyond this machine, if that is why it failed.
    void noteAddressProblem(const HTTPRequest& request);
    // What the last transport failure was beyond its action code: an address that could not be formed,
    // or an answer too large to take.
    void noteTransportProblem(const HTTPRequest& request);

    MainLoop& loop_;
    StridoRunSettingMgr& settingMgr_;
    TarnicWebLoginInfo loginInfo_;
    TarnicWebFWInfo tarnicNewFWInfo_;
    TarnicWebToolInfo tarnicNewToolInfo_;
    std::string applicationFolder_;
    std::shared_ptr<FormDataRequest> runWatchRequest_;
    std::shared_ptr<FormDataRequest> runWatchUpload_;
    bool isLogin_ = false;
    DelegateRef<TarnicWebDelegate> delegate_;
    std::uint64_t delegateTerm_ = 0;
    std::uint64_t uploadBinSize_ = 0;
    std::string addressProblem_;
    bool answerTooLarge_ = false;
    std::string plainHTTPRefusal_;
    std::string networkLibraryProblem_;
    std::string clockProblem_;
    TimeOuts timeOuts_;
    std::string lastErrorText_;
    // Every request sent and not yet ended, by its address; held so that address stays its own.
    std::map<const HTTPRequest*, Running> running_;
    // The packing of the latest upload sequence; renewed by each new one.
    LifeToken packRound_;
};

}  // namespace strido
