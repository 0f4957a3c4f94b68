#include "tools/websim/web_service_simulator.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "archive/zip_archive.h"
#include "core/log.h"
#include "tools/websim/firmware_file_builder.h"
#include "tools/websim/gzip_encoder.h"
#include "tools/websim/run_index_reader.h"
#include "core/version_order.h"

namespace strido {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kSessionCookie = "STRIDOSID";
constexpr const char* kLoginPath = "/ultima/aaa/login";
constexpr const char* kValidatePath = "/api/account/validate";
constexpr const char* kUploadPath = "/activity/uploadFile";
constexpr const char* kFwCheckPath = "/app/checkFwVersion";
constexpr const char* kHalvexFwCheckPath = "/vendor/CheckHalvexFwVersion";
constexpr const char* kToolCheckPath = "/app/checkPcClientVersion";
constexpr const char* kFwDownloadPath = "/download/fw.bin";
constexpr const char* kToolDownloadPath = "/download/update-tool.zip";
constexpr const char* kActivityPrefix = "/activity/";
// This is the size of the thread pool handed to httplib, so this many requests can be answered or
// stalled at the same time.
constexpr std::size_t kServerThreads = 32;

// Sets both the status and a JSON body. answerError wraps its message as {"error": message}, the
// shape every error answer here has.
void answerJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), kJsonType);
}

void answerError(httplib::Response& res, int status, const std::string& message) {
    answerJson(res, status, json{{"error", message}});
}

std::string randomHex(std::size_t bytes) {
    // The generator is seeded once per thread, so handler threads never share generator state.
    // Each byte becomes two lowercase hex digits, so randomHex(16) gives 32 characters.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) out += strprintf("%02x", static_cast<unsigned>(rng() & 0xff));
    return out;
}

// The value of every "name=value" pair of a Cookie header, in order.
std::vector<std::pair<std::string, std::string>> cookiePairs(const std::string& header) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t pos = 0;
    while (pos < header.size()) {
        // Items end at ';' or at the end of the header. Leading spaces are dropped and items
        // without '=' are skipped. The value is everything after the first '=', so "a=1;
        // STRIDOSID=x=y" gives ("a","1") and ("STRIDOSID","x=y").
        const std::size_t end = std::min(header.find(';', pos), header.size());
        std::string item = header.substr(pos, end - pos);
        const auto first = item.find_first_not_of(' ');
        item = first == std::string::npos ? std::string{} : item.substr(first);
        const auto eq = item.find('=');
        if (eq != std::string::npos) pairs.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        pos = end + 1;
    }
    return pairs;
}

