/*
 * Runs errands on detached threads, returning each result through a loop handle.
 */
#include "core/main_loop.h"

#include <thread>

namespace strido {

void MainLoop::runInBackground(std::function<Task()> work) {
    ++errands_;
    std::thread([loop = handle(), work = std::move(work)] { loop.endErrand(work()); }).detach();
}

}  // namespace strido
