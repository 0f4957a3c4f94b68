#include "core/main_loop.h"

#include <atomic>
#include <stdexcept>

namespace strido {
namespace {
std::atomic<MainLoop*> currentLoop{nullptr};
}

MainLoop& MainLoop::current() {
    MainLoop* loop = currentLoop.load();
    if (loop == nullptr) throw std::logic_error("no main loop has been set");
    return *loop;
}

void MainLoop::setCurrent(MainLoop* loop) { currentLoop.store(loop); }

}  // namespace strido