std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives nullopt, which callers treat differently from an empty
    // file's empty string.
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A private folder under the system's temporary folder, removed with its contents when it goes.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string tmpl = (fs::temp_directory_path() / "stridorun-websim-XXXXXX").string();
        // If mkdtemp fails, path_ stays empty, so ok() is false and the destructor removes
        // nothing.
        if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~ScratchFolder() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    bool ok() const { return !path_.empty(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct Unpacked {
    std::string dlBin;
    std::string error;  // empty on success
};

// The "dl.bin" inside an uploaded archive.
Unpacked unpackDlBin(const std::string& archive) {
    // Each return leaves the scratch folder to its destructor, so the written upload and
    // everything extracted are deleted on success and on every refusal alike.
    ScratchFolder scratch;
    if (!scratch.ok()) return {{}, "no scratch folder"};
    const fs::path zipPath = scratch.path() / "upload.zip";
    // ZipArchive opens archives by path, so the uploaded bytes are written to a file first.
    std::ofstream(zipPath, std::ios::binary) << archive;
    ZipArchive zip;
    if (!zip.unzipOpenFile(zipPath.string())) return {{}, "upload is not a zip archive"};
    const fs::path out = scratch.path() / "out";
    const bool extracted = zip.unzipFileTo(out.string(), true);
    zip.unzipCloseFile();
    if (!extracted) return {{}, "upload archive could not be unpacked"};
    // Only a dl.bin at the top of the extracted tree counts. A dl.bin inside a subfolder ends in
    // the "holds no dl.bin" refusal.
    auto dlBin = readFile(out / "dl.bin");
    if (!dlBin) return {{}, "upload archive holds no dl.bin"};
    return {std::move(*dlBin), {}};
}

// Builds a small zip holding a VERSION file and a shell launcher under StridoRun.app. An empty
// result means failure, which handleToolDownload turns into a 500.
std::string buildToolArchive(const std::string& version) {
    ScratchFolder scratch;
    if (!scratch.ok()) return {};
    const fs::path versionFile = scratch.path() / "VERSION";
    const fs::path launcher = scratch.path() / "stridorun";
    std::ofstream(versionFile) << version << "\n";
    std::ofstream(launcher) << "#!/bin/sh\necho \"StridoRun " << version << "\"\n";
    const fs::path zipPath = scratch.path() / "update-tool.zip";
    ZipArchive zip;
    const bool ok = zip.createZipFile(zipPath.string()) &&
                    zip.addFileToZip(versionFile.string(), "StridoRun.app/VERSION") &&
                    zip.addFileToZip(launcher.string(), "StridoRun.app/bin/stridorun");
    // closeZipFile is called even when an add failed, so the archive is closed before the function
    // gives up.
    if (!zip.closeZipFile() || !ok) return {};
    return readFile(zipPath).value_or(std::string{});
}

}  // namespace

WebServiceSimulator::WebServiceSimulator()
    : firmwareVersions_{{kKindKB42, "1.0.0"}, {kKindKA31, "1.0.0"}} {}

// The server thread must be joined before the members it uses are destroyed.
WebServiceSimulator::~WebServiceSimulator() { stop(); }

bool WebServiceSimulator::start(int port) { return listenOn(std::make_unique<httplib::Server>(), port, false); }

bool WebServiceSimulator::startHttps(const std::string& certFile, const std::string& keyFile, int port) {
    auto server = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
    // is_valid is false when the certificate or key cannot be loaded. In that case the function
    // returns before listenOn, so a server that is already running keeps running.
    if (!server->is_valid()) return false;
    return listenOn(std::move(server), port, true);
}

bool WebServiceSimulator::listenOn(std::unique_ptr<httplib::Server> server, int port, bool https) {
    // Starting again replaces any earlier server, which is stopped and joined first.
    stop();
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
    // The ".*" pattern sends every GET and POST path to dispatch, and routing happens only in
    // answer.
    server->Get(".*", handler);
    server->Post(".*", handler);
    // Idle keep-alive connections hold a server thread; a short limit keeps stop() quick.
    server->set_keep_alive_timeout(1);
    // Each stalled answer holds a thread for its whole stall, so keep more than the default handful.
    // httplib takes ownership of the queue it is handed.
    server->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // With port 0, bind_to_any_port returns the port it chose. An explicit port is kept if binding
    // succeeds and becomes -1 if it fails.
    const int bound = port == 0 ? server->bind_to_any_port("127.0.0.1")
                                : (server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return false;
    {
        // Port and scheme are set before the thread starts, so baseUrl and the URLs built by
        // handlers are right as soon as start returns.
        std::lock_guard lock(mutex_);
        stopping_ = false;
        port_ = bound;
        https_ = https;
    }
    // server_ owns the server and the thread only borrows it. That works because stop() joins the
    // thread before resetting server_.
    httplib::Server* raw = server.get();
    server_ = std::move(server);
    thread_ = std::thread([raw] { raw->listen_after_bind(); });
    // A stop() before the server reaches its accept loop would be lost and the join would hang, so the
    // start only returns once it is serving.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!raw->is_running() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // If the server is still not running after 10 seconds, this returns false but keeps server_
    // and thread_, so a later stop() or the destructor still joins them.
    return raw->is_running();
}

void WebServiceSimulator::serveDirectly(int port) {
    // No socket is opened here. Setting the port and the running state only makes handler URLs and
    // baseUrl match whatever port the caller feeds into answerDirectly.
    stop();
    std::lock_guard lock(mutex_);
    stopping_ = false;
    direct_ = true;
    port_ = port;
    https_ = false;
}

void WebServiceSimulator::stop() {
    if (direct_) {
        std::lock_guard lock(mutex_);
        direct_ = false;
        port_ = 0;
    }
    // The order matters. stopping_ is set and waiters are woken first, so stalled dispatches and
    // trickling content providers give up. Then the listen loop ends, the thread is joined, and
    // the server is freed.
    if (!server_) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopCv_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
    std::lock_guard lock(mutex_);
    port_ = 0;
}

// A direct-mode simulator counts as running even though it has no server.
bool WebServiceSimulator::isRunning() const { return server_ != nullptr || direct_; }

int WebServiceSimulator::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

std::string WebServiceSimulator::baseUrl() const {
    std::lock_guard lock(mutex_);
    return strprintf("%s://127.0.0.1:%d", https_ ? "https" : "http", port_);
}

// Adding an existing name changes only its password and keeps its gid. A new gid comes from the
// map size after the insert: the first account gets "G100001" and the second "G100002".
std::string WebServiceSimulator::addAccount(const std::string& name, const std::string& password) {
    std::lock_guard lock(mutex_);
    auto& account = accounts_[name];
    account.password = password;
    if (account.gid.empty()) account.gid = strprintf("G%06zu", 100000 + accounts_.size());
    return account.gid;
}

void WebServiceSimulator::setFirmwareVersion(const std::string& version) {
    std::lock_guard lock(mutex_);
    // This sets the version for both device kinds. The overload below sets one kind and may add
    // kinds that were not there before.
    firmwareVersions_[kKindKB42] = version;
    firmwareVersions_[kKindKA31] = version;
}

void WebServiceSimulator::setFirmwareVersion(int deviceKind, const std::string& version) {
    std::lock_guard lock(mutex_);
    firmwareVersions_[deviceKind] = version;
}

void WebServiceSimulator::setToolVersion(const std::string& version) {
    std::lock_guard lock(mutex_);
    toolVersion_ = version;
    // Clearing the cached archive makes the next download rebuild it with the new version.
    toolArchive_.clear();
}

void WebServiceSimulator::setValidateCookies(CookieMode mode) {
    std::lock_guard lock(mutex_);
    cookieMode_ = mode;
}

void WebServiceSimulator::setStateFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    stateFile_ = path;
}

void WebServiceSimulator::setFault(const std::string& path, const WebSimFault& fault) {
    std::lock_guard lock(mutex_);
    // Replaces any fault already set for this path. The key "*" acts as the fallback for paths
    // that have no fault of their own (see takeFault).
    faults_[path] = fault;
}

void WebServiceSimulator::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::vector<ReceivedRequest> WebServiceSimulator::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t WebServiceSimulator::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::vector<ReceivedRequest> WebServiceSimulator::requestsTo(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<ReceivedRequest> out;
    for (const auto& r : requests_) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

std::optional<UploadRecord> WebServiceSimulator::lastUpload() const {
    std::lock_guard lock(mutex_);
    return lastUpload_;
}

int WebServiceSimulator::uploadCount() const {
    std::lock_guard lock(mutex_);
    return uploadCount_;
}

std::string WebServiceSimulator::firmwareFile(int deviceKind) const {
    std::lock_guard lock(mutex_);
    const auto it = firmwareVersions_.find(deviceKind);
    // A kind that has no version set is built with an empty version string.
    return FirmwareFileBuilder::build(it == firmwareVersions_.end() ? std::string{} : it->second, deviceKind);
}

void WebServiceSimulator::setToolArchiveFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    // A set archive file takes precedence over the built archive and is read anew on every
    // download.
    toolArchiveFile_ = path;
    toolArchive_.clear();
}

std::string WebServiceSimulator::toolArchive() const {
    std::lock_guard lock(mutex_);
    if (!toolArchiveFile_.empty()) return readFile(toolArchiveFile_).value_or(std::string{});
    // The archive is built lazily under the lock. A failed build leaves the cache empty, so the
    // next call tries again.
    if (toolArchive_.empty()) toolArchive_ = buildToolArchive(toolVersion_);
    return toolArchive_;
}

void WebServiceSimulator::setClockOffset(double seconds) {
    std::lock_guard lock(mutex_);
    clockOffset_ = seconds;
}

// Every answer says what time the service thinks it is, as a real server's does.
std::string WebServiceSimulator::httpDate() const {
    double offset = 0;
    {
        std::lock_guard lock(mutex_);
        offset = clockOffset_;
    }
    // The offset is cut to whole seconds toward zero, so -3600.7 shifts the clock by -3600
    // seconds.
    const std::time_t at = std::time(nullptr) + static_cast<std::time_t>(offset);
    std::tm parts{};
    ::gmtime_r(&at, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

void WebServiceSimulator::dispatch(const httplib::Request& req, httplib::Response& res) {
    {
        std::lock_guard lock(mutex_);
        // answering_ counts requests inside dispatch. The destructor of Answered decrements it on
        // every way out, including the 503 return, and wakes waitUntilIdle.
        ++answering_;
    }
    struct Answered {
        WebServiceSimulator& web;
        ~Answered() {
            {
                std::lock_guard lock(web.mutex_);
                --web.answering_;
            }
            web.idleCv_.notify_all();
        }
    } answered{*this};
    const auto fault = receive(req);
    // A stall interrupted by stop() answers 503 without running any handler. A stall that runs its
    // full time goes on to the normal answer.
    if (fault && fault->stallSeconds > 0 && !waitUnlessStopping(fault->stallSeconds)) {
        res.status = 503;
        return;
    }
    // streamed=true allows finishAnswer to trickle the body out through a content provider.
    answer(fault, req, res, true);
}

std::optional<WebSimFault> WebServiceSimulator::receive(const httplib::Request& req) {
    {
        // The request is logged before its fault is taken, so faulted and stalled requests still
        // appear in requests() and requestsTo().
        ReceivedRequest r{req.method, req.path, req.target, {}, req.body};
        for (const auto& h : req.headers) r.headers.emplace_back(h.first, h.second);
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(r));
    }
    return takeFault(req.path);
}

void WebServiceSimulator::answer(const std::optional<WebSimFault>& fault, const httplib::Request& req,
                                 httplib::Response& res, bool streamed) {
    res.set_header("Date", httpDate());
    // A fault with a redirect or status replaces the handler entirely. Its other fields only
    // reshape the handler's answer through finishAnswer.
    if (fault && (fault->redirectStatus != 0 || fault->status != 0)) {
        applyFault(*fault, req, res);
    } else if (req.method == "POST" && req.path == kLoginPath) {
        handleLogin(req, res);
    } else if (req.method == "POST" && req.path == kValidatePath) {
        handleValidate(req, res);
    } else if (req.method == "POST" && req.path == kUploadPath) {
        handleUpload(req, res);
    } else if (req.method == "GET" && req.path == kFwCheckPath) {
        handleFirmwareCheck(kKindKB42, req, res);
    } else if (req.method == "GET" && req.path == kHalvexFwCheckPath) {
        handleFirmwareCheck(kKindKA31, req, res);
    } else if (req.method == "GET" && req.path == kToolCheckPath) {
        handleToolCheck(req, res);
    } else if (req.method == "GET" && req.path == kFwDownloadPath) {
        handleFirmwareDownload(req, res);
    } else if (req.method == "GET" && req.path == kToolDownloadPath) {
        handleToolDownload(res);
    } else if (req.method == "GET" && req.path.rfind(kActivityPrefix, 0) == 0) {
        handleActivityPage(req, res);
    } else {
        answerError(res, 404, "no such service");
    }
    // This also runs after applyFault, so a faulted status answer can still be gzipped, trickled
    // or replaced with HTML.
    if (fault) finishAnswer(*fault, res, streamed);
}

namespace {

// The parts of a multipart/form-data body, as the listening server reads them.
void readFormParts(const std::string& contentType, const std::string& body, httplib::MultipartFormDataMap& files) {
    // The boundary is everything after "boundary=", with surrounding quotes removed when present.
    // Without a boundary, no parts are read.
    const auto at = contentType.find("boundary=");
    if (at == std::string::npos) return;
    std::string boundary = contentType.substr(at + 9);
    if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.find('"', 1) - 1);
    const std::string delimiter = "--" + boundary;
    const auto quoted = [](const std::string& headers, const std::string& key) {
        const auto start = headers.find(key + "=\"");
        if (start == std::string::npos) return std::string{};
        const auto from = start + key.size() + 2;
        return headers.substr(from, headers.find('"', from) - from);
    };
    // Each part is the delimiter, a CRLF, headers up to a blank line, and content up to the CRLF
    // before the next delimiter. A delimiter followed by "--" ends the body. Example:
    // "--b\r\nContent-Disposition: form-data; name=\"files[]\";
    // filename=\"x.zip\"\r\n\r\nDATA\r\n--b--" yields one part named files[] with the filename
    // x.zip and the content DATA.
    for (auto pos = body.find(delimiter); pos != std::string::npos;) {
        const auto headStart = pos + delimiter.size() + 2;
        if (body.compare(pos + delimiter.size(), 2, "--") == 0) break;
        const auto headEnd = body.find("\r\n\r\n", headStart);
        const auto next = headEnd == std::string::npos ? std::string::npos : body.find("\r\n" + delimiter, headEnd);
        if (next == std::string::npos) break;
        const std::string headers = body.substr(headStart, headEnd - headStart);
        httplib::MultipartFormData part;
        part.name = quoted(headers, "name");
        part.filename = quoted(headers, "filename");
        if (const auto type = headers.find("Content-Type: "); type != std::string::npos) {
            part.content_type = headers.substr(type + 14, headers.find("\r\n", type) - type - 14);
        }
        part.content = body.substr(headEnd + 4, next - headEnd - 4);
        files.emplace(part.name, std::move(part));
        // Skipping the CRLF leaves pos on the next delimiter. A part with no closing delimiter is
        // dropped by the break above.
        pos = next + 2;
    }
}

}  // namespace

WebServiceSimulator::DirectAnswer WebServiceSimulator::answerDirectly(
    const std::string& method, const std::string& target,
    const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
    // The request is built by hand the way the server would parse it: path and query split at '?',
    // query params parsed, and multipart parts read here because no server has parsed the body.
    httplib::Request req;
    req.method = method;
    req.target = target;
    const auto query = target.find('?');
    req.path = target.substr(0, query);
    if (query != std::string::npos) httplib::detail::parse_query_text(target.substr(query + 1), req.params);
    for (const auto& [name, value] : headers) req.headers.emplace(name, value);
    req.body = body;
    if (req.is_multipart_form_data()) readFormParts(req.get_header_value("Content-Type"), body, req.files);

    const auto fault = receive(req);
    httplib::Response res;
    // streamed=false means no trickle. A stall is not waited out here but returned in delaySeconds
    // for the caller to apply.
    answer(fault, req, res, false);
    DirectAnswer direct;
    direct.status = res.status;
    for (const auto& [name, value] : res.headers) direct.headers.emplace_back(name, value);
    direct.body = std::move(res.body);
    // A Content-Length is added from the body when the answer has none, so direct callers always
    // get one.
    if (!res.has_header("Content-Length")) direct.headers.emplace_back("Content-Length", std::to_string(direct.body.size()));
    if (fault) direct.delaySeconds = fault->stallSeconds;
    return direct;
}

std::optional<WebSimFault> WebServiceSimulator::takeFault(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = faults_.find(path);
    // An exact path match wins over the "*" fallback.
    if (it == faults_.end()) it = faults_.find("*");
    if (it == faults_.end()) return std::nullopt;
    WebSimFault fault = it->second;
    // A positive times counts down, and the fault is removed once it reaches zero; times of zero
    // or less keeps the fault for good. Example: with times=2, two requests get the fault and the
    // third gets none. The returned copy still holds the count from before the decrement.
    if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
    return fault;
}

bool WebServiceSimulator::waitUntilIdle(double seconds) const {
    std::unique_lock lock(mutex_);
    // Returns false if requests are still being answered when the time runs out.
    return idleCv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return answering_ == 0; });
}

