#pragma once

#include "scoped_env.h"
#include "temp_dir.h"
#include "tools/websim/web_service_simulator.h"

#include <map>
#include <string>

namespace strido::test {

// A throw-away home for the desktop application against the simulators: its own data and runtime
// folders, the watches of the given virtual-device folder, no keyring, English, no desktop
// notifications, and the web service simulator on loopback with one account and nothing newer than
// the program and the simulated watch have. The settings file points both servers at the simulator.
class DesktopHome {
public:
    static constexpr const char* kAccount = "runner@stridorun.example";
    static constexpr const char* kPassword = "demo-password";

    // Direct: nothing listens; the test answers through the simulator in its own process
    // (InProcessWebService), which also gives it its address.
    enum class Transport { Http, Https, Direct };

    // Throws std::runtime_error when the simulator cannot be started.
    DesktopHome(const std::string& prefix, const std::string& deviceFolder, Transport transport = Transport::Http);

    // The settings file as the application reads it at start, with these keys beside the servers'.
    void writeSettingsFile(const std::map<std::string, std::string>& extraKeys = {}) const;
    std::string settingsFile() const;

    TempDir home;
    ScopedEnv env;
    WebServiceSimulator web;
};

}  // namespace strido::test
