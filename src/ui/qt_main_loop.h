#pragma once

#include "core/main_loop.h"

#include <QObject>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

class QTimer;

namespace strido {

// The main loop of the desktop application: posted tasks travel through the Qt event queue of the thread
// that made the loop, timers are single-shot QTimers, so the managers run unchanged beside the windows.
class QtMainLoop : public MainLoop {
public:
    QtMainLoop();
    ~QtMainLoop() override;
    QtMainLoop(const QtMainLoop&) = delete;
    QtMainLoop& operator=(const QtMainLoop&) = delete;

    void post(Task fn) override;
    void postAndWait(Task fn) override;
    TimerHandle schedule(double seconds, Task fn) override;
    void cancel(TimerHandle handle) override;
    double now() const override;

    // Releases every background thread waiting in postAndWait and refuses new waits; called when the
    // application is about to quit, so no read loop waits for a loop that no longer turns.
    void stop();

private:
    struct WaitState;

    QObject context_;
    std::map<TimerHandle, QTimer*> timers_;
    TimerHandle nextHandle_ = 1;
    std::shared_ptr<WaitState> waits_;
};

}  // namespace strido
