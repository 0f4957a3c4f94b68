#pragma once

#include "core/bytes.h"
#include "core/delegate_ref.h"
#include "core/error_value.h"
#include "core/main_loop.h"
#include "http/http_cookie.h"
#include "http/http_request_delegate.h"
#include "http/http_response_head.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace strido {

class CurlEasyOptions;
struct HTTPAnswer;
class HTTPTransport;
class RequestBody;

// Error codes of "HTTPRequestErrorDomain".
enum HTTPRequestErrorType {
    ConnectionFailureErrorType = 1,
    RequestTimedOutErrorType = 2,
    AuthenticationErrorType = 3,
    RequestCancelledErrorType = 4,
    UnableToCreateRequestErrorType = 5,
    InternalErrorWhileBuildingRequestType = 6,
    InternalErrorWhileApplyingCredentialsType = 7,
    FileManagementError = 8,
    TooMuchRedirectionErrorType = 9,
    // The body passed its bound (HTTPRequest::kMaxAnswerBytes, or maxDownloadBytes for a download).
    AnswerTooLargeErrorType = 10,
    // The address (or a redirect's) is plain http to a host beyond this machine: nothing was sent.
    PlainHTTPRefusedErrorType = 11,
    // libcurl is missing, older than the requests need, or refused one of the request's options: nothing
    // was sent, and the message says which (naming the package to install where libcurl is missing).
    NetworkLibraryUnusableErrorType = 12,
    // The TLS handshake failed and the server's Date is far from this computer's clock: a wrong clock
    // makes every certificate look expired or not yet valid.
    ClockWrongErrorType = 13,
};

// Errors: a request that fails reports once, on the main thread, through its delegate's failure
// operation, with error() an ErrorValue in "HTTPRequestErrorDomain" carrying an HTTPRequestErrorType code.
// Any answer from the server, whatever its status, is a finished request: the caller judges the status.
//
// Reports: everything a request reports (its finish or failure, and the bytes sent and received as they
// go) reaches its one delegate, on the main thread; a delegate that has been destroyed is not called.
//
// Server certificates are always verified, against the system's authorities or the file named by
// CURL_CA_BUNDLE or SSL_CERT_FILE; there is no switch to turn that off: accepting any certificate would
// hand the account password to whoever sits on the network path. No HTTP-authentication credentials are
// ever configured either, so a 401 or 407 answer always ends in failure.
//
// Plain http goes only to this machine (HTTPURL::keepsTrafficPrivate), and then never through a proxy;
// every other server is reached over https or not at all (PlainHTTPRefusedErrorType). Which redirects are
// followed is RedirectPolicy's to say.
//
// One HTTP(S) request: URL, method, headers, optional body and switches. It runs once, either on the
// calling thread (startSynchronous) or on the shared network thread (startAsynchronous, at most 4 at
// once), and reports to its delegate on the main thread. Requests are shared objects: create them with
// requestWithURL; the layer keeps a running request alive. Configure, start and cancel a request on the
// main thread.
class HTTPRequest : public std::enable_shared_from_this<HTTPRequest> {
public:
    static constexpr const char* kErrorDomain = "HTTPRequestErrorDomain";

    // Use requestWithURL; the constructor is public only so that make_shared can reach it.
    explicit HTTPRequest(const std::string& url);
    virtual ~HTTPRequest();
    HTTPRequest(const HTTPRequest&) = delete;
    HTTPRequest& operator=(const HTTPRequest&) = delete;

    static std::shared_ptr<HTTPRequest> requestWithURL(const std::string& url);

    // Starts the network thread, whose first work is opening libcurl. A program that makes requests
    // soon after it starts calls this before its other start-up work, so that the two overlap.
    static void prepareNetwork();
    // The package that holds the libcurl the requests need, for a message that asks for it.
    static std::string networkLibraryPackage();

