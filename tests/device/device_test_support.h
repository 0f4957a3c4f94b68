#pragma once

#include "core/bytes.h"
#include "device/tarnic_device_delegate.h"
#include "device/tarnic_link.h"
#include "core/user_notification_center.h"
#include "scoped_env.h"
#include "temp_dir.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace strido::test {

// Records every write and baud-rate change in order, and passes them on to `forwardTo` if set.
class RecordingLink : public TarnicLink {
public:
    struct Event {
        bool isBaudRate;
        unsigned long baudRate;  // the rate set, or for a write the rate in effect when it was sent
        Bytes data;
    };
    enum class Kind { Sentences, Frames };

    bool sendData(const Bytes& data) override;
    void setBaudRate(unsigned long rate) override;

    std::vector<Bytes> sent() const;
    // The rates in effect while sentences ("$...") or boot-loader bytes went out.
    std::set<unsigned long> ratesOf(Kind kind) const;
    const Bytes& lastSent() const { return lastSent_; }
    unsigned long baudRate() const { return baudRate_; }

    std::vector<Event> events;
    bool failWrites = false;
    std::shared_ptr<TarnicLink> forwardTo;

private:
    Bytes lastSent_;
    unsigned long baudRate_ = 0;
};

struct Result {
    int action;
    int status;
    bool operator==(const Result&) const = default;
};

struct Progress {
    int action;
    double maxValue;
    double currentValue;
    bool operator==(const Progress&) const = default;
};

class RecordingDelegate : public TarnicDeviceDelegate {
public:
    void actionResultOfTarnicDevice(TarnicRequest request, int action, int status) override {
        results.push_back({action, status});
        requests.push_back(request);
        if (onResult) onResult(results.back());
    }
    void actionProgreseeOfTarnicDevice(TarnicRequest request, int action, double maxValue, double currentValue) override {
        progress.push_back({action, maxValue, currentValue});
        requests.push_back(request);
        if (onProgress) onProgress(progress.back());
    }
    void deviceConnectState(const std::string& name, bool state) override { connectStates.push_back({name, state}); }

    std::vector<Result> results;
    std::vector<Progress> progress;
    // The request each report (result or progress) named, in the order they came.
    std::vector<TarnicRequest> requests;
    std::vector<std::pair<std::string, bool>> connectStates;
    std::function<void(const Progress&)> onProgress;
    std::function<void(const Result&)> onResult;
};

// Keeps what was shown and withdrawn, and reports delivery to its delegate as the real centre does.
class RecordingNotificationCenter : public UserNotificationCenter {
public:
    void deliverNotification(const UserNotification& notification) override {
        UserNotification shown = notification;
        shown.identifier = ++lastIdentifier_;
        delivered.push_back(shown);
        if (auto* d = delegate()) d->userNotificationCenterDidDeliverNotification(*this, shown);
    }
    void removeDeliveredNotification(const UserNotification& notification) override {
        removed.push_back(notification.identifier);
    }

    std::vector<UserNotification> delivered;
    std::vector<std::uint32_t> removed;

private:
    std::uint32_t lastIdentifier_ = 0;
};


// A download agent of `size` bytes (at least 8208) whose bytes 1040..8207 sum to what the watch must
// report, with varied content so that a frame taken from the wrong offset shows.
Bytes makeAgentImage(std::size_t size = 8208);
void writeFile(const std::string& path, const Bytes& data);
Bytes readFile(const std::string& path);

// A 9-byte boot-loader header.
Bytes frameHeader(std::uint8_t cmd, std::uint32_t address, std::uint32_t length);
Bytes text(const std::string& s);
Bytes concat(const Bytes& a, const Bytes& b);

}  // namespace strido::test
