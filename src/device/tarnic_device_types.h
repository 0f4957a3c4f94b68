#pragma once

#include <cstdint>

namespace strido {

// Names one request the device manager started (an identity or memory query, an erase, a clock and
// handshake, a fetch or firmware write with its agent load and connection test, a run-index write, a
// jump); every report of that request carries it. Numbers are never reused within a process; 0 names
// no request.
using TarnicRequest = std::uint64_t;
inline constexpr TarnicRequest kNoTarnicRequest = 0;

// Where a stop left the watch (TarnicManager::stopAfterExchange).
struct TarnicWatchState {
    // Its boot loader answered a handshake and no frame has sent it back to its firmware since.
    bool inBootLoader = false;
    // A firmware frame went to it and no complete write followed: its firmware may be half-written.
    bool firmwareTouched = false;
    // False when the time cap passed with the exchange still unanswered; the exchange is given up.
    bool exchangeEnded = true;
    // The stopped request ran to its end and reported it (its result, or its last progress): nothing of
    // it was held back, and its receiver may already have gone on from that report.
    bool requestFinished = false;
};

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