    // Class-wide settings.
    static void setDefaultUserAgentString(const std::string& userAgent);
    static std::string defaultUserAgentString();
    static void setDefaultTimeOutSeconds(double seconds);
    static double defaultTimeOutSeconds();
    // Requests started from now on send their messages through this transport instead of libcurl
    // (see http_transport.h); nullptr goes back to libcurl. A request keeps the one it started with.
    static void setTransport(std::shared_ptr<HTTPTransport> transport);

    // Empty when the URL given could not be formed (the request then fails with code 5 when run,
    // with the text given as the error's underlying text).
    const std::string& url() const { return url_; }

    void setRequestMethod(const std::string& method);
    std::string requestMethod() const;

    // Replaces the value of a header already present (names compare exactly).
    void addRequestHeader(const std::string& name, const std::string& value);
    const std::map<std::string, std::string>& requestHeaders() const { return requestHeaders_; }

    // Appends to the in-memory body; empty data is ignored.
    void appendPostData(const Bytes& data);
    void appendPostData(std::string_view data);
    void setPostBody(Bytes body);
    const Bytes& postBody() const { return postBody_; }
    // The body length, fixed when the request starts.
    std::uint64_t postLength() const { return postLength_; }

    // The idle time-out: how long the request may take to connect, and then go without a byte moving
    // either way (judged about once a second; half as long again for a body until its first write
    // buffer is through).
    void setTimeOutSeconds(double seconds) { timeOutSeconds_ = seconds; }
    double timeOutSeconds() const { return timeOutSeconds_; }
    // The overall bound from start to end, redirects and retries included; 0 for none. A server that
    // trickles a byte now and then keeps the idle time-out at bay, never this.
    void setDeadlineSeconds(double seconds) { deadlineSeconds_ = seconds; }
    double deadlineSeconds() const { return deadlineSeconds_; }
    // The largest answer held in memory, raw and inflated; a larger one fails the request.
    static constexpr std::uint64_t kMaxAnswerBytes = 16 << 20;
    // The largest body written to a download destination, raw and inflated; far above any firmware
    // file or tool archive. A larger one fails the request.
    void setMaxDownloadBytes(std::uint64_t bytes) { maxDownloadBytes_ = bytes; }
    std::uint64_t maxDownloadBytes() const { return maxDownloadBytes_; }
    void setNumberOfTimesToRetryOnTimeout(int times) { numberOfTimesToRetryOnTimeout_ = times; }
    int numberOfTimesToRetryOnTimeout() const { return numberOfTimesToRetryOnTimeout_; }

    void setUseCookiePersistence(bool on) { useCookiePersistence_ = on; }
    bool useCookiePersistence() const { return useCookiePersistence_; }
    void setAllowCompressedResponse(bool on) { allowCompressedResponse_ = on; }
    bool allowCompressedResponse() const { return allowCompressedResponse_; }
    // Redirects (301, 302, 303, 307) are followed unless switched off here, within RedirectPolicy's
    // rules: never from https to http nor to plain http beyond this machine, and a 307 (which keeps the
    // body) never to another host when the request carries credentials.
    void setShouldRedirect(bool on) { shouldRedirect_ = on; }
    bool shouldRedirect() const { return shouldRedirect_; }
    // Whether the body carries credentials (an account password).
    void setCarriesCredentials(bool on) { carriesCredentials_ = on; }
    bool carriesCredentials() const { return carriesCredentials_; }
    void setShouldAttemptPersistentConnection(bool on) { shouldAttemptPersistentConnection_ = on; }
    bool shouldAttemptPersistentConnection() const { return shouldAttemptPersistentConnection_; }
    void setUserAgentString(const std::string& userAgent) { userAgentString_ = userAgent; }
    const std::string& userAgentString() const { return userAgentString_; }

    // Cookies to send; with cookie persistence the store's cookies for the URL are added when the
    // request starts. Only those the cookie store itself would send to the URL go out (domain, path,
    // Secure and expiry rules, HTTPCookie::matchesURL): a cookie without a domain goes nowhere.
    void setRequestCookies(std::vector<HTTPCookie> cookies) { requestCookies_ = std::move(cookies); }
    const std::vector<HTTPCookie>& requestCookies() const { return requestCookies_; }

