/*
 * Builds a throwaway home for screenshot runs. It makes a temporary folder, points the program's
 * environment at it, and starts a web service simulator with one account. It also writes the
 * program's settings file and manages simulated watches, a lock or permission denial on a watch's
 * port, and old installs. Every environment change goes through setEnv, which remembers the first
 * value of each variable so the destructor can put it back. reset returns the servers, settings
 * and installs to their defaults between states, so a setRunServer or addSetting call must come
 * after it. plugWatch must precede holdPort, denyPort and putInBootLoader.
 */
#include "screenshot_home.h"

#include "tools/websim/loopback_certificates.h"
#include "update/admin_authentication.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace strido {
namespace {

// An unset variable gives nullopt rather than "", so restoring it unsets it again.
std::optional<std::string> envValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void putEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

// mkdtemp replaces the XXXXXX in place and makes the folder with mode 0700; on failure the
// constructor throws.
std::string makeTempFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/stridorun-states.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder under " + pattern);
    return pattern;
}

// The four bytes the boot loader answers a handshake with, or what came of them within five seconds.
std::string readHandshakeAnswer(int fd) {
    std::string answer;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The loop stops at four bytes, at the deadline, on a poll error, or on a failed read or end
    // of file, and returns whatever arrived.
    while (answer.size() < 4) {
        // The time left is recomputed before each byte, so the five seconds cover the whole
        // answer, not each byte.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
        char byte = 0;
        if (::read(fd, &byte, 1) != 1) break;
        answer += byte;
    }
    return answer;
}

}  // namespace

