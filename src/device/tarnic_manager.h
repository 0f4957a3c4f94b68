#pragma once

#include "core/bytes.h"
#include "core/delegate_ref.h"
#include "core/main_loop.h"
#include "core/notification_center.h"
#include "core/user_notification_center.h"
#include "device/tarnic_device_delegate.h"
#include "device/tarnic_device_info.h"
#include "device/tarnic_device_types.h"
#include "device/tarnic_firmware_file.h"
#include "device/tarnic_exchange.h"
#include "device/tarnic_fw_image_entry.h"
#include "device/tarnic_link.h"
#include "device/tarnic_run_index.h"
#include "device/tarnic_watch_cmd.h"

#include "serial/serial_port_delegate.h"
#include "serial/serial_port_manager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace strido {

class SerialPort;

// The boot-loader steps, by the names they carry in the log. Each runs as a task on the main loop, posted
// by the step before it; a step of a request that has been abandoned or stopped since never runs.
inline constexpr const char* DLBIN_CHECK = "DLBIN_CHECK";
inline constexpr const char* TEST_CONNECTION_START = "TEST_CONNECTION_START";
inline constexpr const char* DOWNLOAD_BIN_START = "DOWNLOAD_BIN_START";
inline constexpr const char* UPDATEFW_NEXT_FW_START = "UPDATEFW_NEXT_FW_START";

// Requests: every operation that talks to the watch starts a request and returns its identity, which
// all of the request's reports carry. One request is in flight at a time: starting one abandons the one
// before (its timer stops, its pending steps are dropped, and whatever still comes for it is dropped
// and logged). A reply that answers nothing asked of the request in flight (a late answer to an
// abandoned request, or to one of an earlier run of the program on the same port) is dropped and
// logged; the request in flight waits on for its own answer within its time-out.
//
// Errors: every outcome of a watch operation is a (TarnicDeviceAction, TarnicDeviceStatus) pair for the
// delegate, sent once; lastErrorText() keeps the reason of the last failure in words for the log and the
// command line. A refusal found while the operation starts (an unreadable firmware file) is reported
// from the main loop once the operation has returned its request.
//
// The watch device manager: picks and opens the watch's port, speaks its text sentences, runs the
// boot-loader exchange (download agent, connection test), fetches the activity memory into "dl.bin",
// writes the run index and firmware, and reports every outcome to its delegate. One exchange is in
// flight at a time; everything runs on the main thread.
class TarnicManager : public SerialPortDelegate, public UserNotificationCenterDelegate {
public:
    static constexpr double kAckTimeout = 3.0;
    static constexpr double kSyncTimeWait = 1.5;
    // A watch that sends nothing for this long in the middle of an exchange has stopped answering: the
    // command line's rule for a stalled transfer, and the longest a stop waits for an exchange to end.
    static constexpr double kStallSeconds = 10.0;
    static constexpr unsigned long kSentenceBaudRate = 9600;
    static constexpr unsigned long kBootLoaderBaudRate = 460800;
    static constexpr std::uint32_t kAgentAddress = 0x20000000;
    static constexpr std::size_t kAgentOffset = 1040;
    static constexpr std::size_t kFrameData = 128;
    static constexpr std::size_t kFrameHeader = 9;
    static constexpr std::uint32_t kAgentChecksumLength = 0x1C00;
    static constexpr std::uint32_t kAgentChecksum = 0x000A9E8C;
    static constexpr std::uint32_t kFirmwareStart = 0x08001400;
    static constexpr std::uint32_t kTestEnd = 0x08001680;
    static constexpr std::uint32_t kBlockSize = 0x8000;
    static constexpr std::uint32_t kMemorySize = 8388608;
    // A block whose answer fails is asked for again within the same boot-loader session, up to this
    // many attempts in all; a read changes nothing on the watch, so asking twice is harmless.
    static constexpr int kBlockAttempts = 4;
    // Before a block is asked for again the line must fall quiet: no byte for as long as 8 KiB take on
    // the line at the boot-loader rate (0.178 s). The tty layer and a USB bridge hand bytes over in
    // pieces of at most 4 KiB, so a sender that is still sending fills that time twice over; after that
    // much silence the rest of a failed answer has come, or is not coming, and cannot be taken for the
    // start of the next one.
    static constexpr std::size_t kDrainQuietBytes = 8192;
    static constexpr double kDrainQuietSeconds = kDrainQuietBytes * 10.0 / kBootLoaderBaudRate;
    // A line that does not fall quiet within this time is not a glitch: the fetch fails.
    static constexpr double kDrainLimitSeconds = kAckTimeout;
    // The longest one failing block can hold a fetch before it is reported as failed: every attempt's
    // acknowledge time and every drain at its limit. A watch that falls silent ends the fetch after
    // the four acknowledge times and three quiet drains.
    static constexpr double kBlockGiveUpSeconds =
        kBlockAttempts * kAckTimeout + (kBlockAttempts - 1) * kDrainLimitSeconds;
    static constexpr double kSilentBlockGiveUpSeconds =
        kBlockAttempts * kAckTimeout + (kBlockAttempts - 1) * kDrainQuietSeconds;
    // The longest sentence the watch sends is under 100 bytes; text past this without a line end is noise.
    static constexpr std::size_t kMaxSentenceLength = 4096;
    static constexpr const char* kStandInMark = "STRIDORUN STAND-IN AGENT";
    // The watch maker's download agent, found by findDataFile (resource_paths.h).
    static constexpr const char* kAgentFileName = "DlDa.bin";