    // The receiver of everything the request reports.
    void setDelegate(HTTPRequestDelegate* delegate) { delegate_.reset(delegate); }
    HTTPRequestDelegate* delegate() const { return delegate_.get(); }

    // The response body goes to this file instead of memory; it replaces the file when the
    // transfer completes, whatever the status.
    void setDownloadDestinationPath(const std::string& path) { downloadDestinationPath_ = path; }
    const std::string& downloadDestinationPath() const { return downloadDestinationPath_; }

    // Runs on the calling thread; the finish or failure operation has run when this returns.
    void startSynchronous();
    // Queues the request on the shared network thread and returns at once; the callbacks arrive on
    // mainLoop. The request holds only a handle of the loop: should the loop go first, later reports
    // are dropped.
    void startAsynchronous(MainLoop& mainLoop);
    // Fails a running request with code 4, once; does nothing to a complete request. An asynchronous
    // request is finished here and now: its failure callback has run when this returns, and the
    // network thread only lets go of the transfer, reporting nothing more. A synchronous one is
    // finished by the thread that runs it, at its next look.
    void cancel();

    // Finished, failed or cancelled.
    bool complete() const;
    bool isCancelled() const;

    int responseStatusCode() const { return responseStatusCode_; }
    // The whole status line: protocol version, code and reason phrase.
    const std::string& responseStatusMessage() const { return responseStatusMessage_; }
    const HTTPHeaderMap& responseHeaders() const { return responseHeaders_; }
    const std::vector<HTTPCookie>& responseCookies() const { return responseCookies_; }
    // The charset of the Content-Type header, ISO-8859-1 when none is given.
    const std::string& responseEncoding() const { return responseEncoding_; }
    // The body as received, and inflated when it came gzip-encoded (empty when it cannot be).
    const Bytes& rawResponseData() const { return rawResponseData_; }
    const Bytes& responseData() const;
    // The body decoded from responseEncoding into UTF-8; empty when it does not decode.
    std::string responseString() const;
    const std::optional<ErrorValue>& error() const { return error_; }

    // The redirects followed so far.
    int redirectCount() const { return redirectCount_; }
    // The size of the stream's first write buffer as measured for upload progress; 0 while unknown
    // (or when the whole body went out at once).
    std::uint64_t uploadBufferSize() const { return uploadBufferSize_; }

protected:
    // Fixes the body just before the request runs; none when that failed the request. Form
    // requests build their own.
    virtual std::unique_ptr<RequestBody> buildPostBody();
    // Fails the request and reports it; a request fails at most once.
    void failWithError(int code, const std::string& description, const std::string& underlying = {});
    // Sets the error and marks the request complete; false when it already was.
    bool recordFailure(int code, const std::string& description, const std::string& underlying = {});

private:
    friend class NetworkThread;
    friend class TransferDriver;
    struct Exchange;
    struct Callbacks;

    // Driving, on the thread that runs the request (the network thread or the caller of
    // startSynchronous); multi is that thread's libcurl multi handle (none when libcurl is unusable: the
    // request then fails in begin). begin, transferDone and the callbacks that write response fields
    // hold the request's lock and do nothing once the request is complete, so a cancel on the main
    // thread either comes first or waits for the step.
    bool begin(void* multi);
    void transferDone(int curlCode);
    // After a failed handshake: how far this computer's clock is from the server's, when that explains it.
    std::optional<std::int64_t> clockOffsetAfterTlsFailure(int curlCode);
    void detachTransfer();
    bool cancelRequested() const { return cancelRequested_.load(); }

