/*
 * Runs each web operation as an HTTP request tracked in running_ and turns its outcome into a
 * (TarnicWebAction, code) report to the current delegate. Every request is registered by track
 * with its Purpose and the delegate term of the moment; requestFinished and requestFailed then
 * remove it and dispatch on the Purpose to one outcome method, dropping it with a log line if the
 * delegate changed meanwhile. The upload is a chain: uploadWatchData packs "dl.bin" on a
 * background thread, uploadFilePacked sends the validate, its success calls startToUploadBinFile,
 * and uploadFileConnectionFinished hands the service's answer to uploadResult. Transport failures
 * also leave their detail in the problem fields, which are reset at each later transport failure.
 */
#include "web/tarnic_web_manager.h"

#include "archive/zip_archive.h"
#include "core/log.h"
#include "core/main_loop.h"
#include "settings/application_folder.h"
#include "settings/strido_run_setting_mgr.h"
#include "web/tarnic_web_action.h"
#include "web/web_answer.h"
#include "web/web_endpoints.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace strido {

namespace {

// The name the watch memory file gets inside the archive, and the file read from the application
// folder.
constexpr const char* kUploadSourceName = "dl.bin";
// The archive packUploadFile writes and startToUploadBinFile sends; the two must name the same
// file.
constexpr const char* kUploadFileName = "dl.bin.gz";
// A fetch is the watch's 8 MiB memory; a "dl.bin" far larger is none (a sparse file, say) and is not read
// to be packed. Room is left for the files an engineering upload sends as they are.
constexpr std::uint64_t kMaxUploadSourceBytes = 64 << 20;

// Zero when the request has no error object, so callers can compare it against the error type
// constants without a null check.
int requestErrorCode(const HTTPRequest& request) {
    return request.error() ? static_cast<int>(request.error()->code) : 0;
}

// An empty folder gives an empty path, not a bare name: with no application folder, "fw.bin"
// becomes "", and startDownload treats that as having no destination rather than writing into the
// working directory.
std::string joinPath(const std::string& folder, const char* name) {
    return folder.empty() ? std::string{} : (std::filesystem::path(folder) / name).string();
}

// Response headers for the log, on one line, with cookie values hidden: they are the account's session.
std::string headersForLog(const HTTPHeaderMap& headers) {
    // For headers {Content-Type: text/html, Set-Cookie: s=1} this gives { "Content-Type" =
    // "text/html"; "Set-Cookie" = "<hidden>"; }, and for no headers just {}.
    std::string text = "{";
    for (const auto& [name, value] : headers) {
        // Header names are compared without regard to case, so "set-cookie" is hidden too.
        const bool secret = strcasecmp(name.c_str(), "Set-Cookie") == 0 || strcasecmp(name.c_str(), "Cookie") == 0;
        text += " \"" + name + "\" = \"" + (secret ? std::string("<hidden>") : value) + "\";";
    }
    return text + (headers.empty() ? "}" : " }");
}

// What the query values of the web service's addresses are, for a message about a bad one.
const char* queryValueName(const std::string& key) {
    // Only the keys listed here are checked by describeUnformedAddress; a null result makes it
    // skip that pair.
    if (key == "apVer" || key == "version") return "tool version";
    if (key == "fwVer") return "firmware version";
    if (key == "bootVer") return "boot loader version";
    if (key == "timeZone") return "time zone";
    if (key == "gid") return "account id";
    if (key == "lang") return "language";
    return nullptr;
}

// Letters, digits and the punctuation a query value may carry as it is; the service's values are put
// into addresses unescaped, so anything else (a space, a control or non-ASCII byte) breaks them.
bool fitsInAnAddress(const std::string& value) {
    // An empty value passes, since all_of is true on an empty range. '%' is not in the set, so a
    // value that is already percent-escaped is reported as unfit as well.
    return std::all_of(value.begin(), value.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || std::strchr("-._~!$'()*+,;:@/?", c) != nullptr;
    });
}