    // Runs on loop. Binds to the given discovery manager, or to none (ports are then only bound with
    // setSerialPort); shows port arrivals through the given desktop notification centre, if any; keeps
    // "dl.bin" in the given application folder. All three are the caller's and outlive the manager.
    TarnicManager(MainLoop& loop, SerialPortManager* portManager, UserNotificationCenter* notifications,
                  std::string applicationFolder);
    ~TarnicManager() override;
    TarnicManager(const TarnicManager&) = delete;
    TarnicManager& operator=(const TarnicManager&) = delete;

    // Port choice and session.
    bool openPort();
    bool hasOpenedPort() const { return hasOpenPort_; }
    // The error number of the last failed open of the watch's port since openPort(); 0 when none failed.
    int portOpenError() const { return portOpenError_; }
    long connectDeviceNum() const;
    const std::string& openPortName() const { return currentOpenPortName_; }

    // Text sentences. Each returns the identity of the request it started.
    TarnicRequest queryDeviceInfo();
    TarnicRequest queryDeviceMemory();
    TarnicRequest eraseAllFlashData();
    // The clock sentence now and the boot loader's handshake kSyncTimeWait later, from the main loop;
    // a watchdog for the handshake's answer counts from then. Any request begun meanwhile drops the
    // handshake.
    TarnicRequest syncTime();

    // Activity memory fetch (agent load, connection test and blocks: one request) and run-index write.
    // While a stop is taking effect no transfer starts: kNoTarnicRequest, and nothing is reported.
    TarnicRequest downLoadBinData();
    bool isBinDataSizeCorrect() const;
    TarnicRequest parseDLBinFileToGetUploadRunIndex(unsigned int insertedCount);
    // What the last run-index step did: written, or why nothing was.
    RunIndexOutcome runIndexOutcome() const { return runIndexOutcome_; }

    // Firmware write (agent load, connection test and images: one request).
    TarnicRequest updateFW(const std::string& path);
    TarnicRequest retryUpdateFW_WithDownloadAgent();

    // Sends the watch from its boot loader back to its firmware; a request with no answer, over at once.
    TarnicRequest jumpAddress();

    // The request whose exchange is under way; kNoTarnicRequest when none is.
    TarnicRequest requestInFlight() const { return exchange_.open() ? exchange_.current() : kNoTarnicRequest; }
    // Where the watch is, as far as this manager's requests have taken it.
    TarnicWatchState watchState() const;

    // Lets the exchange in flight end, sends no further frame or step of its request, and then calls
    // `done` once with where the watch is. An exchange the watch leaves unanswered is given up after
    // kStallSeconds. With nothing in flight `done` runs at once. Reports of the stopped request that
    // its end delivers still reach the delegate, but a transfer started from them is refused.
    void stopAfterExchange(std::function<void(const TarnicWatchState&)> done);

    static int calcCheckSum(const std::string& body);
    static int getModeletype(const std::string& code);

    // Serial port delegate.
    void serialPortDidReceiveData(SerialPort& port, const Bytes& data) override;
    void serialPortWasRemovedFromSystem(SerialPort& port) override;
    void serialPortDidEncounterError(SerialPort& port, const ErrorValue& error) override;
    void serialPortWasOpened(SerialPort& port) override;
    void serialPortWasClosed(SerialPort& port) override;

