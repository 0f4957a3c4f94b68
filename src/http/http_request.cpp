#include "http/http_request.h"

#include "core/charset_converter.h"
#include "core/log.h"
#include "core/main_loop.h"
#include "http/curl_easy_options.h"
#include "http/curl_handles.h"
#include "http/download_staging.h"
#include "http/gzip_inflater.h"
#include "http/header_text.h"
#include "http/http_cookie_store.h"
#include "http/http_transport.h"
#include "http/http_url.h"
#include "http/network_thread.h"
#include "http/redirect_policy.h"
#include "http/request_body.h"
#include "http/server_probe.h"
#include "http/transfer_driver.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace strido {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kPersistentConnectionIdleSeconds = 60;
constexpr double kFirstBufferTimeOutFactor = 1.5;
// libcurl reports progress after every read and write; the delegate hears of it at most this often
// (and once more at the end), which is as often as a progress bar can show it.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

struct ClassDefaults {
    std::mutex mutex;
    std::string userAgent;
    double timeOutSeconds = 10.0;
    std::shared_ptr<HTTPTransport> transport;
};

ClassDefaults& classDefaults() {
    static ClassDefaults defaults;
    return defaults;
}

// A challenge whose scheme the layer knows how to answer once credentials exist.
bool hasReadableChallenge(const std::string& header) {
    const auto challenge = HeaderText::trim(header);
    const auto scheme = HeaderText::lowerCase(challenge.substr(0, challenge.find(' ')));
    return scheme == "basic" || scheme == "digest" || scheme == "ntlm" || scheme == "negotiate";
}

// Long enough for a server that answered the failed handshake a moment ago; the network thread waits for
// it only after a handshake failed.
constexpr double kClockProbeSeconds = 3.0;

// A trusted authority other than the system's, named the usual way in the environment.
const char* certificateAuthorityFile() {
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return nullptr;
}

}  // namespace

// One request message and its response on one connection: a redirect or a retry makes a new one.
struct HTTPRequest::Exchange {
    CurlEasy easy;
    CurlSlist headers;
    std::array<char, CURL_ERROR_SIZE> errorText{};

    HTTPResponseHead head;
    bool redirect = false;
    std::optional<std::uint64_t> contentLength;
    std::uint64_t bodyBytes = 0;

    std::unique_ptr<DownloadStaging> download;
    bool writeFailed = false;
    // Non-zero once the body passed this bound (kMaxAnswerBytes or the download bound).
    std::uint64_t passedLimit = 0;
    bool readFailed = false;

    Clock::time_point lastProgressAt;
    // What moved so far (the answer's head and body bytes, the body bytes sent) and when it last moved,
    // for the idle time-out.
    std::uint64_t bytesRead = 0;
    std::uint64_t seenBytesRead = 0;
    std::uint64_t seenSent = 0;
    Clock::time_point lastActivityAt = Clock::now();
    bool idleTimedOut = false;
    bool firstSendReadingTaken = false;
    std::uint64_t reportedSent = 0;
    std::uint64_t reportedReceived = 0;
    // A message carried by a transport is sent whole once its answer is there.
    std::uint64_t sentOverTransport = 0;
};

HTTPRequest::HTTPRequest(const std::string& url)
    : url_(HTTPURL::normalize(url).value_or("")),
      unformedURL_(url_.empty() ? url : std::string{}),
      timeOutSeconds_(defaultTimeOutSeconds()) {}

HTTPRequest::~HTTPRequest() = default;

std::shared_ptr<HTTPRequest> HTTPRequest::requestWithURL(const std::string& url) {
    return std::make_shared<HTTPRequest>(url);
}

void HTTPRequest::prepareNetwork() { NetworkThread::shared(); }

std::string HTTPRequest::networkLibraryPackage() { return curlLibraryPackage(); }

void HTTPRequest::setDefaultUserAgentString(const std::string& userAgent) {
    auto& defaults = classDefaults();
    const std::lock_guard guard(defaults.mutex);
    defaults.userAgent = userAgent;
}

std::string HTTPRequest::defaultUserAgentString() {
    auto& defaults = classDefaults();
    const std::lock_guard guard(defaults.mutex);
    return defaults.userAgent;
}

void HTTPRequest::setDefaultTimeOutSeconds(double seconds) {
    auto& defaults = classDefaults();
    const std::lock_guard guard(defaults.mutex);
    defaults.timeOutSeconds = seconds;
}

double HTTPRequest::defaultTimeOutSeconds() {
    auto& defaults = classDefaults();
    const std::lock_guard guard(defaults.mutex);
    return defaults.timeOutSeconds;
}

void HTTPRequest::setTransport(std::shared_ptr<HTTPTransport> transport) {
    auto& defaults = classDefaults();
    const std::lock_guard guard(defaults.mutex);
    defaults.transport = std::move(transport);
}

