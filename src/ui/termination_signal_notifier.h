#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace strido {

// The termination signals (TerminationSignals) delivered on the Qt main loop: the handlers only write
// to a pipe, whose read end a socket notifier watches, as Qt advises for Unix signals. The handler
// runs on the main thread with the signal's number.
class TerminationSignalNotifier {
public:
    explicit TerminationSignalNotifier(std::function<void(int)> handler);
    ~TerminationSignalNotifier();
    TerminationSignalNotifier(const TerminationSignalNotifier&) = delete;
    TerminationSignalNotifier& operator=(const TerminationSignalNotifier&) = delete;

private:
    std::function<void(int)> handler_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace strido