    void applyBodyRules();
    void addStoredCookies();
    // Drops (and logs) the caller's cookies that the URL may not carry.
    void dropStrayCookies();
    bool startHop(bool freshConnection);
    void setMethod(CurlEasyOptions& options) const;
    // The headers of the message in the order they go out, the caller's replacing the layer's own.
    std::vector<std::pair<std::string, std::string>> messageHeaders() const;
    void setHeaders(Exchange& exchange, CurlEasyOptions& options) const;
    // One message through the installed transport in place of a libcurl hop.
    bool sendOverTransport();
    void takeAnswer(std::uint64_t hop, std::optional<HTTPAnswer> answer);
    bool setTimeOuts(CurlEasyOptions& options);
    double secondsSinceStart() const;
    void handleHeaderLine(const std::string& line);
    void headersDidComplete();
    std::size_t handleBodyData(const char* data, std::size_t size);
    std::uint64_t sentSoFar() const;
    void reportProgress(std::uint64_t sent);
    void reportSent(std::int64_t bytes);
    void reportReceived(std::int64_t bytes);
    bool idleTooLong(std::uint64_t sent, std::chrono::steady_clock::time_point now);
    void timedOut();
    void failDeadline();
    void failTransfer(int curlCode, std::optional<std::int64_t> clockOffset = std::nullopt);
    void followRedirect();
    void failAuthentication();
    bool finalizeDownload();
    bool inflateAnswer();
    void failTooLarge(std::uint64_t limit);
    void completeWithFinish();
    void reportFinish();
    void reportFailure();
    // Runs call on the main thread: directly for a synchronous request or one not started, else
    // posted to the loop the request was started with.
    void deliver(std::function<void(HTTPRequest&)> call);

    std::string url_;
    std::string unformedURL_;
    std::string requestMethod_ = "GET";
    std::map<std::string, std::string> requestHeaders_;
    Bytes postBody_;
    std::uint64_t postLength_ = 0;
    std::unique_ptr<RequestBody> body_;
    double timeOutSeconds_;
    double deadlineSeconds_ = 0;
    std::uint64_t maxDownloadBytes_ = 256 << 20;
    std::chrono::steady_clock::time_point startedAt_;
    int numberOfTimesToRetryOnTimeout_ = 0;
    int retryCount_ = 0;
    bool useCookiePersistence_ = true;
    bool allowCompressedResponse_ = true;
    bool shouldRedirect_ = true;
    bool carriesCredentials_ = false;
    bool shouldAttemptPersistentConnection_ = true;
    std::string userAgentString_;
    std::vector<HTTPCookie> requestCookies_;
    DelegateRef<HTTPRequestDelegate> delegate_;
    std::string downloadDestinationPath_;

    int responseStatusCode_ = 0;
    std::string responseStatusMessage_;
    HTTPHeaderMap responseHeaders_;
    std::vector<HTTPCookie> responseCookies_;
    std::string responseEncoding_ = HTTPResponseHead::kDefaultEncoding;
    Bytes rawResponseData_;
    // The inflated body of a gzip-encoded answer, made once when the answer is complete.
    Bytes inflatedResponseData_;
    std::optional<ErrorValue> error_;
    int redirectCount_ = 0;
    std::uint64_t uploadBufferSize_ = 0;

    // Guards the start, cancel and completion flags, which the main thread and the network thread
    // both touch, and the network thread's steps (see begin).
    mutable std::recursive_mutex lock_;
    bool started_ = false;
    bool complete_ = false;
    bool cancelled_ = false;
    std::atomic<bool> cancelRequested_{false};
    bool synchronous_ = false;
    // The loop an asynchronous request reports to, reached only through its handle: the network thread
    // may finish a request after the loop has gone, and its report is then dropped.
    std::optional<LoopHandle> mainLoop_;
    void* multi_ = nullptr;
    // Set when the request started with a transport installed; its messages never touch libcurl.
    std::shared_ptr<HTTPTransport> transport_;
    // Counts the messages sent through the transport, so that an answer to an earlier one (before a
    // redirect) is told apart.
    std::uint64_t transportHop_ = 0;
    std::unique_ptr<Exchange> exchange_;
};

}  // namespace strido
