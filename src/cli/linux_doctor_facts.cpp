/*
 * Gathers facts about this system for the doctor checks. Each LinuxDoctorFacts method reads one
 * source (the port list, the device node, udev rule folders, the system and user buses, the
 * journal, DNS and HTTPS probes, the file system) and returns a fact struct. Failures become
 * fields or default values, never exceptions. The methods share no state besides the services_
 * reference, so they can be called in any order. Bus calls are bounded by a 3 second method-call
 * timeout and server probes by 10 seconds each.
 */
#include "cli/linux_doctor_facts.h"

#include "cli/cli_services.h"
#include "core/resource_paths.h"
#include "device/tarnic_agent_image.h"
#include "http/http_url.h"
#include "platform/sd_bus_handles.h"
#include "serial/serial_device_info.h"
#include "serial/serial_port_manager.h"
#include "settings/application_folder.h"
#include "settings/strido_run_setting_mgr.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace strido {
namespace {

// 3,000,000 microseconds, that is 3 seconds, set on every bus that openBus returns.
constexpr std::uint64_t kBusTimeoutMicroseconds = 3'000'000;
// Applies per HEAD probe; a TLS failure triggers a second probe, so one server can take up to 20
// seconds.
constexpr double kProbeSeconds = 10.0;
constexpr const char* kRuleName = "70-stridorun.rules";
// The same unit name is used for the unit-file-state query and for the journal match.
constexpr const char* kServiceName = "stridorun-sync.service";
// The command line's failure lines start so (see reportFailure); a sync's journal ends with one.
constexpr const char* kFailurePrefix = "stridorun-cli: ";
constexpr std::size_t kMaxJournalLine = 512;

// First a rule in the administrator's folder, then the packaged ones, as udev reads them.
std::string installedRule() {
    // access checks readability for the real user. A rule that exists but cannot be read is
    // skipped, and when none is found the result is empty.
    for (const char* folder : {"/etc/udev/rules.d/", "/run/udev/rules.d/", "/usr/lib/udev/rules.d/", "/lib/udev/rules.d/"}) {
        const std::string path = std::string(folder) + kRuleName;
        if (::access(path.c_str(), R_OK) == 0) return path;
    }
    return {};
}

// The rule shipped in the resource directory, or empty when it cannot be read, so the doctor can
// point at a file to install.
std::string shippedRule() {
    const std::string path = resourceDirectory() + "/udev/" + kRuleName;
    return ::access(path.c_str(), R_OK) == 0 ? path : std::string();
}

// A failure to open gives null, which callers treat as the bus being absent. The timeout keeps
// each later call on this bus bounded.
SdBusPtr openBus(bool system) {
    sd_bus* raw = nullptr;
    const int r = system ? sd_bus_open_system(&raw) : sd_bus_open_user(&raw);
    if (r < 0) return nullptr;
    sd_bus_set_method_call_timeout(raw, kBusTimeoutMicroseconds);
    return SdBusPtr(raw);
}

// False when the call fails, when the reply cannot be read as a boolean, or when no connection
// owns the name. The reply wrapper is built even after a failed call, when raw may still be null.
bool nameHasOwner(sd_bus* bus, const char* name) {
    SdBusError error;
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "NameHasOwner", error.get(), &raw, "s", name);
    SdBusMessagePtr reply(raw);
    int owned = 0;
    return r >= 0 && sd_bus_message_read(reply.get(), "b", &owned) >= 0 && owned != 0;
}

