#pragma once

#include "cli/doctor_facts.h"

namespace strido {

class CliServices;

// The doctor's facts read from this Linux system: the port list and settings of the run's services, the
// device node and /proc, udev, the session and system buses, the user's journal and the file system.
// Every call is bounded in time (bus calls and server probes have time-outs).
class LinuxDoctorFacts : public DoctorFacts {
public:
    explicit LinuxDoctorFacts(CliServices& services) : services_(services) {}

    std::vector<WatchPortFact> watchPorts() override;
    PortAccessFact portAccess(const std::string& path) override;
    ModemManagerFact modemManager(const std::string& path) override;
    std::vector<PortHolder> portHolders(const std::string& path) override;
    AgentFact agent() override;
    KeyringFact keyring() override;
    std::vector<ServerFact> servers() override;
    bool loginManagerAnswers() override;
    SyncServiceFact syncService() override;
    FreeSpaceFact freeSpace() override;

private:
    CliServices& services_;
};

}  // namespace strido