// Names the query value that broke an address, or says the address itself is not a web address.
std::string describeUnformedAddress(const std::string& address) {
    const auto query = address.find('?');
    if (query != std::string::npos) {
        std::size_t start = query + 1;
        // The test is <= so a query ending in '&' still yields its last (empty) pair; start then
        // passes the size and the loop ends.
        while (start <= address.size()) {
            const auto end = std::min(address.find('&', start), address.size());
            const auto pair = address.substr(start, end - start);
            const auto equals = pair.find('=');
            const char* name = queryValueName(pair.substr(0, equals));
            // A pair without '=' is checked with an empty value, which always fits, so it is never
            // blamed.
            const auto value = equals == std::string::npos ? std::string{} : pair.substr(equals + 1);
            if (name != nullptr && !fitsInAnAddress(value)) {
                return strprintf("The %s \"%s\" cannot be put into a web address", name, value.c_str());
            }
            start = end + 1;
        }
    }
    // Reached when there is no query, or every known value fits: the address as a whole is then
    // named.
    return strprintf("\"%s\" is not a valid http or https address", address.c_str());
}

// What an answer that is not the expected one was, for the log: its type and length, and its start.
std::string describeBody(const HTTPRequest& request) {
    constexpr std::size_t kShown = 120;
    const std::string body = request.responseString();
    const auto type = request.responseHeaders().find("Content-Type");
    std::string text = (type == request.responseHeaders().end() ? std::string("no type") : type->second) + ", " +
                       std::to_string(body.size()) + " bytes";
    // At most kShown bytes of the body are shown, with "..." when more were cut off; a 500-byte
    // HTML page shows as "text/html, 500 bytes, starting <html>...".
    if (!body.empty()) text += ", starting " + body.substr(0, kShown) + (body.size() > kShown ? "..." : "");
    return text;
}

}  // namespace

TarnicWebManager::TarnicWebManager(MainLoop& loop, StridoRunSettingMgr& settingMgr)
    : loop_(loop), settingMgr_(settingMgr), applicationFolder_(applicationSupportDirectory().value_or(std::string{})) {
    // The user agent is set as the HTTP layer's default, so it applies to every request made
    // afterwards, the manager's or not.
    HTTPRequest::setDefaultUserAgentString(WebEndpoints::userAgent(settingMgr_.toolVersion()));
    // The download paths are fixed here; a later setApplicationFolder moves the upload files
    // (folderFile) but not these.
    tarnicNewFWInfo_.downLoadFwPath = joinPath(applicationFolder_, "fw.bin");
    tarnicNewToolInfo_.downloadAppPath = joinPath(applicationFolder_, "update-tool.zip");
}

TarnicWebManager::~TarnicWebManager() {
    // The manager is going away: its requests stop, and their cancellation must not call back into it;
    // a packing still under way hands its result to nobody.
    endLife();
    // Ends the current packing round, so a packing that finishes after this sees round.alive()
    // false and does not call uploadFilePacked.
    packRound_.end();
    // The map is moved out and emptied before any cancel, so a callback reached during
    // cancellation finds no entry.
    const auto running = std::move(running_);
    running_.clear();
    for (const auto& [address, entry] : running) {
        // The delegate is detached before cancel, so the cancellation does not report into the
        // manager being destroyed.
        entry.request->setDelegate(nullptr);
        entry.request->cancel();
    }
}

void TarnicWebManager::setDelegate(TarnicWebDelegate* delegate) {
    // The term changes only when the delegate really changes; setting the same delegate again
    // keeps running requests reporting to it.
    if (delegate != delegate_.get()) ++delegateTerm_;
    delegate_.reset(delegate);
}

void TarnicWebManager::cancelReplaced(const std::shared_ptr<FormDataRequest>& request) {
    // A null request (nothing sent yet) is simply skipped.
    if (!request) return;
    // Forgotten first, so its cancellation finds nothing to report to.
    if (endTracking(*request)) Log::line("A running request was replaced by a new one; it was cancelled");
    // With the entry gone, the resulting requestFailed reaches droppedLate with no entry, which
    // logs nothing.
    request->cancel();
}

