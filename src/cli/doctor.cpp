/*
 * Turns the facts a DoctorFacts supplies into findings, one per check, each with a mend the user
 * can act on. Each check is a free function reading one fact. examine calls the checks in a fixed
 * order, and the three port checks run only when exactly one watch port was found. healthy counts
 * only problems as failure, so notes and skipped checks leave a run healthy.
 */
#include "cli/doctor.h"


#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace strido {
namespace {

using Status = DoctorFinding::Status;

// An ok finding has an empty mend, so no mend line is printed for it.
DoctorFinding ok(const std::string& check, const std::string& text) { return {check, Status::Ok, text, {}}; }
DoctorFinding problem(const std::string& check, const std::string& text, const std::string& mend) {
    return {check, Status::Problem, text, mend};
}

const char* const kSetClock =
    "set the clock: sudo timedatectl set-ntp true (or the date and time in the desktop's settings)";

// With no shipped source known, the bare rule file name is used, which assumes the command runs in
// the folder holding it.
std::string installRule(const std::string& source) {
    return "sudo install -m 0644 " + (source.empty() ? std::string("70-stridorun.rules") : source) +
           " /etc/udev/rules.d/ && sudo udevadm control --reload-rules && sudo udevadm trigger "
           "--subsystem-match=usb --subsystem-match=tty";
}

DoctorFinding watchPort(const std::vector<WatchPortFact>& ports) {
    const char* check = "Watch port";
    // No port and more than one port are both problems; only a single port is named as found.
    if (ports.empty()) {
        return problem(check, "no watch found: no CP210x USB bridge (SLAB_USBtoUART) is plugged in",
                       "plug the watch in with its USB cable (another cable or USB port if it is); "
                       "`stridorun-cli ports` lists what is attached");
    }
    if (ports.size() > 1) {
        return problem(check, std::to_string(ports.size()) + " watches found; StridoRun talks to one at a time",
                       "unplug all but one watch");
    }
    return ok(check, ports.front().name + " at " + ports.front().path);
}

DoctorFinding portAccess(const std::string& path, const PortAccessFact& fact) {
    const char* check = "Access to the port";
    // EBUSY is not a permission error, so it counts as access; a program holding the port is
    // reported by portHolders instead.
    if (fact.openError == 0 || fact.openError == EBUSY) {
        std::string how = "this user may open " + path;
        // When both apply, the access list is given as the reason, not the group.
        if (fact.aclNamesUser) {
            how += " (udev rule, uaccess)";
        } else if (fact.group.inThisLogin && fact.group.groupMayOpen) {
            how += " (group " + fact.group.name + ")";
        }
        return ok(check, how);
    }
    // Any other error than a permission denial is reported with its strerror text.
    if (fact.openError != EACCES && fact.openError != EPERM) {
        return problem(check, "cannot open " + path + ": " + std::strerror(fact.openError),
                       "unplug the watch and plug it in again");
    }
    // The permission cases are tried in order: rule installed but not applied, then group joined
    // after login, then the general case; the first match is returned.
    if (!fact.ruleFile.empty() && !fact.aclNamesUser) {
        return problem(check,
                       "no permission to open " + path + ": the udev rule " + fact.ruleFile +
                           " is installed but not applied to the port",
                       "sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=usb "
                       "--subsystem-match=tty, or unplug the watch and plug it in again");
    }
    if (fact.group.groupMayOpen && fact.group.inDatabase && !fact.group.inThisLogin) {
        return problem(check,
                       "no permission to open " + path + ": you are in the group " + fact.group.name +
                           ", but not in this login (you joined it after logging in)",
                       "log out and log in again (or run `newgrp " + fact.group.name + "` in this terminal)");
    }
    // Example: with no rule source and a group G that may open the port, the mend is the install
    // command for 70-stridorun.rules, then "; or join the group: sudo usermod -aG G $USER, then
    // log in again".
    std::string mend = "install the udev rule: " + installRule(fact.ruleSource);
    if (fact.group.groupMayOpen) {
        mend += "; or join the group: sudo usermod -aG " + fact.group.name + " $USER, then log in again";
    }
    return problem(check, "no permission to open " + path + " (group " + fact.group.name + "), and no udev rule gives it to you",
                   mend);
}

DoctorFinding modemManager(const ModemManagerFact& fact, const std::string& ruleSource) {
    const char* check = "ModemManager";
    // ModemManager passes when it is not running, or when it is running but told to ignore the
    // port.
    if (!fact.running) return ok(check, "not running");
    if (fact.portIgnored) return ok(check, "running, told by udev to leave the watch's port alone");
    return problem(check, "running, and not told to leave the watch's port alone: it probes it for seconds after each plug-in",
                   "install the udev rule, which tells it to: " + installRule(ruleSource));
}

DoctorFinding portHolders(const std::vector<PortHolder>& holders) {
    const char* check = "Other programs on the port";
    if (holders.empty()) return ok(check, "none has it open");
    std::string names;
    std::string pids;
    for (const auto& holder : holders) {
        // Example: holders cat (pid 12) and screen (pid 34) give "held by cat (process 12), screen
        // (process 34)" and the mend "kill 12 34", since each pid is added with a leading space.
        names += (names.empty() ? "" : ", ") + holder.command + " (process " + std::to_string(holder.pid) + ")";
        pids += " " + std::to_string(holder.pid);
    }
    return problem(check, "held by " + names, "close that program, or end it: kill" + pids);
}

std::string holdsText(const AgentFolderFact& folder) {
    switch (folder.holds) {
    case AgentFolderFact::Holds::Agent: return "agent, " + std::to_string(folder.size) + " bytes";
    case AgentFolderFact::Holds::StandIn: return "the repository's stand-in, not a real agent";
    default: return "nothing";
    }
}

DoctorFinding agent(const AgentFact& fact) {
    const char* check = "Download agent";
    std::string looked;
    const AgentFolderFact* found = nullptr;
    // Every folder is listed in the text, but found is the first folder holding anything, so an
    // earlier folder wins even if it holds only the StandIn.
    for (const auto& folder : fact.folders) {
        looked += (looked.empty() ? "" : "; ") + folder.folder + ": " + holdsText(folder);
        if (found == nullptr && folder.holds != AgentFolderFact::Holds::Nothing) found = &folder;
    }
    // The default folder is shown in the mend when the fact names none.
    const std::string userFolder = fact.userFolder.empty() ? std::string("~/.local/share/stridorun") : fact.userFolder;
    const std::string mend = "put the watch maker's DlDa.bin (8208 bytes) into " + userFolder;
    if (found == nullptr) return problem(check, "not found (" + looked + ")", mend);
    if (found->holds == AgentFolderFact::Holds::StandIn) {
        if (fact.standInAllowed) {
            return ok(check, "the stand-in for the simulator, allowed by STRIDORUN_ALLOW_STANDIN_AGENT=1 (" + looked + ")");
        }
        return problem(check, "only the repository's stand-in, which a real watch cannot run (" + looked + ")", mend);
    }
    return ok(check, found->folder + "/DlDa.bin, " + std::to_string(found->size) + " bytes (" + looked + ")");
}

DoctorFinding keyring(KeyringFact fact) {
    const char* check = "Keyring";
    // Absent falls to the default branch and is only a Note, so a missing Secret Service leaves
    // the run healthy.
    switch (fact) {
    case KeyringFact::SwitchedOff:
        return ok(check, "not used (STRIDORUN_NO_KEYRING=1): the password is sealed in the settings file");
    case KeyringFact::Answering: return ok(check, "the Secret Service answers and its keyring is open");
    case KeyringFact::Locked:
        return problem(check, "the Secret Service's keyring is locked: the stored password cannot be read",
                       "unlock the login keyring (log in to the desktop again, or open Passwords and Keys)");
    default:
        return {check, Status::Note, "no Secret Service answers: the password is sealed in the settings file instead",
                "to keep it in a keyring: sudo apt install gnome-keyring, and log in to the desktop again"};
    }
}

bool placeholderHost(const std::string& url) {
    // Without "://" the whole address is taken as the host part.
    const auto host = url.find("://") == std::string::npos ? url : url.substr(url.find("://") + 3);
    const auto end = host.find_first_of("/:?#");
    const std::string name = host.substr(0, end);
    return name.size() >= 8 && name.compare(name.size() - 8, 8, ".example") == 0;
}

DoctorFinding server(const ServerFact& fact) {
    const std::string check = "Server (" + fact.role + ")";
    const std::string& url = fact.url;
    // The order of the tests matters: refused plain http, then a failed name lookup, then a failed
    // handshake, then no answer, and only then the clock.
    if (fact.plainRefused) {
        return problem(check, url + " is plain http to another machine, which StridoRun refuses",
                       "configure the build with an https:// address (see README, Settings and files)");
    }
    if (!fact.resolveError.empty()) {
        if (placeholderHost(url)) {
            return problem(check, url + " is the build's placeholder address, which no name server knows",
                           "configure the build with the service's addresses: cmake -DSTRIDO_ACCOUNT_URL=https://... "
                           "-DSTRIDO_RUN_URL=https://... -B build");
        }
        return problem(check, "the name in " + url + " cannot be resolved: " + fact.resolveError,
                       "check the network connection and the name server (resolvectl status)");
    }
    const ServerProbe::Result& answer = fact.verified;
    if (answer.outcome == ServerProbe::Outcome::TlsFailed) {
        // After a failed handshake, the clock can be judged only from the unverified read; if that
        // read is missing or its clock agrees, the handshake error is shown as it is.
        const auto offset = fact.unverified ? fact.unverified->clockOffset() : std::nullopt;
        if (offset && std::llabs(*offset) > ServerProbe::kClockTolerance) {
            return problem(check,
                           "the TLS handshake with " + url + " failed: this computer's clock is " +
                               ServerProbe::describeOffset(*offset) + " the server's, so its certificate looks invalid",
                           kSetClock);
        }
        return problem(check, "the TLS handshake with " + url + " failed: " + answer.error,
                       "check the system's certificate authorities (sudo apt install ca-certificates), "
                       "CURL_CA_BUNDLE and SSL_CERT_FILE; a proxy that opens TLS needs its authority added");
    }
    // Every outcome but Answered that is not a TLS failure is reported as unreachable, with the
    // probe's error.
    if (answer.outcome != ServerProbe::Outcome::Answered) {
        return problem(check, "cannot reach " + url + ": " + answer.error,
                       "check the network connection and the proxy settings (https_proxy, no_proxy)");
    }
    const auto offset = answer.clockOffset();
    if (!offset) return ok(check, url + " answers (it sent no Date to compare the clock with)");
    if (std::llabs(*offset) > ServerProbe::kClockTolerance) {
        return problem(check,
                       url + " answers, but this computer's clock is " + ServerProbe::describeOffset(*offset) +
                           " the server's: certificates will look expired or not yet valid",
                       kSetClock);
    }
    return ok(check, url + " answers" + (url.rfind("https://", 0) == 0 ? ", its certificate holds" : std::string()) +
                         ", the clock agrees within " + std::to_string(std::llabs(*offset)) + " s");
}

DoctorFinding loginManager(bool answers) {
    const char* check = "Login manager";
    if (answers) return ok(check, "logind answers: a firmware write holds off sleep and shutdown");
    // A silent logind is a Note: jobs still run, only without holding off sleep.
    return {check, Status::Note, "logind does not answer: jobs run without holding off sleep",
            "keep the computer awake during a firmware update"};
}

DoctorFinding syncService(const SyncServiceFact& fact) {
    const char* check = "Plug-in sync";
    if (!fact.managerAnswers) {
        // Without the user's systemd the plug-in sync cannot run at all, yet this is only a Note,
        // since other ways to sync remain.
        return {check, Status::Note, "the user's systemd does not answer, so the plug-in sync cannot run",
                "sync with `stridorun-cli sync` or the desktop program"};
    }
    if (!fact.enabled) return ok(check, "not enabled (it is opt-in: systemctl --user enable stridorun-sync.service)");
    if (!fact.lastRun) return ok(check, "enabled; it has not run yet");
    // Only a failed last run is a problem; its journal line is quoted so the user sees the cause.
    if (fact.lastRunFailed) {
        return problem(check, "enabled; its last run failed: " + *fact.lastRun,
                       "do what the message says; journalctl --user -u stridorun-sync shows the whole run");
    }
    return ok(check, "enabled; last run: " + *fact.lastRun);
}

DoctorFinding freeSpace(const FreeSpaceFact& fact) {
    const char* check = "Free space";
    if (!fact.available) {
        return problem(check, "cannot measure " + fact.folder + ": " + fact.error,
                       "make sure the folder exists and is yours (see README, Settings and files)");
    }
    // Integer division truncates: kSpaceNeeded, 25165824 bytes, shows as "24 MiB", and one byte
    // less shows as "23 MiB".
    const auto mib = [](std::uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; };
    // The test is made in bytes, so the rounding in the text never changes the verdict.
    if (*fact.available < Doctor::kSpaceNeeded) {
        return problem(check,
                       "only " + mib(*fact.available) + " free in " + fact.folder + "; a fetch and its backup need " +
                           mib(Doctor::kSpaceNeeded),
                       "free space there (older copies of the watch's memory are under " + fact.folder + "/backups)");
    }
    return ok(check, mib(*fact.available) + " free in " + fact.folder);
}

}  // namespace

