/*
 * Tests Doctor::examine and Doctor::healthy against FakeFacts, a DoctorFacts whose overrides hand
 * back public fields preset to a system where all is well. Each test spoils some of those fields
 * and runs examine, then looks up findings by check name with findingFor. The tests pin down a
 * fixed order of ten checks. They also show that the three port checks become Skipped without a
 * single watch, and that healthy comes out false exactly when a finding is a Problem.
 */
#include "cli/doctor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace strido {
namespace {

using Status = DoctorFinding::Status;

// A system where all is well; each case below spoils one fact.
class FakeFacts : public DoctorFacts {
public:
    FakeFacts() {
        // One port is the healthy case: the fault rows clear it for "no watch" and add a second
        // for "2 watches".
        ports = {{"SLAB_USBtoUART", "/dev/ttyUSB0"}};
        access.ruleSource = "/usr/share/stridorun/udev/70-stridorun.rules";
        // The fault rows below change only the last two flags: {"dialout", true, false, false}
        // expects the rule's install line as the mend, and {"dialout", true, true, false} expects
        // "log out and log in again".
        access.group = {"dialout", true, true, true};
        // The user folder holds the agent at 8208 bytes, and the no-agent row expects that size
        // and this folder in its mend.
        agentFact.folders = {{"/home/u/.local/share/stridorun", AgentFolderFact::Holds::Agent, 8208},
                             {"/usr/share/stridorun", AgentFolderFact::Holds::Nothing, 0}};
        agentFact.userFolder = "/home/u/.local/share/stridorun";
        ServerFact server;
        server.role = "account server";
        server.url = "https://account.example.net";
        server.verified.outcome = ServerProbe::Outcome::Answered;
        server.verified.localTime = 1'700'000'000;
        // The server's Date is 3 s ahead of local time, which passes. The three-hours row moves it
        // to 10800 s behind local time and expects "3 hours ahead".
        server.verified.serverDate = 1'700'000'003;
        serverFacts = {server};
        sync.managerAnswers = true;
        // 1 GiB free. The nearly-full row drops this to 5ull << 20, which is 5 MiB, below the 24
        // MiB a fetch and its backup need.
        space = {"/home/u/.local/share/stridorun", 1ull << 30, {}};
    }

    // The overrides ignore their arguments and return the fields as they stand, so a test spoils a
    // fact simply by assigning to it before examine.
    std::vector<WatchPortFact> watchPorts() override { return ports; }
    PortAccessFact portAccess(const std::string&) override { return access; }
    ModemManagerFact modemManager(const std::string&) override { return modem; }
    std::vector<PortHolder> portHolders(const std::string&) override { return holders; }
    AgentFact agent() override { return agentFact; }
    KeyringFact keyring() override { return keyringFact; }
    std::vector<ServerFact> servers() override { return serverFacts; }
    bool loginManagerAnswers() override { return logind; }
    SyncServiceFact syncService() override { return sync; }
    FreeSpaceFact freeSpace() override { return space; }