std::string TarnicWebManager::convertWebLang(const std::string& code) {
    // Only these three codes have their own tag; any other, "en" or "fr" alike, gives "en_US".
    if (code == "zh-Hant") return "zh_TW";
    if (code == "zh-Hans") return "zh_CN";
    if (code == "ja") return "ja_JP";
    return "en_US";
}

std::string TarnicWebManager::accountServer() const {
    // Chosen at each call, so a change of the server setting takes effect with the next request.
    return settingMgr_.isChinaVerServer() ? settingMgr_.stridoChinaUrl() : settingMgr_.stridoUrl();
}

std::string TarnicWebManager::runServer() const {
    return settingMgr_.isChinaVerServer() ? settingMgr_.runChinaUrl() : settingMgr_.runUrl();
}

std::string TarnicWebManager::webLang() const {
    return convertWebLang(settingMgr_.currentAppLang());
}

std::string TarnicWebManager::folderFile(const char* name) const {
    return joinPath(applicationFolder_, name);
}

void TarnicWebManager::track(const std::shared_ptr<HTTPRequest>& request, Purpose purpose) {
    request->setDelegate(this);
    // Keyed by the request's address; the shared pointer in the entry keeps that address from
    // being reused while the request is tracked.
    running_[request.get()] = Running{request, purpose, delegateTerm_};
}

std::optional<TarnicWebManager::Purpose> TarnicWebManager::purposeOf(const HTTPRequest& request) const {
    const auto found = running_.find(&request);
    // A request from an earlier delegate term counts as unknown, so its progress is no longer
    // forwarded.
    if (found == running_.end() || !forCurrentDelegate(found->second)) return std::nullopt;
    return found->second.purpose;
}

std::optional<TarnicWebManager::Running> TarnicWebManager::endTracking(const HTTPRequest& request) {
    const auto found = running_.find(&request);
    if (found == running_.end()) return std::nullopt;
    // The entry is moved out before erasing, so the caller keeps the request alive through its
    // outcome handling.
    Running running = std::move(found->second);
    running_.erase(found);
    return running;
}

void TarnicWebManager::requestFinished(HTTPRequest& request) {
    // Held until the outcome has been handled, should the manager have been its last owner.
    const auto running = endTracking(request);
    // An unknown request (one cancelled by cancelReplaced) and one from an earlier delegate term
    // both end here without a report.
    if (!running || !forCurrentDelegate(*running)) return droppedLate(running);
    switch (running->purpose) {
    case Purpose::Login: loginTarnicWebConnectionFinished(request); break;
    case Purpose::FirmwareCheck: checkFirmwareVerionConnectionFinished(request); break;
    case Purpose::ToolCheck: checkToolVerionConnectionFinished(request); break;
    case Purpose::FirmwareDownload: requestFwFinished(request); break;
    case Purpose::ToolDownload: requestToolFinished(request); break;
    case Purpose::Validate: uploadFileValidateConnectionFinished(request); break;
    case Purpose::Upload: uploadFileConnectionFinished(request); break;
    }
}

void TarnicWebManager::requestFailed(HTTPRequest& request) {
    const auto running = endTracking(request);
    // The same rule as requestFinished: only requests of the current delegate term reach an
    // outcome method.
    if (!running || !forCurrentDelegate(*running)) return droppedLate(running);
    switch (running->purpose) {
    case Purpose::Login: loginTarnicWebConnectionFailed(request); break;
    case Purpose::FirmwareCheck: checkFirmwareVerionConnectionFailed(request); break;
    case Purpose::ToolCheck: checkToolVerionConnectionFailed(request); break;
    case Purpose::FirmwareDownload:
    // Both downloads share one failure path; only their success paths differ in the action
    // reported.
    case Purpose::ToolDownload: downloadFailed(request); break;
    case Purpose::Validate: uploadFileValidateConnectionFailed(request); break;
    case Purpose::Upload: uploadFileConnectionFailed(request); break;
    }
}