namespace {

std::shared_ptr<HTTPTransport> installedTransport() {
    auto& defaults = classDefaults();
    const std::lock_guard guard(defaults.mutex);
    return defaults.transport;
}

}  // namespace

void HTTPRequest::setRequestMethod(const std::string& method) {
    const std::lock_guard guard(lock_);
    requestMethod_ = method;
    // A request that changes server state is never sent on a connection that may have gone stale.
    if (method == "POST" || method == "PUT" || !postBody_.empty() || postLength_ > 0) {
        shouldAttemptPersistentConnection_ = false;
    }
}

std::string HTTPRequest::requestMethod() const {
    const std::lock_guard guard(lock_);
    return requestMethod_;
}

void HTTPRequest::addRequestHeader(const std::string& name, const std::string& value) {
    requestHeaders_[name] = value;
}

void HTTPRequest::appendPostData(const Bytes& data) {
    postBody_.insert(postBody_.end(), data.begin(), data.end());
}

void HTTPRequest::appendPostData(std::string_view data) {
    postBody_.insert(postBody_.end(), data.begin(), data.end());
}

void HTTPRequest::setPostBody(Bytes body) {
    postBody_ = std::move(body);
}

bool HTTPRequest::complete() const {
    const std::lock_guard guard(lock_);
    return complete_;
}

bool HTTPRequest::isCancelled() const {
    const std::lock_guard guard(lock_);
    return cancelled_;
}

const Bytes& HTTPRequest::responseData() const {
    return HTTPResponseHead::isGzipEncoded(responseHeaders_) ? inflatedResponseData_ : rawResponseData_;
}

std::string HTTPRequest::responseString() const {
    return CharsetConverter::toUTF8(responseData(), responseEncoding_).value_or("");
}

// ---- starting and stopping -------------------------------------------------------------------

void HTTPRequest::startSynchronous() {
    {
        const std::lock_guard guard(lock_);
        if (started_ || complete_) return;
        started_ = true;
        synchronous_ = true;
        transport_ = installedTransport();
    }
    // A callback may drop the caller's last reference; the request lives until it is done here.
    const auto keepAlive = weak_from_this().lock();
    if (transport_) {
        // The transport has answered (or failed) every message when begin returns.
        begin(nullptr);
        exchange_.reset();
        return;
    }
    std::optional<TransferDriver> driver;
    if (curl().usable()) driver.emplace();
    if (begin(driver ? driver->multi() : nullptr)) {
        for (;;) {
            driver->perform();
            if (cancelRequested_ && !complete()) failWithError(RequestCancelledErrorType, "The request was cancelled");
            if (complete()) break;
            driver->wait();
        }
    }
    detachTransfer();
    const std::lock_guard guard(lock_);
    multi_ = nullptr;
}

void HTTPRequest::startAsynchronous(MainLoop& mainLoop) {
    {
        const std::lock_guard guard(lock_);
        if (started_ || complete_) return;
        started_ = true;
        mainLoop_ = mainLoop.handle();
        transport_ = installedTransport();
    }
    if (transport_) {
        begin(nullptr);
        return;
    }
    NetworkThread::shared().enqueue(shared_from_this());
}

void HTTPRequest::cancel() {
    std::unique_lock guard(lock_);
    if (complete_ || cancelRequested_) return;
    cancelRequested_ = true;
    if (started_ && synchronous_) {
        // The thread that runs the request carries the cancel out at its next look.
        if (multi_ != nullptr) curl().multi_wakeup(static_cast<CURLM*>(multi_));
        return;
    }
    // Completing the request under its lock ends the network thread's part in it: its next look
    // finds the request complete and only detaches the transfer. The report is made here, on the
    // main thread, so nothing about this request is left for a loop that may go away next.
    recordFailure(RequestCancelledErrorType, "The request was cancelled");
    const bool queued = started_;
    guard.unlock();
    if (queued && !transport_) NetworkThread::shared().wake();
    reportFailure();
}

std::unique_ptr<RequestBody> HTTPRequest::buildPostBody() {
    auto body = std::make_unique<RequestBody>();
    body->appendBytes(postBody_);
    return body;
}

void HTTPRequest::applyBodyRules() {
    postLength_ = body_->size();
    if (postLength_ == 0) return;
    const auto method = requestMethod();
    if (method == "GET" || method == "DELETE" || method == "HEAD") setRequestMethod("POST");
    addRequestHeader("Content-Length", std::to_string(postLength_));
}

void HTTPRequest::dropStrayCookies() {
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const auto stray = std::remove_if(requestCookies_.begin(), requestCookies_.end(),
                                      [&](const HTTPCookie& cookie) { return !cookie.matchesURL(url_, now); });
    const auto target = HTTPURL::parse(url_);
    for (auto cookie = stray; cookie != requestCookies_.end(); ++cookie) {
        Log::line("Cookie \"" + cookie->name + "\" not sent to " + (target ? target->origin() : url_) +
                  ": it belongs to another host or path, or it is Secure and the address is plain http");
    }
    requestCookies_.erase(stray, requestCookies_.end());
}

