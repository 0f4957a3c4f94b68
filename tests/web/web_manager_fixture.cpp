#include "web_manager_fixture.h"

#include "tools/websim/loopback_certificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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
    MainLoop::setCurrent(&loop_);
    HTTPRequest::setDefaultTimeOutSeconds(10.0);
    gid_ = sim_.addAccount(kAccount, kPassword);
    sim_.setFirmwareVersion(kNewFirmware);
    sim_.setToolVersion(kNewTool);
}

void WebManagerFixture::TearDown() {
    manager_.reset();
    sim_.stop();
    unsetenv("CURL_CA_BUNDLE");
    HTTPRequest::setDefaultTimeOutSeconds(10.0);
    // Callbacks of requests that ended with the manager still queued: let them find nobody.
    loop_.runFor(0.05);
    MainLoop::setCurrent(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(tempDir_, ignored);
}

void WebManagerFixture::makeManager(const std::string& accountServer, const std::string& runServer) {
    // A test that brings its own servers has no use for the simulator.
    if ((accountServer.empty() || runServer.empty()) && !sim_.isRunning()) {
        ASSERT_TRUE(sim_.start());
    }
    const std::string folder = tempDir_ + "/data/stridorun";
    std::filesystem::create_directories(folder);
    writeSettings(folder + "/setting.plst", accountServer.empty() ? sim_.baseUrl() : accountServer,
                  runServer.empty() ? sim_.baseUrl() : runServer);
    settings_ = std::make_unique<StridoRunSettingMgr>(nullptr);
    manager_ = std::make_unique<TarnicWebManager>(*settings_);
    manager_->setDelegate(&delegate_);
}

bool WebManagerFixture::startHttpsSimulator() {
    const auto certificates = LoopbackCertificates::create(tempDir_);
    if (!certificates) return false;
    setenv("CURL_CA_BUNDLE", certificates->caFile.c_str(), 1);
    return sim_.startHttps(certificates->certFile, certificates->keyFile);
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

std::string WebManagerFixture::readFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WebManagerFixture::writeFile(const std::string& path, const std::string& bytes) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace strido