void TarnicWebManager::droppedLate(const std::optional<Running>& running) const {
    // Nothing is logged for an unknown request, so replaced requests stay silent.
    if (running) Log::format("A request (purpose %d) ended after its window moved on; its outcome is dropped",
                             static_cast<int>(running->purpose));
}

void TarnicWebManager::requestDidSendBytes(HTTPRequest& request, std::int64_t bytes) {
    // Only the activity upload's body is worth a progress bar; the account requests' bodies are a line.
    if (purposeOf(request) != Purpose::Upload) return;
    if (auto* delegate = delegate_.get()) delegate->uploadProgress(bytes);
}

void TarnicWebManager::requestDidReceiveBytes(HTTPRequest& request, std::int64_t bytes) {
    const auto purpose = purposeOf(request);
    // Check and account requests also receive bytes, but only downloads have a progress bar.
    if (purpose != Purpose::FirmwareDownload && purpose != Purpose::ToolDownload) return;
    if (auto* delegate = delegate_.get()) delegate->downloadProgress(bytes);
}

void TarnicWebManager::report(int action, int errorCode) {
    // With no delegate the outcome is lost; nothing is queued for a later one.
    if (auto* delegate = delegate_.get()) delegate->actionResultOfTarnicWeb(action, errorCode);
}

void TarnicWebManager::noteAddressProblem(const HTTPRequest& request) {
    // All three texts are cleared first, so each describes only the latest failure; at most one of
    // them is set below.
    addressProblem_.clear();
    plainHTTPRefusal_.clear();
    networkLibraryProblem_.clear();
    if (requestErrorCode(request) == NetworkLibraryUnusableErrorType) {
        networkLibraryProblem_ = request.error()->localizedDescription();
        Log::line(networkLibraryProblem_);
        return;
    }
    if (requestErrorCode(request) == PlainHTTPRefusedErrorType) {
        plainHTTPRefusal_ = request.error()->localizedDescription();
        Log::line(plainHTTPRefusal_);
        return;
    }
    if (requestErrorCode(request) != UnableToCreateRequestErrorType) return;
    // For this error the address text is read from the "NSUnderlyingError" entry of userInfo;
    // without it the failure stays undescribed.
    const auto underlying = request.error()->userInfo.find("NSUnderlyingError");
    if (underlying == request.error()->userInfo.end()) return;
    addressProblem_ = describeUnformedAddress(underlying->second);
    Log::line("Unable to create request (bad url?): " + addressProblem_);
}

void TarnicWebManager::noteTransportProblem(const HTTPRequest& request) {
    noteAddressProblem(request);
    // The clock text is reset with the others, and the too-large flag is recomputed, so none
    // outlives the failure it explains.
    clockProblem_.clear();
    if (requestErrorCode(request) == ClockWrongErrorType) {
        clockProblem_ = request.error()->localizedDescription();
        Log::line(clockProblem_);
    }
    answerTooLarge_ = requestErrorCode(request) == AnswerTooLargeErrorType;
    if (answerTooLarge_) Log::line(request.error()->localizedDescription());
}

void TarnicWebManager::reportTransportFailure(const HTTPRequest& request, int errorCode) {
    noteTransportProblem(request);
    // errorCode is passed through: TarnicWebTransportError for checks and downloads,
    // TarnicWebUploadTransportError for the validate and upload.
    report(requestErrorCode(request) == RequestTimedOutErrorType ? TarnicWebTimeOut : TarnicWebConnectFail,
           errorCode);
}

// ---- login -------------------------------------------------------------------------------------------