// O_NOFOLLOW makes a symlink at the file's name fail to open and count as missing. O_NONBLOCK
// keeps a FIFO from blocking the open, and fstat then rejects anything that is not a regular file.
// Up to 64 bytes are read, fewer for a short file, and the count read is what is classified. The
// size is set only when the file was classified.
AgentFolderFact folderHolds(const std::string& folder) {
    AgentFolderFact fact;
    fact.folder = folder;
    const std::string path = folder + "/" + TarnicAgentImage::kFileName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fact;
    struct stat st {};
    std::uint8_t head[64] = {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t got = regular ? ::read(fd, head, sizeof head) : -1;
    ::close(fd);
    if (!regular || got < 0) return fact;
    const bool standIn = TarnicAgentImage::isStandIn(head, static_cast<std::size_t>(got));
    fact.holds = standIn ? AgentFolderFact::Holds::StandIn : AgentFolderFact::Holds::Agent;
    fact.size = static_cast<std::uint64_t>(st.st_size);
    return fact;
}

// Square brackets of an address literal are removed, so "[::1]" becomes "::1", while a bare "[]"
// is left as it is. The result is empty when lookup succeeds, otherwise the resolver's error text.
std::string resolveProblem(const std::string& host) {
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int r = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (found != nullptr) ::freeaddrinfo(found);
    return r == 0 ? std::string() : ::gai_strerror(r);
}

// Order: parse, refuse a non-private address without touching the network, resolve, then a
// verified HEAD. Only when verification fails on TLS is an unverified HEAD made as well, so the
// fact holds both outcomes.
ServerFact probeServer(const std::string& role, const std::string& url) {
    ServerFact fact;
    fact.role = role;
    fact.url = url;
    const auto parsed = HTTPURL::parse(url);
    if (!parsed) {
        fact.resolveError = "not an http or https address";
        return fact;
    }
    if (!parsed->keepsTrafficPrivate()) {
        fact.plainRefused = true;
        return fact;
    }
    fact.resolveError = resolveProblem(parsed->host);
    if (!fact.resolveError.empty()) return fact;
    fact.verified = ServerProbe::head(url, true, kProbeSeconds);
    if (fact.verified.outcome == ServerProbe::Outcome::TlsFailed) fact.unverified = ServerProbe::head(url, false, kProbeSeconds);
    return fact;
}

// Lets the unique_ptr close the journal on every return after a successful open.
struct JournalCloser {
    void operator()(sd_journal* journal) const { sd_journal_close(journal); }
};

// The service's last line in the user's journal, cut to a line's length.
std::optional<std::string> lastJournalLine() {
    sd_journal* raw = nullptr;
    if (sd_journal_open(&raw, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_CURRENT_USER) < 0) return std::nullopt;
    const std::unique_ptr<sd_journal, JournalCloser> journal(raw);
    const std::string match = std::string("_SYSTEMD_USER_UNIT=") + kServiceName;
    if (sd_journal_add_match(raw, match.c_str(), 0) < 0 || sd_journal_seek_tail(raw) < 0) return std::nullopt;
    // After seeking to the tail, stepping back lands on the newest matching entry; 0 means there
    // is none, which gives nullopt.
    if (sd_journal_previous(raw) <= 0) return std::nullopt;
    const void* data = nullptr;
    std::size_t length = 0;
    if (sd_journal_get_data(raw, "MESSAGE", &data, &length) < 0) return std::nullopt;
    const std::string field(static_cast<const char*>(data), length);
    // The data comes as "MESSAGE=text", so everything up to the first '=' is dropped. If there
    // were no '=', npos + 1 wraps to 0 and the whole field is kept.
    const std::string message = field.substr(field.find('=') + 1);
    // Keeps at most 512 bytes; shorter messages are kept whole.
    return message.substr(0, kMaxJournalLine);
}

}  // namespace

// Keeps any port whose name contains kWatchPortName anywhere, in the order the port manager lists
// them.
std::vector<WatchPortFact> LinuxDoctorFacts::watchPorts() {
    std::vector<WatchPortFact> found;
    for (const auto& port : services_.ports().availablePorts()) {
        if (port->name().find(kWatchPortName) == std::string::npos) continue;
        found.push_back({port->name(), port->path()});
    }
    return found;
}

PortAccessFact LinuxDoctorFacts::portAccess(const std::string& path) {
    PortAccessFact fact;
    // Opened read-write as a command would open it. O_NOCTTY keeps the port from becoming the
    // controlling terminal, and O_NONBLOCK keeps the open from waiting on the line. The port is
    // closed at once, and the rule facts are gathered whatever the open gave.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    fact.openError = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    fact.ruleFile = installedRule();
    fact.ruleSource = shippedRule();
    fact.aclNamesUser = PortAccess::aclNamesUser(path);
    fact.group = PortAccess::group(path);
    return fact;
}

ModemManagerFact LinuxDoctorFacts::modemManager(const std::string& path) {
    ModemManagerFact fact;
    // running stays at its default when the system bus cannot be opened.
    if (SdBusPtr bus = openBus(true)) fact.running = nameHasOwner(bus.get(), "org.freedesktop.ModemManager1");
    fact.portIgnored = PortAccess::modemManagerIgnores(path);
    return fact;
}

std::vector<PortHolder> LinuxDoctorFacts::portHolders(const std::string& path) { return PortAccess::holders(path); }

