#pragma once

#include "core/main_loop.h"

namespace strido {

// Hands a task to the main loop that is current at this moment. Process-wide sources (device monitors,
// the sleep watcher, the desktop notification centre) outlive any one loop a test sets up, so they look
// the loop up per event instead of keeping the one they started under. False, and the task is dropped,
// while no loop is set.
bool postToCurrentMainLoop(MainLoop::Task task);

}  // namespace strido