std::shared_ptr<FormDataRequest> TarnicWebManager::makeAccountRequest(const std::string& url,
                                                                      const std::string& body, Purpose purpose) {
    auto request = FormDataRequest::requestWithURL(url);
    // Certificates stay verified and redirects are held to the credential rules: these requests carry
    // the account password.
    request->setCarriesCredentials(true);
    // Cookies are not shared between requests; the upload gets its session only from the cookie
    // passed to startToUploadBinFile.
    request->setUseCookiePersistence(false);
    request->setTimeOutSeconds(timeOuts_.accountAndCheck);
    request->setDeadlineSeconds(timeOuts_.accountAndCheckDeadline);
    // Tracked before any further setting or start, so every callback of the request finds its
    // purpose.
    track(request, purpose);
    request->setRequestMethod("POST");
    request->addRequestHeader("Content-Type", WebEndpoints::kJsonContentType);
    request->appendPostData(body);
    return request;
}

std::shared_ptr<FormDataRequest> TarnicWebManager::makeLoginRequest(const std::string& name,
                                                                    const std::string& password) {
    // The login shares runWatchRequest_ with the checks and the validate, so starting it cancels
    // whichever of them is still running.
    cancelReplaced(runWatchRequest_);
    // The name and password are kept even if the login fails; the validate before an upload sends
    // them again.
    loginInfo_.name = name;
    loginInfo_.passwd = password;

    auto request = makeAccountRequest(WebEndpoints::loginUrl(accountServer()),
                                      WebEndpoints::loginBody(name, password), Purpose::Login);
    runWatchRequest_ = request;
    return request;
}

void TarnicWebManager::loginTarnicWeb(const std::string& name, const std::string& password) {
    // With startSynchronous the outcome method has already run, and reported, when this returns.
    makeLoginRequest(name, password)->startSynchronous();
}

void TarnicWebManager::loginTarnicWebInBackground(const std::string& name, const std::string& password) {
    makeLoginRequest(name, password)->startAsynchronous(loop_);
}

void TarnicWebManager::loginTarnicWebConnectionFinished(HTTPRequest& request) {
    const int status = request.responseStatusCode();
    // Any status other than 200 is a refusal: the session is marked signed out and the status is
    // the error code.
    if (status != 200) {
        isLogin_ = false;
        report(TarnicWebLoginFail, status);
        return;
    }
    isLogin_ = true;
    // The account identifier is read from the answer's "gid" field and goes into the firmware
    // check's query.
    loginInfo_.gid = WebAnswer(request.responseString()).text("gid");
    report(TarnicWebLoginOK, TarnicWebNoError);
}

void TarnicWebManager::loginTarnicWebConnectionFailed(HTTPRequest& request) {
    isLogin_ = false;
    noteTransportProblem(request);
    // The login maps its own failures instead of using reportTransportFailure: an authentication
    // error reports the response status, and an error while building the request reports 403 as if
    // refused.
    switch (requestErrorCode(request)) {
    case RequestTimedOutErrorType: report(TarnicWebTimeOut, TarnicWebTransportError); break;
    case AuthenticationErrorType: report(TarnicWebLoginFail, request.responseStatusCode()); break;
    case InternalErrorWhileBuildingRequestType: report(TarnicWebLoginFail, 403); break;
    default: report(TarnicWebConnectFail, TarnicWebTransportError); break;
    }
}

void TarnicWebManager::logoutTarnicWeb() {
    isLogin_ = false;
    // Clears the stored password as well; an upload started after this validates with empty
    // credentials.
    loginInfo_ = TarnicWebLoginInfo{};
}

// ---- checks ------------------------------------------------------------------------------------------

std::shared_ptr<FormDataRequest> TarnicWebManager::makeCheckRequest(const std::string& url, Purpose purpose) {
    auto request = FormDataRequest::requestWithURL(url);
    request->setUseCookiePersistence(false);
    request->setTimeOutSeconds(timeOuts_.accountAndCheck);
    request->setDeadlineSeconds(timeOuts_.accountAndCheckDeadline);
    track(request, purpose);
    request->setRequestMethod("GET");
    return request;
}