AgentFact LinuxDoctorFacts::agent() {
    AgentFact fact;
    // One fact per search folder, in dataSearchFolders order.
    for (const auto& folder : dataSearchFolders()) fact.folders.push_back(folderHolds(folder));
    fact.userFolder = userDataFolder();
    // Only the exact value "1" allows it.
    fact.standInAllowed = environmentValue("STRIDORUN_ALLOW_STANDIN_AGENT") == "1";
    return fact;
}

KeyringFact LinuxDoctorFacts::keyring() {
    // The switch is checked first, so a switched-off keyring never touches the bus.
    if (environmentValue("STRIDORUN_NO_KEYRING") == "1") return KeyringFact::SwitchedOff;
    SdBusPtr bus = openBus(false);
    if (!bus) return KeyringFact::Absent;
    SdBusError error;
    sd_bus_message* raw = nullptr;
    // Asking starts a service the bus can activate, as the password store's own first call would.
    const int r = sd_bus_call_method(bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets/aliases/default",
                                     "org.freedesktop.DBus.Properties", "Get", error.get(), &raw, "ss",
                                     "org.freedesktop.Secret.Collection", "Locked");
    SdBusMessagePtr reply(raw);
    if (r < 0) {
        // A service without a default keyring yet makes one at the first stored password.
        return nameHasOwner(bus.get(), "org.freedesktop.secrets") ? KeyringFact::Answering : KeyringFact::Absent;
    }
    int locked = 0;
    // The property arrives as a variant holding a boolean; an unreadable reply still counts as
    // answering.
    if (sd_bus_message_read(reply.get(), "v", "b", &locked) < 0) return KeyringFact::Answering;
    return locked != 0 ? KeyringFact::Locked : KeyringFact::Answering;
}

std::vector<ServerFact> LinuxDoctorFacts::servers() {
    // The servers of the chosen region, as the web service client picks them.
    const StridoRunSettingMgr& settings = services_.settings();
    const bool china = settings.isChinaVerServer();
    const std::string account = china ? settings.stridoChinaUrl() : settings.stridoUrl();
    const std::string run = china ? settings.runChinaUrl() : settings.runUrl();
    std::vector<ServerFact> facts{probeServer("account server", account)};
    // Identical URLs give a single entry, so the same server is not probed twice.
    if (run != account) facts.push_back(probeServer("run server", run));
    return facts;
}

bool LinuxDoctorFacts::loginManagerAnswers() {
    SdBusPtr bus = openBus(true);
    return bus && nameHasOwner(bus.get(), "org.freedesktop.login1");
}

SyncServiceFact LinuxDoctorFacts::syncService() {
    SyncServiceFact fact;
    SdBusPtr bus = openBus(false);
    if (!bus) return fact;
    SdBusError error;
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(bus.get(), "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                     "org.freedesktop.systemd1.Manager", "GetUnitFileState", error.get(), &raw, "s",
                                     kServiceName);
    SdBusMessagePtr reply(raw);
    // When the call failed but systemd owns its bus name (for example when the unit is unknown),
    // the manager counts as answering and the service as not enabled.
    if (r < 0 && !nameHasOwner(bus.get(), "org.freedesktop.systemd1")) return fact;
    fact.managerAnswers = true;
    const char* state = nullptr;
    // Only the exact state "enabled" counts; other states such as "static" or "disabled" give
    // false.
    fact.enabled = r >= 0 && sd_bus_message_read(reply.get(), "s", &state) >= 0 && std::strcmp(state, "enabled") == 0;
    fact.lastRun = lastJournalLine();
    // rfind at position 0 is a prefix test: the last line counts as failed only when it starts
    // with the failure prefix.
    fact.lastRunFailed = fact.lastRun && fact.lastRun->rfind(kFailurePrefix, 0) == 0;
    return fact;
}

FreeSpaceFact LinuxDoctorFacts::freeSpace() {
    FreeSpaceFact fact;
    std::string why;
    const auto folder = applicationSupportDirectory(&why);
    // When the application folder cannot be found, the user data folder is still reported for
    // display, along with the reason.
    fact.folder = folder.value_or(userDataFolder());
    if (!folder) {
        fact.error = why;
        return fact;
    }
    struct statvfs st {};
    if (::statvfs(folder->c_str(), &st) != 0) {
        fact.error = std::strerror(errno);
        return fact;
    }
    // Free blocks for unprivileged users times the fragment size; for example, 1000 blocks of 4096
    // bytes gives 4,096,000 bytes.
    fact.available = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    return fact;
}

}  // namespace strido