void HTTPRequest::addStoredCookies() {
    if (!useCookiePersistence_) return;
    const auto stored = HTTPCookieStore::shared().cookiesForURL(url_);
    requestCookies_.insert(requestCookies_.end(), stored.begin(), stored.end());
}

bool HTTPRequest::begin(void* multi) {
    const std::lock_guard guard(lock_);
    multi_ = multi;
    if (complete_) return false;
    if (cancelRequested_) {
        failWithError(RequestCancelledErrorType, "The request was cancelled");
        return false;
    }
    if (!curl().usable()) {
        failWithError(NetworkLibraryUnusableErrorType, curl().problem);
        return false;
    }
    if (url_.empty()) {
        failWithError(UnableToCreateRequestErrorType, "Unable to create request (bad url?)", unformedURL_);
        return false;
    }
    if (const auto refusal = RedirectPolicy::startRefusal(url_, HTTPURL::parse(url_)); !refusal.empty()) {
        failWithError(PlainHTTPRefusedErrorType, refusal);
        return false;
    }
    startedAt_ = Clock::now();
    body_ = buildPostBody();
    if (!body_) return false;
    applyBodyRules();
    dropStrayCookies();
    addStoredCookies();
    return startHop(false);
}

void HTTPRequest::detachTransfer() {
    if (!exchange_) return;
    if (multi_ != nullptr) curl().multi_remove_handle(static_cast<CURLM*>(multi_), exchange_->easy.get());
    exchange_.reset();
}

// ---- one message on the wire -----------------------------------------------------------------

// The header and body callbacks write the response fields that a cancel's failure callback reads on
// the main thread; once the request is complete they refuse the bytes, which ends the transfer.
struct HTTPRequest::Callbacks {
    static std::size_t onHeaderData(char* data, std::size_t size, std::size_t count, void* self) {
        auto& request = *static_cast<HTTPRequest*>(self);
        const std::lock_guard guard(request.lock_);
        if (request.complete_) return 0;
        request.handleHeaderLine(std::string(data, size * count));
        return size * count;
    }

    static std::size_t onBodyData(char* data, std::size_t size, std::size_t count, void* self) {
        auto& request = *static_cast<HTTPRequest*>(self);
        const std::lock_guard guard(request.lock_);
        if (request.complete_) return 0;
        return request.handleBodyData(data, size * count);
    }

    static std::size_t onReadBody(char* buffer, std::size_t size, std::size_t count, void* self) {
        auto& request = *static_cast<HTTPRequest*>(self);
        const auto copied = request.body_->read(reinterpret_cast<std::uint8_t*>(buffer), size * count);
        if (!copied) {
            request.exchange_->readFailed = true;
            return CURL_READFUNC_ABORT;
        }
        return *copied;
    }

    // libcurl's progress, as the bytes go and at least once a second while nothing moves: what was
    // sent so far, and the answer counted as it is written. A request already complete (cancelled) or
    // idle for too long ends its transfer here.
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sentReading) {
        auto& request = *static_cast<HTTPRequest*>(self);
        const std::lock_guard guard(request.lock_);
        if (request.complete_) return 1;
        const auto sent = static_cast<std::uint64_t>(std::max<curl_off_t>(sentReading, 0));
        const auto now = Clock::now();
        if (request.idleTooLong(sent, now)) return 1;
        auto& exchange = *request.exchange_;
        if (now - exchange.lastProgressAt >= kProgressInterval) {
            exchange.lastProgressAt = now;
            request.reportProgress(sent);
        }
        return 0;
    }

    // libcurl rewinds the body when it must send it again on a new connection.
    static int onSeekBody(void* self, curl_off_t offset, int origin) {
        if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
        static_cast<HTTPRequest*>(self)->body_->rewind();
        return CURL_SEEKFUNC_OK;
    }
};

std::vector<std::pair<std::string, std::string>> HTTPRequest::messageHeaders() const {
    std::vector<std::pair<std::string, std::string>> message;
    const auto set = [&message](const std::string& name, const std::string& value) {
        const auto present = std::find_if(message.begin(), message.end(), [&](const auto& header) {
            return HeaderText::equalsIgnoringCase(header.first, name);
        });
        if (present != message.end()) {
            present->second = value;
        } else {
            message.emplace_back(name, value);
        }
    };
    if (!requestCookies_.empty()) set("Cookie", cookieHeaderValue(requestCookies_));
    if (requestHeaders_.find("User-Agent") == requestHeaders_.end()) {
        const auto userAgent = userAgentString_.empty() ? defaultUserAgentString() : userAgentString_;
        if (!userAgent.empty()) set("User-Agent", userAgent);
    }
    if (allowCompressedResponse_) set("Accept-Encoding", "gzip");
    for (const auto& [name, value] : requestHeaders_) set(name, value);
    return message;
}