// folder_ is made before any variable is set, because every path below lives in it.
ScreenshotHome::ScreenshotHome() : folder_(makeTempFolder()) {
    setEnv("XDG_DATA_HOME", folder_ + "/data");
    setEnv("XDG_RUNTIME_DIR", folder_);
    // The watch discovery reads its folder once per process: a folder already chosen is kept.
    deviceFolder_ = envValue("STRIDORUN_DEVICE_DIR").value_or(folder_ + "/devices");
    setEnv("STRIDORUN_DEVICE_DIR", deviceFolder_);
    setEnv("STRIDORUN_NO_KEYRING", "1");
    // The administrator's consent to a tool install is given, or refused, by a stand-in for pkexec,
    // which cannot ask anyone here; the update is unpacked in the home.
    setEnv(AdminAuthentication::kRunnerVariable, STRIDO_STAND_IN_PKEXEC);
    setEnv("TMPDIR", folder_ + "/tmp");
    std::filesystem::create_directories(folder_ + "/tmp");
    // No desktop notification of the watches coming and going.
    setEnv("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    web_.addAccount(kAccount, kPassword);
    web_.setToolVersion("0.9.0");
    web_.setFirmwareVersion(kNewFirmware);
    if (!web_.start()) throw std::runtime_error("the web service simulator did not start");
}

// The port lock and denial go before the watches stop, so the device permissions are put back
// while the device still exists.
ScreenshotHome::~ScreenshotHome() {
    unplugAll();
    removeInstalls();
    web_.stop();
    if (wrongClockWeb_) wrongClockWeb_->stop();
    // Each variable gets back the value it had before the first setEnv of its name.
    for (const auto& [name, value] : savedEnv_) putEnv(name, value);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void ScreenshotHome::setEnv(const std::string& name, const std::optional<std::string>& value) {
    // try_emplace keeps only the first saved value, so setting the same variable again, as reset
    // does for each state, still restores the original.
    savedEnv_.try_emplace(name, envValue(name));
    putEnv(name, value);
}

void ScreenshotHome::reset() {
    web_.clearFaults();
    web_.setToolVersion("0.9.0");
    web_.setFirmwareVersion(kNewFirmware);
    setEnv("STRIDORUN_ALLOW_STANDIN_AGENT", "1");
    // The program's data folder is removed; writeSettings below makes it again with a fresh
    // settings file.
    std::filesystem::remove_all(folder_ + "/data/stridorun");
    removeInstalls();
    installedApp_.clear();
    for (const char* name : {"STANDIN_ANSWER", "STANDIN_FILE_LIMIT"}) setEnv(name, std::nullopt);
    // Both servers point back at the simulator, undoing any setRunServer or setAccountServer.
    runServer_ = web_.baseUrl();
    accountServer_ = web_.baseUrl();
    extraSettings_.clear();
    writeSettings();
}

void ScreenshotHome::setRunServer(const std::string& url) {
    runServer_ = url;
    writeSettings();
}

void ScreenshotHome::setAccountServer(const std::string& url) {
    accountServer_ = url;
    writeSettings();
}

void ScreenshotHome::addSetting(const std::string& key, const std::string& value) {
    extraSettings_[key] = value;
    writeSettings();
}

void ScreenshotHome::writeSettings() const {
    const std::filesystem::path programFolder = folder_ + "/data/stridorun";
    std::filesystem::create_directories(programFolder);
    // The whole file is rewritten on each call. The extra settings follow in key order, as
    // std::map sorts them.
    std::ofstream out(programFolder / "setting.plst", std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
           "<key>engineering</key><string>on</string>\n"
        << "<key>strido-url</key><string>" << accountServer_ << "</string>\n"
        << "<key>run-url</key><string>" << runServer_ << "</string>\n";
    for (const auto& [key, value] : extraSettings_) out << "<key>" << key << "</key><string>" << value << "</string>\n";
    out << "</dict></plist>\n";
    // A failed write throws here rather than leaving the program with a partial settings file.
    if (!out.flush()) throw std::runtime_error("cannot write the settings file in " + programFolder.string());
}

WatchSimulator& ScreenshotHome::plugWatch(WatchSimulatorOptions options) {
    // Any device directory in the options is replaced by the home's own, where discovery looks.
    options.deviceDirectory = deviceFolder_;
    // Each watch is held by unique_ptr, so the reference returned stays valid when later watches
    // are added.
    watches_.push_back(std::make_unique<WatchSimulator>(options));
    watches_.back()->start();
    watches_.back()->plug();
    return *watches_.back();
}

void ScreenshotHome::unplugAll() {
    portLock_.reset();
    portDenial_.reset();
    for (auto& watch : watches_) watch->stop();
    watches_.clear();
}

void ScreenshotHome::holdPort(PortLock::Holder holder) {
    if (watches_.empty()) throw std::runtime_error("no watch's port to hold");
    // The new lock is built before the old one goes, so if its constructor throws, the earlier
    // lock is kept.
    portLock_ = std::make_unique<PortLock>(watches_.back()->slavePath(), holder);
}

void ScreenshotHome::denyPort(PortDenial::Kind kind) {
    if (watches_.empty()) throw std::runtime_error("no watch's port to close");
    portDenial_ = std::make_unique<PortDenial>(watches_.back()->slavePath(), kind);
}

std::string ScreenshotHome::wrongClockServer() {
    // The HTTPS server is made on first use and reused, along with its certificates, on later
    // calls.
    if (!wrongClockWeb_) {
        const std::string folder = folder_ + "/certificates";
        std::filesystem::create_directories(folder);
        const auto certificates = LoopbackCertificates::create(folder);
        if (!certificates) throw std::runtime_error("no certificates for a server (openssl?)");
        auto web = std::make_unique<WebServiceSimulator>();
        web->addAccount(kAccount, kPassword);
        // This server's clock runs ahead of the other simulator by the given offset; it has the
        // same account but is reached only over HTTPS.
        web->setClockOffset(86400);
        if (!web->startHttps(certificates->certFile, certificates->keyFile)) {
            throw std::runtime_error("the web service simulator did not start over HTTPS");
        }
        wrongClockWeb_ = std::move(web);
    }
    return wrongClockWeb_->baseUrl();
}

bool ScreenshotHome::putInBootLoader(WatchSimulator& watch) {
    // The port is opened as the program would open it, and closed again before returning so the
    // program can open it.
    const int fd = ::open(watch.slavePath().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    termios raw{};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    // The watch hears the handshake only at the boot loader's line rate.
    ::cfsetspeed(&raw, B460800);
    ::tcsetattr(fd, TCSANOW, &raw);
    const std::array<unsigned char, 4> handshake{0xA0, 0x0A, 0x50, 0x05};
    const bool sent = ::write(fd, handshake.data(), handshake.size()) == static_cast<ssize_t>(handshake.size());
    // Left on the line, the answer would reach the program's first read together with its own.
    const std::string answer = sent ? readHandshakeAnswer(fd) : std::string();
    ::close(fd);
    // It succeeds only if the exact four-byte answer came back and the simulator itself reports it
    // is in the boot loader.
    return answer == std::string("\x5F\xF5\xAF\xFA", 4) && watch.inBootLoader();
}

std::string ScreenshotHome::makeOldInstall(bool needsRights) {
    namespace fs = std::filesystem;
    const fs::path prefix = folder_ + "/installs/prefix";
    const fs::path app = prefix / "StridoRun.app";
    fs::create_directories(app / "bin");
    std::ofstream(app / "bin/stridorun") << "#!/bin/sh\necho old\n";
    std::ofstream(app / "VERSION-0.9") << "old\n";
    // overwrite_existing lets makeOldInstall run again without reset removing the earlier install.
    fs::copy_file(STRIDO_INSTALL_HELPER, app / "bin/stridorun-install-update", fs::copy_options::overwrite_existing);
    ::chmod((app / "bin/stridorun-install-update").c_str(), 0755);
    if (needsRights) {
        // Root may write anywhere: for root, the folders belong to "nobody"; for others they are
        // closed to writing.
        for (const fs::path& folder : {prefix, app}) {
            // For root, giving the folders away to another owner is what keeps them from being
            // writable; for others, mode 0555 does.
            const bool given = ::geteuid() == 0 ? ::chown(folder.c_str(), 65534, 65534) == 0
                                                : ::chmod(folder.c_str(), 0555) == 0;
            if (!given) throw std::runtime_error("cannot take " + folder.string() + " out of reach");
        }
    }
    return app.string();
}

void ScreenshotHome::removeInstalls() {
    namespace fs = std::filesystem;
    const fs::path installs = folder_ + "/installs";
    std::error_code ignored;
    if (!fs::exists(installs, ignored)) return;
    // Permissions are put back first, because a non-root user cannot remove entries from a folder
    // with mode 0555.
    for (const fs::path& folder : {installs / "prefix", installs / "prefix/StridoRun.app"}) {
        if (::geteuid() == 0) [[maybe_unused]] const int owned = ::chown(folder.c_str(), 0, 0);
        ::chmod(folder.c_str(), 0755);
    }
    fs::remove_all(installs, ignored);
}

std::string ScreenshotHome::deadServer() {
    // A port the system hands out and nobody listens on once it is closed again.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // This port is returned when the socket, bind or getsockname fails.
    int port = 9;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        // Binding to port 0 lets the system choose a free port, which getsockname then reads back.
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace strido