bool WebServiceSimulator::waitUnlessStopping(double seconds) {
    std::unique_lock lock(mutex_);
    // Returns true when the full time passed, and false as soon as stop() sets stopping_. Callers
    // read false as "abandon this answer".
    return !stopCv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
}

void WebServiceSimulator::applyFault(const WebSimFault& fault, const httplib::Request& req, httplib::Response& res) {
    if (fault.redirectStatus != 0) {
        // An empty redirectTo sends the client back to the target it asked for.
        const std::string to = fault.redirectTo.empty() ? req.target : fault.redirectTo;
        res.set_redirect(to, fault.redirectStatus);
        return;
    }
    res.status = fault.status;
    // An empty fault body is sent as text/plain and any other body as JSON. Challenge headers are
    // added only for 401 and 407.
    res.set_content(fault.body, fault.body.empty() ? "text/plain" : kJsonType);
    if (fault.challenge && fault.status == 401) res.set_header("WWW-Authenticate", "Basic realm=\"StridoRun\"");
    if (fault.challenge && fault.status == 407) res.set_header("Proxy-Authenticate", "Basic realm=\"StridoRun\"");
}

void WebServiceSimulator::finishAnswer(const WebSimFault& fault, httplib::Response& res, bool streamed) {
    if (fault.notJson) res.set_content("<html><body><h1>Service busy</h1></body></html>", "text/html");
    // The type is read after the HTML replacement so that a trickled body keeps the right type.
    std::string type = res.get_header_value("Content-Type");
    if (fault.encoding == WebSimFault::Encoding::Gzip) {
        res.body = gzipEncode(res.body);
        res.set_header("Content-Encoding", "gzip");
    }
    if (streamed && fault.trickleBytes > 0) {
        // The body moves into a shared string that the provider lambda keeps alive after this
        // response object is done with it.
        auto body = std::make_shared<std::string>(std::move(res.body));
        res.body.clear();
        const std::size_t piece = fault.trickleBytes;
        const double pause = fault.trickleInterval;
        res.set_content_provider(body->size(), type.empty() ? "application/octet-stream" : type,
                                 [this, body, piece, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // The first piece goes out at once and each later piece after
                                     // the pause, so a 10-byte body with trickleBytes 4 is sent as
                                     // 4, 4 and 2 bytes. stop() makes the provider return false,
                                     // which ends the transfer early.
                                     if (offset > 0 && !waitUnlessStopping(pause)) return false;
                                     const std::size_t n = std::min(piece, body->size() - offset);
                                     return sink.write(body->data() + offset, n);
                                 });
    }
}