void HTTPRequest::setHeaders(Exchange& exchange, CurlEasyOptions& options) const {
    const auto message = messageHeaders();
    curl_slist* list = nullptr;
    const auto append = [&list](const std::string& line) {
        if (auto* grown = curl().slist_append(list, line.c_str())) list = grown;
    };
    bool hasContentType = false;
    for (const auto& [name, value] : message) {
        hasContentType = hasContentType || HeaderText::equalsIgnoringCase(name, "Content-Type");
        // libcurl drops "Name:" lines; "Name;" is how it sends a header with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // Nothing but what this request names: no guessed form type, no 100-continue round trip.
    if (!hasContentType) append("Content-Type:");
    append("Expect:");
    exchange.headers.reset(list);
    options.pointer<CURLOPT_HTTPHEADER>(list);
}

// libcurl copies the method's text when it is set.
void HTTPRequest::setMethod(CurlEasyOptions& options) const {
    const auto method = requestMethod();
    if (postLength_ > 0) {
        options.number<CURLOPT_POST>(1L);
        options.size<CURLOPT_POSTFIELDSIZE_LARGE>(static_cast<curl_off_t>(postLength_));
        if (method != "POST") options.text<CURLOPT_CUSTOMREQUEST>(method.c_str());
    } else if (method == "GET") {
        options.number<CURLOPT_HTTPGET>(1L);
    } else if (method == "HEAD") {
        options.number<CURLOPT_NOBODY>(1L);
    } else if (method == "POST") {
        options.number<CURLOPT_POST>(1L);
        options.size<CURLOPT_POSTFIELDSIZE_LARGE>(0);
    } else {
        options.text<CURLOPT_CUSTOMREQUEST>(method.c_str());
    }
}

// The time-outs, in libcurl's options. A connection must be made within the idle time-out (libcurl's
// connect time-out), and the overall deadline is libcurl's time-out, counted from the request's start
// so that each redirect or retry gets what is left of it. Once connected, the idle time-out is judged
// in the progress callback (idleTooLong), which libcurl calls at least once a second because its
// low-speed check is on. That check (under a byte a second for half as long again as the time-out)
// stays as a backstop only: it averages the speed over several seconds, so alone it would end a
// transfer that went quiet after a burst up to five seconds late. False when no time is left: the
// request has failed.
bool HTTPRequest::setTimeOuts(CurlEasyOptions& options) {
    if (timeOutSeconds_ > 0) {
        options.number<CURLOPT_CONNECTTIMEOUT_MS>(static_cast<long>(std::ceil(timeOutSeconds_ * 1000)));
        options.number<CURLOPT_LOW_SPEED_LIMIT>(1L);
        options.number<CURLOPT_LOW_SPEED_TIME>(static_cast<long>(std::ceil(kFirstBufferTimeOutFactor * timeOutSeconds_)));
    }
    if (deadlineSeconds_ > 0) {
        const double left = deadlineSeconds_ - secondsSinceStart();
        if (left <= 0) {
            failDeadline();
            return false;
        }
        options.number<CURLOPT_TIMEOUT_MS>(std::max(1L, static_cast<long>(std::ceil(left * 1000))));
    }
    return true;
}

double HTTPRequest::secondsSinceStart() const {
    return std::chrono::duration<double>(Clock::now() - startedAt_).count();
}

void HTTPRequest::failDeadline() {
    failWithError(RequestTimedOutErrorType,
                  strprintf("The request took longer than its limit of %.0f seconds", deadlineSeconds_));
}

bool HTTPRequest::startHop(bool freshConnection) {
    if (transport_) return sendOverTransport();
    auto exchange = std::make_unique<Exchange>();
    exchange->easy.reset(curl().easy_init());
    if (!exchange->easy) {
        failWithError(InternalErrorWhileBuildingRequestType, "Unable to create read stream");
        return false;
    }
    CURL* easy = exchange->easy.get();
    body_->rewind();

    CurlEasyOptions options(easy);
    options.pointer<CURLOPT_PRIVATE>(this);
    options.text<CURLOPT_URL>(url_.c_str());
    options.text<CURLOPT_PROTOCOLS_STR>("http,https");
    // Plain http only ever goes to this machine (see begin); a proxy would carry it across the network.
    if (const auto parts = HTTPURL::parse(url_); parts && parts->scheme == "http") {
        options.text<CURLOPT_NOPROXY>("*");
    }
    options.number<CURLOPT_HTTP_VERSION>(static_cast<long>(CURL_HTTP_VERSION_1_1));
    options.number<CURLOPT_NOSIGNAL>(1L);
    options.pointer<CURLOPT_ERRORBUFFER>(exchange->errorText.data());
    // Redirects, authentication, cookies and content decoding follow this layer's own rules.
    options.number<CURLOPT_FOLLOWLOCATION>(0L);
    options.number<CURLOPT_SUPPRESS_CONNECT_HEADERS>(1L);
    options.callback<CURLOPT_HEADERFUNCTION>(&Callbacks::onHeaderData);
    options.pointer<CURLOPT_HEADERDATA>(this);
    options.callback<CURLOPT_WRITEFUNCTION>(&Callbacks::onBodyData);
    options.pointer<CURLOPT_WRITEDATA>(this);
    options.callback<CURLOPT_READFUNCTION>(&Callbacks::onReadBody);
    options.pointer<CURLOPT_READDATA>(this);
    options.callback<CURLOPT_SEEKFUNCTION>(&Callbacks::onSeekBody);
    options.pointer<CURLOPT_SEEKDATA>(this);
    options.callback<CURLOPT_XFERINFOFUNCTION>(&Callbacks::onProgress);
    options.pointer<CURLOPT_XFERINFODATA>(this);
    options.number<CURLOPT_NOPROGRESS>(0L);
    // Server certificates are always checked, against the system's authorities or the one the
    // environment names.
    options.number<CURLOPT_SSL_VERIFYPEER>(1L);
    options.number<CURLOPT_SSL_VERIFYHOST>(2L);
    if (const char* authority = certificateAuthorityFile()) options.text<CURLOPT_CAINFO>(authority);
    options.number<CURLOPT_MAXAGE_CONN>(kPersistentConnectionIdleSeconds);
    if (freshConnection || !shouldAttemptPersistentConnection_) {
        options.number<CURLOPT_FRESH_CONNECT>(1L);
        options.number<CURLOPT_FORBID_REUSE>(1L);
    }
    if (!setTimeOuts(options)) return false;
    setMethod(options);
    setHeaders(*exchange, options);
    // A transfer without every one of its options (a protocol limit, a certificate check, a time-out)
    // is never started.
    if (!options.refusal().empty()) {
        failWithError(NetworkLibraryUnusableErrorType, "The request was not sent: " + options.refusal());
        return false;
    }

    exchange_ = std::move(exchange);
    if (curl().multi_add_handle(static_cast<CURLM*>(multi_), easy) != CURLM_OK) {
        failWithError(InternalErrorWhileBuildingRequestType, "Unable to start HTTP connection");
        exchange_.reset();
        return false;
    }
    return true;
}

// ---- one message through a transport ----------------------------------------------------------

bool HTTPRequest::sendOverTransport() {
    HTTPMessage message{requestMethod(), url_, messageHeaders(), {}};
    body_->rewind();
    message.body.resize(postLength_);
    std::size_t filled = 0;
    while (filled < message.body.size()) {
        const auto copied = body_->read(message.body.data() + filled, message.body.size() - filled);
        if (!copied) {
            failWithError(InternalErrorWhileBuildingRequestType, "Unable to create read stream");
            return false;
        }
        if (*copied == 0) break;
        filled += *copied;
    }
    message.body.resize(filled);
    exchange_ = std::make_unique<Exchange>();
    const std::uint64_t hop = ++transportHop_;
    // The transport may answer at once (a synchronous request) or from the main loop later, when the
    // request may have been let go of.
    transport_->send(std::move(message), synchronous_,
                     [weak = weak_from_this(), hop](std::optional<HTTPAnswer> answer) {
                         if (auto self = weak.lock()) self->takeAnswer(hop, std::move(answer));
                     });
    return true;
}

// The answer goes through the same steps as one libcurl hands over: head, body, end of transfer.
void HTTPRequest::takeAnswer(std::uint64_t hop, std::optional<HTTPAnswer> answer) {
    const std::lock_guard guard(lock_);
    if (complete_ || !exchange_ || hop != transportHop_) return;
    if (!answer) {
        failWithError(ConnectionFailureErrorType, "A connection failure occurred", "no server answered");
        return;
    }
    exchange_->sentOverTransport = postLength_;
    handleHeaderLine(strprintf("HTTP/1.1 %d %s\r\n", answer->status, answer->reason.c_str()));
    for (const auto& [name, value] : answer->headers) handleHeaderLine(name + ": " + value + "\r\n");
    handleHeaderLine("\r\n");
    const auto* data = reinterpret_cast<const char*>(answer->body.data());
    if (!answer->body.empty() && handleBodyData(data, answer->body.size()) != answer->body.size()) {
        failTransfer(CURLE_WRITE_ERROR);
        return;
    }
    transferDone(CURLE_OK);
}

// ---- the response as it arrives (on the thread that runs the request) ------------------------

void HTTPRequest::handleHeaderLine(const std::string& line) {
    exchange_->bytesRead += line.size();
    if (exchange_->head.addLine(line)) headersDidComplete();
}

void HTTPRequest::headersDidComplete() {
    auto& exchange = *exchange_;
    const auto& head = exchange.head;
    responseStatusCode_ = head.statusCode();
    responseStatusMessage_ = head.statusLine();
    responseHeaders_ = head.headers();
    responseEncoding_ = head.encoding();
    responseCookies_ = head.cookies(url_);
    if (useCookiePersistence_) HTTPCookieStore::shared().setCookies(responseCookies_);

    exchange.redirect = shouldRedirect_ && RedirectPolicy::isRedirectStatus(head.statusCode()) &&
                        head.headers().find("Location") != head.headers().end();
    rawResponseData_.clear();
    inflatedResponseData_.clear();
    if (exchange.redirect) return;
    exchange.contentLength = head.contentLength();
    if (!downloadDestinationPath_.empty()) {
        exchange.download = std::make_unique<DownloadStaging>(downloadDestinationPath_);
        if (!exchange.download->open()) exchange.writeFailed = true;
    }
}

std::size_t HTTPRequest::handleBodyData(const char* data, std::size_t size) {
    auto& exchange = *exchange_;
    exchange.bytesRead += size;
    // The body of an answer that is being redirected is of no use to anyone.
    if (exchange.redirect) return size;
    exchange.bodyBytes += size;
    const std::uint64_t limit = downloadDestinationPath_.empty() ? kMaxAnswerBytes : maxDownloadBytes_;
    if (exchange.bodyBytes > limit) {
        exchange.passedLimit = limit;
        Bytes().swap(rawResponseData_);
        return 0;
    }
    if (downloadDestinationPath_.empty()) {
        rawResponseData_.insert(rawResponseData_.end(), data, data + size);
        return size;
    }
    if (!exchange.download || !exchange.download->write(data, size)) {
        exchange.writeFailed = true;
        return 0;
    }
    return size;
}

// ---- progress -------------------------------------------------------------------------------

std::uint64_t HTTPRequest::sentSoFar() const {
    if (!exchange_->easy) return exchange_->sentOverTransport;
    curl_off_t sent = 0;
    curl().easy_getinfo(exchange_->easy.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
    return static_cast<std::uint64_t>(std::max<curl_off_t>(sent, 0));
}

void HTTPRequest::reportProgress(std::uint64_t sent) {
    auto& exchange = *exchange_;
    if (postLength_ > 0 && sent > 0) {
        if (!exchange.firstSendReadingTaken) {
            // The first reading short of the whole body is what the stream swallowed into its write
            // buffer at once; it is not progress on the wire.
            exchange.firstSendReadingTaken = true;
            if (sent < postLength_) {
                if (uploadBufferSize_ == 0) uploadBufferSize_ = sent;
            } else {
                reportSent(static_cast<std::int64_t>(sent));
            }
            exchange.reportedSent = sent;
        } else if (sent > exchange.reportedSent) {
            reportSent(static_cast<std::int64_t>(sent - exchange.reportedSent));
            exchange.reportedSent = sent;
        }
    }

    if (exchange.head.complete() && !exchange.redirect && exchange.contentLength &&
        exchange.bodyBytes > exchange.reportedReceived) {
        reportReceived(static_cast<std::int64_t>(exchange.bodyBytes - exchange.reportedReceived));
        exchange.reportedReceived = exchange.bodyBytes;
    }
}

void HTTPRequest::reportSent(std::int64_t bytes) {
    deliver([bytes](HTTPRequest& request) {
        if (auto* delegate = request.delegate_.get()) delegate->requestDidSendBytes(request, bytes);
    });
}

void HTTPRequest::reportReceived(std::int64_t bytes) {
    deliver([bytes](HTTPRequest& request) {
        if (auto* delegate = request.delegate_.get()) delegate->requestDidReceiveBytes(request, bytes);
    });
}

// Whether the request has gone without a byte moving either way for longer than its time-out. Until the
// first write buffer is through, the server may still be taking in a large body without any sign of it
// reaching us, so such a body gets half as long again.
bool HTTPRequest::idleTooLong(std::uint64_t sent, std::chrono::steady_clock::time_point now) {
    auto& exchange = *exchange_;
    if (sent > exchange.seenSent || exchange.bytesRead != exchange.seenBytesRead) {
        exchange.seenSent = std::max(sent, exchange.seenSent);
        exchange.seenBytesRead = exchange.bytesRead;
        exchange.lastActivityAt = now;
        return false;
    }
    const double limit = timeOutSeconds_;
    if (limit <= 0) return false;
    const double idle = std::chrono::duration<double>(now - exchange.lastActivityAt).count();
    const bool firstBufferThrough = uploadBufferSize_ > 0 && exchange.seenSent > uploadBufferSize_;
    const double bound = postLength_ == 0 || firstBufferThrough ? limit : kFirstBufferTimeOutFactor * limit;
    exchange.idleTimedOut = idle > bound;
    return exchange.idleTimedOut;
}

// An idle or connect time-out is retried on a new connection as often as asked; the deadline is not.
// libcurl's overall time-out, which the deadline sets, counts whole milliseconds on a clock of its own
// and ends the transfer up to a fraction of a millisecond before this clock reaches the deadline; a
// time-out that close to it is the deadline's.
void HTTPRequest::timedOut() {
    constexpr double kCurlClockSlack = 0.005;
    if (deadlineSeconds_ > 0 && secondsSinceStart() + kCurlClockSlack >= deadlineSeconds_) {
        failDeadline();
        return;
    }
    if (retryCount_ < numberOfTimesToRetryOnTimeout_) {
        ++retryCount_;
        detachTransfer();
        startHop(true);
        return;
    }
    failWithError(RequestTimedOutErrorType, "The request timed out");
}

// ---- the end of an exchange ------------------------------------------------------------------

void HTTPRequest::transferDone(int curlCode) {
    // Asked before the lock is taken: the main thread must not wait for another server's answer.
    const auto clockOffset = clockOffsetAfterTlsFailure(curlCode);
    const std::lock_guard guard(lock_);
    if (complete_ || !exchange_) return;
    auto& exchange = *exchange_;
    const auto code = static_cast<CURLcode>(curlCode);
    if (code != CURLE_OK) {
        failTransfer(code, clockOffset);
        return;
    }
    reportProgress(sentSoFar());
    if (exchange.redirect) {
        followRedirect();
        return;
    }
    // A refusal's body is read too (it is logged), so it is inflated before the status is judged.
    if (downloadDestinationPath_.empty() && !inflateAnswer()) return;
    if (exchange.head.statusCode() == 401 || exchange.head.statusCode() == 407) {
        failAuthentication();
        return;
    }
    if (!exchange.contentLength) reportReceived(1);
    if (!downloadDestinationPath_.empty() && !finalizeDownload()) return;
    completeWithFinish();
}

// A certificate looks expired or not yet valid to a computer whose clock is off by days, and the handshake
// then fails with no word about the clock. The server's Date header, read without checking its certificate
// (nothing but the request line goes out), tells the two apart.
std::optional<std::int64_t> HTTPRequest::clockOffsetAfterTlsFailure(int curlCode) {
    if (!ServerProbe::isTlsFailure(curlCode)) return std::nullopt;
    std::string url;
    {
        const std::lock_guard guard(lock_);
        if (complete_ || !exchange_) return std::nullopt;
        url = url_;
    }
    if (!HTTPURL::parse(url)) return std::nullopt;
    // The server's root, port included: scheme, "://" and everything up to the path.
    const auto authority = url.find("://") + 3;
    const std::string root = url.substr(0, url.find_first_of("/?#", authority)) + "/";
    const auto offset = ServerProbe::head(root, false, kClockProbeSeconds).clockOffset();
    if (!offset || std::llabs(*offset) <= ServerProbe::kClockTolerance) return std::nullopt;
    return offset;
}

void HTTPRequest::failTransfer(int curlCode, std::optional<std::int64_t> clockOffset) {
    auto& exchange = *exchange_;
    const auto code = static_cast<CURLcode>(curlCode);
    if (exchange.readFailed) {
        failWithError(InternalErrorWhileBuildingRequestType, "Unable to create read stream");
        return;
    }
    if (exchange.passedLimit != 0) {
        failTooLarge(exchange.passedLimit);
        return;
    }
    if (exchange.writeFailed) {
        const auto stagedPath = exchange.download ? exchange.download->stagedPath() : std::string{};
        failWithError(FileManagementError,
                      strprintf("Failed to move file from '%s' to '%s'", stagedPath.c_str(),
                                downloadDestinationPath_.c_str()));
        return;
    }
    if (exchange.idleTimedOut || code == CURLE_OPERATION_TIMEDOUT) {
        timedOut();
        return;
    }
    const std::string detail = exchange.errorText[0] != '\0' ? exchange.errorText.data() : curl().easy_strerror(code);
    if (clockOffset) {
        failWithError(ClockWrongErrorType,
                      "The server's certificate could not be checked: this computer's clock is " +
                          ServerProbe::describeOffset(*clockOffset) + " the server's. Set the date and time.",
                      detail);
        return;
    }
    std::string description = "A connection failure occurred";
    if (ServerProbe::isTlsFailure(code)) {
        description +=
            ": SSL problem (Possible causes may include a bad/expired/self-signed certificate, clock set to "
            "wrong date)";
    }
    failWithError(ConnectionFailureErrorType, description, detail);
}

void HTTPRequest::followRedirect() {
    const auto& exchange = *exchange_;
    const int status = exchange.head.statusCode();
    const auto from = HTTPURL::parse(url_);
    const auto target = HTTPURL::resolve(url_, exchange.head.headers().find("Location")->second);
    RedirectPolicy::Hop hop;
    hop.status = status;
    hop.number = ++redirectCount_;
    hop.carriesCredentials = carriesCredentials_;
    if (from && target) {
        hop.from = *from;
        hop.to = HTTPURL::parse(*target);
    }
    const auto decision = RedirectPolicy::judge(hop);
    switch (decision.verdict) {
        case RedirectPolicy::Verdict::Follow: break;
        case RedirectPolicy::Verdict::TooManyRedirects:
            failWithError(TooMuchRedirectionErrorType, decision.reason);
            return;
        case RedirectPolicy::Verdict::LeavesEncryption:
        case RedirectPolicy::Verdict::PlainHTTPBeyondThisMachine:
            failWithError(PlainHTTPRefusedErrorType, decision.reason);
            return;
        case RedirectPolicy::Verdict::UnformedTarget:
        case RedirectPolicy::Verdict::CredentialsToAnotherHost:
            failWithError(UnableToCreateRequestErrorType, decision.reason);
            return;
    }
    detachTransfer();
    url_ = hop.to->url;
    if (!RedirectPolicy::keepsMethodAndBody(status)) {
        setRequestMethod("GET");
        body_ = std::make_unique<RequestBody>();
        postBody_.clear();
        postLength_ = 0;
        std::map<std::string, std::string> kept;
        for (const auto& [name, value] : requestHeaders_) {
            if (RedirectPolicy::keepsHeaderWhenRewritten(name)) kept.emplace(name, value);
        }
        requestHeaders_ = std::move(kept);
    }
    requestCookies_.clear();
    addStoredCookies();
    startHop(false);
}

void HTTPRequest::failAuthentication() {
    const auto& exchange = *exchange_;
    const auto& headers = exchange.head.headers();
    const auto challenge = headers.find(exchange.head.statusCode() == 407 ? "Proxy-Authenticate" : "WWW-Authenticate");
    if (challenge != headers.end() && hasReadableChallenge(challenge->second)) {
        failWithError(AuthenticationErrorType, "Authentication needed");
    } else {
        failWithError(InternalErrorWhileApplyingCredentialsType,
                      "Failed to get authentication object from response headers");
    }
}

bool HTTPRequest::inflateAnswer() {
    if (!exchange_->head.isGzipEncoded()) return true;
    bool exceeded = false;
    auto inflated = GzipInflater::inflate(rawResponseData_, kMaxAnswerBytes, &exceeded);
    if (exceeded) {
        failTooLarge(kMaxAnswerBytes);
        return false;
    }
    inflatedResponseData_ = std::move(inflated).value_or(Bytes{});
    return true;
}

void HTTPRequest::failTooLarge(std::uint64_t limit) {
    failWithError(AnswerTooLargeErrorType,
                  strprintf("The answer is larger than %llu MiB and was not taken",
                            static_cast<unsigned long long>(limit >> 20)));
}

bool HTTPRequest::finalizeDownload() {
    auto& exchange = *exchange_;
    if (exchange.download && exchange.download->finish(exchange.head.isGzipEncoded(), maxDownloadBytes_)) return true;
    if (exchange.download && exchange.download->inflatedTooLarge()) {
        failTooLarge(maxDownloadBytes_);
        return false;
    }
    const auto stagedPath = exchange.download ? exchange.download->stagedPath() : std::string{};
    failWithError(FileManagementError, strprintf("Failed to move file from '%s' to '%s'", stagedPath.c_str(),
                                                 downloadDestinationPath_.c_str()));
    return false;
}

// ---- outcome ---------------------------------------------------------------------------------

void HTTPRequest::completeWithFinish() {
    {
        const std::lock_guard guard(lock_);
        if (complete_) return;
        complete_ = true;
    }
    deliver(&HTTPRequest::reportFinish);
}

void HTTPRequest::reportFinish() {
    if (auto* delegate = delegate_.get()) delegate->requestFinished(*this);
}

void HTTPRequest::failWithError(int code, const std::string& description, const std::string& underlying) {
    if (recordFailure(code, description, underlying)) deliver(&HTTPRequest::reportFailure);
}

bool HTTPRequest::recordFailure(int code, const std::string& description, const std::string& underlying) {
    const std::lock_guard guard(lock_);
    if (complete_) return false;
    complete_ = true;
    cancelled_ = code == RequestCancelledErrorType;
    ErrorValue error{kErrorDomain, code, {{ErrorValue::kLocalizedDescriptionKey, description}}};
    if (!underlying.empty()) error.userInfo["NSUnderlyingError"] = underlying;
    error_ = std::move(error);
    return true;
}

void HTTPRequest::reportFailure() {
    if (auto* delegate = delegate_.get()) delegate->requestFailed(*this);
}

void HTTPRequest::deliver(std::function<void(HTTPRequest&)> call) {
    auto self = weak_from_this().lock();
    if (synchronous_ || !mainLoop_) {
        call(*this);
        return;
    }
    // An asynchronous request is cancelled on the main thread and reported there at once; progress
    // posted before that must not reach the delegate after its failure callback.
    mainLoop_->post([self = std::move(self), call = std::move(call)] {
        if (!self->isCancelled()) call(*self);
    });
}

}  // namespace strido