void TarnicWebManager::checkFirmwareVersion(int kind, const std::string& time, const std::string& fwVersion,
                                            const std::string& bootLoadVersion) {
    // The previous shared request is cancelled and the device kind recorded even when no address
    // is formed below.
    cancelReplaced(runWatchRequest_);
    tarnicNewFWInfo_.eDeviceNmae = kind;

    const WebEndpoints::FirmwareQuery query{loginInfo_.gid, time, settingMgr_.toolVersion(), fwVersion,
                                            bootLoadVersion, webLang()};
    const auto url = WebEndpoints::firmwareCheckUrl(kind, runServer(), query);
    // No address means this kind has no check; nothing is sent and nothing reported.
    if (!url) return;

    auto request = makeCheckRequest(*url, Purpose::FirmwareCheck);
    runWatchRequest_ = request;
    request->startAsynchronous(loop_);
}

void TarnicWebManager::checkFirmwareVerionConnectionFinished(HTTPRequest& request) {
    const int status = request.responseStatusCode();
    if (status != 200) {
        report(TarnicWebFWCheckFail, status);
        return;
    }
    const WebAnswer answer(request.responseString());
    tarnicNewFWInfo_.fwNewVerion = answer.text("newVersion");
    // All four fields are overwritten only on a 200, so a failed check leaves the previous answer
    // in place.
    tarnicNewFWInfo_.bNeedUpgrade = answer.flag("upgrade");
    tarnicNewFWInfo_.downloadUrl = answer.text("url");
    tarnicNewFWInfo_.changelogUrl = answer.text("changeLog");
    report(TarnicWebFWCheckDone, TarnicWebNoError);
}

void TarnicWebManager::checkFirmwareVerionConnectionFailed(HTTPRequest& request) {
    reportTransportFailure(request, TarnicWebTransportError);
}

void TarnicWebManager::checkMacToolVersion() {
    cancelReplaced(runWatchRequest_);
    auto request = makeCheckRequest(WebEndpoints::toolCheckUrl(runServer(), settingMgr_.toolVersion(), webLang()),
                                    Purpose::ToolCheck);
    runWatchRequest_ = request;
    request->startAsynchronous(loop_);
}

void TarnicWebManager::checkToolVerionConnectionFinished(HTTPRequest& request) {
    const int status = request.responseStatusCode();
    if (status != 200) {
        report(TarnicWebToolCheckFail, status);
        return;
    }
    const WebAnswer answer(request.responseString());
    // The download later uses zipUrl, not downloadUrl.
    tarnicNewToolInfo_.version = answer.text("number");
    tarnicNewToolInfo_.downloadUrl = answer.text("url");
    tarnicNewToolInfo_.changelogUrl = answer.text("changeLog");
    tarnicNewToolInfo_.zipUrl = answer.text("zipUrl");
    report(TarnicWebToolCheckDone, TarnicWebNoError);
}

void TarnicWebManager::checkToolVerionConnectionFailed(HTTPRequest& request) {
    reportTransportFailure(request, TarnicWebTransportError);
}

// ---- downloads ---------------------------------------------------------------------------------------

void TarnicWebManager::downloadWatchFw() {
    // Uses the address of the last successful firmware check; before any check it is empty.
    startDownload(tarnicNewFWInfo_.downloadUrl, tarnicNewFWInfo_.downLoadFwPath, Purpose::FirmwareDownload);
}

void TarnicWebManager::downloadUpdateMacTool() {
    startDownload(tarnicNewToolInfo_.zipUrl, tarnicNewToolInfo_.downloadAppPath, Purpose::ToolDownload);
}

void TarnicWebManager::startDownload(const std::string& url, const std::string& destination, Purpose purpose) {
    if (destination.empty()) {
        // Without an application folder there is nowhere to keep the file; a download into memory
        // would be reported as done while nothing reached the disk.
        loop_.post([this, life = lifeWatch()] {
            if (!life.alive()) return;
            // Cleared so an older failure's address or http text is not shown for this one.
            addressProblem_.clear();
            plainHTTPRefusal_.clear();
            report(TarnicWebConnectFail, TarnicWebTransportError);
        });
        return;
    }
    // Downloads are not kept in runWatchRequest_, so other operations do not cancel them; they
    // have an overall deadline but no idle time-out.
    auto request = HTTPRequest::requestWithURL(url);
    track(request, purpose);
    request->setDownloadDestinationPath(destination);
    request->setDeadlineSeconds(timeOuts_.downloadDeadline);
    request->startAsynchronous(loop_);
}