void WebServiceSimulator::handleLogin(const httplib::Request& req, httplib::Response& res) {
    // Parsing without exceptions turns malformed JSON into a discarded value. That fails is_object
    // and gives a 400.
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("username") || !body["username"].is_string() ||
        !body.contains("password") || !body["password"].is_string()) {
        answerError(res, 400, "username and password expected");
        return;
    }
    std::lock_guard lock(mutex_);
    const auto it = accounts_.find(body["username"].get<std::string>());
    // An unknown name and a wrong password both get the same 403.
    if (it == accounts_.end() || it->second.password != body["password"].get<std::string>()) {
        answerError(res, 403, "wrong account name or password");
        return;
    }
    answerJson(res, 200, json{{"gid", it->second.gid}});
}

void WebServiceSimulator::handleValidate(const httplib::Request& req, httplib::Response& res) {
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("email") || !body["email"].is_string() || !body.contains("password") ||
        !body["password"].is_string()) {
        answerError(res, 400, "email and password expected");
        return;
    }
    std::lock_guard lock(mutex_);
    const std::string name = body["email"].get<std::string>();
    // The "email" field is looked up against the account names given to addAccount.
    const auto it = accounts_.find(name);
    if (it == accounts_.end() || it->second.password != body["password"].get<std::string>()) {
        answerError(res, 403, "wrong email or password");
        return;
    }
    // In Several mode two unrelated cookies are set before the session cookie, so clients must
    // pick STRIDOSID out of several Set-Cookie headers. In None mode no session is made, and later
    // uploads are refused with 403.
    if (cookieMode_ == CookieMode::Several) {
        res.set_header("Set-Cookie", "region=intl; Path=/");
        res.set_header("Set-Cookie", "STRIDOTRACK=" + randomHex(8) + "; Path=/");
    }
    if (cookieMode_ != CookieMode::None) {
        const std::string session = randomHex(16);
        // The session id is 32 hex characters mapped to the account name. Sessions stay valid for
        // as long as the simulator lives.
        sessions_[session] = name;
        const char* secure = cookieMode_ == CookieMode::Secure ? "; Secure" : "";
        res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + session + "; Path=/; HttpOnly" + secure);
    }
    answerJson(res, 200, json{{"result", "ok"}});
}

