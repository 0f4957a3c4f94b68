/*
 * Turns the termination signals into calls of a handler on the Qt main loop, by watching the
 * descriptor TerminationSignals::install returns.
 */
#include "ui/termination_signal_notifier.h"

#include "core/termination_signals.h"

#include <QSocketNotifier>

namespace strido {

TerminationSignalNotifier::TerminationSignalNotifier(std::function<void(int)> handler) : handler_(std::move(handler)) {
    const int fd = TerminationSignals::install();
    // With no descriptor no notifier is made, and the handler never runs.
    if (fd < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        if (const int signal = TerminationSignals::take(); signal != 0) handler_(signal);
    });
}

TerminationSignalNotifier::~TerminationSignalNotifier() = default;

}  // namespace strido
