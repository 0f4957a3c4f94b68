#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/websim/web_sim_records.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace strido {

// The StridoRun web service on 127.0.0.1: accounts with sign-in and validate, the activity upload that
// unpacks "dl.bin" and inserts its marked runs, firmware and tool checks, and the two downloads. Over HTTP,
// or HTTPS with a certificate the caller provides. Faults can be scripted per path for tests.
// start, stop and isRunning belong to the owning thread; everything else may be called from any thread
// while the server answers on its own threads.
class WebServiceSimulator {
public:
    enum class CookieMode {
        One,      // validate sets the session cookie
        None,     // validate sets no cookie
        Several,  // validate sets two unrelated cookies before the session cookie
        Secure,   // validate sets the session cookie with the Secure attribute
    };

    // The device kinds that have a firmware check.
    static constexpr int kKindKB42 = 1;
    static constexpr int kKindKA31 = 2;
    static constexpr std::uint64_t kDlBinSize = 8388608;

    WebServiceSimulator();
    ~WebServiceSimulator();
    WebServiceSimulator(const WebServiceSimulator&) = delete;
    WebServiceSimulator& operator=(const WebServiceSimulator&) = delete;

    // Listens on 127.0.0.1 (port 0: any free port). False when the port cannot be had or the
    // certificate or key cannot be loaded.
    bool start(int port = 0);
    bool startHttps(const std::string& certFile, const std::string& keyFile, int port = 0);
    // Answers only through answerDirectly, as the server at http://127.0.0.1:<port> with nothing
    // listening: a test's own transport hands the requests over in the same process.
    void serveDirectly(int port);
    void stop();
    bool isRunning() const;

    // One request handed over in the same process, answered as the listening server answers it. A
    // stall fault is not waited out here: its time comes back as delaySeconds, for the caller to wait
    // on its own clock; a trickled body comes whole.
    struct DirectAnswer {
        int status = 0;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        double delaySeconds = 0;
    };
    DirectAnswer answerDirectly(const std::string& method, const std::string& target,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::string& body);
    int port() const;
    std::string baseUrl() const;  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"

    // Returns the account's "gid".
    std::string addAccount(const std::string& name, const std::string& password);
    void setFirmwareVersion(const std::string& version);  // both device kinds
    void setFirmwareVersion(int deviceKind, const std::string& version);
    void setToolVersion(const std::string& version);
    // Serves this file (read at each download) as the tool update, in place of a small made-up one;
    // the build's "update-tool.zip" makes the simulator hand out a real update.
    void setToolArchiveFile(const std::string& path);
    void setValidateCookies(CookieMode mode);
    // Written as JSON after each upload so that a demo can show what arrived.
    void setStateFile(const std::string& path);
    // Every answer's Date header runs this many seconds ahead of this machine's clock (behind when
    // negative), as a server seen by a computer whose clock is wrong.
    void setClockOffset(double seconds);

    // Faults for one path ("/ultima/aaa/login") or for every path ("*"); a path's own fault wins.
    void setFault(const std::string& path, const WebSimFault& fault);
    void clearFaults();

    // What was received.
    std::vector<ReceivedRequest> requests() const;
    // How many requests arrived, without copying them (uploads are megabytes).
    std::size_t requestCount() const;
    std::vector<ReceivedRequest> requestsTo(const std::string& path) const;
    std::optional<UploadRecord> lastUpload() const;
    int uploadCount() const;
    // Waits until no request is being answered (a stalled one included), up to the given real time;
    // false when one still is.
    bool waitUntilIdle(double seconds) const;

    // The files the downloads serve.
    std::string firmwareFile(int deviceKind) const;
    std::string toolArchive() const;

private:
    struct Account {
        std::string password;
        std::string gid;
        std::set<std::string> insertedKeys;  // runs already inserted, so a second upload adds nothing twice
    };

    bool listenOn(std::unique_ptr<httplib::Server> server, int port, bool https);
    void dispatch(const httplib::Request& req, httplib::Response& res);
    std::string httpDate() const;
    // Notes the request and takes the fault that applies to it.
    std::optional<WebSimFault> receive(const httplib::Request& req);
    // The answer proper, after any stall; a body is trickled only when `streamed`.
    void answer(const std::optional<WebSimFault>& fault, const httplib::Request& req, httplib::Response& res,
                bool streamed);
    std::optional<WebSimFault> takeFault(const std::string& path);
    bool waitUnlessStopping(double seconds);
    void applyFault(const WebSimFault& fault, const httplib::Request& req, httplib::Response& res);
    void finishAnswer(const WebSimFault& fault, httplib::Response& res, bool streamed);

    void handleLogin(const httplib::Request& req, httplib::Response& res);
    void handleValidate(const httplib::Request& req, httplib::Response& res);
    void handleUpload(const httplib::Request& req, httplib::Response& res);
    void handleFirmwareCheck(int deviceKind, const httplib::Request& req, httplib::Response& res);
    void handleToolCheck(const httplib::Request& req, httplib::Response& res);
    void handleFirmwareDownload(const httplib::Request& req, httplib::Response& res);
    void handleToolDownload(httplib::Response& res);
    void handleActivityPage(const httplib::Request& req, httplib::Response& res);

    UploadRecord processUpload(const httplib::Request& req);
    void insertRuns(UploadRecord& record, const std::string& dlBin);
    void writeStateFile(const UploadRecord& record);
    std::string sessionAccount(const std::string& cookieHeader) const;

    mutable std::mutex mutex_;
    std::condition_variable stopCv_;
    mutable std::condition_variable idleCv_;
    int answering_ = 0;
    bool stopping_ = false;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool https_ = false;
    bool direct_ = false;

    std::map<std::string, Account> accounts_;
    std::map<std::string, std::string> sessions_;  // session cookie value -> account name
    std::map<int, std::string> firmwareVersions_;
    std::string toolVersion_ = "1.0.0";
    CookieMode cookieMode_ = CookieMode::One;
    std::string stateFile_;
    double clockOffset_ = 0;
    std::map<std::string, WebSimFault> faults_;
    std::vector<ReceivedRequest> requests_;
    std::optional<UploadRecord> lastUpload_;
    int uploadCount_ = 0;
    int nextActivityId_ = 1000;
    mutable std::string toolArchive_;
    std::string toolArchiveFile_;
};

}  // namespace strido
