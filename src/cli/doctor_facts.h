#pragma once

#include "http/server_probe.h"
#include "serial/port_access.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace strido {

// What `stridorun-cli doctor` needs to know about this system, each fact read by one call, so that the
// checks (Doctor) are plain logic a test can feed and the Linux adapter (LinuxDoctorFacts) stays thin.

struct WatchPortFact {
    std::string name;
    std::string path;
};

struct PortAccessFact {
    int openError = 0;           // errno of opening the port for reading and writing; 0 when it opened
    std::string ruleFile;        // the package's udev rule where it is installed; empty when it is not
    std::string ruleSource;      // the rule as this program ships it, to install by hand
    bool aclNamesUser = false;   // the device's access list gives this user the port (udev's "uaccess")
    PortGroup group;
};

struct ModemManagerFact {
    bool running = false;
    bool portIgnored = false;    // udev told it to leave the port alone (ID_MM_DEVICE_IGNORE)
};

struct AgentFolderFact {
    enum class Holds { Nothing, Agent, StandIn };
    std::string folder;
    Holds holds = Holds::Nothing;
    std::uint64_t size = 0;
};

struct AgentFact {
    std::vector<AgentFolderFact> folders;  // in the order they are looked in
    std::string userFolder;                // where a user puts the agent
    bool standInAllowed = false;           // STRIDORUN_ALLOW_STANDIN_AGENT=1
};

enum class KeyringFact {
    SwitchedOff,  // STRIDORUN_NO_KEYRING=1
    Answering,
    Locked,
    Absent,       // no Secret Service on the session bus: the password is sealed in the settings file
};

struct ServerFact {
    std::string role;            // "account server", "run server"
    std::string url;
    bool plainRefused = false;   // plain http to a host beyond this machine
    std::string resolveError;    // empty when the name resolved
    ServerProbe::Result verified;
    // Read again without checking the certificate, only after a failed handshake, for the server's Date.
    std::optional<ServerProbe::Result> unverified;
};

struct SyncServiceFact {
    bool managerAnswers = false;  // the user's systemd answered
    bool enabled = false;
    std::optional<std::string> lastRun;  // the service's last journal line
    bool lastRunFailed = false;
};

struct FreeSpaceFact {
    std::string folder;
    std::optional<std::uint64_t> available;  // bytes; none when the folder cannot be measured
    std::string error;
};

class DoctorFacts {
public:
    virtual ~DoctorFacts() = default;
    virtual std::vector<WatchPortFact> watchPorts() = 0;
    virtual PortAccessFact portAccess(const std::string& path) = 0;
    virtual ModemManagerFact modemManager(const std::string& path) = 0;
    virtual std::vector<PortHolder> portHolders(const std::string& path) = 0;
    virtual AgentFact agent() = 0;
    virtual KeyringFact keyring() = 0;
    virtual std::vector<ServerFact> servers() = 0;
    virtual bool loginManagerAnswers() = 0;
    virtual SyncServiceFact syncService() = 0;
    virtual FreeSpaceFact freeSpace() = 0;
};

}  // namespace strido
