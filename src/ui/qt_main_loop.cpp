/*
 * Implements the Qt main loop. Tasks are posted as queued calls on the private context object.
 * Each scheduled task gets a single-shot QTimer parented to that object, kept in timers_ under a
 * fresh handle until it fires or is cancelled.
 */
#include "ui/qt_main_loop.h"

#include <QMetaObject>
#include <QTimer>

#include <chrono>

namespace strido {

QtMainLoop::~QtMainLoop() {
    close();
    // Timers still pending are deleted here, before context_, their parent, is destroyed after
    // this body.
    for (auto& [handle, timer] : timers_) delete timer;
}

void QtMainLoop::enqueue(Task fn) {
    QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection);
}

MainLoop::TimerHandle QtMainLoop::schedule(double seconds, Task fn) {
    const TimerHandle handle = nextHandle_++;
    auto* timer = new QTimer(&context_);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, &context_, [this, handle, fn = std::move(fn)] {
        const auto found = timers_.find(handle);
        // A handle that is no longer in the map does nothing.
        if (found == timers_.end()) return;
        // The entry is erased before fn runs, so a cancel of this handle from inside fn finds
        // nothing. deleteLater is used because the timer is still emitting its own signal.
        found->second->deleteLater();
        timers_.erase(found);
        fn();
    });
    timers_.emplace(handle, timer);
    // Seconds are rounded to the nearest millisecond: 0.0004 s gives 0 ms.
    timer->start(std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5)));
    return handle;
}

// Unknown or already fired handles are ignored.
void QtMainLoop::cancel(TimerHandle handle) {
    const auto found = timers_.find(handle);
    if (found == timers_.end()) return;
    found->second->stop();
    found->second->deleteLater();
    timers_.erase(found);
}

double QtMainLoop::now() const {
    using namespace std::chrono;
    // These are seconds of a monotonic clock from an arbitrary origin, so only differences between
    // two readings mean anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace strido