// The caller must hold mutex_, because sessions_ is read here. Unknown STRIDOSID values are
// skipped, so the first one that names a live session wins.
std::string WebServiceSimulator::sessionAccount(const std::string& cookieHeader) const {
    for (const auto& [name, value] : cookiePairs(cookieHeader)) {
        if (name != kSessionCookie) continue;
        if (const auto it = sessions_.find(value); it != sessions_.end()) return it->second;
    }
    return {};
}

void WebServiceSimulator::handleUpload(const httplib::Request& req, httplib::Response& res) {
    UploadRecord record = processUpload(req);
    json answer;
    if (record.status == 200) {
        json inserted = json::array();
        // insertedRuns and actionUrls are filled in step by insertRuns, so index i of one matches
        // index i of the other.
        for (std::size_t i = 0; i < record.actionUrls.size(); ++i) {
            inserted.push_back(json{{"run", record.insertedRuns[i]}, {"actionUrl", record.actionUrls[i]}});
        }
        answer = json{{"found", record.found}, {"inserted", inserted}};
    } else {
        answer = json{{"error", record.error}};
    }
    answerJson(res, record.status, answer);
    // The state file is written before uploadCount_ is incremented, which is why writeStateFile
    // adds one to the count.
    writeStateFile(record);
    std::lock_guard lock(mutex_);
    ++uploadCount_;
    lastUpload_ = std::move(record);
}

