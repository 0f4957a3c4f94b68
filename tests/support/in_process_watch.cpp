#include "in_process_watch.h"

#include "serial/serial_port.h"
#include "tools/watchsim/pseudo_terminal.h"

#include <algorithm>

namespace strido::test {
namespace {

// Paced answers without a chosen piece size go out in pieces of about 10 ms of line time, as the
// simulator on a pseudo-terminal sends them.
constexpr double kPacedPieceSeconds = 0.01;

}  // namespace

InProcessWatch::InProcessWatch(MainLoop& loop, WatchSimulatorOptions options)
    : loop_(loop),
      options_(std::move(options)),
      protocol_(options_),
      pacing_(options_.pacing),
      chunkSize_(options_.chunkSize) {}

InProcessWatch::~InProcessWatch() { dropLine(); }

MainLoop::TimerHandle InProcessWatch::after(double seconds, std::function<void()> fn) {
    return loop_.schedule(std::max(0.0, seconds), std::move(fn));
}

void InProcessWatch::plug() {
    if (plugged_) return;
    pty_ = PseudoTerminal::open();
    device_ = SerialDeviceInfo{};
    device_.calloutPath = pty_->slavePath();
    device_.dialinPath = device_.calloutPath;
    device_.ttyName = options_.linkName;
    device_.baseName = options_.linkName;
    device_.clientType = "IOSerialStream";
    plugged_ = true;
    rate_ = 0;
    if (plugHandler_) plugHandler_(*this, device_, true);
}

void InProcessWatch::unplug() {
    if (!plugged_) return;
    dropLine();
    protocol_.linkLost();
    protocol_.countUnplug();
    plugged_ = false;
    const SerialDeviceInfo gone = device_;
    if (plugHandler_) plugHandler_(*this, gone, false);
    // The device node goes last: the port manager has let go of the port by now.
    pty_.reset();
    device_ = SerialDeviceInfo{};
}

void InProcessWatch::dropLine() {
    ++generation_;
    if (timer_ != 0) loop_.cancel(timer_);
    timer_ = 0;
    line_.clear();
    busy_ = false;
    holding_ = false;
}

bool InProcessWatch::hear(const Bytes& data, unsigned rate) {
    if (!plugged_) return false;
    // Bytes handed over here were written at exactly this rate: none straddles a change.
    rate_ = rate;
    const auto actions = protocol_.receive(data.data(), data.size(), LineRate{rate, rate});
    for (const auto& action : actions) {
        if (action.kind == WatchAction::Kind::Unplug) {
            // The cable goes once the write that pulled it has returned, as a real one is seen later.
            after(0, [this, device = device_.calloutPath] {
                if (plugged_ && device_.calloutPath == device) unplug();
            });
            break;
        }
        const double perSecond = bytesPerSecond();
        Answer answer;
        answer.bytes = action.bytes;
        answer.readyAt = loop_.now() + (perSecond > 0 ? action.requestSize / perSecond : 0.0);
        answer.delay = action.delaySeconds;
        line_.push_back(std::move(answer));
    }
    pump();
    return true;
}

Bytes InProcessWatch::answerDirectly(const Bytes& data, unsigned rate) {
    Bytes answer;
    if (!plugged_) return answer;
    for (const auto& action : protocol_.receive(data.data(), data.size(), LineRate{rate, rate})) {
        if (action.kind == WatchAction::Kind::Answer) answer.insert(answer.end(), action.bytes.begin(), action.bytes.end());
    }
    return answer;
}

double InProcessWatch::bytesPerSecond() const { return pacing_ ? rate_ / 10.0 : 0.0; }

void InProcessWatch::pump() {
    if (busy_ || line_.empty()) return;
    busy_ = true;
    Answer& answer = line_.front();
    answer.startAt = std::max(loop_.now(), answer.readyAt);
    if (answer.delay > 0) {
        // Held back: whatever comes meanwhile waits behind it.
        holding_ = true;
        timer_ = after(answer.startAt + answer.delay - loop_.now(), [this] {
            timer_ = 0;
            releaseLateAnswer();
        });
        return;
    }
    sendPiece();
}

void InProcessWatch::releaseLateAnswer() {
    if (!holding_ || line_.empty()) return;
    if (timer_ != 0) loop_.cancel(timer_);
    timer_ = 0;
    holding_ = false;
    Answer& answer = line_.front();
    answer.delay = 0;
    answer.startAt = std::max(loop_.now(), answer.readyAt);
    sendPiece();
}

void InProcessWatch::sendPiece() {
    Answer& answer = line_.front();
    const double perSecond = bytesPerSecond();
    std::size_t piece = chunkSize_;
    if (piece == 0) {
        piece = perSecond > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(perSecond * kPacedPieceSeconds))
                              : std::max<std::size_t>(1, answer.bytes.size());
    }
    const std::size_t count = std::min(piece, answer.bytes.size() - answer.sent);
    // A paced piece arrives when its last byte would have crossed the line.
    const double at = perSecond > 0 ? answer.startAt + (answer.sent + count) / perSecond : loop_.now();
    timer_ = after(at - loop_.now(), [this, count] {
        timer_ = 0;
        Answer& current = line_.front();
        const Bytes piece(current.bytes.begin() + static_cast<std::ptrdiff_t>(current.sent),
                          current.bytes.begin() + static_cast<std::ptrdiff_t>(current.sent + count));
        current.sent += count;
        const bool whole = current.sent >= current.bytes.size();
        if (whole) {
            line_.pop_front();
            busy_ = false;
        }
        const std::uint64_t generation = generation_;
        deliver(piece);
        // The reader may have pulled the cable meanwhile: the line starts afresh then.
        if (generation != generation_) return;
        if (whole) {
            pump();
        } else {
            sendPiece();
        }
    });
}

void InProcessWatch::deliver(const Bytes& bytes) {
    if (!plugged_ || bytes.empty()) return;
    // Whoever has the port open reads it, as from the line.
    const auto port = SerialPort::existingPortWithPath(device_.calloutPath);
    if (!port || !port->isOpen()) return;
    if (auto* delegate = port->delegate()) delegate->serialPortDidReceiveData(*port, bytes);
}

bool InProcessWatchLink::sendData(const Bytes& data) {
    const auto port = port_();
    if (!port || !port->isOpen()) return false;
    InProcessWatch* watch = find_(port->path());
    return watch != nullptr && watch->hear(data, static_cast<unsigned>(port->baudRate()));
}

void InProcessWatchLink::setBaudRate(unsigned long rate) {
    if (const auto port = port_()) port->setBaudRate(rate);
}

}  // namespace strido::test
