/*
 * Builds a throw-away home for the desktop application, with its own data and runtime folders, a
 * device folder, no keyring and English. It starts the web service simulator with one account over
 * the chosen transport. The constructor must succeed before writeSettingsFile is called, because
 * the file embeds the simulator's base address.
 */
#include "desktop_home.h"

#include "tools/websim/loopback_certificates.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace strido::test {

DesktopHome::DesktopHome(const std::string& prefix, const std::string& deviceFolder, Transport transport)
    : home(prefix) {
    env.set("XDG_DATA_HOME", home.path() + "/data");
    // The runtime folder is the temporary home itself.
    env.set("XDG_RUNTIME_DIR", home.path());
    env.set("STRIDORUN_DEVICE_DIR", deviceFolder);
    env.set("STRIDORUN_NO_KEYRING", "1");
    env.set("LANGUAGE", "en");
    // Desktop notifications of watches coming and going are not what these tests look at.
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    web.addAccount(kAccount, kPassword);
    web.setToolVersion("0.9.0");
    web.setFirmwareVersion("1.00.18");
    bool started = false;
    if (transport == Transport::Https) {
        // The certificates are made inside the home folder, so they go away with it.
        const auto certificates = LoopbackCertificates::create(home.path());
        if (!certificates) throw std::runtime_error("no certificates for the web service simulator (openssl?)");
        // The application's requests trust the throw-away authority, and only through this variable.
        env.set("CURL_CA_BUNDLE", certificates->caFile);
        started = web.startHttps(certificates->certFile, certificates->keyFile);
    } else if (transport == Transport::Http) {
        started = web.start();
    } else {
        // Direct listens on nothing, so there is nothing that could fail to start.
        started = true;
    }
    if (!started) throw std::runtime_error("the web service simulator did not start");
}

std::string DesktopHome::settingsFile() const { return home.path() + "/data/stridorun/setting.plst"; }

void DesktopHome::writeSettingsFile(const std::map<std::string, std::string>& extraKeys) const {
    // The stridorun folder is created first, since the stream would not create it, and trunc
    // replaces any earlier file.
    std::filesystem::create_directories(std::filesystem::path(settingsFile()).parent_path());
    std::ofstream out(settingsFile(), std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
           "<key>engineering</key><string>on</string>\n"
        << "<key>strido-url</key><string>" << web.baseUrl() << "</string>\n"
        << "<key>run-url</key><string>" << web.baseUrl() << "</string>\n";
    // Extra keys follow the fixed ones in the map's sorted key order.
    for (const auto& [key, value] : extraKeys) out << "<key>" << key << "</key><string>" << value << "</string>\n";
    out << "</dict></plist>\n";
}

}  // namespace strido::test