UploadRecord WebServiceSimulator::processUpload(const httplib::Request& req) {
    UploadRecord record;
    record.cookieHeader = req.get_header_value("Cookie");
    {
        std::lock_guard lock(mutex_);
        record.account = sessionAccount(record.cookieHeader);
    }
    const auto refuse = [&record](int status, const std::string& why) {
        record.status = status;
        record.error = why;
        return record;
    };
    // The checks run in a fixed order: upload type, session, multipart body, then the part name.
    // File key, name and archive size come from the first part even when the name check refuses
    // it, so the record shows what arrived.
    if (req.get_param_value("type") != "kelvarowatch") return refuse(400, "unknown upload type");
    if (record.account.empty()) return refuse(403, "not signed in");
    if (!req.is_multipart_form_data() || req.files.empty()) return refuse(400, "no file part");
    const auto& part = req.files.begin()->second;
    record.fileKey = part.name;
    record.fileName = part.filename;
    record.archiveSize = part.content.size();
    if (!req.has_file("files[]")) return refuse(400, "file part must be named files[]");

    const Unpacked unpacked = unpackDlBin(part.content);
    if (!unpacked.error.empty()) return refuse(400, unpacked.error);
    const std::string& dlBin = unpacked.dlBin;
    record.dlBinSize = dlBin.size();
    // Size is checked before the run index is read, which keeps every read that RunIndexReader
    // makes inside an image of the expected size.
    if (dlBin.size() != kDlBinSize) return refuse(400, strprintf("dl.bin must be %llu bytes", static_cast<unsigned long long>(kDlBinSize)));
    insertRuns(record, dlBin);
    record.status = 200;
    return record;
}

