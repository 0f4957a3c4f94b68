#pragma once

#include "core/main_loop.h"

#include <QObject>

#include <map>

class QTimer;

namespace strido {

// The main loop of the desktop application: posted tasks travel through the Qt event queue of the
// thread that made the loop, timers are single-shot QTimers, so the managers run unchanged beside the
// windows. Tasks still queued when the loop goes are destroyed unrun with their events, which tells a
// background thread waiting on one that it will never run.
class QtMainLoop : public MainLoop {
public:
    QtMainLoop() = default;
    ~QtMainLoop() override;

    TimerHandle schedule(double seconds, Task fn) override;
    void cancel(TimerHandle handle) override;
    double now() const override;

protected:
    void enqueue(Task fn) override;

private:
    QObject context_;
    std::map<TimerHandle, QTimer*> timers_;
    TimerHandle nextHandle_ = 1;
};

}  // namespace strido