    // Discovery side: arrivals, departures, desktop notifications.
    void setSerialPortManager(SerialPortManager* manager);
    SerialPortManager* serialPortManager() const { return serialPortManager_; }
    void setSerialPort(const std::shared_ptr<SerialPort>& port);
    std::shared_ptr<SerialPort> serialPort() const { return serialPort_.lock(); }
    void userNotificationCenterDidDeliverNotification(UserNotificationCenter& center,
                                                      const UserNotification& notification) override;
    bool userNotificationCenterShouldPresentNotification(UserNotificationCenter& center,
                                                         const UserNotification& notification) override;

    // Accessors.
    const TarnicDeviceInfo& tarnicDeviceInfo() const { return tarnicDeviceInfo_; }
    // A window forgets the last watch's identity (eDeviceName back to unknown) when it loads.
    TarnicDeviceInfo& tarnicDeviceInfo() { return tarnicDeviceInfo_; }
    TarnicDeviceDelegate* tarnicDelegate() const { return tarnicDelegate_.get(); }
    void setTarnicDelegate(TarnicDeviceDelegate* delegate) { tarnicDelegate_.reset(delegate); }
    const std::string& applicationFolder() const { return applicationFolder_; }
    void setApplicationFolder(const std::string& folder) { applicationFolder_ = folder; }
    const std::string& currentOpenPortName() const { return currentOpenPortName_; }
    void setCurrentOpenPortName(const std::string& name) { currentOpenPortName_ = name; }
    int currentState() const { return currentState_; }
    const TarnicWatchCmd& watchCmd() const { return watchCmd_; }
    const std::vector<TarnicFWImageEntry>& upgradeFWHeaderArray() const { return upgradeFWHeaderArray_; }
    std::uint32_t totalUpgradeFWSize() const { return totalUpgradeFWSize_; }
    std::uint32_t testConChecksum() const { return testConChecksum_; }
    bool hasAckTimer() const { return exchange_.hasTimer(); }
    // Bytes held of the reply being received.
    std::size_t receivedLength() const { return receiveData_.size(); }
    // Whether the fetch is waiting for the line to fall quiet before asking for a failed block again,
    // and how many bytes it has discarded meanwhile.
    bool isDraining() const { return draining_; }
    std::size_t drainedLength() const { return drainedBytes_; }

    // Why the last job was refused or failed, in one line; empty when none has.
    const std::string& lastErrorText() const { return lastErrorText_; }
    // Why the last firmware file given to updateFW was refused, or None when it was taken.
    TarnicFirmwareFile::Problem firmwareFileProblem() const { return firmwareFileProblem_; }

    // The transport for frames and sentences; nullptr returns to the bound serial port.
    void setLink(std::shared_ptr<TarnicLink> link);

    // The path "dl.bin" is written to.
    std::string dlBinPath() const;

private:
    // Tests drive the steps below one at a time.
    friend class TarnicManagerTestPeer;

    void releaseCheckTimer();
    void checkDeviceAckState();
    void resetReceiveDataInfo();

    // The boot-loader steps, posted by postStep under their names.
    void step1();
    void step2();
    void step3();
    void step4();
    void BootloaderDownloadAgentProcess();
    void testConnection(int checksumFrame);
    void downloadDataProcess();
    bool parsingFWHeader();
    void updateFWProcess();

    // Receive dispatch: every chunk from the line is handled by the current state.
    void receiveChunk(const Bytes& data);

    // Port arrivals and departures, from the discovery manager, and the desktop notifications for them.
    void serialPortsWereConnected(const Notification& notification);
    void serialPortsWereDisconnected(const Notification& notification);
    void postUserNotificationForConnectedPorts(const SerialPortList& ports);
    void postUserNotificationForDisconnectedPorts(const SerialPortList& ports);

    // Request bookkeeping: a new request abandons the one in flight; its end (a result, the last
    // progress report, a stop) lets waiting stops go on.
    TarnicRequest beginRequest(const char* what);
    // The request ends without a report (a jump, a refused erase).
    void endQuietly();
    // Runs the step later on the main loop under its name, unless its request has ended by then or a
    // stop takes effect first.
    void postStep(const char* name, void (TarnicManager::*step)());
    void stopCapPassed();
    // Nothing more of the request in flight: no timer, no reply awaited, the state idle.
    void idle();
    // A transfer may start: no stop is under way.
    bool transfersAllowed(const char* what);
    void loadAgentImage();
    void startAckTimer();
    // Starts a request that sends one sentence at the sentence rate and awaits its reply in `state`.
    TarnicRequest sendSentence(const char* what, int state, const std::string& sentence);
    void sendBytes(const Bytes& data);
    void setBaudRate(unsigned long rate);
    void reportResult(int action, int status);
    void reportProgress(int action, double maxValue, double currentValue);
    void deliver(const std::function<void(TarnicDeviceDelegate&)>& report, bool ended);
    void fail(int action, const std::string& why);
    Bytes frameHeader() const;
    // A8 to the start of the watch's firmware: leaves the boot loader.
    static const Bytes& firmwareStartFrame();