// found counts every marked run, but only runs not yet stored for this account get an activity
// URL.
void WebServiceSimulator::insertRuns(UploadRecord& record, const std::string& dlBin) {
    const auto runs = RunIndexReader::markedRuns(dlBin);
    record.found = static_cast<int>(runs.size());
    std::lock_guard lock(mutex_);
    auto& account = accounts_[record.account];
    const std::string base = strprintf("%s://127.0.0.1:%d", https_ ? "https" : "http", port_);
    for (int run : runs) {
        // The key is the run number plus that run's 48 record bytes. Re-uploading the same image
        // inserts nothing, while a changed record under the same number counts as new.
        const std::string key = std::to_string(run) + ":" + std::string(RunIndexReader::record(dlBin, run));
        if (!account.insertedKeys.insert(key).second) continue;
        record.insertedRuns.push_back(run);
        // Activity ids are shared by all accounts and keep rising for as long as the simulator
        // lives.
        record.actionUrls.push_back(base + kActivityPrefix + std::to_string(nextActivityId_++));
    }
}

void WebServiceSimulator::writeStateFile(const UploadRecord& record) {
    std::string path;
    int count = 0;
    {
        // Path and count are read under the lock, but the file is written outside it.
        std::lock_guard lock(mutex_);
        path = stateFile_;
        count = uploadCount_ + 1;
    }
    if (path.empty()) return;
    const json state{{"uploads", count},
                     {"lastUpload",
                      {{"status", record.status},
                       {"account", record.account},
                       {"fileName", record.fileName},
                       {"archiveSize", record.archiveSize},
                       {"dlBinSize", record.dlBinSize},
                       {"found", record.found},
                       {"inserted", record.actionUrls.size()},
                       {"insertedRuns", record.insertedRuns},
                       {"actionUrls", record.actionUrls},
                       {"error", record.error}}}};
    // Written beside and renamed, so a reader never sees half a file.
    const std::string tmp = path + ".tmp";
    std::ofstream(tmp) << state.dump(2) << "\n";
    std::error_code ec;
    // Readers see either the old file or the new one. A failed rename is logged and the upload
    // answer is unaffected.
    fs::rename(tmp, path, ec);
    if (ec) Log::line("websim: cannot write state file " + path + ": " + ec.message());
}

