#include "ui/qt_main_loop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <stdexcept>

namespace strido {

struct QtMainLoop::WaitState {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
};

QtMainLoop::QtMainLoop() : waits_(std::make_shared<WaitState>()) {
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &context_, [this] { stop(); });
}

QtMainLoop::~QtMainLoop() {
    stop();
    for (auto& [handle, timer] : timers_) delete timer;
}

void QtMainLoop::post(Task fn) {
    QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection);
}

void QtMainLoop::postAndWait(Task fn) {
    if (QThread::currentThread() == context_.thread()) throw std::logic_error("postAndWait called on the main thread");
    const auto waits = waits_;
    auto done = std::make_shared<bool>(false);
    {
        std::lock_guard lock(waits->mutex);
        if (waits->stopped) return;
    }
    post([fn = std::move(fn), waits, done] {
        fn();
        std::lock_guard lock(waits->mutex);
        *done = true;
        waits->changed.notify_all();
    });
    std::unique_lock lock(waits->mutex);
    waits->changed.wait(lock, [&] { return *done || waits->stopped; });
}

MainLoop::TimerHandle QtMainLoop::schedule(double seconds, Task fn) {
    const TimerHandle handle = nextHandle_++;
    auto* timer = new QTimer(&context_);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, &context_, [this, handle, fn = std::move(fn)] {
        const auto found = timers_.find(handle);
        if (found == timers_.end()) return;
        found->second->deleteLater();
        timers_.erase(found);
        fn();
    });
    timers_.emplace(handle, timer);
    timer->start(std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5)));
    return handle;
}

void QtMainLoop::cancel(TimerHandle handle) {
    const auto found = timers_.find(handle);
    if (found == timers_.end()) return;
    found->second->stop();
    found->second->deleteLater();
    timers_.erase(found);
}

double QtMainLoop::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void QtMainLoop::stop() {
    std::lock_guard lock(waits_->mutex);
    waits_->stopped = true;
    waits_->changed.notify_all();
}

}  // namespace strido