void TarnicWebManager::requestFwFinished(HTTPRequest& request) {
    const int status = request.responseStatusCode();
    // Only 200 counts as downloaded; any other status is the error code of the failure action.
    if (status == 200) report(TarnicWebFWDownloaded, TarnicWebNoError);
    else report(TarnicWebFWDownloadFail, status);
}

void TarnicWebManager::requestToolFinished(HTTPRequest& request) {
    const int status = request.responseStatusCode();
    if (status == 200) report(TarnicWebToolDownloaded, TarnicWebNoError);
    else report(TarnicWebToolDownloadFail, status);
}

void TarnicWebManager::downloadFailed(HTTPRequest& request) {
    reportTransportFailure(request, TarnicWebTransportError);
}

// ---- upload ------------------------------------------------------------------------------------------

namespace {

// Packs `source` into the archive `target`; false with the reason in `why` when any step failed. Runs on
// a thread of its own: it touches nothing but the two files.
bool packUploadFile(const std::string& source, const std::string& target, std::string& why) {
    // The archive is written beside the old one and renamed over it only once it is whole: a full disk
    // then ends the upload here, and no truncated archive (or a link planted at its name) is ever used.
    std::string temporary = target + ".XXXXXX";
    // mkostemp replaces the six X characters with a unique suffix and creates the file; it is
    // closed at once because the archive opens it by name.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0 || ::close(fd) != 0) {
        why = "Cannot create " + target + ": " + std::strerror(errno);
        return false;
    }
    ZipArchive archive;
    // The source size is capped at kMaxUploadSourceBytes.
    archive.setLimits(1, kMaxUploadSourceBytes);
    // errno is zeroed so a pack step that fails without setting it gives the generic reason
    // instead of a stale one.
    errno = 0;
    bool packed = archive.createZipFile(temporary) && archive.addFileToZip(source, kUploadSourceName);
    // closeZipFile runs even when creating or adding failed, and its result is combined after the
    // call so it cannot be skipped.
    packed = archive.closeZipFile() && packed;
    const int packError = errno;
    if (packed && ::rename(temporary.c_str(), target.c_str()) == 0) return true;
    // After a good pack the failing step was the rename, so its errno is used; otherwise the errno
    // saved right after packing.
    const int error = packed ? errno : packError;
    ::unlink(temporary.c_str());
    why = "Cannot pack " + source + " into " + target + ": " +
          (error != 0 ? std::strerror(error) : "the archive could not be written");
    return false;
}

}  // namespace

void TarnicWebManager::uploadWatchData() {
    // Cancels any login, check or validate still running on runWatchRequest_ before the new
    // sequence starts.
    cancelReplaced(runWatchRequest_);
    lastErrorText_.clear();
    // Renewing the token makes every earlier round's watch dead, so only the newest packing can
    // continue the sequence.
    packRound_.renew();
    // Packing the whole activity memory takes longer than a window may go without answering, so it runs
    // on a thread of its own; the validate follows on the main loop. Only the latest sequence goes on.
    loop_.runInBackground([round = packRound_.watch(), source = folderFile(kUploadSourceName),
                           target = folderFile(kUploadFileName), this]() -> MainLoop::Task {
        std::string why;
        const bool packed = packUploadFile(source, target, why);
        // The returned task runs back on the main loop, where uploadFilePacked may use the
        // manager's state.
        return [this, round, packed, why] {
            if (round.alive()) uploadFilePacked(packed, why);
        };
    });
}