std::vector<DoctorFinding> Doctor::examine(DoctorFacts& facts) {
    std::vector<DoctorFinding> findings;
    // The ports are read once; their count decides whether the port checks run and which path they
    // use.
    const auto ports = facts.watchPorts();
    findings.push_back(watchPort(ports));
    if (ports.size() == 1) {
        const std::string& path = ports.front().path;
        // The access fact is read once and used twice: for the access finding and for the rule
        // source in ModemManager's mend.
        const PortAccessFact access = facts.portAccess(path);
        findings.push_back(portAccess(path, access));
        findings.push_back(modemManager(facts.modemManager(path), access.ruleSource));
        findings.push_back(portHolders(facts.portHolders(path)));
    } else {
        // The skipped findings keep the same check names, so the report lists the same checks
        // whether or not a single watch is plugged in.
        for (const char* check : {"Access to the port", "ModemManager", "Other programs on the port"}) {
            findings.push_back({check, Status::Skipped, "not checked without a single watch", {}});
        }
    }
    findings.push_back(agent(facts.agent()));
    findings.push_back(keyring(facts.keyring()));
    // One finding is made per server the facts list, so their number is not fixed here.
    for (const auto& fact : facts.servers()) findings.push_back(server(fact));
    findings.push_back(loginManager(facts.loginManagerAnswers()));
    findings.push_back(syncService(facts.syncService()));
    findings.push_back(freeSpace(facts.freeSpace()));
    return findings;
}

// An empty list counts as healthy; only a Problem finding fails it.
bool Doctor::healthy(const std::vector<DoctorFinding>& findings) {
    for (const auto& finding : findings) {
        if (finding.status == Status::Problem) return false;
    }
    return true;
}

}  // namespace strido