    // True (the request ended, the manager idle) when a stop was asked for: the next frame is not sent.
    bool stopHere();
    // Sends the frame that starts the watch's firmware; the request in flight is over with it.
    void sendJump();
    std::size_t awaitedLength() const;
    void receiveText(const Bytes& data);
    void handleTextReply(const std::string& line);
    void handleInfoReply(const std::string& line);
    void handleMemoryReply(const std::string& line);
    void handleEraseReply(const std::string& line);
    void handleHandshake(const Bytes& chunk);
    void handleBinaryReply();
    void handleAgentEcho();
    void handleAgentAnswer(const Bytes& expected, const char* okBanner, const char* errorLine);
    void handleTestRead();
    void handleTestChecksum();
    void receiveFetchChunk(const Bytes& data);
    void handleFetchBlock();
    // The block in flight failed for the reason given: it is asked for again once the line is quiet,
    // or the fetch fails when its attempts are spent. `discarded` bytes of the chunk at hand go too.
    void blockFailed(const std::string& why, std::size_t discarded = 0);
    void drainChunk(std::size_t size);
    void drainEnded();
    // Sends the read request of the block in flight and starts its acknowledge timer.
    void requestBlock();
    // The fetch fails: nothing more is asked, and bytes that still come are dropped.
    void endFetch(const std::string& why);
    bool fetchUnderWay() const;
    // The fetch cannot go on without the port: it ends at once instead of retrying.
    void portLostDuringFetch(const std::string& what);
    int blockInFlight() const;
    void handleFirmwareEcho();
    void handleRunIndexEcho();

    bool agentIsUsable();
    // Where to put the agent, and where it was looked for.
    static std::string agentMissingText();
    bool appendBlockToDlBin(const std::uint8_t* data, std::size_t size);
    bool loadFirmwareFile(const std::string& path);
    void postUserNotifications(const SerialPortList& ports, const char* titleKey, const char* textKey);
    void reportConnectState(const Notification& notification, const char* key, bool state);

    MainLoop& loop_;
    UserNotificationCenter* const notifications_;
    TarnicDeviceInfo tarnicDeviceInfo_;
    DelegateRef<TarnicDeviceDelegate> tarnicDelegate_;
    TarnicWatchCmd watchCmd_;
    Bytes dlDaBinData_;
    std::string agentPath_;
    bool agentLoaded_ = false;
    Bytes checkSumDataToCompare_;
    Bytes fwData_;
    bool hasFirmwareFile_ = false;
    TarnicFirmwareFile::Problem firmwareFileProblem_ = TarnicFirmwareFile::Problem::None;
    int currentState_ = TarnicStateIdle;
    Bytes receiveData_;
    std::string applicationFolder_;
    bool hasOpenPort_ = false;
    int portOpenError_ = 0;
    std::string currentOpenPortName_;
    std::vector<TarnicFWImageEntry> upgradeFWHeaderArray_;
    std::uint32_t totalUpgradeFWSize_ = 0;
    TarnicFWImageEntry cueerntUpgradeFWConfig_;
    std::uint32_t testConChecksum_ = 0;
    SerialPortManager* serialPortManager_ = nullptr;
    SerialPortManager::ObserverToken portsObserver_ = 0;
    std::weak_ptr<SerialPort> serialPort_;

    std::string lastErrorText_;
    RunIndexOutcome runIndexOutcome_ = RunIndexOutcome::NotRun;
    // The attempt at the block in flight, 1 to kBlockAttempts; 0 when no block is in flight.
    int blockAttempt_ = 0;
    bool draining_ = false;
    double drainStartedAt_ = 0;
    std::size_t drainedBytes_ = 0;
    // Set while an operation starts its request: reports made meanwhile wait for the main loop.
    bool starting_ = false;
    // Set while the end of a stopped request is reported: no transfer starts from that report.
    bool stopping_ = false;
    bool inBootLoader_ = false;
    bool firmwareTouched_ = false;
    std::vector<Subscription> subscriptions_;
    std::vector<MainLoop::TimerHandle> withdrawals_;
    // The request in flight on the line, with its timer, steps and waiting stops.
    TarnicExchange exchange_;
};

}  // namespace strido
