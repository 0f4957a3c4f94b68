#pragma once

#include <cstdint>

namespace strido {

// Device kind, the value of TarnicDeviceInfo::eDeviceName.
enum TarnicDeviceType : int {
    TarnicDeviceUnknown = 0,
    TarnicDeviceKB42 = 1,
    TarnicDeviceKA31 = 2,
};

// First argument of both delegate result and progress operations.
enum TarnicDeviceAction : int {
    TarnicActionSyncTime = 0,
    TarnicActionLoadAgent = 1,
    TarnicActionFetchData = 2,
    TarnicActionUpdateFW = 3,
    TarnicActionTestConnection = 4,
    TarnicActionQueryInfo = 5,
    TarnicActionQueryMemory = 6,
    TarnicActionEraseMemory = 7,
};

enum TarnicDeviceStatus : int {
    TarnicStatusOK = 0,
    TarnicStatusFail = 1,
};

// What the next received bytes mean (TarnicManager::currentState).
enum TarnicCommState : int {
    TarnicStateIdle = 0,
    TarnicStateSyncTime = 1,
    TarnicStateAgentWrite = 2,
    TarnicStateAgentA4 = 3,
    TarnicStateAgentA8 = 4,
    TarnicStateFetchBlock = 5,
    TarnicStateFWWrite = 6,
    TarnicStateTestRead = 7,
    TarnicStateTestChecksum = 8,
    TarnicStateQueryInfo = 9,
    TarnicStateQueryMemory = 10,
    TarnicStateErase = 11,
    TarnicStateWriteRunIndex = 12,
};

// What the boot-loader exchange does once the connection test has passed (eModeCommand).
enum TarnicJob : int {
    TarnicJobNone = 0,
    TarnicJobFetchData = 1,
    TarnicJobUpdateFW = 2,
};

// Command byte of a boot-loader frame.
enum TarnicBootCommand : std::uint8_t {
    TarnicBootWrite = 0xA1,
    TarnicBootChecksum = 0xA4,
    TarnicBootRead = 0xA5,
    TarnicBootJump = 0xA8,
};

}  // namespace strido