void WebServiceSimulator::handleFirmwareCheck(int deviceKind, const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const std::string newVersion = firmwareVersions_[deviceKind];
    // An upgrade is offered only when the configured version sorts above the fwVer query value. A
    // missing fwVer compares as an empty string.
    const bool upgrade = compareVersions(newVersion, req.get_param_value("fwVer")) > 0;
    const std::string base = strprintf("%s://127.0.0.1:%d", https_ ? "https" : "http", port_);
    json answer{{"newVersion", newVersion},
                {"upgrade", upgrade},
                {"changeLog", base + "/changelog/firmware-" + std::to_string(deviceKind) + ".html"}};
    // The download URL carries the device kind, which handleFirmwareDownload reads back from
    // "kind".
    if (upgrade) answer["url"] = base + kFwDownloadPath + "?kind=" + std::to_string(deviceKind);
    answerJson(res, 200, answer);
}

void WebServiceSimulator::handleToolCheck(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const bool newer = compareVersions(toolVersion_, req.get_param_value("version")) > 0;
    const std::string base = strprintf("%s://127.0.0.1:%d", https_ ? "https" : "http", port_);
    json answer{{"number", toolVersion_}, {"changeLog", base + "/changelog/tool.html"}};
    if (newer) {
        // Both download links appear only when the configured tool version is newer than the
        // "version" query value.
        answer["url"] = base + "/download/index.html#tool";
        answer["zipUrl"] = base + kToolDownloadPath;
    }
    answerJson(res, 200, answer);
}

void WebServiceSimulator::handleFirmwareDownload(const httplib::Request& req, httplib::Response& res) {
    const std::string kindText = req.get_param_value("kind");
    // Only the text "2" selects kKindKA31. Any other or missing kind gets the kKindKB42 file.
    const int kind = kindText == "2" ? kKindKA31 : kKindKB42;
    res.status = 200;
    res.set_content(firmwareFile(kind), "application/octet-stream");
}

void WebServiceSimulator::handleToolDownload(httplib::Response& res) {
    // toolArchive takes mutex_ itself, so it must be called without holding the lock.
    const std::string archive = toolArchive();
    if (archive.empty()) {
        answerError(res, 500, "tool archive could not be built");
        return;
    }
    res.status = 200;
    res.set_content(archive, "application/zip");
}

void WebServiceSimulator::handleActivityPage(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.path.substr(std::string(kActivityPrefix).size());
    // Only an all-digit id gets a page. Both "/activity/" and "/activity/12a" answer 404, whether
    // or not an upload ever produced that id.
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
        answerError(res, 404, "no such activity");
        return;
    }
    res.status = 200;
    res.set_content("<html><body><h1>StridoRun activity " + id + "</h1></body></html>",
                    "text/html; charset=utf-8");
}

}  // namespace strido