void TarnicWebManager::uploadFilePacked(bool packed, const std::string& why) {
    if (!packed) {
        // The reason is kept for lastErrorText and the code TarnicWebPackError tells the window
        // that nothing was sent.
        lastErrorText_ = why;
        Log::line(lastErrorText_);
        report(TarnicWebUploadFail, TarnicWebPackError);
        return;
    }
    // Validates with the name and password of the last login; the validate's cookies open the
    // upload.
    auto request = makeAccountRequest(WebEndpoints::validateUrl(accountServer()),
                                      WebEndpoints::validateBody(loginInfo_.name, loginInfo_.passwd),
                                      Purpose::Validate);
    runWatchRequest_ = request;
    request->startAsynchronous(loop_);
}

void TarnicWebManager::uploadFileValidateConnectionFinished(HTTPRequest& request) {
    const int status = request.responseStatusCode();
    if (status != 200) {
        report(TarnicWebValidateFail, status);
        return;
    }
    // Cookies are taken before the report, and after ValidateOK the upload starts at once with
    // them.
    const auto cookies = request.responseCookies();
    report(TarnicWebValidateOK, TarnicWebNoError);
    startToUploadBinFile(cookies);
}

void TarnicWebManager::uploadFileValidateConnectionFailed(HTTPRequest& request) {
    reportTransportFailure(request, TarnicWebUploadTransportError);
}

void TarnicWebManager::startToUploadBinFile(const std::vector<HTTPCookie>& cookies) {
    // A previous upload still running is cancelled silently; the upload has its own slot, separate
    // from runWatchRequest_.
    cancelReplaced(runWatchUpload_);

    auto request = FormDataRequest::requestWithURL(WebEndpoints::uploadUrl(runServer()));
    runWatchUpload_ = request;
    // The service keys the session on the cookie it set last.
    if (!cookies.empty()) request->setRequestCookies({cookies.back()});
    request->setUseCookiePersistence(false);
    request->setTimeOutSeconds(timeOuts_.upload);
    request->setDeadlineSeconds(timeOuts_.uploadDeadline);
    track(request, Purpose::Upload);
    request->setRequestMethod("POST");

    const auto uploadFile = folderFile(kUploadFileName);
    request->addFile(uploadFile, WebEndpoints::kUploadFileKey);
    std::error_code error;
    const auto size = std::filesystem::file_size(uploadFile, error);
    // The size is 0 when the archive cannot be read; it is recorded even if the request then
    // fails.
    uploadBinSize_ = error ? 0 : size;
    // A missing archive has already failed the request (and been reported) while the part was added.
    if (request->complete()) return;
    request->startAsynchronous(loop_);
}

void TarnicWebManager::uploadFileConnectionFinished(HTTPRequest& request) {
    const int status = request.responseStatusCode();
    // Any status other than 200 is the error code of TarnicWebUploadFail.
    if (status != 200) {
        report(TarnicWebUploadFail, status);
        return;
    }
    const auto result = WebAnswer(request.responseString()).uploadResult();
    if (!result) {
        // Only the service's own answer says the runs arrived; anything else leaves them marked on the watch.
        Log::line("The upload was answered with something other than the web service's upload answer (" +
                  describeBody(request) + "); the runs stay marked for upload.");
        report(TarnicWebUploadFail, TarnicWebNotAnUploadAnswer);
        return;
    }
    // A successful upload reports only through uploadResult; no action is sent to
    // actionResultOfTarnicWeb.
    if (auto* delegate = delegate_.get()) delegate->uploadResult(*result);
}

void TarnicWebManager::logUploadFailure(const HTTPRequest& request) const {
    Log::line(request.responseString());
    // Headers go through headersForLog, so session cookies are not written to the log.
    Log::line(headersForLog(request.responseHeaders()));
    Log::line(request.responseStatusMessage());
    Log::line(strprintf("error code=%ld", request.error() ? request.error()->code : 0L));
}

void TarnicWebManager::uploadFileConnectionFailed(HTTPRequest& request) {
    logUploadFailure(request);
    // The raw answer is logged first, then the failure is reported with the upload's own transport
    // code.
    reportTransportFailure(request, TarnicWebUploadTransportError);
}

}  // namespace strido