    std::vector<WatchPortFact> ports;
    PortAccessFact access;
    ModemManagerFact modem;
    std::vector<PortHolder> holders;
    AgentFact agentFact;
    KeyringFact keyringFact = KeyringFact::Answering;
    std::vector<ServerFact> serverFacts;
    bool logind = true;
    SyncServiceFact sync;
    FreeSpaceFact space;
};

// Returns the first finding whose check matches, or nullptr. The pointer points into findings and
// is valid only while that vector lives.
const DoctorFinding* findingFor(const std::vector<DoctorFinding>& findings, const std::string& check) {
    for (const auto& finding : findings) {
        if (finding.check == check) return &finding;
    }
    return nullptr;
}

TEST(DoctorTest, AWellSetUpSystemPassesEveryCheckInOrder) {
    FakeFacts facts;
    const auto findings = Doctor::examine(facts);
    std::vector<std::string> order;
    for (const auto& finding : findings) {
        order.push_back(finding.check);
        EXPECT_EQ(finding.status, Status::Ok) << finding.check << ": " << finding.text;
    }
    // The expected order lists all ten checks, so a check that is added, dropped or reordered
    // fails here.
    EXPECT_EQ(order, (std::vector<std::string>{"Watch port", "Access to the port", "ModemManager",
                                               "Other programs on the port", "Download agent", "Keyring",
                                               "Server (account server)", "Login manager", "Plug-in sync",
                                               "Free space"}));
    EXPECT_TRUE(Doctor::healthy(findings));
}

// Each row spoils one fact; the check names the problem and the mend, and the verdict follows.
TEST(DoctorTest, EachFaultIsNamedWithItsMend) {
    // Each row checks that "says" and "mend" are substrings of the finding's text and mend. An
    // empty mend matches any mend. The "not enabled" row spoils nothing and relies on the default
    // sync fact.
    const struct {
        const char* name;
        std::function<void(FakeFacts&)> spoil;
        const char* check;
        Status status;
        const char* says;
        const char* mend;
    } rows[] = {
        {"no watch", [](FakeFacts& f) { f.ports.clear(); }, "Watch port", Status::Problem, "no watch found",
         "plug the watch in"},
        {"two watches", [](FakeFacts& f) { f.ports.push_back({"SLAB_USBtoUART-2", "/dev/ttyUSB1"}); }, "Watch port",
         Status::Problem, "2 watches", "unplug all but one"},
        {"no rule, not in the group",
         [](FakeFacts& f) {
             f.access.openError = EACCES;
             f.access.group = {"dialout", true, false, false};
         },
         "Access to the port", Status::Problem, "no permission to open /dev/ttyUSB0",
         "sudo install -m 0644 /usr/share/stridorun/udev/70-stridorun.rules /etc/udev/rules.d/"},
        {"joined the group after logging in",
         [](FakeFacts& f) {
             f.access.openError = EACCES;
             f.access.group = {"dialout", true, true, false};
         },
         "Access to the port", Status::Problem, "in the group dialout, but not in this login",
         "log out and log in again"},
        {"rule installed but not applied",
         [](FakeFacts& f) {
             f.access.openError = EACCES;
             // The rule file is present while the group flags stay false, and the expected text is
             // "installed but not applied".
             f.access.ruleFile = "/etc/udev/rules.d/70-stridorun.rules";
             f.access.group = {"dialout", true, false, false};
         },
         "Access to the port", Status::Problem, "installed but not applied", "udevadm trigger"},
        {"ModemManager probes the port", [](FakeFacts& f) { f.modem.running = true; }, "ModemManager",
         Status::Problem, "not told to leave", "install the udev rule"},
        {"ModemManager told to leave it alone",
         [](FakeFacts& f) { f.modem = {true, true}; }, "ModemManager", Status::Ok, "leave the watch's port alone", ""},
        {"another program holds the port", [](FakeFacts& f) { f.holders = {{4242, "minicom"}}; },
         "Other programs on the port", Status::Problem, "minicom (process 4242)", "kill 4242"},
        {"no agent anywhere",
         [](FakeFacts& f) { f.agentFact.folders[0].holds = AgentFolderFact::Holds::Nothing; }, "Download agent",
         Status::Problem, "not found (/home/u/.local/share/stridorun: nothing; /usr/share/stridorun: nothing)",
         "DlDa.bin (8208 bytes) into /home/u/.local/share/stridorun"},
        {"only the stand-in",
         [](FakeFacts& f) {
             f.agentFact.folders[0].holds = AgentFolderFact::Holds::Nothing;
             f.agentFact.folders[1].holds = AgentFolderFact::Holds::StandIn;
         },
         "Download agent", Status::Problem, "stand-in, which a real watch cannot run", "DlDa.bin"},
        {"the stand-in allowed for the simulator",
         [](FakeFacts& f) {
             f.agentFact.folders[0].holds = AgentFolderFact::Holds::StandIn;
             f.agentFact.standInAllowed = true;
         },
         "Download agent", Status::Ok, "STRIDORUN_ALLOW_STANDIN_AGENT=1", ""},
        {"keyring locked", [](FakeFacts& f) { f.keyringFact = KeyringFact::Locked; }, "Keyring", Status::Problem,
         "locked", "unlock the login keyring"},
        {"no Secret Service", [](FakeFacts& f) { f.keyringFact = KeyringFact::Absent; }, "Keyring", Status::Note,
         "sealed in the settings file instead", "gnome-keyring"},
        {"handshake failed because the clock is a day behind",
         [](FakeFacts& f) {
             auto& server = f.serverFacts[0];
             // The verified probe fails its TLS handshake. The unverified probe answers with a
             // Date 86400 s ahead of local time, so the failure is put on the clock: "1 day
             // behind".
             server.verified.outcome = ServerProbe::Outcome::TlsFailed;
             server.verified.error = "server certificate verification failed";
             ServerProbe::Result unverified;
             unverified.outcome = ServerProbe::Outcome::Answered;
             unverified.localTime = 1'700'000'000;
             unverified.serverDate = 1'700'000'000 + 86'400;
             server.unverified = unverified;
         },
         "Server (account server)", Status::Problem, "clock is 1 day behind the server's", "timedatectl set-ntp true"},
        {"handshake failed with the clock right",
         [](FakeFacts& f) {
             auto& server = f.serverFacts[0];
             server.verified.outcome = ServerProbe::Outcome::TlsFailed;
             server.verified.error = "server certificate verification failed";
             // The unverified result is a copy of the verified one with equal times, so the clock
             // is not blamed and the certificate error and the ca-certificates mend are expected
             // instead.
             server.unverified = server.verified;
             server.unverified->serverDate = server.unverified->localTime;
         },
         "Server (account server)", Status::Problem, "handshake with https://account.example.net failed: server certificate",
         "ca-certificates"},
        {"clock three hours ahead though the handshake held",
         [](FakeFacts& f) { f.serverFacts[0].verified.serverDate = 1'700'000'000 - 3 * 3600; },
         "Server (account server)", Status::Problem, "3 hours ahead of the server's", "timedatectl"},
        {"server unreachable",
         [](FakeFacts& f) {
             f.serverFacts[0].verified.outcome = ServerProbe::Outcome::Unreachable;
             f.serverFacts[0].verified.error = "Connection refused";
         },
         "Server (account server)", Status::Problem, "cannot reach https://account.example.net: Connection refused",
         "proxy settings"},
        {"placeholder address of an unconfigured build",
         [](FakeFacts& f) {
             // A resolve error on this address is expected to be reported as a placeholder, with
             // the build option that sets the address as the mend.
             f.serverFacts[0].url = "https://account.stridorun.example";
             f.serverFacts[0].resolveError = "Name or service not known";
         },
         "Server (account server)", Status::Problem, "placeholder address", "-DSTRIDO_ACCOUNT_URL="},
        {"no login manager", [](FakeFacts& f) { f.logind = false; }, "Login manager", Status::Note,
         "without holding off sleep", "keep the computer awake"},
        {"plug-in sync's last run failed",
         [](FakeFacts& f) {
             // The text must quote the last run's output after "last run failed: ".
             f.sync.enabled = true;
             f.sync.lastRun = "stridorun-cli: No watch found.";
             f.sync.lastRunFailed = true;
         },
         "Plug-in sync", Status::Problem, "last run failed: stridorun-cli: No watch found.", "journalctl --user -u stridorun-sync"},
        {"plug-in sync not enabled", [](FakeFacts&) {}, "Plug-in sync", Status::Ok, "not enabled", ""},
        {"folder nearly full", [](FakeFacts& f) { f.space.available = 5ull << 20; }, "Free space", Status::Problem,
         "only 5 MiB free in /home/u/.local/share/stridorun; a fetch and its backup need 24 MiB", "backups"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts from fresh, healthy facts, so spoils never carry over between rows.
        FakeFacts facts;
        row.spoil(facts);
        const auto findings = Doctor::examine(facts);
        const DoctorFinding* finding = findingFor(findings, row.check);
        ASSERT_NE(finding, nullptr);
        EXPECT_EQ(finding->status, row.status) << finding->text;
        EXPECT_NE(finding->text.find(row.says), std::string::npos) << finding->text;
        EXPECT_NE(finding->mend.find(row.mend), std::string::npos) << finding->mend;
        // Only a Problem makes the verdict unhealthy: the Note rows (keyring absent, no login
        // manager) and the Ok rows leave healthy true.
        EXPECT_EQ(Doctor::healthy(findings), row.status != Status::Problem);
        // Any other Problem fails the row, so each spoil must disturb only the check it names.
        for (const auto& other : findings) {
            if (&other != finding && other.status == Status::Problem) ADD_FAILURE() << "also: " << other.check;
        }
    }
}

TEST(DoctorTest, PortChecksAreSkippedWithoutASingleWatch) {
    FakeFacts facts;
    // With no port, the three checks that need a port still appear, as Skipped. The "no watch" row
    // above shows that a Skipped finding does not fail the verdict on its own.
    facts.ports.clear();
    const auto findings = Doctor::examine(facts);
    for (const char* check : {"Access to the port", "ModemManager", "Other programs on the port"}) {
        const DoctorFinding* finding = findingFor(findings, check);
        ASSERT_NE(finding, nullptr) << check;
        EXPECT_EQ(finding->status, Status::Skipped) << check;
    }
}

}  // namespace
}  // namespace strido
