#include "web_manager_fixture.h"

#include "tools/websim/loopback_certificates.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace strido {

namespace {

void writeSettings(const std::string& path, const std::string& accountServer, const std::string& runServer) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>\n"
           "<key>engineering</key><string>on</string>\n"
           "<key>strido-url</key><string>"
        << accountServer << "</string>\n<key>run-url</key><string>" << runServer
        << "</string>\n</dict></plist>\n";
}

// The simulator's server may still be on its way into its accept loop when start() returns, and a stop
// in that window is lost. A connection that the server accepts and answers (or drops, for a TLS server
// reading plain text) proves it is serving.
bool waitUntilServing(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool served = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const char probe[] = "GET /ready HTTP/1.0\r\n\r\n";
        send(fd, probe, sizeof probe - 1, MSG_NOSIGNAL);
        char answer[256];
        served = recv(fd, answer, sizeof answer, 0) >= 0;
    }
    close(fd);
    return served;
}

}  // namespace

void WebManagerFixture::SetUp() {
    char pattern[] = "/tmp/strido-web-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tempDir_ = pattern;
    std::filesystem::create_directories(tempDir_ + "/data");
    std::filesystem::create_directories(tempDir_ + "/run");
    setenv("XDG_DATA_HOME", (tempDir_ + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tempDir_ + "/run").c_str(), 1);
    setenv("STRIDORUN_NO_KEYRING", "1", 1);
    // Japanese interface, so the lang= values show the conversion.
    setenv("LANGUAGE", "ja_JP", 1);
    unsetenv("CURL_CA_BUNDLE");
    HTTPRequest::setDefaultTimeOutSeconds(10.0);
    gid_ = sim_.addAccount(kAccount, kPassword);
    sim_.setFirmwareVersion(kNewFirmware);
    sim_.setToolVersion(kNewTool);
}

void WebManagerFixture::TearDown() {
    // The manager cancels its requests as it goes, and they are finished there and then.
    manager_.reset();
    sim_.stop();
    unsetenv("CURL_CA_BUNDLE");
    HTTPRequest::setDefaultTimeOutSeconds(10.0);
    // Callbacks of requests that ended with the manager still queued: let them find nobody.
    loop_.runFor(0.05);
    std::error_code ignored;
    std::filesystem::remove_all(tempDir_, ignored);
}

void WebManagerFixture::makeManager(const std::string& accountServer, const std::string& runServer) {
    // A test that brings its own servers has no use for the simulator.
    if ((accountServer.empty() || runServer.empty()) && !sim_.isRunning()) {
        ASSERT_TRUE(sim_.start());
        ASSERT_TRUE(waitUntilServing(sim_.port()));
    }
    const std::string folder = tempDir_ + "/data/stridorun";
    std::filesystem::create_directories(folder);
    writeSettings(folder + "/setting.plst", accountServer.empty() ? sim_.baseUrl() : accountServer,
                  runServer.empty() ? sim_.baseUrl() : runServer);
    settings_ = std::make_unique<StridoRunSettingMgr>(nullptr);
    manager_ = std::make_unique<TarnicWebManager>(loop_, *settings_);
    manager_->setDelegate(&delegate_);
}

bool WebManagerFixture::startHttpsSimulator() {
    const auto certificates = LoopbackCertificates::create(tempDir_);
    if (!certificates) return false;
    setenv("CURL_CA_BUNDLE", certificates->caFile.c_str(), 1);
    return sim_.startHttps(certificates->certFile, certificates->keyFile) && waitUntilServing(sim_.port());
}

bool WebManagerFixture::waitFor(const std::function<bool()>& done, double timeoutSeconds) {
    return loop_.runUntil(done, timeoutSeconds);
}

bool WebManagerFixture::waitForResults(std::size_t count, double timeoutSeconds) {
    return waitFor([&] { return delegate_.results.size() >= count; }, timeoutSeconds);
}

bool WebManagerFixture::waitForUploadResult(double timeoutSeconds) {
    return waitFor([&] { return delegate_.uploadResults > 0; }, timeoutSeconds);
}

std::string WebManagerFixture::folderFile(const std::string& name) const {
    return tempDir_ + "/data/stridorun/" + name;
}


}  // namespace strido
